"""docs/python.md's example, run on two builds of the content."""

import os
import re
import subprocess
import sys

from conftest import CHAT_ID, CHAT_NAMESPACE

DOCS = os.path.join(os.environ["QUELLMARK_DOCS"], "python.md")


def example(title):
    text = open(DOCS, encoding="utf-8").read()
    section = text.split("## " + title, 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_changed_tokens_example(builder, tmp_path):
    code = example("Which tokens changed between two builds")
    assert len(code.strip().splitlines()) <= 10
    script = tmp_path / "changed.py"
    script.write_text(code)
    first = builder.chat_table(
        [("Wave", "wave"), ("bow", "bow"), ("gone", "bow")],
        [("wave", "You wave.", "waves."), ("bow", "You bow.", "bows.")],
    )
    second = builder.chat_table(
        [("Wave", "wave"), ("bow", "bow"), ("new", "wave")],
        [("wave", "You wave.", "waves."), ("bow", "You bow low.", "bows low.")],
    )
    builds = []
    for n, table in enumerate((first, second)):
        builds.append(
            builder.pack("build-%d.xra" % n, [(CHAT_NAMESPACE, CHAT_ID, table, True, False, "")])
        )
    run = subprocess.run(
        [sys.executable, str(script)] + [str(b) for b in builds],
        capture_output=True,
        check=True,
        text=True,
    )
    assert run.stdout == "changed bow\nremoved gone\nadded new\n"
    assert run.stderr == ""
