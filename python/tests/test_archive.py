"""An opened archive against `xra ls --json` and `xra cat`."""

import gc

import pytest

import quellmark
from conftest import xra, xra_json

ROWS = [
    ("gfx", 0x10, b"plain bytes", False, False, "type=9"),
    ("gfx", 0x2, b"squeezed " * 300, True, False, "level=12"),
    ("gfx", 0xFFFFFFFF, b"", False, True, ""),
    ("zuz/portal", 0x0E000007, b"\x00\x01\x02" * 1000, True, True, ""),
    ("snd", 5, bytes(range(256)), False, False, ""),
]


@pytest.fixture
def packed(builder):
    return builder.pack("one.xra", ROWS, namespaces=["declared"])


def test_listing_matches_ls_json(packed):
    listed = xra_json("ls", packed)
    with quellmark.open_archive(packed) as archive:
        assert list(archive.namespaces) == [n["namespace"] for n in listed["namespaces"]]
        assert len(archive) == listed["entry_count"]
        assert [e.to_dict() for e in archive] == listed["entries"]
        assert archive.path == str(packed)


def test_read_and_view_match_cat(packed):
    with quellmark.open_archive(packed) as archive:
        for entry in archive:
            expected = xra("cat", packed, entry.namespace, "0x%08X" % entry.file_id)
            by_key = archive.read(entry.namespace, entry.file_id)
            assert type(by_key) is bytes
            assert by_key == expected
            assert archive.read(entry) == expected
            view = archive.view(entry)
            assert isinstance(view, memoryview) and view.readonly
            assert view.tobytes() == expected


def test_view_keeps_its_data_after_the_archive_goes(packed):
    archive = quellmark.open_archive(packed)
    view = archive.view("snd", 5)
    archive.close()
    del archive
    gc.collect()
    assert view.tobytes() == bytes(range(256))
    assert bytes(view[250:]) == bytes(range(250, 256))


def test_entries_are_values_that_outlive_their_archive(packed):
    with quellmark.open_archive(packed) as archive:
        iterator = iter(archive)
        first = next(iterator)
        rest = list(iterator)
        again = archive.entry(first.namespace, first.file_id)
    # Closed now: the values keep every field.
    assert first == again and hash(first) == hash(again)
    assert first not in rest
    assert len(set(rest + [again])) == len(rest) + 1
    assert first.to_dict()["namespace"] == first.namespace
    entry = next(e for e in rest if e.namespace == "zuz/portal")
    assert str(entry.key) == "zuz/portal:0x0E000007"
    assert repr(entry.key) == "Key('zuz/portal', 0x0E000007)"
    assert entry.key == quellmark.Key("zuz/portal", 0x0E000007)
    assert entry.compressed and entry.fallback and entry.flags == 0x05
    assert entry.size == 3000
    assert repr(entry).startswith("Entry('zuz/portal', 0x0E000007, size=3000,")
    with pytest.raises(AttributeError):
        entry.size = 1


def test_lookups_of_missing_keys(packed):
    with quellmark.open_archive(packed) as archive:
        assert ("gfx", 0x10) in archive
        assert ("gfx", 0x11) not in archive
        assert ("declared", 0) not in archive
        for ns, file_id in [("gfx", 0x11), ("nowhere", 1), ("declared", 0)]:
            with pytest.raises(KeyError) as caught:
                archive.entry(ns, file_id)
            assert isinstance(caught.value, quellmark.NotFoundError)
            assert str(caught.value) == "File ID %08X not found in provider" % file_id
            with pytest.raises(quellmark.NotFoundError):
                archive.read(ns, file_id)


@pytest.mark.parametrize(
    "args, error, text",
    [
        (("gfx", -1), ValueError, "file id must be in range(0, 0x100000000), not -1"),
        (("gfx", 2**32), ValueError, "file id must be in range(0, 0x100000000), not 4294967296"),
        (("gfx", 2**70), ValueError, "not 1180591620717411303424"),
        (("gfx", "16"), TypeError, "file id must be an int, not str"),
        (("gfx", 1.0), TypeError, "file id must be an int, not float"),
        (("gfx", True), TypeError, "file id must be an int, not bool"),
        ((None, 1), TypeError, "namespace must be str or bytes, not NoneType"),
        ((b"\xff\xfe", 1), quellmark.NamespaceError, "Invalid namespace"),
        (("gf\0x", 1), quellmark.NamespaceError, "Invalid namespace"),
        (("x" * 40, 1), quellmark.NamespaceError, "Invalid namespace"),
        (("\udcff", 1), UnicodeEncodeError, "surrogates not allowed"),
    ],
)
def test_bad_arguments_raise_clear_errors(packed, args, error, text):
    with quellmark.open_archive(packed) as archive:
        for call in (archive.entry, archive.read, archive.view):
            with pytest.raises(error) as caught:
                call(*args)
            assert text in str(caught.value)
    if issubclass(error, quellmark.NamespaceError):
        assert issubclass(error, ValueError)


def test_a_closed_archive_refuses_every_use(packed):
    archive = quellmark.open_archive(packed)
    iterator = iter(archive)
    next(iterator)
    with archive:
        pass
    assert archive.closed
    uses = [
        lambda: len(archive),
        lambda: archive.namespaces,
        lambda: list(iter(archive)),
        lambda: archive.entry("gfx", 2),
        lambda: archive.read("gfx", 2),
        lambda: archive.view("gfx", 2),
        lambda: ("gfx", 2) in archive,
        # The iterator holds the rest of one namespace; the next needs the archive.
        lambda: list(iterator),
    ]
    for use in uses:
        with pytest.raises(quellmark.ClosedError, match="the archive is closed"):
            use()


def test_open_failures_keep_kind_errno_and_filename(tmp_path, packed):
    missing = tmp_path / "missing.xra"
    with pytest.raises(quellmark.FileError) as caught:
        quellmark.open_archive(missing)
    assert isinstance(caught.value, OSError)
    assert caught.value.errno == 2 and caught.value.filename == str(missing)
    assert str(caught.value) == (
        "Failed to open file at %s: No such file or directory (os error 2)" % missing
    )
    assert str(caught.value.__cause__) == "No such file or directory (os error 2)"

    with pytest.raises(quellmark.FileError) as caught:
        quellmark.open_archive(tmp_path)
    assert caught.value.errno == 21 and "Is a directory" in str(caught.value)

    text = tmp_path / "text.xra"
    text.write_bytes(b"XRB\0" + bytes(60))
    with pytest.raises(quellmark.FormatError) as caught:
        quellmark.open_archive(text)
    assert isinstance(caught.value, ValueError)
    assert caught.value.kind == "InvalidMagic"
    # The same text as the tool's report gives.
    report = xra_failure("ls", text)
    assert str(caught.value) in report

    with pytest.raises(ValueError, match="NUL"):
        quellmark.open_archive("a\0b")
    with pytest.raises(TypeError):
        quellmark.open_archive(3)

    # Cut inside the index: the archive is refused with the read that failed.
    cut = tmp_path / "cut.xra"
    cut.write_bytes(packed.read_bytes()[:40])
    with pytest.raises(quellmark.FormatError) as caught:
        quellmark.open_archive(cut)
    assert str(caught.value) in xra_failure("ls", cut)


def xra_failure(*args):
    from conftest import run_tool, XRA

    result = run_tool(XRA, *args, check=False)
    assert result.returncode != 0
    return result.stderr.decode()
