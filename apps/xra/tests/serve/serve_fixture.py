"""A small content stack built with xra itself, and a running `xra serve`."""

import http.client
import os
import re
import select
import signal
import subprocess
import tempfile
import time

HOSTILE_SCRIPT = "<script>alert(1)</script>"
HOSTILE_IMG = "<img/src=x/onerror=alert(2)>"
BIDI_LABEL = "zuz/\u202egnp.exe\u2066x"
HOSTILE_TOKENS = [
    "<img src=x onerror=window.__pwned=1>",
    "<script>window.__pwned=2</script>",
    "evil\u202etxt.exe",
]


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)


def _run(xra, *args):
    subprocess.run([xra, *args], check=True, stdout=subprocess.DEVNULL)


def build_stack(xra, root, big_bytes=16 << 20):
    """Writes three archives under root/stack and two diff sides; returns paths."""
    src = os.path.join(root, "src")
    os.makedirs(src)
    stack = os.path.join(root, "stack")
    os.makedirs(stack)

    tokens = "wave\twave\nbow\tbow\n" + "".join(
        f"\\B{t}\t{'wave' if i % 2 == 0 else 'bow'}\n" for i, t in enumerate(HOSTILE_TOKENS))
    emotes = "wave\tYou wave.\twaves at you.\nbow\tYou bow.\t\\B<b onmouseover=x>bows</b>\n"
    _write(os.path.join(src, "tokens.tsv"), tokens)
    _write(os.path.join(src, "emotes.tsv"), emotes)
    _run(xra, "chat-poses", "encode", os.path.join(src, "tokens.tsv"),
         os.path.join(src, "emotes.tsv"), os.path.join(src, "table.bin"))
    _write(os.path.join(src, "old_tokens.tsv"), "old\twave\n")
    _write(os.path.join(src, "old_emotes.tsv"), "wave\tOld wave.\told waves.\n")
    _run(xra, "chat-poses", "encode", os.path.join(src, "old_tokens.tsv"),
         os.path.join(src, "old_emotes.tsv"), os.path.join(src, "old_table.bin"))

    _write(os.path.join(src, "hello.txt"), "hello, world\nbad byte: \xff\n".encode("latin-1"))
    _write(os.path.join(src, "old_hello.txt"), "old hello\n")
    _write(os.path.join(src, "binary.bin"), bytes(range(256)) * 40)
    _write(os.path.join(src, "hostile.txt"),
           f"{HOSTILE_SCRIPT}\n{HOSTILE_IMG}\n\u202eevil\u202c text\n")
    # Incompressible enough to take a while to send.
    _write(os.path.join(src, "big.bin"), os.urandom(big_bytes))

    manifests = {
        "base": [
            "zuz/portal 0x0E000007 table.bin yes no",
            "zuz/notes 1 hello.txt no no type=7",
            "zuz/notes 2 binary.bin yes no",
            "zuz/big 1 big.bin no no",
        ],
        "legacy": [
            "zuz/portal 0x0E000007 old_table.bin yes yes",
            "zuz/notes 1 old_hello.txt no yes",
        ],
        "hostile": [
            f"{HOSTILE_SCRIPT} 1 hostile.txt no no",
            f"{HOSTILE_IMG} 2 hostile.txt no no",
            f"{BIDI_LABEL} 3 hostile.txt no no",
            "zuz/notes 1 hostile.txt no yes",
        ],
    }
    for name, lines in manifests.items():
        manifest = os.path.join(src, name + ".manifest")
        _write(manifest, "\n".join(lines) + "\n")
        _run(xra, "pack", os.path.join(stack, name + ".xra"), manifest)
    return {"stack": stack, "src": src}


class Server:
    """`xra serve` on a free port, stopped with SIGTERM."""

    def __init__(self, xra, *paths, extra=(), env=None):
        self.process = subprocess.Popen([xra, "serve", *paths, *extra], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        if not ready:
            self.process.kill()
            raise RuntimeError("xra serve printed no address")
        self.url = self.process.stdout.readline().decode().strip()
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32,})", self.url)
        if not match:
            self.process.kill()
            raise RuntimeError(f"unexpected first line {self.url!r}: "
                               f"{self.process.stderr.read().decode()}")
        self.port = int(match.group(1))
        self.token = match.group(2)
        self.host = f"127.0.0.1:{self.port}"
        self.cookie = f"xra_session_{self.port}={self.token}"

    def request(self, method, target, headers=None, host=None, cookie=True, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", host or self.host)
        if cookie:
            conn.putheader("Cookie", self.cookie)
        for name, value in (headers or {}).items():
            conn.putheader(name, value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response.status, dict(response.getheaders()), data

    def alive(self):
        return self.process.poll() is None

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            status = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.stderr = self.process.stderr.read().decode("utf-8", "replace")
        self.process.stdout.close()
        self.process.stderr.close()
        return status


def temp_root():
    return tempfile.TemporaryDirectory(prefix="xra-serve-test-")


def wait_until(predicate, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()
