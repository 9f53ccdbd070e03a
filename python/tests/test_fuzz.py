"""Random and damaged input: every call either succeeds or raises
quellmark.Error, never anything else, and the process never dies (under
the sanitizers in their build)."""

import random

import quellmark
from conftest import EMOTES, TOKENS

SEED = 40117


def damaged(rng, data, count):
    """`count` variants of `data`: bytes overwritten, cut, or grown."""
    for _ in range(count):
        out = bytearray(data)
        how = rng.randrange(3)
        if how == 0 or not out:
            for _ in range(rng.randint(1, 8)):
                if out:
                    out[rng.randrange(len(out))] = rng.randrange(256)
        elif how == 1:
            del out[rng.randrange(len(out)) :]
        else:
            out += bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))
        yield bytes(out)


def random_bytes(rng, count, most):
    for _ in range(count):
        yield bytes(rng.randrange(256) for _ in range(rng.randint(0, most)))


def use_table(data):
    try:
        table = quellmark.ChatPoseTable.decode(data)
    except quellmark.Error:
        return False
    for token in table.tokens:
        token.resolve()
    table.poses
    return True


def test_chat_pose_table_decode(builder):
    rng = random.Random(SEED)
    valid = builder.chat_table(TOKENS, EMOTES)
    decoded = [use_table(d) for d in random_bytes(rng, 500, 64)]
    decoded += [use_table(d) for d in damaged(rng, valid, 1500)]
    # Both ways out were taken.
    assert any(decoded) and not all(decoded)


def use_archive(path):
    try:
        archive = quellmark.open_archive(path)
    except quellmark.Error:
        return False
    with archive:
        archive.namespaces
        len(archive)
        try:
            for entry in archive:
                try:
                    archive.read(entry)
                    archive.view(entry)
                    archive.entry(entry.namespace, entry.file_id)
                except quellmark.Error:
                    pass
        except quellmark.Error:
            pass
    return True


def test_open_archive(builder, tmp_path):
    rng = random.Random(SEED)
    valid = builder.pack(
        "valid.xra",
        [
            ("gfx", 1, b"one" * 40, True, False, ""),
            ("gfx", 2, b"two", False, True, ""),
            ("snd", 3, b"three" * 100, True, False, "level=9"),
        ],
        namespaces=["empty"],
    ).read_bytes()
    path = tmp_path / "fuzzed.xra"
    opened = []
    inputs = list(random_bytes(rng, 100, 200)) + list(damaged(rng, valid, 400))
    # The header's magic and version, so random tails reach the index checks.
    inputs += [valid[:8] + d for d in random_bytes(rng, 100, 200)]
    for data in inputs:
        path.write_bytes(data)
        opened.append(use_archive(path))
    assert any(opened) and not all(opened)
