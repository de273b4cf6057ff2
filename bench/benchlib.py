"""Shared helpers for the benchmarks: CD-sized images and timed runs."""
import os
import statistics
import subprocess
import time

CD_BYTES = 700 * 1024 * 1024 // 2352 * 2352  # whole sectors, about 700 MB
ZERO_SECTORS = 150                             # silence at each end (2 s)


def data_dir():
    d = os.environ.get("BENCH_DIR", os.path.join(os.path.dirname(__file__), "data"))
    os.makedirs(d, exist_ok=True)
    return d


def make_image(path, seed, size=CD_BYTES, changes_every=0, base=None, silent_edges=True, shift=0):
    """A CD image of random audio with zero sectors at both ends (or sound from
    the first byte). With `base`, a copy of that image in which every
    `changes_every`-th byte is changed, or whose bytes are moved `shift` bytes
    later. Made in a child process, so that this one stays small: a child's
    peak memory counts what it had before exec."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    import sys
    subprocess.run([sys.executable, __file__, path, str(seed), str(size), str(changes_every),
                    base or "", "1" if silent_edges else "0", str(shift)], check=True)
    return path


def _make_image(path, seed, size, changes_every, base, silent_edges=True, shift=0):
    edge = ZERO_SECTORS * 2352 if silent_edges else 0
    if base:
        with open(base, "rb") as f:
            data = bytearray(f.read())
        if changes_every:
            part = data[edge:size - edge:changes_every]
            data[edge:size - edge:changes_every] = bytes(b ^ 0x5A for b in part)
        if shift:
            data = bytearray(shift) + data[:size - shift]
    elif not silent_edges:
        import random
        rnd = random.Random(seed)
        data = bytearray()
        while len(data) < size:
            data += rnd.randbytes(min(1 << 20, size - len(data)))
    else:
        import random
        rnd = random.Random(seed)
        chunk = 1 << 20
        data = bytearray()
        while len(data) < size:
            data += rnd.randbytes(min(chunk, size - len(data)))
        data[:edge] = bytes(edge)
        data[size - edge:] = bytes(edge)
        # No zero byte right at the sound's edges, so that the extents are exact.
        data[edge] = data[size - edge - 1] = 1
    with open(path, "wb") as f:
        f.write(data)
    return path


def timed(cmd, shell=False, runs=5, env=None):
    """Median wall time and the largest peak memory (KiB) of `runs` runs. The
    memory is read by /usr/bin/time, a small process: a child forked from
    this one would count this one's memory as its own."""
    import tempfile
    times, rss = [], 0
    gnu_time = "/usr/bin/time" if os.path.exists("/usr/bin/time") and not shell else None
    for _ in range(runs):
        with tempfile.NamedTemporaryFile("r") as note:
            full = ([gnu_time, "-f", "%M", "-o", note.name] + cmd) if gnu_time else cmd
            start = time.perf_counter()
            subprocess.run(full, shell=shell, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=env)
            times.append(time.perf_counter() - start)
            if gnu_time:
                text = note.read().strip().splitlines()
                if text and text[-1].isdigit():
                    rss = max(rss, int(text[-1]))
    return statistics.median(times), rss


def warm(*paths):
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass


def report(title, a_name, a, b_name, b, target):
    ratio = a / b
    verdict = "ok" if ratio <= target else "OVER"
    print("%-44s %-22s %7.3f s  %-26s %7.3f s  ratio %5.2f (target <= %.2f) %s"
          % (title, a_name, a, b_name, b, ratio, target, verdict))


if __name__ == "__main__":
    import sys
    _make_image(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                sys.argv[5] or None, sys.argv[6] == "1", int(sys.argv[7]))


def timed_on_terminal(cmd, runs=5):
    """Median wall time of `cmd` on a pseudo-terminal that answers the cursor
    place query at once, as a real terminal does, and reads all output."""
    import pty
    import select
    times = []
    for _ in range(runs):
        master, slave = pty.openpty()
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        while True:
            r, _, _ = select.select([master], [], [], 0.5)
            if not r:
                if p.poll() is not None:
                    break
                continue
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            if b"\x1b[6n" in data:
                os.write(master, b"\x1b[24;1R")
        p.wait()
        times.append(time.perf_counter() - start)
        os.close(master)
    return statistics.median(times)
