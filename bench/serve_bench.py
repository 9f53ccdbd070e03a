"""Speed figures of `xra serve`, over HTTP (scripts/bench-serve runs it).

Usage: serve_bench.py XRA POSECAT CONTENT_DIR [PART...]
CONTENT_DIR holds make_bench_content's wide-2000/, deep/ and large/. PARTs
name the functions to run (huge_entry, million_views, ...); all without.
"""

import http.client
import json
import os
import random
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "xra",
                                "tests", "serve"))
from serve_fixture import make_zero_entry  # noqa: E402

XRA, POSECAT, CONTENT = sys.argv[1:4]


def spawn_on(cpu, *args, **kwargs):
    # The child starts bound to the CPU, inheriting it; this script is
    # bound only while it starts the child (as bench_interleave does), and
    # waits and reads on whichever CPU is free.
    if cpu is None:
        return subprocess.Popen(*args, **kwargs)
    everywhere = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {cpu})
    try:
        return subprocess.Popen(*args, **kwargs)
    finally:
        os.sched_setaffinity(0, everywhere)


class Serve:
    def __init__(self, *paths, cpu=None):
        self.start = time.monotonic()
        self.process = spawn_on(cpu, [XRA, "serve", *paths], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.process.stdout], [], [], 120)
        if not ready:
            raise RuntimeError("xra serve printed no address")
        line = self.process.stdout.readline().decode()
        self.ready = time.monotonic() - self.start
        port, token = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=(\w+)\n", line).groups()
        self.port = int(port)
        self.headers = {"Host": f"127.0.0.1:{port}", "Authorization": f"Bearer {token}"}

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
    # A time measured on a loaded machine says little: it is judged, but the
    # load is named beside it so a miss under load reads as no verdict.
    judged = "met" if value <= limit else "NOT met"
    if timed and load_average() > 1:
        return f"{judged}, under load {load_average():.2f}"
    return judged


def rate_verdict(rate, target):
    # Load only lowers a rate: one that meets its target under load meets it.
    if rate >= target:
        return "met"
    return verdict(-rate, -target)


def start_time():
    wide = os.path.join(CONTENT, "wide-2000")
    posecat, serve = [], []
    # Both runs of a round are bound to one CPU, the next in turn each
    # round: the CPUs of a virtual machine can differ in speed by a third,
    # and each program landing always on its own one would decide the ratio.
    cpus = sorted(os.sched_getaffinity(0))
    for k in range(10):
        cpu = cpus[k % len(cpus)]
        posecat.append(timed(lambda: spawn_on(cpu, [POSECAT, wide], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL).wait()))
        s = Serve(wide, cpu=cpu)
        serve.append(s.ready * 1000)
        s.stop()
    p, v = median_ms(posecat), median_ms(serve)
    r = statistics.median(b / a for a, b in zip(posecat, serve))
    return (f"start on 2,000 archives: xra serve {v:.1f} ms to its address, posecat {p:.1f} ms, "
            f"ratio {r:.2f}, the median of each round's (target 1.5: {verdict(r, 1.5)})")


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


def diff_pages():
    """The million-entry archive against a one-entry one: a million changes."""
    with tempfile.TemporaryDirectory(prefix="serve-bench-diff-") as tmp:
        one = os.path.join(tmp, "one.txt")
        with open(one, "w") as f:
            f.write("one\n")
        manifest = os.path.join(tmp, "one.manifest")
        with open(manifest, "w") as f:
            f.write("zuz/one 1 one.txt no no\n")
        small = os.path.join(tmp, "one.xra")
        subprocess.run([XRA, "pack", small, manifest], check=True, stdout=subprocess.DEVNULL)
        s = Serve(os.path.join(CONTENT, "deep", "deep.xra"), small)
        try:
            conn = s.connection()
            body = b""

            def first():
                nonlocal body
                status, body = s.get(conn, "/api/diff?old=0&new=1&limit=100")
                assert status == 200, body
            run = timed(first)
            d = json.loads(body)
            total = d["counts"]["removed"] + d["counts"]["added"] + d["counts"]["changed"]
            labels = [n["label"] for n in d["namespaces"]]
            random.seed(7)
            samples = []
            for i in range(40):
                kind = ("removed", "added", "")[i % 3]
                ns = random.choice(labels) if i % 2 else ""
                offset = random.randrange(0, max(1, total - 100))
                samples.append(timed(lambda: s.get(
                    conn, f"/api/diff?old=0&new=1&kind={kind}&ns={ns}&offset={offset}&limit=100")))
            page = median_ms(samples)
            rss = s.peak_rss_kib()
            conn.close()
        finally:
            s.stop()
    return [f"diff of {total:,} changes: first page (runs the diff) {run:.0f} ms",
            f"diff page filtered by kind and namespace, of {total:,} changes: median {page:.2f} ms "
            f"(target 100: {verdict(page, 100)})",
            f"peak RSS after the diff of {total:,} changes: {rss / 1024:.1f} MiB "
            f"(target 64: {verdict(rss / 1024, 64, timed=False)})"]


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


def wrk(s, target, seconds=10):
    """wrk -t2 -c32 on one target: requests/s, p50 and p99 in ms, errors, the load average."""
    headers = [f"-H{name}: {value}" for name, value in s.headers.items()]
    out = subprocess.run(["wrk", "-t2", "-c32", f"-d{seconds}s", "--latency", *headers,
                          f"http://127.0.0.1:{s.port}{target}"],
                         capture_output=True, text=True, check=True).stdout
    load = load_average()
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def ms(label):
        value, unit = re.search(rf"^\s+{label}%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups()
        return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rate, ms("50"), ms("99"), int(errors.group(1)) if errors else 0, load


def wrk_load():
    if shutil.which("wrk") is None:
        return ["wrk figures: not measured, wrk is not installed (scripts/install-deps --bench)"]
    s = Serve(os.path.join(CONTENT, "large"))
    cases = [("cheap endpoint /api/stack", "/api/stack"),
             ("catalog search", "/api/catalog?q=ab&limit=200"),
             ("entry page", "/api/entry?archive=0&ns=zuz/portal&id=0x0E000007&hex=0")]
    lines = []
    try:
        conn = s.connection()
        tokens = json.loads(s.get(conn, "/api/catalog?limit=1")[1])["tokens"]
        conn.close()
        for name, target in cases:
            if name == "catalog search":
                name += f" over {tokens:,} tokens"
            rate, p50, p99, errors, load = wrk(s, target)
            line = (f"wrk -t2 -c32 10 s, {name}: {rate:,.0f} requests/s, p50 {p50:.2f} ms, "
                    f"p99 {p99:.2f} ms, {errors} not 2xx, load average {load:.2f}")
            if name.startswith("catalog"):
                line += f" (target 2,000 requests/s: {rate_verdict(rate, 2000)})"
            lines.append(line)
    finally:
        s.stop()
    return lines


def waits_beside(s, slow_target, rounds=3):
    """Times of /api/stack, each on a new connection, while another client
    asks for `slow_target` `rounds` times in a row."""
    done = threading.Event()

    def slow():
        conn = s.connection()
        for _ in range(rounds):
            s.get(conn, slow_target)
        conn.close()
        done.set()

    thread = threading.Thread(target=slow)
    thread.start()
    waits = []
    while not done.is_set():
        conn = s.connection()
        waits.append(timed(lambda: s.get(conn, "/api/stack")))
        conn.close()
    thread.join()
    return waits


def huge_entry():
    """Peak RSS of the server on a stack holding one entry of 1 GiB of zeros."""
    gib = 1 << 30
    root = tempfile.mkdtemp(prefix="xra-serve-bench-")
    try:
        src = os.path.join(root, "src")
        stack = os.path.join(root, "stack")
        os.makedirs(src)
        os.makedirs(stack)
        with open(os.path.join(src, "seed.bin"), "wb") as f:
            f.write(b"\0" * 64)
        manifest = os.path.join(src, "huge.manifest")
        with open(manifest, "w") as f:
            f.write("zuz/huge 1 seed.bin yes no\n")
        # The key twice: the compare view reads two equal copies to their ends.
        for name in ("huge", "twin"):
            archive = os.path.join(stack, name + ".xra")
            subprocess.run([XRA, "pack", archive, manifest], check=True,
                           stdout=subprocess.DEVNULL)
            make_zero_entry(archive, "zuz/huge", 1, gib)
        archive_kib = os.path.getsize(archive) / 1024
        s = Serve(stack)
        try:
            conn = s.connection()
            entry = "/api/entry?archive=0&ns=zuz/huge&id=1"
            views = [timed(lambda: s.get(conn, entry + "&hex=0")) for _ in range(5)]
            far = timed(lambda: s.get(conn, entry + f"&hex={gib - 4096}"))
            waits = waits_beside(s, entry + f"&hex={gib - 4096}")
            compare = "/api/compare?ns=zuz/huge&id=1&a=0&b=1"
            compare_ms = timed(lambda: s.get(conn, compare))
            compare_waits = waits_beside(s, compare)
            conn.request("HEAD", "/api/raw?archive=0&ns=zuz/huge&id=1", headers=s.headers)
            head_ms = timed(lambda: conn.getresponse().read())
            got = 0
            start = time.perf_counter()
            conn.request("GET", "/api/raw?archive=0&ns=zuz/huge&id=1", headers=s.headers)
            response = conn.getresponse()
            while True:
                chunk = response.read(1 << 20)
                if not chunk:
                    break
                got += len(chunk)
            raw_s = time.perf_counter() - start
            conn.close()
            rss = s.peak_rss_kib() / 1024
        finally:
            s.stop()
    finally:
        shutil.rmtree(root)
    assert got == gib
    return [f"1 GiB entry in a {archive_kib:.0f} KiB archive: entry view "
            f"median {median_ms(views):.1f} ms, hex page at its end {far:.0f} ms, HEAD of the "
            f"download {head_ms:.1f} ms, download {gib / raw_s / (1 << 20):.0f} MiB/s",
            f"/api/stack while hex pages at the end of the 1 GiB entry are made: {len(waits)} "
            f"answers, p50 {percentile(waits, 50):.2f} ms, longest {max(waits):.1f} ms, load "
            f"average {load_average():.2f} (target 50: {verdict(max(waits), 50)})",
            f"compare view of two equal 1 GiB copies {compare_ms:.0f} ms; /api/stack meanwhile: "
            f"{len(compare_waits)} answers, p50 {percentile(compare_waits, 50):.2f} ms, longest "
            f"{max(compare_waits):.1f} ms, load average {load_average():.2f} "
            f"(target 50: {verdict(max(compare_waits), 50)})",
            f"peak RSS after those, on a stack holding a 1 GiB entry: {rss:.1f} MiB "
            f"(target 64: {verdict(rss, 64, timed=False)})"]


def million_stack(root):
    """The 1,000,000-entry archive beside two archives holding one key as
    10 MB copies, one compressed and one stored as it is, equal but for the
    last byte: the compare view reads both to their ends."""
    src = os.path.join(root, "src")
    stack = os.path.join(root, "stack")
    os.makedirs(src)
    os.makedirs(stack)
    os.symlink(os.path.abspath(os.path.join(CONTENT, "deep", "deep.xra")),
               os.path.join(stack, "a-deep.xra"))
    random.seed(5)
    block = bytes(random.randrange(256) for _ in range(1 << 16))
    copy = bytearray(block * (10 * 1000 * 1000 // len(block) + 1))[:10 * 1000 * 1000]
    for name, compressed in (("b-copy", "yes"), ("c-copy", "no")):
        if name == "c-copy":
            copy[-1] ^= 0xFF
        with open(os.path.join(src, name + ".bin"), "wb") as f:
            f.write(copy)
        manifest = os.path.join(src, name + ".manifest")
        with open(manifest, "w") as f:
            f.write(f"zuz/copies 1 {name}.bin {compressed} no\n")
        subprocess.run([XRA, "pack", os.path.join(stack, name + ".xra"), manifest], check=True,
                       stdout=subprocess.DEVNULL)
    return stack


def million_views():
    """Answers at the server on a stack of 1,000,000 entries, then the
    page's longest task over each view in headless Chromium."""
    root = tempfile.mkdtemp(prefix="xra-serve-bench-million-")
    lines = []
    try:
        s = Serve(million_stack(root))
        try:
            conn = s.connection()
            cases = [
                ("sort", "sort by size, descending", "/api/archive?archive=0&sort=-size&limit=100"),
                ("sort", "sort by ratio, a page in the middle",
                 "/api/archive?archive=0&sort=ratio&offset=500000&limit=100"),
                ("sort", "sort by type", "/api/archive?archive=0&sort=type&limit=100"),
                ("filter", "filter by id prefix", "/api/archive?archive=0&prefix=00F&limit=100"),
                ("filter", "filter by namespace and prefix, past the middle",
                 "/api/archive?archive=0&ns=zuz/portal&prefix=07&offset=1000&limit=100"),
                ("filter", "conflicts filtered by text", "/api/conflicts?q=portal"),
                ("key", "key search, one key", "/api/find?ns=zuz/portal&prefix=0E000007"),
                ("key", "key search, a prefix of 65,536 keys",
                 "/api/find?ns=zuz/portal&prefix=00&limit=100"),
                ("key", "key search, the whole namespace", "/api/find?ns=zuz/portal&limit=100"),
                ("key", "holders of a key", "/api/which?ns=zuz/portal&id=0x0E000007"),
                ("compare", "compare view of two 10 MB copies",
                 "/api/compare?ns=zuz/copies&id=1&a=1&b=2"),
                ("compare", "compare view of two 10 MB copies, the last page",
                 "/api/compare?ns=zuz/copies&id=1&a=1&b=2&at=9996000"),
            ]
            targets = {"sort": 100, "filter": 100, "key": 50, "compare": 100}
            for kind, name, target in cases:
                status, body = s.get(conn, target)
                assert status == 200, (target, body[:200])
                samples = [timed(lambda: s.get(conn, target)) for _ in range(15)]
                m = median_ms(samples)
                lines.append(f"1,000,000 entries, {name}: median {m:.2f} ms, longest "
                             f"{max(samples):.2f} ms, load average {load_average():.2f} "
                             f"(target {targets[kind]}: {verdict(m, targets[kind])})")
            conn.close()
            lines.extend(longest_tasks(s))
            rss = s.peak_rss_kib() / 1024
            lines.append(f"peak RSS after those, on the stack of 1,000,000 entries: {rss:.1f} MiB "
                         f"(target 64: {verdict(rss, 64, timed=False)})")
        finally:
            s.stop()
    finally:
        shutil.rmtree(root)
    return lines


# Counts the page's requests in flight, so that a view is known to be drawn.
FETCH_COUNTER = """
if (!window.__counting) {
  window.__counting = true;
  window.__inflight = 0;
  const plain = window.fetch;
  window.fetch = (...args) => {
    window.__inflight++;
    return plain(...args).finally(() => { window.__inflight--; });
  };
  window.__tasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__tasks.push([e.startTime, e.duration]);
  }).observe({type: 'longtask', buffered: true});
}
"""


def longest_tasks(s):
    """Each view opened in headless Chromium: its longest task on the page's
    main thread (PerformanceObserver, longtask entries, buffered)."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return ["longest tasks: not measured, selenium is missing (scripts/install-deps --test)"]
    profile = tempfile.mkdtemp(prefix="xra-serve-bench-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1280,900"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    views = ["#/stack", "#/archive/0", "#/archive/0?sort=-size", "#/archive/0?prefix=00F",
             "#/entry/0/zuz%2Fportal/0x00000100", "#/entry/0/zuz%2Fportal/0x0E000007?tab=table",
             "#/which/zuz%2Fportal/0x0E000007", "#/find?q=zuz%2Fportal%3A00",
             "#/catalog", "#/catalog?q=a", "#/conflicts",
             "#/compare/zuz%2Fcopies/0x00000001?a=1&b=2", "#/diff?old=0&new=1",
             "#/diff?old=0&new=1&kind=removed&offset=500000", "#/stack"]
    lines = []
    try:
        driver.set_page_load_timeout(60)
        # The sign-in address lands on the stack view.
        driver.get(f"http://127.0.0.1:{s.port}/?token={s.headers['Authorization'][7:]}")
        for view in views:
            driver.execute_script(FETCH_COUNTER)
            begun = driver.execute_script("return performance.now()")
            driver.execute_script("location.hash = arguments[0]", view)
            # Drawn: no request in flight for half a second, within 60 s.
            end = time.monotonic() + 60
            quiet_since = None
            while time.monotonic() < end:
                busy = driver.execute_script(
                    "return window.__inflight > 0 || !document.querySelector('main')"
                    " || document.querySelector('main').children.length === 0")
                now = time.monotonic()
                if busy:
                    quiet_since = None
                elif quiet_since is None:
                    quiet_since = now
                elif now - quiet_since > 0.5:
                    break
                time.sleep(0.05)
            tasks = driver.execute_script(
                "return window.__tasks.filter(t => t[0] >= arguments[0]).map(t => t[1])", begun)
            longest = max(tasks, default=0.0)
            rows = driver.execute_script("return document.querySelectorAll('main tr').length")
            lines.append(f"page main thread, view {view} ({rows} table rows drawn): longest task "
                         f"{longest:.0f} ms ({len(tasks)} over 50 ms), load average "
                         f"{load_average():.2f} "
                         f"(target 200: {verdict(longest, 200)})")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return lines


def main():
    lines = []
    only = sys.argv[4:]  # names of the parts to run; all when none
    for run in (start_time, deep_pages, diff_pages, catalog_search, load, wrk_load, huge_entry,
                million_views):
        if only and run.__name__ not in only:
            continue
        result = run()
        for line in result if isinstance(result, list) else [result]:
            print("=> " + line, flush=True)
            lines.append(line)
    print("\n## serve summary")
    for line in lines:
        print(line)


main()
