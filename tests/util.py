"""Helpers for the whole-program tests: fixtures, running a built tool."""
import os
import atexit
import random
import shutil
import subprocess
import tempfile

# The tools' output must not depend on who runs the tests: the caller's
# colour wish, window size variables and stored shift are left out of every
# run (each test process gets its own empty settings folder).
for _name in ("NO_COLOR", "COLUMNS", "LINES"):
    os.environ.pop(_name, None)
_CONFIG = tempfile.mkdtemp(prefix="cdtools_config_")
atexit.register(shutil.rmtree, _CONFIG, True)
os.environ["XDG_CONFIG_HOME"] = _CONFIG


def build_dir():
    import sys
    return os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("build")


def nonzero(count, seed=1):
    """`count` bytes of pseudo audio without any zero byte."""
    rnd = random.Random(seed)
    return bytes(rnd.randrange(1, 256) for _ in range(count))


def wav_header(data_len):
    import struct
    return (b"RIFF" + struct.pack("<I", data_len + 36) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) +
            b"data" + struct.pack("<I", data_len))


def tmpfs_folder():
    """A folder on a tmpfs where there is one: holes read from a sparse file
    there cost no page cache, so a file of 1 TiB holds a run for minutes."""
    shm = "/dev/shm"
    if os.path.isdir(shm) and os.access(shm, os.W_OK | os.X_OK):
        return shm
    return None


class TempDir:
    def __init__(self, on_tmpfs=False):
        self.path = tempfile.mkdtemp(prefix="cdtools_", dir=tmpfs_folder() if on_tmpfs else None)
        # The shift a run stores is also kept for the user: each test's
        # folder has that user's settings folder beside it, so that no test
        # sees another's.
        self.config = tempfile.mkdtemp(prefix="cdtools_config_")
        os.environ["XDG_CONFIG_HOME"] = self.config

    def file(self, name, data):
        p = os.path.join(self.path, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def join(self, name):
        return os.path.join(self.path, name)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)
        shutil.rmtree(self.config, ignore_errors=True)


def fresh_user_settings():
    """From here on the runs are a user who has stored no shift yet (the
    folder goes with the test process)."""
    folder = tempfile.mkdtemp(prefix="cdtools_config_")
    atexit.register(shutil.rmtree, folder, True)
    os.environ["XDG_CONFIG_HOME"] = folder
    return folder


ENDLESS = 2**40


def endless_file(tmp, name, first=b"\x01", last=b"\x02", size=ENDLESS):
    """A sparse file of 1 TiB whose first and last bytes are not zero: a
    comparison of two of them cannot end within a test, so a test that needs
    a run in progress ends it itself."""
    path = tmp.join(name)
    with open(path, "wb") as f:
        f.write(first)
        f.seek(size - 1)
        f.write(last)
    return path


OTHER_USER = 65534  # nobody


def endless_hold(name):
    """A hold at the read 1 GiB into the endless file `name`: a run on it
    cannot end until the test lets it go on."""
    return ReadHold("/" + name, 2**30)


def as_other_user():
    """preexec_fn: the run is made as another user (the caller is root)."""
    os.setgid(OTHER_USER)
    os.setuid(OTHER_USER)


def copy_for_other_user(tool):
    """A copy of a built tool in a folder of its own that another user can
    enter (the clone's folder may be closed to others); (TempDir, path).
    Skips the test where the temporary folder is closed to others."""
    import unittest
    tmp = TempDir()
    os.chmod(tmp.path, 0o755)
    folder = tmp.path
    while folder != os.path.dirname(folder):
        folder = os.path.dirname(folder)
        if not os.stat(folder).st_mode & 0o001:
            tmp.cleanup()
            raise unittest.SkipTest("%s cannot be entered by another user" % folder)
    path = tmp.join(os.path.basename(tool))
    shutil.copy2(os.path.join(build_dir(), tool), path)
    os.chmod(path, 0o755)
    return tmp, path


def is_stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] in ("T", "t")


# How much longer than usual a run may take to reach a state: a sanitizer's
# build (make tsan) runs several times slower. A safety bound, never a measure.
TIME_SCALE = float(os.environ.get("TEST_TIME_SCALE", "1"))


def hold_process(proc, ready, pump=None, timeout=20):
    """Lets a run go on in short steps, stopped (SIGSTOP) between them, until
    `ready()` is true while it is stopped; returns with it stopped, so that
    what the test does next (a key, a signal) lands in that very state. A run
    that ends first, or never gets there, is killed and the test fails."""
    import signal
    import time
    end = time.time() + timeout * TIME_SCALE
    while time.time() < end:
        os.kill(proc.pid, signal.SIGSTOP)
        while proc.poll() is None and not is_stopped(proc.pid):
            time.sleep(0.0005)
        if pump:
            pump(0)
        if proc.poll() is not None:
            break
        if ready():
            return
        os.kill(proc.pid, signal.SIGCONT)
        if pump:
            pump(0.001)
        else:
            time.sleep(0.001)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    raise AssertionError("the run ended or never came to the state the test waits for")


def file_has_data(folder, prefix="MORVAKE.TMP.", more_than=0):
    """Whether a file of `folder` whose name begins with `prefix` holds more
    than `more_than` bytes."""
    for n in os.listdir(folder):
        if n.startswith(prefix):
            try:
                if os.path.getsize(os.path.join(folder, n)) > more_than:
                    return True
            except OSError:
                pass
    return False


def run(args, cwd=None, stdin=b"", env=None, preexec_fn=None, timeout=120):
    timeout *= TIME_SCALE
    """Runs a tool with its output piped; returns (exit code, stdout bytes, stderr bytes)."""
    p = subprocess.run(args, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, preexec_fn=preexec_fn,
                       timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def line_ended(text):
    """What a piped run prints for `text`: its last line is ended."""
    nl = b"\n" if isinstance(text, bytes) else "\n"
    return text + nl if text and not text.endswith(nl) else text


def read(path):
    with open(path, "rb") as f:
        return f.read()


def own_morvake(tmp, shift):
    """A copy of the built morvake in `tmp` (so that the built one stays as built),
    with `shift` stored in it; returns its path."""
    exe = tmp.join("morvake")
    shutil.copy2(os.path.join(build_dir(), "morvake"), exe)
    code, out, _ = run([exe, "-i", str(shift)], stdin=b"")
    if code != 0:
        raise AssertionError("morvake -i %s failed: %r" % (shift, out))
    return exe


class MorvakeInFolder:
    """A test's own folder with its own morvake in it (shift 0 stored);
    mixed into a unittest.TestCase."""

    def setUp(self):
        self.tmp = TempDir()
        self.exe = own_morvake(self.tmp, 0)

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args, stdin=b""):
        """Runs it in the folder: (exit code, what it printed, as text)."""
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=stdin)
        return code, out.decode("latin-1")


def sound(count, seed=1):
    """`count` bytes of pseudo audio: noise that begins at once."""
    rnd = random.Random(seed)
    return bytes(rnd.getrandbits(8) for _ in range(count))


def msf(frames):
    """A cue sheet's mm:ss:ff for a count of sectors."""
    return "%02d:%02d:%02d" % (frames // 4500, frames // 75 % 60, frames % 75)


def shifted(data, read_offset):
    """The audio as a shifted copy writes it: byte q is byte q + read_offset,
    zero where that lies outside the data."""
    if read_offset >= 0:
        return data[read_offset:] + bytes(read_offset)
    return bytes(-read_offset) + data[:read_offset]


# The FLAC and WavPack files of the tests are made by the formats' own programs.
CODERS = bool(shutil.which("flac") and shutil.which("wavpack"))


def encode(folder, name, pcm, rate=44100, bits=16, channels=2):
    """`name` (.flac or .wv) in `folder`, made by its own program from raw
    little-endian PCM; returns its path."""
    raw = os.path.join(folder, name + ".raw")
    with open(raw, "wb") as f:
        f.write(pcm)
    out = os.path.join(folder, name)
    if name.endswith(".flac"):
        cmd = ["flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
               "--channels=%d" % channels, "--bps=%d" % bits, "--sample-rate=%d" % rate, "-o", out, raw]
    else:
        cmd = ["wavpack", "-q", "-y", "--raw-pcm=%d,%d,%d" % (rate, bits, channels), raw, "-o", out]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(raw)
    return out


def usable_cores():
    """The cores this process may run on, as the tools count them."""
    return max(1, min(64, len(os.sched_getaffinity(0))))


def small_file_system(test):
    """A folder on a tmpfs of 1 MB of its own, unmounted and removed at the
    test's end; skips the test where mounting needs root this run lacks."""
    holder = tempfile.mkdtemp(prefix="cdtools_small_")
    folder = os.path.join(holder, "small")
    os.mkdir(folder)
    test.addCleanup(shutil.rmtree, holder, True)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder],
                                           stderr=subprocess.DEVNULL).returncode != 0:
        test.skipTest("a small file system of its own needs root")
    test.addCleanup(subprocess.run, ["umount", folder])  # before the folder is removed
    return folder


def disc_sheet(image, lengths):
    """A sheet of one BINARY FILE `image` whose audio tracks are `lengths` sectors long."""
    lines = ['FILE "%s" BINARY' % image]
    at = 0
    for i, n in enumerate(lengths):
        lines += ["  TRACK %02d AUDIO" % (i + 1), "    INDEX 01 " + msf(at)]
        at += n
    return ("\n".join(lines) + "\n").encode()


def _crc(data, poly, width, table_cache={}):
    """The FLAC frame CRCs (CRC-8 poly 0x07, CRC-16 poly 0x8005), MSB first."""
    key = (poly, width)
    if key not in table_cache:
        top, mask = 1 << (width - 1), (1 << width) - 1
        table = []
        for b in range(256):
            c = b << (width - 8)
            for _ in range(8):
                c = ((c << 1) ^ poly) & mask if c & top else (c << 1) & mask
            table.append(c)
        table_cache[key] = table
    table, c = table_cache[key], 0
    shift, mask = width - 8, (1 << width) - 1
    for b in data:
        c = ((c << 8) & mask) ^ table[(c >> shift) ^ b]
    return c


def _coded_number(v):
    """A FLAC frame header's sample number, coded as UTF-8 is (up to 36 bits)."""
    if v < 0x80:
        return bytes([v])
    n = 2
    while v >= 1 << (5 * n + 1) and n < 7:
        n += 1
    first = (0xFF << (8 - n)) & 0xFF if n < 7 else 0xFE
    out = [first | (v >> (6 * (n - 1)))]
    for k in range(n - 2, -1, -1):
        out.append(0x80 | ((v >> (6 * k)) & 0x3F))
    return bytes(out)


def _flac_frame(at, samples, subframes):
    header = bytearray(b"\xff\xf9\x79\x18") + _coded_number(at) + (samples - 1).to_bytes(2, "big")
    header.append(_crc(header, 0x07, 8))
    frame = bytes(header) + subframes
    return frame + _crc(frame, 0x8005, 16).to_bytes(2, "big")


def long_flac(path, pcm, silent_samples):
    """A FLAC file of `pcm` (16-bit stereo, one verbatim frame a sector) and
    then `silent_samples` of silence in frames of 65535 samples, each a few
    bytes (a constant). Some GB of audio in a file of a few MB: a run that
    decodes it cannot end within a test, so a test ends it itself. It has
    no MD5 (zero: not checked)."""
    import struct
    total = len(pcm) // 4 + silent_samples
    info = struct.pack(">HH", 16, 65535) + bytes(6) + (
        (44100 << 44) | (1 << 41) | (15 << 36) | total).to_bytes(8, "big") + bytes(16)
    with open(path, "wb") as f:
        f.write(b"fLaC" + bytes([0x80, 0, 0, 34]) + info)
        at = 0
        for i in range(0, len(pcm), 2352):
            values = struct.unpack("<1176h", pcm[i:i + 2352])
            left = struct.pack(">588h", *values[0::2])
            right = struct.pack(">588h", *values[1::2])
            f.write(_flac_frame(at, 588, b"\x02" + left + b"\x02" + right))
            at += 588
        while at < total:
            n = min(65535, total - at)
            f.write(_flac_frame(at, n, bytes(6)))  # a constant 0 in each channel
            at += n


_SHIM_DIR = []


def read_shim():
    """The tests' read shim (tests/fail_reads.c: failing and held reads),
    built once a test process into a folder of its own."""
    if not _SHIM_DIR:
        _SHIM_DIR.append(tempfile.mkdtemp(prefix="cdtools_shim_"))
        atexit.register(shutil.rmtree, _SHIM_DIR[0], True)
    shim = os.path.join(_SHIM_DIR[0], "fail_reads.so")
    if not os.path.exists(shim):
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "fail_reads.c"), "-ldl"],
                       check=True)
    return shim


class ReadHold:
    """A run held at a read: the first read of a file whose path holds
    `match` that covers byte `offset` waits until `release()`. The run
    cannot end before, however fast the machine; `wait(ready)` returns once
    the run is held there (and `ready()` is true, as the test sees it). Its
    FIFO is in a folder of its own, away from the folders a test looks at."""

    def __init__(self, match, offset):
        self.folder = tempfile.mkdtemp(prefix="cdtools_hold_")
        self.fifo = os.path.join(self.folder, "hold.fifo")
        os.mkfifo(self.fifo, 0o600)
        self.env = {"LD_PRELOAD": read_shim(), "HOLD_MATCH": match, "HOLD_OFFSET": str(offset),
                    "HOLD_FIFO": self.fifo}
        self.gate = None

    def held(self):
        return os.path.exists(self.fifo + ".held")

    def wait(self, proc, ready=lambda: True, pump=None, timeout=60):
        import time
        end = time.time() + timeout * TIME_SCALE
        while time.time() < end and proc.poll() is None:
            if pump:
                pump(0.005)
            else:
                time.sleep(0.005)
            if self.held() and ready():
                return
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        raise AssertionError("the run ended or never came to the read it is held at")

    def release(self):
        """Lets the held read go on, and any that comes later: the FIFO stays
        open for writing (and reading: it never blocks) until `close()`."""
        if self.gate is None:
            self.gate = os.open(self.fifo, os.O_RDWR)

    def close(self):
        if self.gate is not None:
            os.close(self.gate)
            self.gate = None
        shutil.rmtree(self.folder, True)
