"""ChatPoseTable.decode against the tables `xra chat-poses encode` makes."""

import pytest

import quellmark
from conftest import EMOTES, TOKENS, run_tool, XRA


def test_decode_gives_the_rows_in_byte_order(builder):
    data = builder.chat_table(TOKENS, EMOTES)
    for given in (data, bytearray(data), memoryview(data), data + b"trailing bytes"):
        table = quellmark.ChatPoseTable.decode(given)
        assert [(t.token, t.pose) for t in table.tokens] == sorted(
            TOKENS, key=lambda r: r[0].encode()
        )
        assert [(p.pose, p.my_emote, p.other_emote) for p in table.poses] == sorted(EMOTES)
    ghost = next(t for t in table.tokens if t.token == "ghost")
    assert ghost.resolve() == quellmark.Resolution("ghost", "missing-pose", None, None)
    assert table.catalog.resolve("Wave").other_emote == "waves."
    # Values: equal and hashed by their texts.
    again = quellmark.ChatPoseTable.decode(data)
    assert set(again.tokens) == set(table.tokens)
    assert again.catalog.rows() == table.catalog.rows()


def test_tokens_outlive_the_table(builder):
    data = builder.chat_table(TOKENS, EMOTES)
    tokens = quellmark.ChatPoseTable.decode(data).tokens
    import gc

    gc.collect()
    assert [t.resolve().pose for t in tokens] == [t.pose for t in tokens]


def test_a_cut_table_names_the_field_it_stopped_at(builder, tmp_path):
    data = builder.chat_table(TOKENS, EMOTES)
    for size in (0, 3, 9, len(data) // 2):
        with pytest.raises(quellmark.FormatError) as caught:
            quellmark.ChatPoseTable.decode(data[:size])
        error = caught.value
        assert isinstance(error, ValueError) and error.kind == "BinRead"
        assert str(error).startswith("Binary read error: ")
        # The tool decodes the same bytes and reports the same text.
        cut = tmp_path / ("cut-%d.bin" % size)
        cut.write_bytes(data[:size])
        failed = run_tool(XRA, "chat-poses", "decode", cut, check=False)
        assert failed.returncode != 0
        reported = failed.stderr.decode()
        chain = [str(error)]
        cause = error.__cause__
        while cause is not None:
            chain.append(str(cause))
            cause = cause.__cause__
        assert all(line.splitlines()[0] in reported for line in chain)


def test_decode_takes_only_bytes_like_objects():
    for bad in ("text", 12, None, [1, 2]):
        with pytest.raises(TypeError):
            quellmark.ChatPoseTable.decode(bad)
