"""A mounted stack against `xra which`, `xra conflicts`, `xra catalog` and
`posecat --token`, over the same directory."""

import pytest

import quellmark
from conftest import CHAT_ID, CHAT_NAMESPACE, POSECAT, XRA, run_tool, xra_json


def all_keys(stack_dir):
    keys = set()
    for path in sorted(stack_dir.glob("[abc].xra")):
        with quellmark.open_archive(path) as archive:
            keys |= {(e.namespace, e.file_id) for e in archive}
    return sorted(keys, key=lambda k: (k[0].encode(), k[1]))


def test_sources_and_skipped_as_mounted(stack_dir):
    with quellmark.mount(stack_dir) as stack:
        shown = [s.shown for s in stack.sources]
        assert sorted(shown) == sorted(str(stack_dir / n) for n in ("a.xra", "b.xra", "c.xra"))
        a = next(s for s in stack.sources if s.shown.endswith("a.xra"))
        assert a.namespaces == ("empty", "gfx", "snd")
        assert a.path == a.shown
        (skipped,) = stack.skipped
        assert skipped.path == str(stack_dir / "d.xra")
        # The tool logs the same archive and reason when it mounts.
        env_run = run_tool("env", "XRA_LOG=warn", XRA, "which", stack_dir, "gfx", "1")
        assert "Could not open XRA archive %s: %s" % (skipped.path, skipped.reason) in (
            env_run.stderr.decode()
        )
        assert stack.source_label == xra_json("catalog", stack_dir)["source"]


def test_which_matches_the_tool_for_every_key(stack_dir):
    with quellmark.mount(stack_dir) as stack:
        keys = all_keys(stack_dir) + [("gfx", 99), ("nowhere", 0)]
        for ns, file_id in keys:
            which = stack.which(ns, file_id)
            # The tool's status tells whether any archive holds the key.
            expected = xra_json("which", stack_dir, ns, "0x%08X" % file_id, check=False)
            assert which.to_dict() == expected
            if which.served_by is None:
                assert which.reason is None and which.holders == ()
                with pytest.raises(quellmark.NotFoundError):
                    stack.read(ns, file_id)
            else:
                assert which.reason in ("first regular copy", "first fallback copy")
                server = next(h for h in which.holders if h.serves)
                assert server.archive == which.served_by
                with quellmark.open_archive(server.archive) as archive:
                    assert stack.read(ns, file_id) == archive.read(ns, file_id)


def test_iteration_serves_each_key_once_as_which_says(stack_dir):
    with quellmark.mount(stack_dir) as stack:
        served = list(stack)
        assert [(s.entry.namespace, s.entry.file_id) for s in served] == all_keys(stack_dir)
        for s in served:
            which = stack.which(s.entry.namespace, s.entry.file_id)
            assert s.archive == which.served_by == stack.sources[s.source].shown
            assert s.reason == which.reason
            with quellmark.open_archive(s.archive) as archive:
                assert archive.entry(s.entry.namespace, s.entry.file_id) == s.entry


def test_conflicts_match_the_tool(stack_dir):
    expected = xra_json("conflicts", stack_dir)
    with quellmark.mount(stack_dir) as stack:
        conflicts = list(stack.conflicts())
    assert [c.to_dict() for c in conflicts] == expected["conflicts"]
    assert len(conflicts) == expected["count"] >= 3
    assert len({c for c in conflicts}) == len(conflicts)


def test_catalog_matches_the_tool(stack_dir):
    expected = xra_json("catalog", stack_dir)
    with quellmark.mount(stack_dir) as stack:
        catalog = stack.catalog()
    assert [r.to_dict() for r in catalog.rows()] == expected["tokens"]
    assert [t.resolve() for t in catalog.tokens] == list(catalog.rows())
    assert len(catalog) == len(expected["tokens"])
    assert [p.pose for p in catalog.poses] == sorted(p.pose for p in catalog.poses)


@pytest.mark.parametrize("token", ["Wave", "ghost", "bow"])
def test_resolve_follows_posecat_token(stack_dir, token):
    printed = run_tool(POSECAT, "--token", token, stack_dir).stdout.decode()
    with quellmark.mount(stack_dir) as stack:
        resolved = stack.catalog().resolve(token)
    missing = "<missing>"
    assert printed == (
        "token: %s\npose: %s\nmy_emote: %s\nother_emote: %s\n"
        % (
            resolved.token,
            resolved.pose,
            resolved.my_emote if resolved.my_emote is not None else missing,
            resolved.other_emote if resolved.other_emote is not None else missing,
        )
    )


@pytest.mark.parametrize("token", ["wave", "WAVE", "", "Wave "])
def test_unknown_tokens_fail_as_posecat_fails(stack_dir, token):
    failed = run_tool(POSECAT, "--token", token, stack_dir, check=False)
    with quellmark.mount(stack_dir) as stack:
        catalog = stack.catalog()
    with pytest.raises(KeyError) as caught:
        catalog.resolve(token)
    assert isinstance(caught.value, quellmark.NotFoundError)
    assert failed.stderr.decode() == "Error: %s\n" % caught.value
    assert token not in catalog


def test_mount_failures_and_a_closed_stack(tmp_path, stack_dir):
    with pytest.raises(quellmark.Error) as caught:
        quellmark.mount(tmp_path / "nothing-here")
    failed = run_tool(POSECAT, tmp_path / "nothing-here", check=False)
    report = failed.stderr.decode()
    assert report.startswith("Error: %s\n" % caught.value)
    assert str(caught.value.__cause__) in report

    stack = quellmark.mount(stack_dir)
    served = iter(stack)
    stack.close()
    for use in [
        lambda: stack.which("gfx", 1),
        lambda: stack.read("gfx", 1),
        lambda: stack.catalog(),
        lambda: stack.sources,
        lambda: list(stack),
        lambda: list(stack.conflicts()),
        lambda: next(served),
    ]:
        with pytest.raises(quellmark.ClosedError):
            use()


def test_the_chat_table_is_read_through_the_stack(stack_dir):
    with quellmark.mount(stack_dir) as stack:
        which = stack.which(CHAT_NAMESPACE, CHAT_ID)
        table = quellmark.ChatPoseTable.decode(stack.read(CHAT_NAMESPACE, CHAT_ID))
        assert table.catalog.rows() == stack.catalog().rows()
    assert len(which.holders) == 2
