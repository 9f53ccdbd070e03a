"""Speed figures of `xra serve`, over HTTP (scripts/bench-serve runs it).

Usage: serve_bench.py XRA POSECAT CONTENT_DIR
CONTENT_DIR holds make_bench_content's wide-2000/, deep/ and large/.
"""

import http.client
import json
import os
import random
import re
import select
import statistics
import subprocess
import sys
import threading
import time

XRA, POSECAT, CONTENT = sys.argv[1:4]


class Serve:
    def __init__(self, path):
        self.start = time.monotonic()
        self.process = subprocess.Popen([XRA, "serve", path], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.process.stdout], [], [], 120)
        if not ready:
            raise RuntimeError("xra serve printed no address")
        line = self.process.stdout.readline().decode()
        self.ready = time.monotonic() - self.start
        port, token = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=(\w+)\n", line).groups()
        self.port = int(port)
        self.headers = {"Host": f"127.0.0.1:{port}", "Cookie": f"xra_session_{port}={token}"}

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def get(self, conn, target):
        conn.request("GET", target, headers=self.headers)
        response = conn.getresponse()
        body = response.read()
        return response.status, body

    def peak_rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))

    def stop(self):
        self.process.terminate()
        return self.process.wait()


def timed(run):
    start = time.perf_counter()
    run()
    return (time.perf_counter() - start) * 1000


def median_ms(samples):
    return statistics.median(samples)


def percentile(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def verdict(value, limit, timed=True):
    # A time measured on a loaded machine says little: it is not judged,
    # as in the other benchmark reports. Memory is judged either way.
    if timed and load_average() > 1:
        return f"not judged, under load {load_average():.2f}"
    return "met" if value <= limit else "NOT met"


def start_time():
    wide = os.path.join(CONTENT, "wide-2000")
    posecat, serve = [], []
    for _ in range(5):
        posecat.append(timed(lambda: subprocess.run([POSECAT, wide], stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.DEVNULL)))
        s = Serve(wide)
        serve.append(s.ready * 1000)
        s.stop()
    p, v = median_ms(posecat), median_ms(serve)
    return (f"start on 2,000 archives: xra serve {v:.1f} ms to its address, posecat {p:.1f} ms, "
            f"ratio {v / p:.2f} (target 1.5: {verdict(v / p, 1.5)})")


def deep_pages():
    s = Serve(os.path.join(CONTENT, "deep", "deep.xra"))
    try:
        conn = s.connection()
        status, body = s.get(conn, "/api/archive?archive=0&limit=1")
        total = json.loads(body)["total"]
        random.seed(7)
        samples = []
        for _ in range(50):
            offset = random.randrange(0, total - 1000)
            samples.append(timed(lambda: s.get(conn, f"/api/archive?archive=0&offset={offset}&limit=1000")))
        page = median_ms(samples)
        # Every page of the archive, then the peak resident memory.
        for offset in range(0, total, 1000):
            status, body = s.get(conn, f"/api/archive?archive=0&offset={offset}&limit=1000")
            assert status == 200 and len(json.loads(body)["entries"]) == min(1000, total - offset)
        rss = s.peak_rss_kib()
        conn.close()
    finally:
        s.stop()
    return [f"one 1,000-row page of {total:,} entries: median {page:.2f} ms (target 20: {verdict(page, 20)})",
            f"peak RSS after paging through all {total:,} entries: {rss / 1024:.1f} MiB (target 64: {verdict(rss / 1024, 64, timed=False)})"]


def catalog_search():
    s = Serve(os.path.join(CONTENT, "large"))
    try:
        conn = s.connection()
        status, body = s.get(conn, "/api/catalog?limit=1")
        tokens = json.loads(body)["tokens"]
        random.seed(11)
        letters = "abcdefghijklmnopqrstuvwxyz"
        samples = []
        for i in range(60):
            q = "".join(random.choice(letters) for _ in range(1 + i % 4))
            samples.append(timed(lambda: s.get(conn, f"/api/catalog?q={q}&limit=200")))
        conn.close()
    finally:
        s.stop()
    m = median_ms(samples)
    return f"catalog search over {tokens:,} tokens: median {m:.2f} ms (target 50: {verdict(m, 50)})"


def load():
    s = Serve(os.path.join(CONTENT, "large"))
    targets = ["/api/stack", "/api/archive?archive=0", "/api/catalog?q=ab&limit=50",
               "/api/entry?archive=0&ns=zuz/portal&id=0x0E000007&hex=0", "/api/conflicts", "/"]
    latencies = []
    wrong = []
    lock = threading.Lock()

    def client(n):
        conn = s.connection()
        mine = []
        for i in range(500):
            target = targets[(n + i) % len(targets)]
            start = time.perf_counter()
            status, body = s.get(conn, target)
            mine.append((time.perf_counter() - start) * 1000)
            if status != 200 or (target != "/" and "error" in json.loads(body)):
                with lock:
                    wrong.append((target, status))
        conn.close()
        with lock:
            latencies.extend(mine)

    try:
        threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - start
    finally:
        s.stop()
    return (f"8 clients x 500 requests: {len(latencies)} answers, {len(wrong)} wrong; "
            f"p50 {percentile(latencies, 50):.2f} ms, p99 {percentile(latencies, 99):.2f} ms, "
            f"{len(latencies) / elapsed:.0f} requests/s")


def main():
    lines = []
    for run in (start_time, deep_pages, catalog_search, load):
        result = run()
        for line in result if isinstance(result, list) else [result]:
            print("=> " + line, flush=True)
            lines.append(line)
    print("\n## serve summary")
    for line in lines:
        print(line)


main()
