"""posecat and xra over remote content: s3rver, nginx (HTTP, HTTPS with
HTTP/2) and a delaying, counting, fault-injecting proxy, all on 127.0.0.1.

Usage: remote_test.py POSECAT XRA WORK_DIR
WORK_DIR keeps s3rver's npm install between runs."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from remote_servers import Nginx, Proxy, S3rver

POSECAT = XRA = WORK = None
DELAY = 0.2
BUCKET = "builds"
PREFIX = "1.0.3/"
BULK_ENTRIES = 100_000


def write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)


def pack(src, archive, lines):
    manifest = os.path.join(src, os.path.basename(archive) + ".manifest")
    write(manifest, "\n".join(lines) + "\n")
    subprocess.run([XRA, "pack", archive, manifest], check=True, stdout=subprocess.DEVNULL)


def build_content(root):
    """Eight archives under root/build: one holds the chat pose table, one
    holds 100,000 entries, the others a few notes each."""
    src = os.path.join(root, "src")
    build = os.path.join(root, "build")
    os.makedirs(src)
    os.makedirs(build)
    write(os.path.join(src, "tokens.tsv"), "wave\twave\nbow\tbow\n")
    write(os.path.join(src, "emotes.tsv"), "wave\tYou wave.\twaves at you.\n"
                                           "bow\tYou bow.\tbows to you.\n")
    subprocess.run([XRA, "chat-poses", "encode", os.path.join(src, "tokens.tsv"),
                    os.path.join(src, "emotes.tsv"), os.path.join(src, "table.bin")],
                   check=True, stdout=subprocess.DEVNULL)
    write(os.path.join(src, "note.txt"), "a note of about a hundred bytes, " * 3 + "\n")
    pack(src, os.path.join(build, "base.xra"),
         ["zuz/portal 0x0E000007 table.bin yes no", "zuz/notes 1 note.txt no no"])
    for n in range(6):
        pack(src, os.path.join(build, f"extra{n}.xra"),
             [f"zuz/extra{n} {i} note.txt no no" for i in range(1, 4 + n)])
    pack(src, os.path.join(build, "bulk.xra"),
         [f"zuz/bulk {i} note.txt no no" for i in range(1, BULK_ENTRIES + 1)])
    return build


def clean_env(home, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.pop("POSECAT_LOG", None)
    env.pop("XRA_LOG", None)
    env["HOME"] = home
    env.update(extra)
    return env


def run(args, env, cwd=None):
    return subprocess.run(args, env=env, cwd=cwd, capture_output=True, timeout=120)


def stack_bytes(directory):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in os.listdir(directory))


def report(case, proxy):
    print(f"{case}: {proxy.requests} requests in {proxy.rounds} round trips, {proxy.bytes} bytes",
          file=sys.stderr)


class RemoteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="remote-test-")
        root = cls.root.name
        cls.home = os.path.join(root, "home")
        os.makedirs(cls.home)
        cls.build = build_content(root)
        cls.local = run([POSECAT, cls.build], clean_env(cls.home))
        assert cls.local.returncode == 0, cls.local.stderr
        cls.s3 = S3rver(os.path.join(WORK, "s3rver"), root, [BUCKET, "many", "single"])
        names = sorted(os.listdir(cls.build))
        files = []
        for name in names:
            with open(os.path.join(cls.build, name), "rb") as f:
                files.append((PREFIX + name, f.read()))
        # A name that is no archive, and one a level further down, stay out.
        files += [(PREFIX + "readme.txt", b"not an archive"),
                  (PREFIX + "old/base.xra", files[0][1])]
        cls.s3.put_files(BUCKET, files)
        cls.s3_proxy = Proxy(cls.s3.port, DELAY)
        www = os.path.join(root, "www")
        shutil.copytree(cls.build, os.path.join(www, "build"))
        os.makedirs(os.path.join(www, "moved"))
        cls.nginx = Nginx(www, root)
        cls.http_proxy = Proxy(cls.nginx.port)

    @classmethod
    def tearDownClass(cls):
        cls.http_proxy.close()
        cls.s3_proxy.close()
        cls.nginx.close()
        cls.s3.close()
        cls.root.cleanup()

    def setUp(self):
        self.s3_proxy.reset()
        self.http_proxy.reset()

    def s3_env(self, **extra):
        return clean_env(self.home, AWS_ENDPOINT_URL=f"http://127.0.0.1:{self.s3_proxy.port}",
                         **extra)

    def http_url(self, name, port=None):
        return f"http://127.0.0.1:{port or self.http_proxy.port}/build/{name}"

    def assert_fails_with(self, result, *texts):
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, b"")
        stderr = result.stderr.decode()
        for text in texts:
            self.assertIn(text, stderr)
        return stderr

    # --- S3 ---

    def test_cold_stack_takes_few_round_trips_and_matches_the_local_run(self):
        result = run([POSECAT, f"s3://{BUCKET}/{PREFIX}"], self.s3_env())
        report(f"cold posecat s3 prefix, 8 archives of {stack_bytes(self.build)} bytes",
               self.s3_proxy)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.local.stdout)
        self.assertLessEqual(self.s3_proxy.rounds, 3)
        self.assertLessEqual(self.s3_proxy.bytes, stack_bytes(self.build) // 100)
        # Every read is an explicit range: s3rver answers suffix ranges wrongly.
        ranges = [r for r in self.s3_proxy.ranges if r is not None]
        self.assertTrue(ranges)
        self.assertFalse([r for r in ranges if r.startswith("bytes=-")])

    def test_mount_records_name_the_objects_in_local_order(self):
        env = self.s3_env(POSECAT_LOG="info")
        remote = run([POSECAT, f"s3://{BUCKET}/{PREFIX}"], env)
        local = run([POSECAT, self.build], clean_env(self.home, POSECAT_LOG="info"))
        mounted = [line.split("Mounted content source ")[1].split(" with")[0].rsplit("/", 1)[1]
                   for line in remote.stderr.decode().splitlines() if "Mounted content" in line]
        expected = [line.split("Mounted content source ")[1].split(" with")[0].rsplit("/", 1)[1]
                    for line in local.stderr.decode().splitlines() if "Mounted content" in line]
        self.assertEqual(mounted, expected)
        self.assertIn(f"s3://{BUCKET}/{PREFIX}base.xra", remote.stderr.decode())
        self.assertNotIn("old/base.xra", remote.stderr.decode())

    def test_s3rver_answers_suffix_ranges_wrongly_and_explicit_ranges_open_one_object(self):
        status, headers, body = self.s3.get(f"/{BUCKET}/{PREFIX}bulk.xra",
                                            {"Range": "bytes=-100"})
        size = os.path.getsize(os.path.join(self.build, "bulk.xra"))
        self.assertNotEqual(headers.get("Content-Range"), f"bytes {size - 100}-{size - 1}/{size}")
        result = run([XRA, "ls", f"s3://{BUCKET}/{PREFIX}bulk.xra"], self.s3_env())
        report("xra ls of one s3 object (100,000 entries)", self.s3_proxy)
        # The walk over the index doubles its reads instead of paying a
        # round trip per block of records.
        self.assertLessEqual(self.s3_proxy.rounds, 8)
        local = run([XRA, "ls", os.path.join(self.build, "bulk.xra")], clean_env(self.home))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count(b"\n"), local.stdout.count(b"\n"))

    def test_listing_pages_beyond_a_thousand_objects(self):
        junk = [(f"p/junk{i:04}.txt", b"x") for i in range(1001)]
        with open(os.path.join(self.build, "base.xra"), "rb") as f:
            base = f.read()
        self.s3.put_files("many", junk + [("p/zz-base.xra", base)])
        result = run([POSECAT, "s3://many/p/"], self.s3_env())
        report("posecat over a listing of 1,002 objects", self.s3_proxy)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.local.stdout)
        pages = [r for r in self.s3_proxy.ranges if r is None]
        self.assertGreaterEqual(len(pages), 2)

    def test_signed_requests_with_keys_from_the_environment_and_a_profile(self):
        ok = run([POSECAT, f"s3://{BUCKET}/{PREFIX}base.xra"],
                 self.s3_env(AWS_ACCESS_KEY_ID="S3RVER", AWS_SECRET_ACCESS_KEY="S3RVER"))
        self.assertEqual(ok.returncode, 0, ok.stderr)
        self.assertEqual(ok.stdout, run([POSECAT, os.path.join(self.build, "base.xra")],
                                        clean_env(self.home)).stdout)
        # s3rver checks the key id of a SigV4 request, not its signature.
        wrong = run([POSECAT, f"s3://{BUCKET}/{PREFIX}base.xra"],
                    self.s3_env(AWS_ACCESS_KEY_ID="NOBODY",
                                AWS_SECRET_ACCESS_KEY="wrong-secret-4711"))
        stderr = self.assert_fails_with(wrong, f"s3://{BUCKET}/{PREFIX}base.xra",
                                        "access denied (HTTP 403, InvalidAccessKeyId)")
        self.assertNotIn("wrong-secret-4711", stderr)
        self.assertNotIn("Signature=", stderr)

        home = tempfile.mkdtemp(dir=self.root.name)
        os.makedirs(os.path.join(home, ".aws"))
        write(os.path.join(home, ".aws", "credentials"),
              "[default]\naws_access_key_id = NOBODY\naws_secret_access_key = nope-0815\n"
              "[ci]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n")
        env = clean_env(home, AWS_ENDPOINT_URL=f"http://127.0.0.1:{self.s3_proxy.port}")
        refused = run([POSECAT, f"s3://{BUCKET}/{PREFIX}base.xra"], env)
        self.assertNotIn("nope-0815", self.assert_fails_with(refused, "HTTP 403"))
        env["AWS_PROFILE"] = "ci"
        self.assertEqual(run([POSECAT, f"s3://{BUCKET}/{PREFIX}base.xra"], env).returncode, 0)

    def test_missing_objects_and_buckets_name_the_location(self):
        cases = [
            (f"s3://{BUCKET}/{PREFIX}absent.xra",
             f"s3://{BUCKET}/{PREFIX}absent.xra: not found (HTTP 404, NoSuchKey)"),
            ("s3://no-such-bucket/p/", "s3://no-such-bucket/p/: not found (HTTP 404, NoSuchBucket)"),
            (f"s3://{BUCKET}/{PREFIX}absent", f"s3://{BUCKET}/{PREFIX}absent.xra: not found"),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                self.assert_fails_with(run([POSECAT, path], self.s3_env()), text)

    def test_an_object_changing_mid_run_ends_the_run(self):
        # The open pins the ETag; the index slice of the lookup, fetched in
        # the second round trip, comes from another version.
        self.s3_proxy.etag_from_round = 2
        result = run([XRA, "cat", f"s3://{BUCKET}/{PREFIX}bulk.xra", "zuz/bulk", "77777"],
                     self.s3_env())
        report("xra cat with an ETag changing mid-run", self.s3_proxy)
        self.assert_fails_with(result, f"s3://{BUCKET}/{PREFIX}bulk.xra: changed while reading")
        # The later range said which version it wanted.
        self.assertTrue(self.s3_proxy.if_match[-1])

    def test_one_lookup_in_a_large_archive(self):
        result = run([XRA, "cat", f"s3://{BUCKET}/{PREFIX}bulk.xra", "zuz/bulk", "77777"],
                     self.s3_env())
        report("cold xra cat of one key of 100,000 (one namespace)", self.s3_proxy)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.root.name, "src", "note.txt"), "rb") as f:
            self.assertEqual(result.stdout, f.read())
        self.assertLess(self.s3_proxy.bytes,
                        os.path.getsize(os.path.join(self.build, "bulk.xra")) // 4)

    def test_serve_mounts_an_s3_prefix(self):
        server = subprocess.Popen([XRA, "serve", f"s3://{BUCKET}/{PREFIX}"], env=self.s3_env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            url = server.stdout.readline().decode().strip()
            self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/\?token=[0-9a-f]+$")
            base, token = url.split("/?token=")
            answers = {}
            for api in ("stack", "live"):
                request = urllib.request.Request(f"{base}/api/{api}",
                                                 headers={"Authorization": f"Bearer {token}"})
                with urllib.request.urlopen(request, timeout=30) as response:
                    answers[api] = json.load(response)
        finally:
            server.terminate()
            server.wait(timeout=10)
            server.stdout.close()
            server.stderr.close()
        archives = answers["stack"]["archives"]
        self.assertEqual(len(archives), 8)
        self.assertEqual({a["on_disk"] for a in archives}, {"same"})
        self.assertTrue(all(a["path"].startswith(f"s3://{BUCKET}/{PREFIX}") for a in archives))
        self.assertEqual(answers["live"]["changes"], [])

    # --- HTTP ---

    def test_http_archive_matches_the_local_archive(self):
        for url, env in [
            (self.http_url("base.xra"), clean_env(self.home)),
            (f"https://127.0.0.1:{self.nginx.tls_port}/build/base.xra",
             clean_env(self.home, AWS_CA_BUNDLE=self.nginx.cert)),
            (self.http_url("base"), clean_env(self.home)),
        ]:
            with self.subTest(url=url):
                result = run([POSECAT, url], env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, run([POSECAT, os.path.join(self.build, "base.xra")],
                                                    clean_env(self.home)).stdout)
        self.http_proxy.reset()
        self.http_proxy.delay = DELAY
        try:
            result = run([POSECAT, self.http_url("bulk.xra")], clean_env(self.home))
        finally:
            self.http_proxy.delay = 0
        report("posecat on one HTTP archive of 100,000 entries", self.http_proxy)
        # The head and the tail go out together.
        self.assertEqual(self.http_proxy.rounds, 1)

    def test_tls_is_verified(self):
        result = run([POSECAT, f"https://127.0.0.1:{self.nginx.tls_port}/build/base.xra"],
                     clean_env(self.home))
        self.assert_fails_with(result, f"https://127.0.0.1:{self.nginx.tls_port}/build/base.xra",
                               "TLS failed")

    def test_http_errors_name_the_url_and_what_happened(self):
        port = self.nginx.port
        cases = [
            (f"http://127.0.0.1:{port}/build/", [
                "ends in \"/\"", "http://HOST/PATH/NAME.xra", "s3://BUCKET/PREFIX/"]),
            (f"http://127.0.0.1:{port}/build/absent.xra", ["absent.xra: not found (HTTP 404)"]),
            (f"http://127.0.0.1:{port}/moved/x.xra",
             ["redirected (HTTP 302) to http://elsewhere.invalid/x.xra"]),
            (f"http://someone:pass-1234@127.0.0.1:{port}/build/absent.xra?sig=abcd",
             ["http://***@127.0.0.1", "absent.xra?***"]),
        ]
        for url, texts in cases:
            with self.subTest(url=url):
                stderr = self.assert_fails_with(run([POSECAT, url], clean_env(self.home)), *texts)
                self.assertNotIn("pass-1234", stderr)
                self.assertNotIn("abcd", stderr)

    def test_faults_are_retried_or_reported(self):
        url = self.http_url("bulk.xra")
        expected = run([XRA, "ls", os.path.join(self.build, "bulk.xra")], clean_env(self.home))
        retried = [("drop", 2), ("fail_503", 3), ("truncate", 1)]
        for fault, count in retried:
            with self.subTest(fault=fault):
                self.http_proxy.reset()
                setattr(self.http_proxy, fault, count)
                result = run([XRA, "ls", url], clean_env(self.home))
                report(f"xra ls over {count} x {fault}", self.http_proxy)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.count(b"\n"), expected.stdout.count(b"\n"))
        reported = [
            ("truncate", 100, "the body ended early"),
            ("fail_503", 100, "the server answered HTTP 503"),
            ("ignore_range", True, "ignored the range asked for"),
            ("wrong_range", True, "is not the range asked for"),
        ]
        for fault, value, text in reported:
            with self.subTest(fault=fault):
                self.http_proxy.reset()
                setattr(self.http_proxy, fault, value)
                result = run([XRA, "ls", url], clean_env(self.home, AWS_MAX_ATTEMPTS="3"))
                self.assert_fails_with(result, url, text)
                self.assertLessEqual(self.http_proxy.requests, 2 * 3)

    def test_a_stalled_server_times_out(self):
        self.http_proxy.delay = 3
        try:
            result = run([POSECAT, self.http_url("base.xra")],
                         clean_env(self.home, POSECAT_REMOTE_TIMEOUT="1", AWS_MAX_ATTEMPTS="1"))
        finally:
            self.http_proxy.delay = 0
        self.assert_fails_with(result, self.http_url("base.xra"), "timed out")

    def test_an_existing_local_path_wins(self):
        cwd = tempfile.mkdtemp(dir=self.root.name)
        local = os.path.join(cwd, "s3:", BUCKET, PREFIX)
        os.makedirs(local)
        shutil.copy(os.path.join(self.build, "base.xra"), local)
        # No endpoint is reachable: only the local directory can answer.
        env = clean_env(self.home, AWS_ENDPOINT_URL="http://127.0.0.1:9")
        result = run([POSECAT, f"s3://{BUCKET}/{PREFIX}"], env, cwd=cwd)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, run([POSECAT, local], env).stdout)


if __name__ == "__main__":
    POSECAT, XRA, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
