"""xra serve against hostile and careless clients: malformed framing, huge
entries, clients that stall, a full descriptor table, a browser opened for it.

Usage: hardening_test.py XRA
Every request is raw bytes on 127.0.0.1 and every loop is bounded.
"""

import errno
import json
import os
import resource
import shutil
import signal
import socket
import stat
import sys
import threading
import time
import unittest
import urllib.parse

from serve_fixture import (Server, build_stack, exchange, make_zero_entry, temp_root,
                           wait_until)

XRA = None
GIB = 1 << 30
SHORT = 3 << 28  # 768 MiB
RSS_BOUND_MIB = 64
# Sanitizer builds hold freed memory back for a while; keep that small so
# the bound measures the server, not the quarantine.
QUIET_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                 ":quarantine_size_mb=4:malloc_context_size=2")


def sanitized():
    """Whether XRA carries the address sanitizer's runtime."""
    with open(XRA, "rb") as f:
        return b"AddressSanitizer" in f.read()


def rss_bound(server):
    """The peak memory a request may take the server to. Under the sanitizer
    the runtime alone is most of the bound, so there the bound is what the
    server grows by past its resident memory once ready."""
    return RSS_BOUND_MIB + (server.ready_rss_mib if sanitized() else 0)


def answers(server, target="/api/stack"):
    try:
        return server.request("GET", target)[0] == 200
    except OSError:
        return False


class FramingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = temp_root()
        cls.paths = build_stack(XRA, cls.root.name, big_bytes=16)
        cls.server = Server(XRA, cls.paths["stack"], env=QUIET_ENV)

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        cls.root.cleanup()
        assert status == 0, f"xra serve exited with {status}: {cls.server.stderr}"

    def test_each_malformed_shape_is_refused_alone_and_the_server_lives(self):
        s = self.server
        ours = f"Host: {s.host}\r\nAuthorization: {s.authorization}\r\n".encode()
        follow = b"GET /api/stack HTTP/1.1\r\n" + ours + b"\r\n"
        cases = [
            ("chunked GET with a 65,534-byte trailer",
             b"GET / HTTP/1.1\r\n" + ours + b"Transfer-Encoding: chunked\r\n\r\n0\r\nX: " +
             b"a" * 65534 + b"\r\n\r\n", 400),
            ("chunked GET", b"GET /api/stack HTTP/1.1\r\n" + ours +
             b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + follow, 400),
            ("chunked HEAD", b"HEAD / HTTP/1.1\r\n" + ours +
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
            ("chunked, identity", b"GET /api/stack HTTP/1.1\r\n" + ours +
             b"Transfer-Encoding: chunked, identity\r\n\r\n" + follow, 400),
            ("gzip", b"GET /api/stack HTTP/1.1\r\n" + ours + b"Transfer-Encoding: gzip\r\n\r\n" +
             follow, 400),
            ("length and chunked", b"GET /api/stack HTTP/1.1\r\n" + ours +
             b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + follow, 400),
            ("two lengths", b"GET /api/stack HTTP/1.1\r\n" + ours +
             b"Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 400),
            ("GET with a body", b"GET /api/stack HTTP/1.1\r\n" + ours +
             b"Content-Length: 5\r\n\r\nhello" + follow, 400),
            ("GET with a large body", b"GET /api/stack HTTP/1.1\r\n" + ours +
             b"Content-Length: 1000000\r\n\r\n", 413),
            ("two hosts, ours first", b"GET /api/stack HTTP/1.1\r\n" + ours +
             b"Host: evil.example\r\n\r\n", 400),
            ("two hosts, ours last", b"GET /api/stack HTTP/1.1\r\nHost: evil.example\r\n" + ours +
             b"\r\n", 400),
            ("target over 8 KiB", b"GET /api/stack?q=" + b"a" * 9000 + b" HTTP/1.1\r\n" + ours +
             b"\r\n", 414),
            ("headers over 8 KiB", b"GET / HTTP/1.1\r\n" + ours + b"X: " + b"a" * 9000 +
             b"\r\n\r\n", 431),
            ("TLS hello", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\0" * 64, 400),
            ("NUL in the method", b"G\0T / HTTP/1.1\r\n" + ours + b"\r\n", 400),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                raw = exchange(s.port, data)
                self.assertTrue(raw.startswith(b"HTTP/1.1 "), raw[:80])
                self.assertEqual(int(raw.split(b" ", 2)[1]), expected)
                # Refused and closed: nothing after it was read as a request.
                self.assertEqual(raw.count(b"HTTP/1.1 "), 1)
                self.assertIn(b"\r\nX-Content-Type-Options: nosniff\r\n", raw)
                self.assertTrue(s.alive())
                self.assertTrue(answers(s))

    def test_a_huge_chunk_extension_is_not_buffered(self):
        s = self.server
        head = (f"GET / HTTP/1.1\r\nHost: {s.host}\r\nTransfer-Encoding: chunked\r\n\r\n1;"
                .encode())
        junk = b"a" * (1 << 20)
        sent = 0
        end = time.monotonic() + 10
        with socket.create_connection(("127.0.0.1", s.port), timeout=2) as c:
            c.sendall(head)
            try:
                while sent < (256 << 20) and time.monotonic() < end:
                    sent += c.send(junk)
            except (BrokenPipeError, ConnectionResetError, socket.timeout):
                pass
        self.assertTrue(s.alive())
        self.assertTrue(answers(s))
        self.assertLess(s.peak_rss_mib(), rss_bound(s))

    def test_statuses_of_bad_queries(self):
        cases = [
            ("/api/entry?archive=1&ns=&id=1", 400),
            ("/api/entry?archive=1&ns=%00&id=1", 400),
            ("/api/raw?archive=1&ns=zuz%00notes&id=1", 400),
            ("/api/archive?archive=1&ns=%zz", 400),
            ("/api/catalog?q=%zz", 400),
            ("/api/entry?archive=1&ns=zuz/notes&id=1&x=%zz", 400),
            ("/api/stack?%zz", 400),
            ("/api/live?%zz", 400),
            ("/api/diff?old=0", 400),
            ("/api/diff?new=1", 400),
            ("/api/diff?old=0&new=7", 404),
            ("/api/entry?archive=1&ns=zuz/notes&id=77", 404),
        ]
        for target, expected in cases:
            with self.subTest(target):
                status, headers, body = self.server.request("GET", target)
                self.assertEqual(status, expected)
                self.assertIn("error", json.loads(body))

    def test_every_64_bit_number_is_a_number_and_no_larger_one(self):
        for offset, expected in (("18446744073709551615", 200), ("18446744073709551609", 200),
                                 ("18446744073709551616", 400), ("99999999999999999999", 400)):
            with self.subTest(offset):
                status, _, body = self.server.request(
                    "GET", f"/api/archive?archive=1&offset={offset}")
                self.assertEqual(status, expected, body)
                if status == 200:
                    self.assertEqual(json.loads(body)["entries"], [])


class ServerFaultTest(unittest.TestCase):
    def test_a_table_that_cannot_be_read_is_a_server_fault(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            garbage = os.path.join(paths["src"], "garbage.bin")
            with open(garbage, "wb") as f:
                f.write(b"\xff" * 40)
            manifest = os.path.join(paths["src"], "broken.manifest")
            with open(manifest, "w") as f:
                f.write(f"zuz/portal 0x0E000007 {garbage} no no\n")
            shutil.rmtree(paths["stack"])
            os.makedirs(paths["stack"])
            os.system(f"'{XRA}' pack '{paths['stack']}/only.xra' '{manifest}' >/dev/null")
            server = Server(XRA, paths["stack"])
            try:
                for target in ("/api/token?text=wave", "/api/catalog"):
                    with self.subTest(target):
                        status, _, body = server.request("GET", target)
                        self.assertEqual(status, 500)
                        self.assertIn("error", json.loads(body))
            finally:
                self.assertEqual(server.stop(), 0)


class HugeEntryTest(unittest.TestCase):
    """A 33 KB archive holding one entry of 1 GiB of zeros."""

    @classmethod
    def setUpClass(cls):
        cls.root = temp_root()
        cls.paths = build_stack(XRA, cls.root.name, big_bytes=16)
        src = cls.paths["src"]
        with open(os.path.join(src, "seed.bin"), "wb") as f:
            f.write(b"\0" * 64)
        manifest = os.path.join(src, "huge.manifest")
        with open(manifest, "w") as f:
            f.write("zuz/huge 1 seed.bin yes no\n")
        # Other copies of the key: an equal one, and one that ends early.
        for name, size in (("huge", GIB), ("twin", GIB), ("short", SHORT)):
            archive = os.path.join(cls.paths["stack"], name + ".xra")
            os.system(f"'{XRA}' pack '{archive}' '{manifest}' >/dev/null")
            make_zero_entry(archive, "zuz/huge", 1, size)
            assert os.path.getsize(archive) < 64 << 10
        cls.server = Server(XRA, cls.paths["stack"], env=QUIET_ENV)
        _, _, body = cls.server.request("GET", "/api/stack")
        names = [os.path.basename(a["path"]) for a in json.loads(body)["archives"]]
        cls.index = names.index("huge.xra")
        cls.number = {name: names.index(name + ".xra") for name in ("twin", "short")}
        cls.raw = f"/api/raw?archive={cls.index}&ns=zuz/huge&id=1"
        cls.deep = f"/api/entry?archive={cls.index}&ns=zuz/huge&id=1&hex={GIB - 100}"

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        cls.root.cleanup()
        assert status == 0, f"xra serve exited with {status}: {cls.server.stderr}"

    def test_1_previews_decompress_only_what_they_show(self):
        for hex_at, offset, length in ((0, 0, 4096), (GIB - 100, GIB - 112, 112)):
            with self.subTest(hex_at):
                status, _, body = self.server.request(
                    "GET", f"/api/entry?archive={self.index}&ns=zuz/huge&id=1&hex={hex_at}")
                self.assertEqual(status, 200)
                e = json.loads(body)
                self.assertEqual(e["size"], GIB)
                self.assertEqual(e["hex"]["offset"], offset)
                self.assertEqual(bytes.fromhex(e["hex"]["bytes"]), b"\0" * length)
                self.assertEqual(e["text"], "\0" * 65536)
                self.assertTrue(e["text_truncated"])
        self.assertLess(self.server.peak_rss_mib(), rss_bound(self.server))

    def test_2_head_sends_the_length_and_no_body(self):
        status, headers, body = self.server.request("HEAD", self.raw)
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Length"], str(GIB))
        self.assertEqual(body, b"")
        self.assertLess(self.server.peak_rss_mib(), rss_bound(self.server))

    def test_3_clients_that_never_read_hold_little_and_stall_no_one(self):
        s = self.server
        request = (f"GET {self.raw} HTTP/1.1\r\nHost: {s.host}\r\n"
                   f"Authorization: {s.authorization}\r\n\r\n").encode()
        stalled = []
        try:
            for _ in range(2):
                c = socket.create_connection(("127.0.0.1", s.port))
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                c.sendall(request)
                stalled.append(c)
            worst = 0.0
            for _ in range(10):
                start = time.monotonic()
                self.assertEqual(s.request("GET", "/api/stack")[0], 200)
                worst = max(worst, time.monotonic() - start)
                time.sleep(0.05)
            # A bound against a stall of seconds; the figures are the benchmark's.
            self.assertLess(worst, 1.0, f"a request waited {worst:.2f} s")
        finally:
            for c in stalled:
                c.close()
        self.assertLess(s.peak_rss_mib(), rss_bound(s))

    def test_4_the_whole_download_streams_in_bounded_memory(self):
        s = self.server
        request = (f"GET {self.raw} HTTP/1.1\r\nHost: {s.host}\r\n"
                   f"Authorization: {s.authorization}\r\nConnection: close\r\n\r\n").encode()
        total = 0
        nonzero = False
        head = b""
        with socket.create_connection(("127.0.0.1", s.port), timeout=20) as c:
            c.sendall(request)
            while b"\r\n\r\n" not in head:
                head += c.recv(4096)
            head, rest = head.split(b"\r\n\r\n", 1)
            self.assertTrue(head.startswith(b"HTTP/1.1 200"))
            total = len(rest)
            nonzero = rest.strip(b"\0") != b""
            buffer = bytearray(1 << 20)
            while True:
                n = c.recv_into(buffer)
                if n == 0:
                    break
                total += n
                if not nonzero and bytes(buffer[:n]).strip(b"\0"):
                    nonzero = True
        self.assertEqual(total, GIB)
        self.assertFalse(nonzero)
        self.assertLess(s.peak_rss_mib(), rss_bound(s))


    def test_5_a_deep_hex_page_holds_up_no_one(self):
        # Reaching the end of the entry decompresses all of it: other
        # clients must be answered meanwhile, not after it.
        s = self.server
        deep = f"/api/entry?archive={self.index}&ns=zuz/huge&id=1&hex={GIB - 100}"
        finished = []

        def ask_deep():
            status = s.request("GET", deep)[0]
            finished.append(("deep page", status))

        thread = threading.Thread(target=ask_deep)
        thread.start()
        time.sleep(0.02)  # the deep page is under way
        finished.append(("stack", s.request("GET", "/api/stack")[0]))
        thread.join(60)
        self.assertEqual(finished, [("stack", 200), ("deep page", 200)])
        self.assertLess(s.peak_rss_mib(), rss_bound(s))


    def compare(self, other, at=0):
        return (f"/api/compare?ns=zuz/huge&id=1&a={self.index}&b={self.number[other]}"
                f"&at={at}")

    def beside(self, slow_target):
        """Asks for `slow_target` on one connection and for /api/stack on
        others meanwhile; the slow answer and how many others came back
        before it."""
        s = self.server
        answered = []
        slow = {}

        def ask_slow():
            slow["answer"] = s.request("GET", slow_target)
            slow["probes"] = len(answered)

        thread = threading.Thread(target=ask_slow)
        thread.start()
        end = time.monotonic() + 60
        while thread.is_alive() and time.monotonic() < end:
            if s.request("GET", "/api/stack")[0] == 200:
                answered.append(time.monotonic())
        thread.join(60)
        self.assertFalse(thread.is_alive())
        return slow["answer"], slow["probes"]

    def test_6_comparing_large_copies_holds_up_no_one(self):
        # Equal copies are read to their ends; a shorter one is read to its
        # end and differs from there. Both take many slices.
        cases = [("twin", 0, None, None), ("twin", GIB - 10, None, None),
                 ("short", 0, SHORT, SHORT), ("short", GIB - 10, SHORT, None)]
        for other, at, first, after in cases:
            with self.subTest(other=other, at=at):
                (status, _, body), probes = self.beside(self.compare(other, at))
                self.assertEqual(status, 200, body)
                c = json.loads(body)
                self.assertEqual((c["at"], c["first_difference"], c["next_difference"]),
                                 (at // 16 * 16, first, after))
                sizes = (GIB, GIB if other == "twin" else SHORT)
                self.assertEqual((c["a"]["size"], c["b"]["size"]), sizes)
                for side, size in zip("ab", sizes):
                    shown = min(max(size - c["at"], 0), 4096)
                    self.assertEqual(bytes.fromhex(c[side]["bytes"]), b"\0" * shown)
                self.assertGreater(probes, 0, "no other client was answered meanwhile")
        self.assertLess(self.server.peak_rss_mib(), rss_bound(self.server))

    def test_7_a_client_that_leaves_ends_its_work(self):
        # Long answers asked for and left at once: the server must not go on
        # making them. Made to their end, they would keep it busy for
        # seconds.
        s = self.server
        request = (f"HTTP/1.1\r\nHost: {s.host}\r\nAuthorization: {s.authorization}\r\n\r\n")
        for target in [self.deep, self.compare("twin")] * 8:
            with socket.create_connection(("127.0.0.1", s.port)) as c:
                c.sendall(f"GET {target} {request}".encode())
        time.sleep(0.5)
        busy = s.cpu_seconds()
        time.sleep(3)
        busy = s.cpu_seconds() - busy
        # Idle, it uses next to nothing; at work, even a small share of a
        # loaded machine's processors adds up to more.
        self.assertLess(busy, 0.1, f"the server worked {busy:.2f} s of 3 for no client")
        self.assertTrue(answers(s))

    def test_8_head_of_a_long_answer_does_not_make_it(self):
        # The deep hex page decompresses the whole entry, the search reads
        # it: their HEAD gets the status and headers without that work.
        s = self.server
        search = "/api/grep?pattern=x"
        busy = s.cpu_seconds()
        for target in [self.deep, search] * 4:
            with self.subTest(target):
                status, headers, body = s.request("HEAD", target)
                self.assertEqual((status, body), (200, b""))
                self.assertEqual(headers["Content-Type"], "application/json")
        busy = s.cpu_seconds() - busy
        self.assertLess(busy, 0.3, f"the server worked {busy:.2f} s for 8 HEAD requests")
        self.assertTrue(answers(s))


class SlowClientTest(unittest.TestCase):
    def test_answers_go_on_while_slow_clients_fill_the_table(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            server = Server(XRA, paths["stack"])
            stop = threading.Event()
            opened = [0]

            def slow_headers_and_bodies():
                shapes = [b"GET / HTTP/1.1\r\nHost: x\r\n",
                          b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 8000\r\n\r\n"]
                held = []
                while not stop.is_set():
                    while len(held) < 80:
                        try:
                            c = socket.create_connection(("127.0.0.1", server.port), timeout=1)
                            c.sendall(shapes[opened[0] % 2])
                            c.setblocking(False)
                            held.append(c)
                            opened[0] += 1
                        except OSError:
                            break
                    for c in list(held):
                        try:
                            c.send(b"a")  # one byte of a header or a body
                            if c.recv(4096) == b"":
                                raise ConnectionResetError
                        except BlockingIOError:
                            pass
                        except OSError:
                            c.close()
                            held.remove(c)
                    stop.wait(0.2)
                for c in held:
                    c.close()

            attacker = threading.Thread(target=slow_headers_and_bodies)
            attacker.start()
            failed = 0
            try:
                time.sleep(0.5)
                for _ in range(16):
                    if not answers(server):
                        failed += 1
                    time.sleep(0.25)
            finally:
                stop.set()
                attacker.join()
                self.assertEqual(server.stop(), 0)
            self.assertGreater(opened[0], 64)
            self.assertEqual(failed, 0)


class DescriptorTest(unittest.TestCase):
    def test_out_of_descriptors_new_clients_are_closed_not_left_waiting(self):
        if sanitized():
            # Its checks open files of their own, and stop the program when
            # they cannot.
            self.skipTest("the sanitizer runtime needs descriptors the test takes away")
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))

        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            server = Server(XRA, paths["stack"], preexec_fn=few_descriptors)
            held = []
            try:
                for _ in range(50):
                    c = socket.create_connection(("127.0.0.1", server.port))
                    c.sendall(b"GET / HTTP/1.1\r\n")
                    held.append(c)
                time.sleep(0.2)
                with socket.create_connection(("127.0.0.1", server.port), timeout=3) as extra:
                    extra.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                    try:
                        self.assertEqual(extra.recv(100), b"")
                    except ConnectionResetError:
                        pass
            finally:
                for c in held:
                    c.close()
            try:
                self.assertTrue(wait_until(lambda: answers(server)))
            finally:
                self.assertEqual(server.stop(), 0)

    def test_open_hands_the_browser_no_descriptor_and_no_token(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            bin_dir = os.path.join(root, "bin")
            seen = os.path.join(root, "seen")
            os.makedirs(bin_dir)
            os.makedirs(seen)
            fake = os.path.join(bin_dir, "xdg-open")
            with open(fake, "w") as f:
                f.write(f"""#!/bin/sh
echo $$ > '{seen}/pid.tmp' && mv '{seen}/pid.tmp' '{seen}/pid'
for fd in /proc/$$/fd/*; do readlink "$fd"; done > '{seen}/fds'
printf '%s\\n' "$@" > '{seen}/argv'
stat -c %a "$1" > '{seen}/mode'
cat "$1" > '{seen}/page'
touch '{seen}/done'
exec sleep 5
""")
            os.chmod(fake, 0o755)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                       XDG_RUNTIME_DIR=root)
            server = Server(XRA, paths["stack"], extra=("--open",), env=env)
            child = None
            try:
                self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(seen, "done"))))
                with open(os.path.join(seen, "pid")) as f:
                    child = int(f.read())

                def read(name):
                    with open(os.path.join(seen, name)) as f:
                        return f.read()
                argv = read("argv")
                self.assertNotIn(server.token, argv)
                page = argv.strip()
                self.assertEqual(read("mode").strip(), "600")
                self.assertIn(server.url, read("page"))
                fds = read("fds")
                self.assertNotIn("socket:", fds)
                self.assertNotIn(".xra", fds)  # nor an archive
                self.assertEqual(server.stop(), 0)
                # The sleeping child holds nothing of the server's: the port is free.
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", server.port), timeout=2).close()
                self.assertFalse(os.path.exists(page))
                again = Server(XRA, paths["stack"], extra=("--port", str(server.port)))
                self.assertEqual(again.port, server.port)
                self.assertEqual(again.stop(), 0)
            finally:
                server.stop()
                if child is not None:
                    try:
                        os.kill(child, signal.SIGTERM)
                    except ProcessLookupError:
                        pass


def own_address():
    """An address of this machine that is not loopback, or None."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("192.0.2.123", 9))
        address = probe.getsockname()[0]
    except OSError:
        return None
    finally:
        probe.close()
    return None if address.startswith("127.") else address


class BindTest(unittest.TestCase):
    def test_every_address_takes_the_machines_own_as_host(self):
        address = own_address()
        if address is None:
            self.skipTest("no address besides loopback")
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            server = Server(XRA, paths["stack"], extra=("--bind", "0.0.0.0"))
            try:
                raw = exchange(server.port, (
                    f"GET /api/stack HTTP/1.1\r\nHost: {address}:{server.port}\r\n"
                    f"Authorization: {server.authorization}\r\nConnection: close\r\n\r\n")
                    .encode(), address=address)
                self.assertTrue(raw.startswith(b"HTTP/1.1 200"), raw[:60])
                raw = exchange(server.port, (
                    f"GET /api/stack HTTP/1.1\r\nHost: 192.0.2.250:{server.port}\r\n"
                    f"Authorization: {server.authorization}\r\nConnection: close\r\n\r\n")
                    .encode(), address=address)
                self.assertTrue(raw.startswith(b"HTTP/1.1 403"), raw[:60])
            finally:
                self.assertEqual(server.stop(), 0)

    def test_loopback_addresses_give_no_warning(self):
        with temp_root() as root:
            paths = build_stack(XRA, root, big_bytes=16)
            for bind in ("127.0.0.2", "::1"):
                with self.subTest(bind):
                    server = Server(XRA, paths["stack"], extra=("--bind", bind))
                    try:
                        self.assertTrue(answers(server))
                    finally:
                        self.assertEqual(server.stop(), 0)
                    self.assertEqual(server.stderr, "")


def grep_target(pattern):
    return "/api/grep?" + urllib.parse.urlencode({"pattern": pattern})


class PatternCostTest(unittest.TestCase):
    """Find-box patterns the engine takes seconds to compile. Past the cost
    bound they are refused before compiling; within a raised bound they
    compile beside the server's loop, for at most its time budget."""

    # 71 bytes that take the engine many seconds and much memory.
    COSTLY = "(?:a[^\\n]{1,10000}a|b[^\\n]{1,10000}b|c[^\\n]{1,10000}c|d[^\\n]{1,10000}d)"
    # Seconds to compile, but fewer: what the raised server is given.
    SLOW = "e[^\\n]{1,3000}e"

    @classmethod
    def setUpClass(cls):
        cls.root = temp_root()
        cls.paths = build_stack(XRA, cls.root.name, big_bytes=16)

    @classmethod
    def tearDownClass(cls):
        cls.root.cleanup()

    def probe_beside(self, server, target):
        """Asks for `target`, probing /api/stack meanwhile: its answer, and
        the longest a probe waited."""
        slow = {}

        def ask():
            slow["answer"] = server.request("GET", target)

        thread = threading.Thread(target=ask)
        thread.start()
        worst = 0.0
        end = time.monotonic() + 30
        while thread.is_alive() and time.monotonic() < end:
            start = time.monotonic()
            self.assertEqual(server.request("GET", "/api/stack")[0], 200)
            worst = max(worst, time.monotonic() - start)
            time.sleep(0.01)
        thread.join(30)
        self.assertFalse(thread.is_alive())
        return slow["answer"], worst

    def test_1_a_costly_pattern_is_refused_before_compiling(self):
        server = Server(XRA, self.paths["stack"])
        try:
            (status, _, body), worst = self.probe_beside(server, grep_target(self.COSTLY))
            self.assertEqual(status, 400)
            self.assertEqual(json.loads(body)["error"],
                             "Error: pattern too costly: its repeats, classes and alternatives "
                             "count 160024, the limit is 1000")
            self.assertLess(worst, 0.5, f"a request waited {worst:.2f} s")
            # An ordinary one still searches.
            status, _, body = server.request("GET", grep_target("hel+o"))
            self.assertEqual(status, 200)
            self.assertTrue(json.loads(body)["matches"])
        finally:
            self.assertEqual(server.stop(), 0)

    def test_2_a_slow_compile_holds_up_no_one_and_ends_at_its_budget(self):
        server = Server(XRA, self.paths["stack"], extra=("--max-pattern-cost", "1000000"))
        try:
            started = time.monotonic()
            (status, _, body), worst = self.probe_beside(server, grep_target(self.COSTLY))
            took = time.monotonic() - started
            self.assertEqual(status, 400)
            self.assertEqual(json.loads(body)["error"],
                             "Error: pattern too costly: it did not compile within the limit of "
                             "2000 ms")
            self.assertLess(took, 10, "the answer waited past its budget")
            self.assertLess(worst, 0.5, f"a request waited {worst:.2f} s")
        finally:
            self.assertEqual(server.stop(), 0)

    def test_3_abandoned_compiles_are_bounded_and_stall_no_one(self):
        server = Server(XRA, self.paths["stack"], extra=("--max-pattern-cost", "1000000"))
        try:
            request = ("GET {} HTTP/1.1\r\nHost: {}\r\nAuthorization: {}\r\n\r\n")
            # Asked for and left at once, as the page does on a new search:
            # each compile goes on, abandoned, and holds a place.
            for pattern in (self.SLOW, self.SLOW.replace("e", "f")):
                with socket.create_connection(("127.0.0.1", server.port)) as c:
                    c.sendall(request.format(grep_target(pattern), server.host,
                                             server.authorization).encode())
                    time.sleep(0.2)
            status, headers, body = server.request("GET", grep_target("hel+o"))
            self.assertEqual(status, 503, body)
            self.assertEqual(headers["Retry-After"], "1")
            self.assertEqual(json.loads(body)["error"],
                             "too many patterns are compiling: the limit is 2 at once; try "
                             "again shortly")
            worst = 0.0
            for _ in range(20):
                start = time.monotonic()
                self.assertEqual(server.request("GET", "/api/stack")[0], 200)
                worst = max(worst, time.monotonic() - start)
                time.sleep(0.02)
            self.assertLess(worst, 0.5, f"a request waited {worst:.2f} s")
            # Once they end, patterns compile again. They run behind every
            # other process, so on a loaded machine that can take a while.
            self.assertTrue(wait_until(
                lambda: server.request("GET", grep_target("hel+o"))[0] == 200, timeout=300))
        finally:
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    XRA = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
