"""Shared helpers for the benchmarks: CD-sized images and timed runs."""
import os
import shutil
import statistics
import subprocess
import time

# The shifts the benchmarks store stay out of the user's own settings.
os.environ["XDG_CONFIG_HOME"] = os.path.join(os.environ.get("TMPDIR", "/tmp"), "cdtools_bench_config")

CD_BYTES = 700 * 1024 * 1024 // 2352 * 2352  # whole sectors, about 700 MB
ZERO_SECTORS = 150                             # silence at each end (2 s)


def data_dir(build):
    """Where the images live: BENCH_DIR, or a folder in the build tree that
    `make bench` removes at its end (and `make clean` with the build)."""
    d = os.environ.get("BENCH_DIR", os.path.join(build, "bench-data"))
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


def msf(frames):
    """A place on the disc in CD frames (sectors), as a sheet writes it."""
    return "%02d:%02d:%02d" % (frames // 4500, frames // 75 % 60, frames % 75)


def twelve_starts(sectors):
    """The first sectors of 12 tracks of about equal length on a disc of `sectors`."""
    return [sectors * t // 12 for t in range(12)]


def twelve_track_sheet(path, image, kind, sectors):
    """A sheet of `image` (one FILE of `kind`) as 12 tracks of about equal length."""
    lines = ['FILE "%s" %s' % (image, kind)]
    for t, first in enumerate(twelve_starts(sectors)):
        lines += ["  TRACK %02d AUDIO" % (t + 1), "    INDEX 01 " + msf(first)]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def files_sheet(path, files):
    """A sheet of one track a file (FLAC files named as WAVE)."""
    lines = []
    for t, name in enumerate(files):
        lines += ['FILE "%s" WAVE' % name, "  TRACK %02d AUDIO" % (t + 1), "    INDEX 01 00:00:00"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def bench_morvake(build, work, shift=0):
    """A copy of morvake of the benchmark's own, its shift stored."""
    exe = os.path.join(work, "morvake")
    shutil.copy2(os.path.join(build, "morvake"), exe)
    subprocess.run([exe, "-i", str(shift)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return exe


def _flac_encode(source, path):
    """Packs raw 16-bit stereo (a path, or bytes) as FLAC with the flac program."""
    args = ["flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
            "--bps=16", "--sample-rate=44100", "-o", path]
    if isinstance(source, bytes):
        subprocess.run(args + ["-"], input=source, check=True)
    else:
        subprocess.run(args + [source], check=True)


def music(d):
    """A CD's worth of raw audio shaped like music (pink and brown noise with
    a tone, made by sox), which FLAC packs to about 70 %: made once."""
    raw = os.path.join(d, "music.bin")
    if os.path.exists(raw) and os.path.getsize(raw) == CD_BYTES:
        return raw
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "-e", "signed", "-t", "raw", raw,
                    "synth", str(CD_BYTES // 176400 + 1), "pinknoise", "brownnoise", "sine", "220", "vol", "0.4",
                    "trim", "0", "%ds" % (CD_BYTES // 4)], check=True)
    # sox makes a few minutes less than asked of so long a synth: the start
    # again makes up the rest, so that the disc is whole sectors.
    made = os.path.getsize(raw)
    with open(raw, "r+b") as f:
        start = f.read(CD_BYTES - made) if made < CD_BYTES else b""
        f.seek(made)
        f.write(start)
        f.truncate(CD_BYTES)
    # What was packed from another audio is made again from this one.
    for name in ["music.flac"] + ["track%02d.flac" % (t + 1) for t in range(12)]:
        if os.path.exists(os.path.join(d, name)):
            os.remove(os.path.join(d, name))
    return raw


def music_flac(d):
    """That audio as one FLAC image, packed by the flac program: made once."""
    image = os.path.join(d, "music.flac")
    if not os.path.exists(image):
        _flac_encode(music(d), image)
    return image


def music_tracks(d):
    """That audio as 12 FLAC track files, packed by the flac program: made once."""
    sectors = CD_BYTES // 2352
    bounds = twelve_starts(sectors) + [sectors]
    tracks = []
    with open(music(d), "rb") as src:
        for t in range(12):
            piece = os.path.join(d, "track%02d.flac" % (t + 1))
            if not os.path.exists(piece):
                src.seek(bounds[t] * 2352)
                _flac_encode(src.read((bounds[t + 1] - bounds[t]) * 2352), piece)
            tracks.append(piece)
    return tracks


def run_once(cmd, setup=None, terminal=False):
    """One run of `cmd` (a list, or a shell string): wall time and peak memory
    (KiB, 0 on a terminal). `setup`, a shell string, runs first, untimed."""
    import tempfile
    if setup:
        subprocess.run(setup, shell=True, check=False)
    if terminal:
        return _run_on_terminal(cmd if isinstance(cmd, list) else ["sh", "-c", cmd]), 0
    args = cmd if isinstance(cmd, list) else ["sh", "-c", cmd]
    gnu_time = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None
    with tempfile.NamedTemporaryFile("r") as note:
        full = ([gnu_time, "-f", "%M", "-o", note.name] + args) if gnu_time else args
        start = time.perf_counter()
        subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        text = note.read().strip().splitlines() if gnu_time else []
    return elapsed, int(text[-1]) if text and text[-1].isdigit() else 0


def compare(title, a_name, a_cmd, b_name, b_cmd, target, rounds=7, a_setup=None, b_setup=None,
            a_terminal=False, b_terminal=False):
    """Runs a and b in turn, one run of each per round, so that both meet the
    same state of the machine; prints the medians, the ratio of the medians
    and its spread (the lowest and highest ratio of a round). Returns the
    median of a and the peak memory of a."""
    ta, tb, peak = [], [], 0
    for _ in range(rounds):
        t, rss = run_once(a_cmd, a_setup, a_terminal)
        ta.append(t)
        peak = max(peak, rss)
        tb.append(run_once(b_cmd, b_setup, b_terminal)[0])
    ma, mb = statistics.median(ta), statistics.median(tb)
    ratios = sorted(x / y for x, y in zip(ta, tb))
    ratio = ma / mb
    verdict = "" if target is None else ("ok" if ratio <= target else "OVER")
    goal = "" if target is None else "(target <= %.2f) " % target
    print("%-44s %-24s %7.3f s  %-28s %7.3f s  ratio %5.2f [%.2f-%.2f] %s%s"
          % (title, a_name, ma, b_name, mb, ratio, ratios[0], ratios[-1], goal, verdict))
    return ma, peak


def memory(name, kib, target_mb):
    mb = kib / 1024.0
    print("%s peak memory: %.1f MB (target <= %d MB)%s" % (name, mb, target_mb, "" if mb <= target_mb else " OVER"))


def warm(*paths):
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass


if __name__ == "__main__":
    import sys
    _make_image(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                sys.argv[5] or None, sys.argv[6] == "1", int(sys.argv[7]))


def _run_on_terminal(cmd):
    """Wall time of `cmd` on a pseudo-terminal that answers the cursor place
    query at once, as a real terminal does, and reads all output."""
    import pty
    import select
    times = []
    for _ in range(1):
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
    return times[0]
