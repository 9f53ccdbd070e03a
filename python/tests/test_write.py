"""write_archive against `xra pack`: the same rules, the same bytes, and
nothing left behind when it fails."""

import os

import pytest

import quellmark
from conftest import xra_json

ROWS = [
    ("gfx", 0x10, b"plain", False, False, "type=9"),
    ("gfx", 0x2, b"squeeze me " * 200, True, False, "level=12"),
    ("zuz/portal", 0x0E000007, b"\x00" * 999, True, True, ""),
    ("alpha", 5, b"", False, True, ""),
]


def as_new_entries(rows):
    out = []
    for ns, file_id, data, compress, fallback, options in rows:
        level = int(options[6:]) if options.startswith("level=") else None
        type_id = int(options[5:]) if options.startswith("type=") else 0
        out.append(
            quellmark.NewEntry(ns, file_id, data, compress, fallback, level=level, type_id=type_id)
        )
    return out


def test_the_same_archive_as_pack(builder, tmp_path):
    packed = builder.pack("packed.xra", ROWS, namespaces=["declared"])
    written = tmp_path / "written.xra"
    quellmark.write_archive(written, reversed(as_new_entries(ROWS)), namespaces=["declared"])
    assert written.read_bytes() == packed.read_bytes()
    assert xra_json("ls", written)["entries"] == xra_json("ls", packed)["entries"]


def test_tuples_and_buffers(tmp_path):
    path = tmp_path / "t.xra"
    quellmark.write_archive(
        str(path), [("b", 1, bytearray(b"one")), ("a", 2, memoryview(b"two"))]
    )
    with quellmark.open_archive(path) as archive:
        assert [(e.namespace, e.file_id, archive.read(e)) for e in archive] == [
            ("a", 2, b"two"),
            ("b", 1, b"one"),
        ]


@pytest.mark.parametrize(
    "entries, error, text",
    [
        (
            [("gfx", 1, b"x"), ("gfx", 1, b"y")],
            quellmark.WriteError,
            "duplicate entry gfx:0x00000001",
        ),
        (
            [quellmark.NewEntry("gfx", 1, b"x", level=3)],
            quellmark.WriteError,
            "a zstd level is given for an entry stored uncompressed",
        ),
        (
            [quellmark.NewEntry("gfx", 1, b"x", compress=True, level=99)],
            quellmark.WriteError,
            "99",
        ),
        ([("bad\0label", 1, b"x")], quellmark.NamespaceError, "Invalid namespace"),
        ([("gfx", -5, b"x")], ValueError, "file id must be in range"),
        ([("gfx", 1, "text")], TypeError, ""),
        ([("gfx", 1)], TypeError, "(namespace, file_id, data)"),
        ([quellmark.NewEntry("gfx", 1, b"x", compress=1)], TypeError, "compress must be a bool"),
    ],
)
def test_refused_entries_leave_the_old_file(tmp_path, entries, error, text):
    path = tmp_path / "kept.xra"
    path.write_bytes(b"old contents")
    with pytest.raises(error) as caught:
        quellmark.write_archive(path, entries)
    assert text in str(caught.value)
    assert path.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["kept.xra"]


def test_replacing_keeps_the_mode_and_follows_a_link(tmp_path):
    target = tmp_path / "real.xra"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "link.xra"
    link.symlink_to(target)
    quellmark.write_archive(link, [("gfx", 1, b"new")])
    assert link.is_symlink()
    assert target.stat().st_mode & 0o777 == 0o640
    with quellmark.open_archive(target) as archive:
        assert archive.read("gfx", 1) == b"new"
    assert sorted(os.listdir(tmp_path)) == ["link.xra", "real.xra"]


def test_unwritable_places_raise_os_errors(tmp_path):
    with pytest.raises(quellmark.FileError) as caught:
        quellmark.write_archive(tmp_path / "no-such-dir" / "x.xra", [("gfx", 1, b"x")])
    assert caught.value.errno == 2
    assert str(caught.value) == "could not write %s" % (tmp_path / "no-such-dir" / "x.xra")
    assert "No such file or directory" in str(caught.value.__cause__)
    (tmp_path / "dir.xra").mkdir()
    with pytest.raises(OSError) as caught:
        quellmark.write_archive(tmp_path / "dir.xra", [("gfx", 1, b"x")])
    assert caught.value.errno == 21
    assert sorted(os.listdir(tmp_path)) == ["dir.xra"]
