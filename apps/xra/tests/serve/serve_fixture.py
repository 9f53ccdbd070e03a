"""A small content stack built with xra itself, and a running `xra serve`."""

import http.client
import os
import re
import select
import signal
import socket
import struct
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
    # Incompressible enough to take a while to send, and with no letters, so
    # no search of a test can match it by chance.
    unlettered = bytes(b | 0x80 if 0x41 <= (b & 0xDF) <= 0x5A else b for b in range(256))
    _write(os.path.join(src, "big.bin"), os.urandom(big_bytes).translate(unlettered))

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


def pack_archive(xra, src, archive, lines):
    """Packs `archive` from manifest lines; a (key, text) pair stores `text` at that key."""
    manifest = []
    for n, line in enumerate(lines):
        if isinstance(line, tuple):
            name = f"packed_{os.path.basename(archive)}_{n}.txt"
            _write(os.path.join(src, name), line[1])
            line = f"{line[0]} {name} no no"
        manifest.append(line)
    path = os.path.join(src, os.path.basename(archive) + ".manifest")
    _write(path, "\n".join(manifest) + "\n")
    _run(xra, "pack", archive, path)
    return archive


def zeros_frame(size):
    """A zstd frame of `size` zero bytes made of run-length blocks: 4 bytes per 128 KiB."""
    block = 128 << 10
    out = bytearray(b"\x28\xb5\x2f\xfd\x00\x38")  # magic, no content size, 128 KiB window
    left = size
    while True:
        n = min(block, left)
        left -= n
        header = (n << 3) | (1 << 1) | (1 if left == 0 else 0)  # RLE block
        out += header.to_bytes(3, "little") + b"\x00"
        if left == 0:
            return bytes(out)


def make_zero_entry(archive, label, file_id, size):
    """Points the compressed entry (label, file_id) of archive at `size` zero bytes."""
    with open(archive, "r+b") as f:
        head = f.read(24)
        count, index_offset = struct.unpack_from("<IQ", head, 8)
        frame = zeros_frame(size)
        end = f.seek(0, os.SEEK_END)
        f.write(frame)
        for i in range(count):
            at = index_offset + 60 * i
            f.seek(at)
            record = f.read(60)
            name = record[:32].rstrip(b"\0").decode()
            if name == label and struct.unpack_from("<I", record, 32)[0] == file_id:
                f.seek(at + 40)
                f.write(struct.pack("<QII", end, size, len(frame)))
                return
    raise RuntimeError(f"no entry {label}:{file_id} in {archive}")


class Server:
    """`xra serve` on a free port, stopped with SIGTERM."""

    def __init__(self, xra, *paths, extra=(), env=None, preexec_fn=None):
        self.process = subprocess.Popen([xra, "serve", *paths, *extra], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, preexec_fn=preexec_fn)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        if not ready:
            self.process.kill()
            raise RuntimeError("xra serve printed no address")
        self.url = self.process.stdout.readline().decode().strip()
        match = re.fullmatch(r"http://([^/]+):(\d+)/\?token=([0-9a-f]{32,})", self.url)
        if not match:
            self.process.kill()
            raise RuntimeError(f"unexpected first line {self.url!r}: "
                               f"{self.process.stderr.read().decode()}")
        self.address = match.group(1).strip("[]")
        self.port = int(match.group(2))
        self.token = match.group(3)
        self.host = f"{match.group(1)}:{self.port}"
        self.authorization = f"Bearer {self.token}"
        # Mounted and listening, before any request.
        self.ready_rss_mib = self.peak_rss_mib()

    def request(self, method, target, headers=None, host=None, auth=True, body=None):
        conn = http.client.HTTPConnection(self.address, self.port, timeout=10)
        conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", host or self.host)
        if auth:
            conn.putheader("Authorization", self.authorization)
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

    def peak_rss_mib(self):
        """The server's peak resident memory so far (VmHWM), in MiB."""
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        raise RuntimeError("no VmHWM")

    def cpu_seconds(self):
        """The processor time the server has used so far."""
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self, sig=signal.SIGTERM):
        if self.process.stdout.closed:
            return self.process.returncode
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


def exchange(port, data, timeout=5.0, address="127.0.0.1"):
    """Sends bytes on a fresh connection and returns all that comes back."""
    with socket.create_connection((address, port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        chunks = []
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except ConnectionResetError:
            pass
        return b"".join(chunks)


def temp_root():
    return tempfile.TemporaryDirectory(prefix="xra-serve-test-")


def wait_until(predicate, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()
