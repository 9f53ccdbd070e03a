"""Real servers on 127.0.0.1 for the remote tests: nginx, s3rver, and a proxy
that delays every request, counts requests and round trips, and injects
faults."""

import http.client
import http.server
import os
import shutil
import socket
import subprocess
import threading
import time

S3RVER_VERSION = "3.7.1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{what} ended at start (status {process.returncode})")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on port {port}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1; returns (cert, key)."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Nginx:
    """nginx serving `root` over HTTP, and over HTTPS with HTTP/2; /moved/
    redirects to another host."""

    def __init__(self, root, work):
        self.port = free_port()
        self.tls_port = free_port()
        self.cert, key = make_certificate(work)
        conf = os.path.join(work, "nginx.conf")
        temp = os.path.join(work, "nginx-temp")
        os.makedirs(temp, exist_ok=True)
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(conf, "w", encoding="utf-8") as f:
            f.write(f"""{user}worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    location /moved/ {{ return 302 http://elsewhere.invalid/x.xra; }}
  }}
  server {{
    listen 127.0.0.1:{self.tls_port} ssl http2;
    ssl_certificate {self.cert};
    ssl_certificate_key {key};
    root {root};
  }}
}}
""")
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.process = subprocess.Popen([nginx, "-c", conf, "-e", f"{work}/nginx-error.log"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process, "nginx")
        wait_for_port(self.tls_port, self.process, "nginx")

    def close(self):
        stop(self.process)


def s3rver_script(prefix):
    """s3rver's command, installed with npm under `prefix` on first use."""
    script = os.path.join(prefix, "node_modules", "s3rver", "bin", "s3rver.js")
    if not os.path.exists(script):
        npm = shutil.which("npm")
        if npm is None:
            raise RuntimeError("the remote tests need npm to install s3rver "
                               "(scripts/install-deps --test installs it)")
        subprocess.run([npm, "install", "--no-save", "--no-audit", "--no-fund", "--prefix",
                        prefix, "s3rver@" + S3RVER_VERSION], check=True,
                       stdout=subprocess.DEVNULL)
    return script


class S3rver:
    """s3rver on a fresh data directory; objects are put with plain PUTs."""

    def __init__(self, prefix, work, buckets):
        self.port = free_port()
        data = os.path.join(work, "s3rver-data")
        os.makedirs(data, exist_ok=True)
        # s3rver ciphers its continuation tokens with DES, which OpenSSL 3
        # keeps in its legacy provider: without it every truncated listing
        # fails.
        args = ["node", "--openssl-legacy-provider", s3rver_script(prefix), "-d", data, "-a", "127.0.0.1", "-p",
                str(self.port), "-s", "--no-vhost-buckets"]
        for bucket in buckets:
            args += ["--configure-bucket", bucket]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process, "s3rver")
        self.endpoint = f"http://127.0.0.1:{self.port}"

    def put_files(self, bucket, pairs):
        """Puts (key, bytes) pairs over one connection."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        for key, data in pairs:
            conn.request("PUT", f"/{bucket}/{key}", body=data,
                         headers={"Content-Length": str(len(data))})
            response = conn.getresponse()
            response.read()
            if response.status != 200:
                raise RuntimeError(f"PUT {key}: HTTP {response.status}")
        conn.close()

    def get(self, path, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("GET", path, headers=headers or {})
        response = conn.getresponse()
        body = response.read()
        conn.close()
        return response.status, dict(response.getheaders()), body

    def close(self):
        stop(self.process)


class Proxy:
    """Forwards every request to an upstream after a fixed delay. Counts
    requests, and round trips: a request that arrives more than half a delay
    after the current round began starts the next round. The fault fields
    change what it answers."""

    def __init__(self, upstream_port, delay=0.0):
        self.upstream_port = upstream_port
        self.delay = delay
        self.lock = threading.Lock()
        self.reset()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                proxy.handle(self)

            def do_HEAD(self):
                proxy.handle(self)

        class Server(http.server.ThreadingHTTPServer):
            # The default backlog of 5 would drop the connects of a wide
            # round, and the kernel would retry them a second later.
            request_queue_size = 128

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def reset(self):
        """Clears the counts and the faults."""
        with self.lock:
            self.requests = 0
            self.bytes = 0
            self.rounds = 0
            self.round_start = None
            self.ranges = []
            self.if_match = []
            self.drop = 0          # closes this many connections without an answer
            self.fail_503 = 0      # answers 503 to this many requests
            self.truncate = 0      # sends half the body of this many answers
            self.ignore_range = False  # asks upstream for the whole object
            self.wrong_range = False   # shifts the Content-Range by one byte
            self.etag_from_round = None  # from this round trip on, a different ETag

    def handle(self, handler):
        now = time.monotonic()
        with self.lock:
            self.requests += 1
            if self.round_start is None or now - self.round_start > self.delay / 2:
                self.rounds += 1
                self.round_start = now
            self.ranges.append(handler.headers.get("Range"))
            self.if_match.append(handler.headers.get("If-Match"))
            drop = self.drop > 0
            self.drop -= 1 if drop else 0
            fail = not drop and self.fail_503 > 0
            self.fail_503 -= 1 if fail else 0
            truncate = not drop and not fail and self.truncate > 0
            self.truncate -= 1 if truncate else 0
            ignore_range = self.ignore_range
            wrong_range = self.wrong_range
            new_etag = self.etag_from_round is not None and self.rounds >= self.etag_from_round
        if self.delay:
            time.sleep(self.delay)
        if drop:
            handler.close_connection = True
            handler.connection.shutdown(socket.SHUT_RDWR)
            return
        if fail:
            body = b"busy"
            handler.send_response(503)
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
            return
        headers = {k: v for k, v in handler.headers.items()
                   if k.lower() not in ("connection", "keep-alive")}
        if ignore_range:
            headers = {k: v for k, v in headers.items() if k.lower() != "range"}
        conn = http.client.HTTPConnection("127.0.0.1", self.upstream_port, timeout=60)
        conn.request(handler.command, handler.path, headers=headers)
        response = conn.getresponse()
        body = response.read()
        conn.close()
        handler.send_response(response.status)
        for name, value in response.getheaders():
            lower = name.lower()
            if lower in ("connection", "keep-alive", "transfer-encoding", "content-length"):
                continue
            if lower == "etag" and new_etag:
                value = '"changed-on-the-server"'
            if lower == "content-range" and wrong_range:
                unit, rest = value.split(" ", 1)
                span, total = rest.split("/")
                first, last = span.split("-")
                value = f"{unit} {int(first) + 1}-{int(last) + 1}/{total}"
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        with self.lock:
            self.bytes += len(body) // 2 if truncate else len(body)
        if truncate:
            handler.wfile.write(body[:len(body) // 2])
            handler.wfile.flush()
            handler.close_connection = True
            handler.connection.shutdown(socket.SHUT_RDWR)
            return
        handler.wfile.write(body)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
