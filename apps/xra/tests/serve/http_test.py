"""xra serve over HTTP, without a browser: security rules, limits, robustness.

Usage: http_test.py XRA
"""

import json
import os
import posixpath
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

from serve_fixture import (BIDI_LABEL, HOSTILE_IMG, HOSTILE_SCRIPT, HOSTILE_TOKENS, Server,
                           build_stack, exchange, make_zero_entry, pack_archive, temp_root,
                           wait_until)

XRA = None

SECURITY_HEADERS = {
    "Content-Security-Policy":
        "default-src 'self'; img-src 'self' blob:; object-src 'none'; base-uri 'none';"
        " frame-ancestors 'none'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
}


def status_of(raw):
    return int(raw.split(b" ", 2)[1])


def headers_of(raw):
    head = raw.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]
    return dict(line.split(": ", 1) for line in head)


class ServeHttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = temp_root()
        cls.paths = build_stack(XRA, cls.root.name)
        cls.server = Server(XRA, cls.paths["stack"])

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        cls.root.cleanup()
        assert status == 0, f"xra serve exited with {status}"

    def api(self, path, **params):
        status, headers, body = self.server.request(
            "GET", "/api/" + path + ("?" + urllib.parse.urlencode(params) if params else ""))
        return status, json.loads(body)

    def assert_security_headers(self, headers, what):
        for name, value in SECURITY_HEADERS.items():
            self.assertEqual(headers.get(name), value, f"{name} on {what}")

    def test_refusals_have_the_right_status_and_the_headers(self):
        s = self.server
        long_header = "x" * 10000
        cases = [
            ("api without token", lambda: s.request("GET", "/api/stack", auth=False), 403),
            ("wrong token", lambda: s.request("GET", "/?token=" + "0" * 32, auth=False), 403),
            ("wrong bearer", lambda: s.request(
                "GET", "/api/stack", auth=False,
                headers={"Authorization": f"Bearer {'f' * 32}"}), 403),
            ("token as the old cookie", lambda: s.request(
                "GET", "/api/stack", auth=False,
                headers={"Cookie": f"xra_session_{s.port}={s.token}"}), 403),
            ("forged host", lambda: s.request("GET", "/", host=f"evil.example:{s.port}"), 403),
            ("rebinding host without port", lambda: s.request("GET", "/", host="localhost"), 403),
            ("post", lambda: s.request("POST", "/api/stack", body=b"x=1"), 405),
            ("put", lambda: s.request("PUT", "/", body=b""), 405),
            ("options", lambda: s.request("OPTIONS", "/"), 405),
            ("oversized header", lambda: s.request("GET", "/", headers={"X-Big": long_header}),
             431),
            ("oversized target", lambda: s.request("GET", "/api/stack?q=" + "a" * 3000), 414),
            ("target over the header limit", lambda: s.request("GET", "/" + "a" * 9000), 414),
            ("unknown page", lambda: s.request("GET", "/nothing-here"), 404),
            ("unknown api", lambda: s.request("GET", "/api/nothing"), 404),
        ]
        for name, send, expected in cases:
            with self.subTest(name):
                status, headers, _ = send()
                self.assertEqual(status, expected)
                self.assert_security_headers(headers, name)
        self.assertTrue(s.alive())

    def test_a_huge_request_is_refused_without_reading_it_all(self):
        raw = exchange(self.server.port, b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\n\r\n")
        self.assertEqual(status_of(raw), 414)
        self.assert_security_headers(headers_of(raw), "414")
        raw = exchange(self.server.port,
                           b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 100000 + b"\r\n\r\n")
        self.assertEqual(status_of(raw), 431)

    def test_garbage_is_a_bad_request(self):
        raw = exchange(self.server.port, b"\x16\x03\x01 not http\r\n\r\n")
        self.assertEqual(status_of(raw), 400)

    def test_the_token_moves_to_the_fragment_and_no_cookie_is_set(self):
        s = self.server
        status, headers, _ = s.request("GET", f"/?token={s.token}&x=1", auth=False)
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], f"/?x=1#token={s.token}")
        self.assertNotIn("Set-Cookie", headers)
        self.assert_security_headers(headers, "redirect")
        # The page's files hold no content: they load without the token, and
        # nothing the server sends sets a cookie.
        for host in (f"localhost:{s.port}", f"[::1]:{s.port}", f"127.0.0.1:{s.port}"):
            with self.subTest(host):
                status, headers, body = s.request("GET", "/", host=host, auth=False)
                self.assertNotIn("Set-Cookie", headers)
                self.assertEqual(status, 200)
                self.assertIn(b"<script type=\"module\" src=\"/app.js\"", body)
                self.assertNotIn(b"<script>", body)  # no inline script
                self.assert_security_headers(headers, "page")

    def test_every_module_the_page_imports_is_served_as_javascript(self):
        # Walks the import graph from the page's entry module, as a browser
        # would: a module missing from the build's embed list answers 404.
        s = self.server
        seen, queue = set(), ["/app.js"]
        while queue:
            path = queue.pop()
            if path in seen:
                continue
            seen.add(path)
            with self.subTest(path):
                status, headers, body = s.request("GET", path, auth=False)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], "text/javascript; charset=utf-8")
                self.assert_security_headers(headers, path)
                for spec in re.findall(rb"^import [^;]*? from '([^']+)';", body, re.M):
                    self.assertTrue(spec.startswith(b"./") or spec.startswith(b"../"), spec)
                    queue.append(posixpath.normpath(
                        posixpath.join(posixpath.dirname(path), spec.decode())))
        self.assertIn("/views/entry.js", seen)

    def test_head_answers_like_get_without_a_body(self):
        get = self.server.request("GET", "/app.js")
        head = self.server.request("HEAD", "/app.js")
        self.assertEqual(head[0], 200)
        self.assertEqual(head[2], b"")
        self.assertEqual(head[1]["Content-Length"], str(len(get[2])))
        self.assert_security_headers(head[1], "HEAD")

    def test_every_api_answer_is_json_with_the_headers(self):
        targets = [
            "/api/stack", "/api/archive?archive=0", "/api/archive?archive=9",
            "/api/entry?archive=1&ns=zuz/notes&id=1", "/api/entry?archive=1&ns=zuz/notes&id=77",
            "/api/entry?archive=1&ns=zuz/notes&id=bad", "/api/conflicts", "/api/catalog?q=wa",
            "/api/token?text=wave", "/api/token?text=nope", "/api/diff?old=1&new=2", "/api/diff",
            "/api/which?ns=zuz/notes&id=1",
        ]
        for target in targets:
            with self.subTest(target):
                status, headers, body = self.server.request("GET", target)
                self.assertIn(status, (200, 400, 404))
                self.assertTrue(headers["Content-Type"].startswith("application/json"))
                json.loads(body)
                self.assert_security_headers(headers, target)

    def test_stack_lists_archives_in_mount_order(self):
        status, stack = self.api("stack")
        self.assertEqual(status, 200)
        names = [os.path.basename(a["path"]) for a in stack["archives"]]
        self.assertEqual(names, ["hostile.xra", "base.xra", "legacy.xra"])
        labels = [n["label"] for n in stack["archives"][0]["namespaces"]]
        self.assertIn(HOSTILE_SCRIPT, labels)
        self.assertIn(BIDI_LABEL, labels)
        self.assertEqual(stack["archives"][1]["entries"], 4)

    def test_archive_pages_and_filters(self):
        status, page = self.api("archive", archive=1)
        self.assertEqual(status, 200)
        keys = [(e["namespace"], e["file_id"]) for e in page["entries"]]
        self.assertEqual(keys, [("zuz/big", "0x00000001"), ("zuz/notes", "0x00000001"),
                                ("zuz/notes", "0x00000002"), ("zuz/portal", "0x0E000007")])
        cases = [
            ({"ns": "zuz/notes"}, 2, ["0x00000001", "0x00000002"]),
            ({"prefix": "0E"}, 1, ["0x0E000007"]),
            ({"prefix": "0000000"}, 3, ["0x00000001", "0x00000001", "0x00000002"]),
            ({"prefix": "00000002"}, 1, ["0x00000002"]),
            ({"prefix": "1"}, 0, []),
            ({"offset": 1, "limit": 2}, 4, ["0x00000001", "0x00000002"]),
            ({"offset": 9}, 4, []),
        ]
        for params, total, ids in cases:
            with self.subTest(params):
                status, page = self.api("archive", archive=1, **params)
                self.assertEqual(status, 200)
                self.assertEqual(page["total"], total)
                self.assertEqual([e["file_id"] for e in page["entries"]], ids)
        self.assertEqual(self.api("archive", archive=1, prefix="xyz")[0], 400)

    def test_entry_shows_serving_copy_previews_and_table(self):
        status, e = self.api("entry", archive=2, ns="zuz/notes", id="1")
        self.assertEqual(status, 200)
        self.assertEqual((e["flags"], e["compressed"], e["fallback"]), (4, False, True))
        self.assertEqual([(os.path.basename(h["archive"]), h["index"]) for h in e["holders"]],
                         [("hostile.xra", 0), ("base.xra", 1), ("legacy.xra", 2)])
        self.assertEqual(os.path.basename(e["served_by"]), "base.xra")
        self.assertEqual(e["reason"], "first regular copy")
        status, e = self.api("entry", archive=1, ns="zuz/notes", id="1")
        self.assertEqual(e["type_id"], 7)
        self.assertEqual(e["text"], "hello, world\nbad byte: \ufffd\n")
        self.assertEqual(bytes.fromhex(e["hex"]["bytes"]), b"hello, world\nbad byte: \xff\n")
        self.assertIsNone(e["table"])

        status, e = self.api("entry", archive=1, ns="zuz/notes", id="2", hex=4100)
        self.assertEqual(e["hex"]["offset"], 4096)
        self.assertEqual(bytes.fromhex(e["hex"]["bytes"]), (bytes(range(256)) * 40)[4096:8192])

        # Far into an entry stored as it is: the page and the text head are right.
        with open(os.path.join(self.paths["src"], "big.bin"), "rb") as f:
            big = f.read()
        for hex_at in (len(big) - 4096, len(big) - 10, 65536 + 5, 0):
            with self.subTest(hex_at=hex_at):
                status, e = self.api("entry", archive=1, ns="zuz/big", id="1", hex=hex_at)
                self.assertEqual(status, 200)
                at = hex_at - hex_at % 16
                self.assertEqual(e["hex"]["offset"], at)
                self.assertEqual(bytes.fromhex(e["hex"]["bytes"]), big[at:at + 4096])
                self.assertTrue(e["text_truncated"])

        status, e = self.api("entry", archive=1, ns="zuz/portal", id="0x0E000007")
        table = e["table"]
        self.assertEqual(table["tokens"], 5)
        self.assertIn([HOSTILE_TOKENS[0], "wave"], table["token_rows"])
        self.assertIn(["bow", "You bow.", "<b onmouseover=x>bows</b>"], table["pose_rows"])

    def test_raw_download_is_an_attachment_with_a_safe_name(self):
        status, headers, body = self.server.request(
            "GET", "/api/raw?" + urllib.parse.urlencode({"archive": 0, "ns": HOSTILE_IMG, "id": 2}))
        self.assertEqual(status, 200)
        # Text by its first bytes: sent as text, never as markup, and named so.
        self.assertEqual(headers["Content-Type"], "text/plain; charset=utf-8")
        self.assertEqual(headers["Content-Disposition"],
                         'attachment; filename="_img_src_x_onerror_alert_2___0x00000002.txt"')
        self.assertTrue(body.startswith(HOSTILE_SCRIPT.encode()))
        self.assert_security_headers(headers, "download")

    def test_conflicts_catalog_and_token(self):
        status, c = self.api("conflicts")
        self.assertEqual(status, 200)
        self.assertEqual(c["total"], 2)
        first, second = c["conflicts"]
        self.assertEqual((first["key"], first["reason"]),
                         ({"namespace": "zuz/notes", "file_id": "0x00000001"}, "first regular copy"))
        self.assertEqual([h["serves"] for h in first["holders"]], [False, True, False])
        self.assertEqual((second["key"]["namespace"], second["reason"],
                          os.path.basename(second["served_by"])),
                         ("zuz/portal", "first regular copy", "base.xra"))
        self.assertEqual(self.api("conflicts", q="PORTAL")[1]["total"], 1)
        self.assertEqual(self.api("conflicts", q="legacy.xra")[1]["total"], 2)
        self.assertEqual(self.api("conflicts", q="nothing")[1]["total"], 0)

        status, cat = self.api("catalog", q="WAV")
        self.assertEqual(status, 200)
        self.assertEqual(cat["tokens"], 5)
        self.assertEqual([r["token"] for r in cat["rows"]],
                         [HOSTILE_TOKENS[0], HOSTILE_TOKENS[2], "wave"])
        self.assertEqual(self.api("catalog", q="onmouseover")[1]["total"], 2)  # bow's emote

        status, t = self.api("token", text="wave")
        self.assertEqual(t, {"token": "wave", "pose": "wave", "my_emote": "You wave.",
                             "other_emote": "waves at you."})
        # The same record as a catalog row.
        self.assertEqual(self.api("catalog", q="wave")[1]["rows"][-1], t)
        status, t = self.api("token", text="nope")
        self.assertEqual(status, 404)
        self.assertIn("unknown soul emote token: nope", t["error"])

    def test_diff_of_two_archives_of_the_stack(self):
        status, d = self.api("diff", old=1, new=2)
        self.assertEqual(status, 200)
        changes = {(c["change"], c["namespace"], c["file_id"]) for c in d["changes"]}
        self.assertIn(("removed", "zuz/big", "0x00000001"), changes)
        self.assertIn(("changed", "zuz/notes", "0x00000001"), changes)
        self.assertEqual(self.api("diff")[0], 400)  # no pair on the command line
        self.assertEqual(self.api("diff", old=0, new=7)[0], 404)

    def cli_json(self, *args):
        run = subprocess.run([XRA, *args, "--json"], capture_output=True, check=False)
        self.assertIn(run.returncode, (0, 1), run.stderr)
        return json.loads(run.stdout)

    def test_entries_and_changes_read_alike_from_the_command_line_and_the_api(self):
        # One record each: the API's entries are ls --json's, field for field,
        # hostile labels included.
        names = ["hostile.xra", "base.xra", "legacy.xra"]
        for index, name in enumerate(names):
            with self.subTest(name):
                listed = self.cli_json("ls", os.path.join(self.paths["stack"], name))
                _, page = self.api("archive", archive=index, limit=1000)
                self.assertGreater(len(listed["entries"]), 0)
                self.assertEqual(page["entries"], listed["entries"])
                _, entry = self.api("entry", archive=index, ns=listed["entries"][0]["namespace"],
                                    id=listed["entries"][0]["file_id"])
                self.assertEqual({k: entry[k] for k in listed["entries"][0]}, listed["entries"][0])
        # A diff's changes are diff --json's; the API adds each copy's number.
        for old, new in ((1, 2), (0, 1)):
            with self.subTest(old=old, new=new):
                compared = self.cli_json("diff", os.path.join(self.paths["stack"], names[old]),
                                         os.path.join(self.paths["stack"], names[new]))
                _, page = self.api("diff", old=old, new=new, limit=1000)
                self.assertGreater(len(compared["changes"]), 0)
                for change in page["changes"]:
                    for side, number in (("old", old), ("new", new)):
                        if side in change:
                            self.assertEqual(change[side].pop("index"), number)
                self.assertEqual(page["changes"], compared["changes"])
        # Holders, and the conflicts they make: the API adds each copy's
        # number, stored size and flags.
        api_only = ("index", "stored_size", "flags")

        def cli_shape(record):
            return {**record, "holders": [{k: v for k, v in h.items() if k not in api_only}
                                          for h in record["holders"]]}

        held = self.cli_json("which", self.paths["stack"], "zuz/notes", "1")
        _, w = self.api("which", ns="zuz/notes", id="1")
        self.assertEqual(len(held["holders"]), 3)
        self.assertEqual({k: v for k, v in cli_shape(w).items() if k in held}, held)
        listed = self.cli_json("conflicts", self.paths["stack"])
        _, page = self.api("conflicts")
        self.assertEqual([cli_shape(c) for c in page["conflicts"]], listed["conflicts"])

    def test_diff_counts_come_whole_and_rows_by_the_page(self):
        _, d = self.api("diff", old=1, new=2)
        self.assertEqual(d["counts"], {"added": 0, "removed": 2, "changed": 2})
        self.assertEqual(d["namespaces"], [
            {"label": "zuz/big", "added": 0, "removed": 1, "changed": 0},
            {"label": "zuz/notes", "added": 0, "removed": 1, "changed": 1},
            {"label": "zuz/portal", "added": 0, "removed": 0, "changed": 1}])
        # Old and new values, and the archives by path and by number.
        notes = next(c for c in d["changes"]
                     if c["file_id"] == "0x00000001" and c["namespace"] == "zuz/notes")
        self.assertEqual(notes["differences"], ["size", "flags", "type_id", "contents"])
        self.assertEqual((notes["old"]["index"], notes["old"]["size"], notes["old"]["flags"],
                          notes["old"]["type_id"]), (1, 25, 0, 7))
        self.assertEqual((notes["new"]["index"], notes["new"]["size"], notes["new"]["flags"],
                          notes["new"]["fallback"]), (2, 10, 4, True))
        self.assertEqual(os.path.basename(notes["old"]["archive"]), "base.xra")
        removed = next(c for c in d["changes"] if c["change"] == "removed")
        self.assertNotIn("new", removed)
        self.assertNotIn("differences", removed)
        # Filters narrow the rows and the total; the counts stay whole.
        cases = [({}, 4, ["zuz/big", "zuz/notes", "zuz/notes", "zuz/portal"]),
                 ({"kind": "changed"}, 2, ["zuz/notes", "zuz/portal"]),
                 ({"ns": "zuz/notes"}, 2, ["zuz/notes", "zuz/notes"]),
                 ({"kind": "removed", "ns": "zuz/notes"}, 1, ["zuz/notes"]),
                 ({"kind": "added"}, 0, []),
                 ({"ns": "zuz/none"}, 0, []),
                 ({"offset": 1, "limit": 2}, 4, ["zuz/notes", "zuz/notes"]),
                 ({"kind": "changed", "offset": 1}, 2, ["zuz/portal"]),
                 ({"offset": 9}, 4, [])]
        for params, total, labels in cases:
            with self.subTest(params):
                status, page = self.api("diff", old=1, new=2, **params)
                self.assertEqual(status, 200)
                self.assertEqual(page["total"], total)
                self.assertEqual([c["namespace"] for c in page["changes"]], labels)
                self.assertEqual(page["counts"], d["counts"])
        for params in ({"kind": "moved"}, {"offset": "x"}, {"limit": "-1"}):
            with self.subTest(params):
                self.assertEqual(self.api("diff", old=1, new=2, **params)[0], 400)

    def test_find_lists_the_keys_an_id_prefix_selects_and_a_token(self):
        cases = [({"ns": "zuz/notes"}, ["0x00000001", "0x00000002"]),
                 ({"ns": "zuz/notes", "prefix": "0000000"}, ["0x00000001", "0x00000002"]),
                 ({"ns": "zuz/notes", "prefix": "00000002"}, ["0x00000002"]),
                 ({"ns": "zuz/portal", "prefix": "0e"}, ["0x0E000007"]),
                 ({"ns": "zuz/portal", "prefix": "0F"}, []),
                 ({"ns": "zuz/none"}, []),
                 ({}, []),
                 ({"ns": "zuz/notes", "offset": 1, "limit": 1}, ["0x00000002"])]
        for params, ids in cases:
            with self.subTest(params):
                status, f = self.api("find", **params)
                self.assertEqual(status, 200)
                self.assertEqual([k["key"]["file_id"] for k in f["keys"]], ids)
                self.assertIsNone(f["token"])
        # Each key once, with every copy the stack holds.
        _, f = self.api("find", ns="zuz/notes")
        self.assertEqual((f["namespace"], f["total"]), ("zuz/notes", 2))
        self.assertEqual([(h["index"], h["serves"]) for h in f["keys"][0]["holders"]],
                         [(0, False), (1, True), (2, False)])
        self.assertEqual((os.path.basename(f["keys"][0]["served_by"]), f["keys"][0]["reason"]),
                         ("base.xra", "first regular copy"))
        self.assertEqual(self.api("find", text="wave")[1]["token"], {"token": "wave", "pose": "wave"})
        self.assertIsNone(self.api("find", text="zuz/notes")[1]["token"])
        for params in ({"ns": "zuz/notes", "prefix": "123456789"}, {"ns": "zuz/notes", "prefix": "xy"},
                       {"ns": "zuz/notes", "offset": "x"}):
            with self.subTest(params):
                self.assertEqual(self.api("find", **params)[0], 400)

    def test_a_namespace_holding_a_nul_byte_is_refused_by_every_endpoint(self):
        # A label with a NUL byte could never be stored: no endpoint answers
        # it with an empty list as though the archive were merely silent.
        cases = [("archive", {"archive": 0}), ("diff", {"old": 0, "new": 1}), ("find", {}),
                 ("entry", {"archive": 0, "id": 1}), ("raw", {"archive": 0, "id": 1}),
                 ("compare", {"a": 0, "b": 1, "id": 1}), ("which", {"id": 1})]
        for path, params in cases:
            for label in ("\0", "zuz/notes\0", "\0zuz/notes"):
                with self.subTest(path=path, label=label):
                    status, body = self.api(path, ns=label, **params)
                    self.assertEqual(status, 400)
                    self.assertIn("NUL byte", body["error"])

    def grep_pages(self, **params):
        """Every match of a contents search, following its cursors; and the pages."""
        matches, pages, cursor = [], 0, None
        while True:
            status, g = self.api("grep", **params, **({"from": cursor} if cursor else {}))
            self.assertEqual(status, 200, g)
            self.assertEqual(g["errors"], [])
            matches += g["matches"]
            pages += 1
            cursor = g["next"]
            if cursor is None:
                return matches, pages

    def test_grep_searches_the_served_copies_page_by_page(self):
        # One page, then a match a page: the cursors resume inside an entry
        # (binary.bin matches on 40 lines) and between entries alike.
        whole, pages = self.grep_pages(pattern="ABCDEFGH", fixed=1, limit=1000)
        self.assertEqual(pages, 1)
        self.assertEqual(len(whole), 40)
        self.assertEqual(self.grep_pages(pattern="ABCDEFGH", fixed=1, limit=1),
                         (whole, len(whole) + 1))
        first = whole[0]
        self.assertEqual({k: first[k] for k in ("namespace", "file_id", "serves", "offset",
                                                 "encoding", "binary", "line")},
                         {"namespace": "zuz/notes", "file_id": "0x00000002", "serves": True,
                          "offset": 11, "encoding": "bytes", "binary": True, "line": None})
        # Each line's first byte: the lines end at each 0x0A.
        self.assertEqual([m["offset"] for m in whole], [11 + 256 * i for i in range(40)])
        # Only the copy the stack serves is searched: "hello" is in a
        # shadowed copy of zuz/notes 1 too, and is found once.
        _, w = self.api("which", ns="zuz/notes", id="1")
        paths = [a["path"] for a in self.api("stack")[1]["archives"]]
        hello, _ = self.grep_pages(pattern="HEL+O", icase=1)
        self.assertEqual([(m["namespace"], m["file_id"], m["index"], m["archive"])
                          for m in hello],
                         [("zuz/notes", "0x00000001", paths.index(w["served_by"]),
                           w["served_by"])])
        self.assertEqual(self.grep_pages(pattern="HEL+O")[0], [])
        self.assertEqual(self.grep_pages(pattern="no such text anywhere", fixed=1), ([], 1))

    def test_grep_gives_hostile_text_as_data(self):
        found, _ = self.grep_pages(pattern="alert(", fixed=1)
        lines = {(m["namespace"], m["line"]) for m in found}
        self.assertIn((HOSTILE_SCRIPT, HOSTILE_SCRIPT), lines)
        self.assertIn((BIDI_LABEL, HOSTILE_IMG), lines)
        # Bytes that are not UTF-8 come as U+FFFD, so the document parses.
        bad, _ = self.grep_pages(pattern="bad byte", fixed=1)
        self.assertEqual([m["line"] for m in bad], ["bad byte: \ufffd"])

    def test_grep_refuses_bad_queries(self):
        cases = [({}, "needs a pattern"),
                 ({"pattern": "a("}, "at byte"),
                 ({"pattern": "a", "fixed": "yes"}, "0 or 1"),
                 ({"pattern": "a", "limit": "0"}, "limit"),
                 ({"pattern": "a", "from": "zz.1.0"}, "cursor"),
                 ({"pattern": "a", "from": "7a75.100000001.0"}, "cursor"),
                 ({"pattern": "a", "from": "7a75.1"}, "cursor")]
        for params, message in cases:
            with self.subTest(params):
                status, g = self.api("grep", **params)
                self.assertEqual(status, 400)
                self.assertIn(message, g["error"])

    def test_which_lists_every_holder_of_a_key(self):
        status, w = self.api("which", ns="zuz/notes", id="1")
        self.assertEqual(status, 200)
        self.assertEqual((w["key"], os.path.basename(w["served_by"]), w["reason"]),
                         ({"namespace": "zuz/notes", "file_id": "0x00000001"}, "base.xra",
                          "first regular copy"))
        self.assertEqual([(h["index"], h["flags"], h["serves"]) for h in w["holders"]],
                         [(0, 4, False), (1, 0, True), (2, 4, False)])
        self.assertEqual([h["index"] for h in self.api("which", ns="zuz/notes",
                                                       id="0x00000002")[1]["holders"]], [1])
        status, none = self.api("which", ns="zuz/none", id="1")
        self.assertEqual((status, none["holders"], none["served_by"]), (200, [], None))
        for params, expected in (({"ns": "zuz/notes"}, 400), ({"ns": "", "id": "1"}, 400),
                                 ({"ns": "zuz/notes", "id": "x"}, 400),
                                 ({"ns": "zuz/notes", "id": "1", "archive": "9"}, 404)):
            with self.subTest(params):
                self.assertEqual(self.api("which", **params)[0], expected)

    def test_a_slow_client_does_not_delay_another(self):
        stop = threading.Event()

        def trickle():
            with socket.create_connection(("127.0.0.1", self.server.port)) as s:
                for byte in b"GET /api/stack HTTP/1.1\r\nHost: x\r\n":
                    if stop.is_set():
                        return
                    s.send(bytes([byte]))
                    stop.wait(1.0)

        slow = threading.Thread(target=trickle)
        slow.start()
        try:
            time.sleep(0.3)
            worst = 0.0
            for _ in range(10):
                start = time.monotonic()
                status, _, _ = self.server.request("GET", "/api/stack")
                worst = max(worst, time.monotonic() - start)
                self.assertEqual(status, 200)
                time.sleep(0.2)
            self.assertLess(worst, 0.1, f"a request took {worst * 1000:.0f} ms")
        finally:
            stop.set()
            slow.join()

    def test_a_client_leaving_mid_download_does_not_stop_the_server(self):
        for _ in range(3):
            with socket.create_connection(("127.0.0.1", self.server.port)) as s:
                s.sendall(f"GET /api/raw?archive=1&ns=zuz/big&id=1 HTTP/1.1\r\n"
                          f"Host: {self.server.host}\r\n"
                          f"Authorization: {self.server.authorization}\r\n\r\n"
                          .encode())
                self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 200"))
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        status, _, body = self.server.request("GET", "/api/raw?archive=1&ns=zuz/big&id=1")
        self.assertEqual(status, 200)
        self.assertEqual(len(body), 16 << 20)
        self.assertTrue(self.server.alive())

    def test_a_full_table_makes_room_by_closing_the_oldest_waiting_client(self):
        port = self.server.port
        held = [socket.create_connection(("127.0.0.1", port)) for _ in range(64)]
        try:
            for s in held:
                s.sendall(b"GET / HTTP/1.1\r\n")  # never finished
            time.sleep(0.2)
            status, _, _ = self.server.request("GET", "/api/stack")
            self.assertEqual(status, 200)
            held[0].settimeout(2)
            self.assertEqual(held[0].recv(100), b"")  # the oldest made room
        finally:
            for s in held:
                s.close()

    def test_clients_that_stopped_reading_make_room_for_a_newcomer(self):
        port = self.server.port

        def answers():
            try:
                return self.server.request("GET", "/api/stack")[0] == 200
            except OSError:
                return False

        request = (f"GET /api/raw?archive=1&ns=zuz/big&id=1 HTTP/1.1\r\nHost: {self.server.host}"
                   f"\r\nAuthorization: {self.server.authorization}\r\n\r\n").encode()
        held = []
        try:
            for _ in range(64):
                s = socket.create_connection(("127.0.0.1", port))
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(request)  # and never read the 16 MiB
                held.append(s)
            # Once their socket buffers are full they stall, and give way.
            self.assertTrue(wait_until(answers, timeout=15))
        finally:
            for s in held:
                s.close()
        # The server notices the closed ones and has room again.
        self.assertTrue(wait_until(answers, timeout=15))


class CompareCopiesTest(unittest.TestCase):
    """Two copies of one key compared in step: the page, the first difference
    and the next one past the page."""

    SIZE = 10240

    @classmethod
    def setUpClass(cls):
        cls.root = temp_root()
        src = os.path.join(cls.root.name, "src")
        stack = os.path.join(cls.root.name, "stack")
        os.makedirs(src)
        os.makedirs(stack)
        base = bytes((i * 7) % 251 for i in range(cls.SIZE))
        changed = bytearray(base)
        changed[5000] ^= 0xFF
        changed[9000] ^= 0xFF
        # Key 1: equal; 2: two bytes changed; 3: the second copy a prefix.
        # The first archive stores its copies compressed, the second as they
        # are, so the two are read in pieces of different sizes.
        copies = {"a": {1: base, 2: base, 3: base}, "b": {1: base, 2: bytes(changed), 3: base[:6000]}}
        for name, held in copies.items():
            lines = []
            for key, data in held.items():
                path = os.path.join(src, f"{name}{key}.bin")
                with open(path, "wb") as f:
                    f.write(data)
                lines.append(f"zuz/notes {key} {name}{key}.bin {'yes' if name == 'a' else 'no'} no")
            manifest = os.path.join(src, name + ".manifest")
            with open(manifest, "w") as f:
                f.write("\n".join(lines) + "\n")
            subprocess.run([XRA, "pack", os.path.join(stack, name + ".xra"), manifest], check=True)
        cls.server = Server(XRA, stack)
        archives = json.loads(cls.server.request("GET", "/api/stack")[2])["archives"]
        cls.number = {os.path.basename(a["path"]): a["index"] for a in archives}

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        cls.root.cleanup()
        assert status == 0, f"xra serve exited with {status}"

    def compare(self, key, at=None, swap=False):
        a, b = self.number["a.xra"], self.number["b.xra"]
        if swap:
            a, b = b, a
        target = f"/api/compare?ns=zuz/notes&id={key}&a={a}&b={b}" + ("" if at is None else f"&at={at}")
        status, _, body = self.server.request("GET", target)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def test_differences_pages_and_sizes(self):
        cases = [  # key, at, swap: at, first, next, sizes
            (1, None, False, 0, None, None, (10240, 10240)),
            (2, None, False, 0, 5000, 5000, (10240, 10240)),
            (2, 4096, False, 4096, 5000, 9000, (10240, 10240)),
            (2, 8200, False, 8192, 5000, None, (10240, 10240)),
            (3, None, False, 0, 6000, 6000, (10240, 6000)),
            (3, 4096, True, 4096, 6000, 8192, (6000, 10240)),
            (3, 8192, False, 8192, 6000, None, (10240, 6000)),
            (3, 99999, False, 99984, 6000, None, (10240, 6000)),
        ]
        for key, at, swap, page_at, first, after, sizes in cases:
            with self.subTest(key=key, at=at, swap=swap):
                c = self.compare(key, at, swap)
                self.assertEqual((c["at"], c["first_difference"], c["next_difference"]),
                                 (page_at, first, after))
                self.assertEqual((c["a"]["size"], c["b"]["size"]), sizes)
                # Each page is its copy's bytes from `at`, as far as it reaches.
                for side in ("a", "b"):
                    size = c[side]["size"]
                    shown = min(max(size - page_at, 0), c["page"])
                    self.assertEqual(len(c[side]["bytes"]), 2 * shown)
        marked = self.compare(2, 4096)
        a, b = bytes.fromhex(marked["a"]["bytes"]), bytes.fromhex(marked["b"]["bytes"])
        self.assertEqual([i + 4096 for i in range(len(a)) if a[i] != b[i]], [5000])

    def test_a_missing_copy_or_archive_is_refused(self):
        a, b = self.number["a.xra"], self.number["b.xra"]
        for target, status in ((f"/api/compare?ns=zuz/notes&id=9&a={a}&b={b}", 404),
                               (f"/api/compare?ns=zuz/notes&id=1&a={a}&b=99", 404),
                               (f"/api/compare?ns=zuz/notes&id=1&a={a}", 404),
                               (f"/api/compare?ns=zuz/notes&id=1&a={a}&b={b}&at=x", 400)):
            with self.subTest(target):
                self.assertEqual(self.server.request("GET", target)[0], status)


class ServeLifecycleTest(unittest.TestCase):
    def test_truncated_archive_gives_errors_and_the_server_keeps_serving(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=1 << 20)
            server = Server(XRA, paths["stack"])
            try:
                base = os.path.join(paths["stack"], "base.xra")
                self.assertEqual(server.request("GET", "/api/raw?archive=1&ns=zuz/big&id=1")[0],
                                 200)
                with open(base, "r+b") as f:
                    f.truncate(100)
                for target in ("/api/raw?archive=1&ns=zuz/big&id=1",
                               "/api/entry?archive=1&ns=zuz/notes&id=2",
                               "/api/archive?archive=1", "/api/conflicts",
                               "/api/diff?old=1&new=2"):
                    with self.subTest(target):
                        status, headers, body = server.request("GET", target)
                        self.assertGreaterEqual(status, 400)
                        self.assertIn("error", json.loads(body))
                self.assertEqual(server.request("GET", "/api/stack")[0], 200)
                self.assertEqual(server.request("GET", "/api/catalog")[0], 200)
                self.assertTrue(server.alive())
            finally:
                self.assertEqual(server.stop(), 0)

    def test_every_answer_reads_the_archives_mounted_not_the_files_now_at_their_paths(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            stack = paths["stack"]
            base = os.path.join(stack, "base.xra")
            legacy = os.path.join(stack, "legacy.xra")
            server = Server(XRA, stack)
            pair = Server(XRA, legacy, base)
            try:
                def diff(s, target):
                    status, _, body = s.request("GET", target)
                    self.assertEqual(status, 200)
                    return json.loads(body)["changes"]
                before = diff(server, "/api/diff?old=1&new=2")
                pair_before = diff(pair, "/api/diff")
                self.assertNotEqual(before, [])
                _, _, body = server.request("GET", "/api/stack")
                self.assertEqual([a["on_disk"] for a in json.loads(body)["archives"]],
                                 ["same"] * 3)
                replacement = os.path.join(root, "replacement.xra")
                shutil.copy(legacy, replacement)
                os.replace(replacement, base)  # base.xra now names legacy's bytes
                # Another pair first, so that the diff runs again, not from memory.
                diff(server, "/api/diff?old=2&new=1")
                diff(pair, "/api/diff?old=1&new=0")
                self.assertEqual(diff(server, "/api/diff?old=1&new=2"), before)
                self.assertEqual(diff(pair, "/api/diff"), pair_before)
                status, _, body = server.request("GET", "/api/entry?archive=1&ns=zuz/big&id=1")
                self.assertEqual(status, 200)
                _, _, body = server.request("GET", "/api/stack")
                self.assertEqual([a["on_disk"] for a in json.loads(body)["archives"]],
                                 ["same", "replaced", "same"])
            finally:
                self.assertEqual(server.stop(), 0)
                self.assertEqual(pair.stop(), 0)

    def test_skipped_archives_are_listed_with_their_reason(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            with open(os.path.join(paths["stack"], "broken.xra"), "wb") as f:
                f.write(b"XRA\0 not an archive")
            server = Server(XRA, paths["stack"])
            try:
                _, _, body = server.request("GET", "/api/stack")
                stack = json.loads(body)
                self.assertEqual(len(stack["archives"]), 3)
                self.assertEqual(len(stack["skipped"]), 1)
                self.assertTrue(stack["skipped"][0]["path"].endswith("broken.xra"))
                self.assertNotEqual(stack["skipped"][0]["reason"], "")
            finally:
                self.assertEqual(server.stop(), 0)

    def test_stops_cleanly_on_either_signal(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(sig):
                    first = Server(XRA, paths["stack"])
                    second = Server(XRA, paths["stack"])
                    self.assertNotEqual(first.token, second.token)
                    self.assertEqual(first.stop(sig), 0)
                    self.assertEqual(second.stop(sig), 0)

    def test_diff_of_the_two_command_line_paths(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            stack = paths["stack"]
            server = Server(XRA, os.path.join(stack, "legacy.xra"), os.path.join(stack, "base.xra"))
            try:
                status, _, body = server.request("GET", "/api/diff")
                self.assertEqual(status, 200)
                d = json.loads(body)
                self.assertTrue(d["old"].endswith("legacy.xra"))
                self.assertIn("added", {c["change"] for c in d["changes"]})
                _, _, body = server.request("GET", "/api/stack")
                stack_info = json.loads(body)
                self.assertTrue(stack_info["diff"]["new"].endswith("base.xra"))
                # NEW's archives are numbered after the stack's, and browsed alike.
                self.assertEqual([a["index"] for a in stack_info["archives"]], [0])
                self.assertEqual([(a["index"], os.path.basename(a["path"]))
                                  for a in stack_info["diff"]["archives"]], [(1, "base.xra")])
                added = next(c for c in d["changes"] if c["change"] == "added")
                self.assertEqual(added["new"]["index"], 1)
                cases = [("/api/archive?archive=1", 200), ("/api/archive?archive=2", 404),
                         (f"/api/entry?archive=1&ns={added['namespace']}&id={added['file_id']}", 200),
                         ("/api/raw?archive=1&ns=zuz/notes&id=2", 200),
                         ("/api/diff?old=0&new=1", 200), ("/api/diff?old=1&new=0", 200)]
                for target, expected in cases:
                    with self.subTest(target):
                        self.assertEqual(server.request("GET", target)[0], expected)
                _, _, body = server.request("GET", "/api/diff?old=0&new=1")
                self.assertEqual(json.loads(body)["counts"], d["counts"])
                # The NEW copy's holders are those of the NEW side.
                _, _, body = server.request("GET", "/api/entry?archive=1&ns=zuz/notes&id=1")
                entry = json.loads(body)
                self.assertEqual(([h["index"] for h in entry["holders"]],
                                  os.path.basename(entry["served_by"])), ([1], "base.xra"))
                _, _, body = server.request("GET", "/api/which?ns=zuz/notes&id=1&archive=1")
                self.assertEqual([h["index"] for h in json.loads(body)["holders"]], [1])
            finally:
                self.assertEqual(server.stop(), 0)

    def test_another_bind_address_warns(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            server = Server(XRA, paths["stack"], extra=("--bind", "0.0.0.0"))
            try:
                self.assertEqual(server.request("GET", "/api/stack")[0], 200)
            finally:
                self.assertEqual(server.stop(), 0)
            self.assertIn("warning: listening on 0.0.0.0", server.stderr)

    def test_open_without_a_browser_warns_and_serves(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            # A PATH where xdg-open is not found; the address is printed first.
            env = dict(os.environ, PATH=os.path.join(root, "no-such-dir"))
            server = Server(XRA, paths["stack"], extra=("--open",), env=env)
            try:
                self.assertEqual(server.request("GET", "/api/stack")[0], 200)
            finally:
                self.assertEqual(server.stop(), 0)
            self.assertIn("cannot run xdg-open", server.stderr)

    def test_loopback_by_default_says_nothing(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            server = Server(XRA, paths["stack"])
            self.assertEqual(server.stop(), 0)
            self.assertEqual(server.stderr, "")


class LiveStackTest(unittest.TestCase):
    """Archives added, removed, replaced or written to under a running server, and remounts."""

    def setUp(self):
        self.root = temp_root()
        self.paths = build_stack(XRA, self.root.name, big_bytes=16)
        self.stack = self.paths["stack"]
        self.base = os.path.join(self.stack, "base.xra")  # archive 1 of 3
        self.server = Server(XRA, self.stack)

    def tearDown(self):
        status = self.server.stop()
        self.root.cleanup()
        self.assertEqual(status, 0, self.server.stderr)

    def get(self, target, server=None):
        status, _, body = (server or self.server).request("GET", target)
        return status, json.loads(body)

    def live(self, server=None):
        status, live = self.get("/api/live", server)
        self.assertEqual(status, 200)
        return live

    def remount(self, server=None, **request):
        status, _, body = (server or self.server).request("POST", "/api/remount", **request)
        return status, json.loads(body) if body.startswith(b"{") else body

    def changed_from(self, before, server=None):
        self.assertTrue(wait_until(lambda: self.live(server)["generation"] != before["generation"]),
                        "the change on disk was not seen")
        return self.live(server)

    def hello(self, server=None):
        status, entry = self.get("/api/entry?archive=1&ns=zuz/notes&id=1", server)
        self.assertEqual(status, 200, entry)
        return entry["text"].split("\n")[0], entry["on_disk"]

    def new_base(self, text):
        """An archive shaped as base.xra, whose zuz/notes:1 holds `text`, outside the stack."""
        return pack_archive(XRA, self.paths["src"], os.path.join(self.root.name, "new-base.xra"), [
            "zuz/portal 0x0E000007 table.bin yes no", ("zuz/notes 1", text),
            "zuz/notes 2 binary.bin yes no", "zuz/big 1 big.bin no no"])

    def test_a_replaced_archive_is_reported_shown_as_mounted_and_remounted(self):
        before = self.live()
        self.assertEqual((before["changes"], before["mount"], before["remount_error"]),
                         ([], 1, None))
        self.assertEqual(self.hello(), ("hello, world", "same"))
        os.replace(self.new_base("repacked hello\n"), self.base)
        after = self.changed_from(before)
        self.assertEqual(after["changes"], [{"path": self.base, "on_disk": "replaced",
                                             "index": 1}])
        status, stack = self.get("/api/stack")
        self.assertEqual((stack["generation"], [a["on_disk"] for a in stack["archives"]]),
                         (after["generation"], ["same", "replaced", "same"]))
        # Until the remount, the mounted file's bytes, labelled as such.
        self.assertEqual(self.hello(), ("hello, world", "replaced"))

        # A remount changes what is served: only a POST with the token does it.
        refusals = [("GET", {}, 405), ("HEAD", {}, 405), ("POST", {"auth": False}, 403),
                    ("POST", {"auth": False, "headers": {"Authorization": "Bearer " + "0" * 32}},
                     403)]
        for method, request, expected in refusals:
            with self.subTest(method=method, request=request):
                self.assertEqual(self.server.request(method, "/api/remount", **request)[0],
                                 expected)
        self.assertEqual(self.hello(), ("hello, world", "replaced"))

        status, remounted = self.remount()
        self.assertEqual(status, 200, remounted)
        self.assertEqual((remounted["mount"], remounted["changes"]), (2, []))
        self.assertGreater(remounted["generation"], after["generation"])
        # Same port, same token, the new bytes.
        self.assertEqual(self.hello(), ("repacked hello", "same"))
        self.assertEqual(self.get("/api/token?text=wave")[0], 200)

    def test_an_added_and_a_removed_archive_are_reported_as_a_directory_mount_counts_them(self):
        before = self.live()
        extra = os.path.join(self.stack, "extra.xra")
        # Not archives by the directory's rule: never reported.
        for name in ("notes.txt", "upper.XRA", ".xra"):
            with open(os.path.join(self.stack, name), "wb") as f:
                f.write(b"x")
        shutil.copy(os.path.join(self.stack, "legacy.xra"), os.path.join(self.root.name, "x"))
        os.replace(os.path.join(self.root.name, "x"), extra)
        added = self.changed_from(before)
        self.assertEqual(added["changes"], [{"path": extra, "on_disk": "added", "index": None}])
        self.assertEqual(self.get("/api/stack")[1]["added"], [extra])

        legacy = os.path.join(self.stack, "legacy.xra")
        os.remove(legacy)
        removed = self.changed_from(added)
        self.assertEqual(removed["changes"], [
            {"path": legacy, "on_disk": "missing", "index": 2},
            {"path": extra, "on_disk": "added", "index": None}])
        # The removed file is still open: its copy is shown as mounted.
        status, entry = self.get("/api/entry?archive=2&ns=zuz/notes&id=1")
        self.assertEqual((status, entry["on_disk"]), (200, "missing"))

        status, remounted = self.remount()
        self.assertEqual((status, remounted["changes"]), (200, []))
        status, stack = self.get("/api/stack")
        self.assertEqual(sorted(os.path.basename(a["path"]) for a in stack["archives"]),
                         ["base.xra", "extra.xra", "hostile.xra"])
        self.assertEqual(stack["added"], [])

    def test_a_failing_remount_keeps_the_stack_served_and_says_why(self):
        before = self.live()
        gone = self.stack + ".gone"
        os.rename(self.stack, gone)
        moved = self.changed_from(before)
        self.assertEqual(sorted(c["on_disk"] for c in moved["changes"]), ["missing"] * 3)
        status, refused = self.remount()
        self.assertEqual(status, 500)
        self.assertIn(self.stack, refused["error"])
        live = self.live()
        self.assertEqual((live["mount"], live["remount_error"]), (1, refused["error"]))
        self.assertEqual(self.hello(), ("hello, world", "missing"))

        os.rename(gone, self.stack)
        status, remounted = self.remount()
        self.assertEqual((status, remounted["mount"], remounted["remount_error"],
                          remounted["changes"]), (200, 2, None, []))
        self.assertEqual(self.hello(), ("hello, world", "same"))

    def test_answers_reading_an_archive_written_in_place_are_refused_until_a_remount(self):
        before = self.live()
        with open(self.base, "ab") as f:
            f.write(b"appended after the mount")
        changed = self.changed_from(before)
        self.assertEqual(changed["changes"], [{"path": self.base, "on_disk": "changed",
                                               "index": 1}])
        # Archive 1 itself, a pair holding it, or the stack it belongs to.
        cases = [("/api/entry?archive=1&ns=zuz/notes&id=1", 409),
                 ("/api/entry?archive=0&ns=zuz/notes&id=1", 409),
                 ("/api/raw?archive=1&ns=zuz/notes&id=1", 409),
                 ("/api/archive?archive=1", 409),
                 ("/api/compare?ns=zuz/notes&id=1&a=1&b=2", 409),
                 ("/api/diff?old=2&new=1", 409),
                 ("/api/conflicts", 409),
                 ("/api/which?ns=zuz/notes&id=1", 409),
                 ("/api/find?ns=zuz/notes", 409),
                 ("/api/grep?pattern=hello", 409),
                 ("/api/archive?archive=2", 200),
                 ("/api/raw?archive=2&ns=zuz/notes&id=1", 200),
                 ("/api/diff?old=2&new=0", 200),
                 ("/api/catalog", 200),
                 ("/api/stack", 200)]
        for target, expected in cases:
            with self.subTest(target):
                status, headers, body = self.server.request("GET", target)
                self.assertEqual(status, expected, body[:200])
                if expected == 409:
                    refused = json.loads(body)
                    self.assertEqual((refused["index"], refused["on_disk"]), (1, "changed"))
                    self.assertIn("remount", refused["error"])
        self.assertEqual(self.remount()[0], 200)
        self.assertEqual(self.hello(), ("hello, world", "same"))

    def test_a_long_answer_under_way_keeps_the_mount_it_began_with(self):
        # A hex page deep in a large compressed entry is made across many
        # turns of the server's loop, and a chat pose table's answer ends
        # with the mount's decoded table: a remount lands in between. The
        # shadowed copy in legacy.xra, so that the catalog reads the small one.
        size = 3 << 30
        legacy = os.path.join(self.stack, "legacy.xra")  # archive 2
        make_zero_entry(legacy, "zuz/portal", 0x0E000007, size)
        server = Server(XRA, self.stack)
        repacked = self.new_base("after\n")
        try:
            at = size - 4096
            conn = socket.create_connection((server.address, server.port), timeout=120)
            conn.sendall((f"GET /api/entry?archive=2&ns=zuz/portal&id=0x0E000007&hex={at} "
                          f"HTTP/1.1\r\nHost: {server.host}\r\n"
                          f"Authorization: {server.authorization}\r\n"
                          "Connection: close\r\n\r\n").encode())
            time.sleep(0.02)
            os.replace(repacked, self.base)
            self.assertEqual(self.remount(server)[0], 200)
            chunks = []
            while chunk := conn.recv(65536):
                chunks.append(chunk)
            conn.close()
            raw = b"".join(chunks)
            self.assertEqual(status_of(raw), 200)
            entry = json.loads(raw.split(b"\r\n\r\n", 1)[1])
            self.assertEqual((entry["size"], entry["hex"]["offset"], entry["hex"]["bytes"]),
                             (size, at, "00" * 4096))
            self.assertIn("error", entry["table"])  # too large to decode
            self.assertEqual(self.hello(server), ("after", "same"))
            self.assertTrue(server.alive())
        finally:
            self.assertEqual(server.stop(), 0, server.stderr)

    def test_both_command_line_sides_are_remounted(self):
        old = os.path.join(self.stack, "legacy.xra")
        server = Server(XRA, old, self.base)
        try:
            def notes_change():
                _, diff = self.get("/api/diff?ns=zuz/notes&kind=changed", server)
                return [c["file_id"] for c in diff["changes"]]
            self.assertEqual(notes_change(), ["0x00000001"])
            before = self.live(server)
            # NEW now holds legacy's copy of zuz/notes:1: no change left there.
            legacy_hello = pack_archive(XRA, self.paths["src"], os.path.join(self.root.name, "n.xra"),
                                        ["zuz/notes 1 old_hello.txt no yes"])
            os.replace(legacy_hello, self.base)
            changed = self.changed_from(before, server)
            self.assertEqual(changed["changes"], [{"path": self.base, "on_disk": "replaced",
                                                   "index": 1}])
            self.assertEqual(self.remount(server)[0], 200)
            self.assertEqual(notes_change(), [])
        finally:
            self.assertEqual(server.stop(), 0, server.stderr)

    def test_a_remount_that_loses_new_fails_and_keeps_both_sides(self):
        old = os.path.join(self.stack, "legacy.xra")
        new = os.path.join(self.root.name, "new.xra")
        shutil.copyfile(self.base, new)
        server = Server(XRA, old, new)
        try:
            def notes_change():
                _, diff = self.get("/api/diff?ns=zuz/notes&kind=changed", server)
                return [c["file_id"] for c in diff["changes"]]
            self.assertEqual(notes_change(), ["0x00000001"])
            os.rename(new, new + ".gone")
            status, refused = self.remount(server)
            self.assertEqual(status, 500, refused)
            self.assertTrue(refused["error"].startswith("Error: cannot mount NEW again\n"), refused)
            self.assertIn(new, refused["error"])
            live = self.live(server)
            self.assertEqual((live["mount"], live["remount_error"]), (1, refused["error"]))
            # Both sides are served as they were mounted.
            self.assertEqual(notes_change(), ["0x00000001"])
            status, archive = self.get("/api/archive?archive=1", server)
            self.assertEqual((status, archive["path"]), (200, new), archive)

            os.rename(new + ".gone", new)
            status, remounted = self.remount(server)
            self.assertEqual((status, remounted["mount"], remounted["remount_error"]),
                             (200, 2, None))
        finally:
            self.assertEqual(server.stop(), 0, server.stderr)


class DownloadNameTest(unittest.TestCase):
    def test_markup_downloads_are_named_as_text(self):
        with temp_root() as root:
            src = os.path.join(root, "src")
            os.makedirs(src)
            archive = pack_archive(XRA, src, os.path.join(root, "m.xra"), [
                ("zuz/m 1", '<svg xmlns="http://www.w3.org/2000/svg"><script>x()</script></svg>\n'),
                ("zuz/m 2", "<!DOCTYPE html><html><script>x()</script></html>\n"),
                ("zuz/m 3", "plain words\n")])
            server = Server(XRA, archive)
            try:
                for file_id, name in ((1, "zuz_m_0x00000001.svg.txt"),
                                      (2, "zuz_m_0x00000002.txt"), (3, "zuz_m_0x00000003.txt")):
                    with self.subTest(file_id):
                        status, headers, _ = server.request(
                            "GET", f"/api/raw?archive=0&ns=zuz/m&id={file_id}")
                        self.assertEqual(status, 200)
                        self.assertEqual(headers["Content-Type"], "text/plain; charset=utf-8")
                        self.assertEqual(headers["Content-Disposition"],
                                         f'attachment; filename="{name}"')
            finally:
                self.assertEqual(server.stop(), 0, server.stderr)


if __name__ == "__main__":
    XRA = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
