"""Fixtures of the quellmark tests: the built tools, and archives made by
`xra pack` from manifests, so the module is checked against the tools."""

import json
import os
import subprocess

import pytest

XRA = os.environ["QUELLMARK_XRA"]
POSECAT = os.environ["QUELLMARK_POSECAT"]


def tool_env():
    # The tools carry their own sanitizer runtime: the one loaded into the
    # interpreter must not be loaded into them too.
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    env.pop("ASAN_OPTIONS", None)
    return env


def run_tool(*args, check=True):
    return subprocess.run(
        [str(a) for a in args], capture_output=True, env=tool_env(), check=check
    )


def xra(*args):
    return run_tool(XRA, *args).stdout


def xra_json(*args, check=True):
    return json.loads(run_tool(XRA, *args, "--json", check=check).stdout)


class Builder:
    """Writes inputs and a manifest into a directory, and packs them."""

    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    def pack(self, name, rows, namespaces=()):
        """rows: (namespace, file_id, data, compress, fallback, options)."""
        lines = ["\\namespace %s" % ns for ns in namespaces]
        for ns, file_id, data, compress, fallback, options in rows:
            self.count += 1
            input_name = "input-%d.bin" % self.count
            (self.directory / input_name).write_bytes(data)
            lines.append(
                "%s 0x%08X %s %s %s %s"
                % (
                    ns,
                    file_id,
                    input_name,
                    "yes" if compress else "no",
                    "yes" if fallback else "no",
                    options,
                )
            )
        manifest = self.directory / (name + ".manifest")
        manifest.write_text("\n".join(lines) + "\n")
        output = self.directory / name
        xra("pack", output, manifest)
        return output

    def chat_table(self, tokens, emotes):
        """The table `xra chat-poses encode` makes of token and emote rows."""
        self.count += 1
        t = self.directory / ("tokens-%d.tsv" % self.count)
        e = self.directory / ("emotes-%d.tsv" % self.count)
        out = self.directory / ("table-%d.bin" % self.count)
        t.write_text("".join("%s\t%s\n" % row for row in tokens))
        e.write_text("".join("%s\t%s\t%s\n" % row for row in emotes))
        xra("chat-poses", "encode", t, e, out)
        return out.read_bytes()


@pytest.fixture
def builder(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    return Builder(work)


CHAT_NAMESPACE = "zuz/portal"
CHAT_ID = 0x0E000007

TOKENS = [("Wave", "wave"), ("bow", "bow"), ("Cheer", "cheer"), ("ghost", "missing-pose")]
EMOTES = [
    ("wave", "You wave.", "waves."),
    ("bow", "You bow deeply.", "bows deeply."),
    ("cheer", "You cheer!", "cheers!"),
    ("sigh", "You sigh.", ""),
]


@pytest.fixture
def stack_dir(tmp_path, builder):
    """A directory of three archives that share keys, regular and fallback
    copies, with the chat pose table in the middle one, and one file that
    is not an archive."""
    content = tmp_path / "content"
    content.mkdir()
    table = builder.chat_table(TOKENS, EMOTES)
    old_table = builder.chat_table(TOKENS[:2], EMOTES[:2])
    builder.pack(
        "a.xra",
        [
            ("gfx", 1, b"a-one", False, False, ""),
            ("gfx", 2, b"a-two" * 50, True, True, "level=5"),
            ("snd", 7, b"", False, False, "type=3"),
        ],
        namespaces=["empty"],
    ).rename(content / "a.xra")
    builder.pack(
        "b.xra",
        [
            (CHAT_NAMESPACE, CHAT_ID, table, True, False, "level=19"),
            ("gfx", 2, b"b-two", False, False, ""),
            ("gfx", 3, b"b-three", False, True, ""),
        ],
    ).rename(content / "b.xra")
    builder.pack(
        "c.xra",
        [
            (CHAT_NAMESPACE, CHAT_ID, old_table, False, False, ""),
            ("gfx", 1, b"c-one", True, False, ""),
            ("gfx", 3, b"c-three", False, True, ""),
        ],
    ).rename(content / "c.xra")
    (content / "d.xra").write_bytes(b"not an archive at all")
    return content
