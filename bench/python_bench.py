"""Speed of the Python module quellmark against the xra tool, in one run,
beside the load average.

    /usr/bin/python3 bench/python_bench.py BUILD_DIR [WORK_DIR]

BUILD_DIR holds python/quellmark and apps/xra/xra (the bench or release
preset). Prints, each as the median of its rounds:
  - iterating the entries of a 1,000,000-entry archive (namespace, id,
    size, flags) against `xra ls --json` of it into /dev/null (target 4x);
  - reading a 256 MiB zstd entry into bytes against `xra cat` of it into
    /dev/null (target 1.1x);
  - two threads reading two large compressed entries against one thread
    reading both (target 0.6x);
  - the RSS that .view() and .read() of a 256 MiB plain entry add: the
    entry's size, no second copy;
  - `import quellmark` (target 20 ms), less the interpreter's own start.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = os.path.abspath(sys.argv[1])
work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="quellmark-bench.")
sys.path.insert(0, os.path.join(build, "python"))
import quellmark  # noqa: E402

XRA = os.path.join(build, "apps", "xra", "xra")
ROUNDS = 5
MiB = 1 << 20


def median_time(run, rounds=ROUNDS):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def tool(*args):
    with open(os.devnull, "wb") as null:
        subprocess.run([XRA, *args], stdout=null, check=True)


def report(what, ours, theirs, target):
    ratio = ours / theirs
    print(
        "%-44s %8.3f s vs %8.3f s  ratio %.2f (target %.2f)  load %.2f"
        % (what, ours, theirs, ratio, target, os.getloadavg()[0])
    )


def semi_random(size, seed):
    # Compressible about 3:1, so decompression, not reading, dominates.
    block = bytes((i * seed + (i >> 3)) & 0xFF for i in range(1 << 16))
    out = bytearray()
    while len(out) < size:
        out += block
        out += os.urandom(1 << 14)
    return bytes(out[:size])


def main():
    many = os.path.join(work, "many.xra")
    if not os.path.exists(many):
        quellmark.write_archive(
            many, (("bench/ns%d" % (i % 4), i, b"0123456789abcdef") for i in range(1_000_000))
        )

    def iterate():
        with quellmark.open_archive(many) as archive:
            for e in archive:
                (e.namespace, e.file_id, e.size, e.flags)

    report(
        "iterate 1,000,000 entries / xra ls --json",
        median_time(iterate),
        median_time(lambda: tool("ls", "--json", many)),
        4.0,
    )

    large = os.path.join(work, "large.xra")
    if not os.path.exists(large):
        quellmark.write_archive(
            large,
            [
                quellmark.NewEntry("big", 1, semi_random(256 * MiB, 7), compress=True, level=1),
                quellmark.NewEntry("big", 2, semi_random(128 * MiB, 11), compress=True, level=1),
                quellmark.NewEntry("big", 3, semi_random(128 * MiB, 13), compress=True, level=1),
                quellmark.NewEntry("plain", 1, semi_random(256 * MiB, 17)),
            ],
        )
    with quellmark.open_archive(large) as archive:
        report(
            "read 256 MiB zstd entry / xra cat",
            median_time(lambda: archive.read("big", 1)),
            median_time(lambda: tool("cat", large, "big", "1")),
            1.1,
        )

        def both_in_turn():
            archive.read("big", 2)
            archive.read("big", 3)

        def both_at_once():
            threads = [
                threading.Thread(target=archive.read, args=("big", i)) for i in (2, 3)
            ]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        report(
            "two threads / one thread, 2 x 128 MiB zstd",
            median_time(both_at_once),
            median_time(both_in_turn),
            0.6,
        )

    for how in ("view", "read"):
        code = (
            # Resident size, not its high-water mark: a child started from
            # this large process inherits that mark.
            "import os, sys; sys.path.insert(0, %r); import quellmark\n"
            "rss = lambda: int(open('/proc/self/statm').read().split()[1]) * os.sysconf('SC_PAGE_SIZE')\n"
            "a = quellmark.open_archive(%r)\n"
            "before = rss()\n"
            "data = a.%s('plain', 1)\n"
            "print((rss() - before) >> 20)\n" % (os.path.join(build, "python"), large, how)
        )
        grown = subprocess.run(
            [sys.executable, "-c", code], capture_output=True, text=True, check=True
        ).stdout.strip()
        print("RSS added by .%s() of a 256 MiB plain entry: %s MiB" % (how, grown))

    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    bare = median_time(lambda: subprocess.run([sys.executable, "-c", "pass"], env=env), 21)
    loaded = median_time(
        lambda: subprocess.run([sys.executable, "-c", "import quellmark"], env=env), 21
    )
    print(
        "import quellmark: %.1f ms (interpreter start %.1f ms; target 20 ms)  load %.2f"
        % ((loaded - bare) * 1000, bare * 1000, os.getloadavg()[0])
    )


main()
