"""Helpers for the whole-program tests: fixtures, running a built tool."""
import os
import random
import shutil
import subprocess
import tempfile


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


class TempDir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="cdtools_")

    def file(self, name, data):
        p = os.path.join(self.path, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def join(self, name):
        return os.path.join(self.path, name)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def run(args, cwd=None, stdin=b"", env=None, preexec_fn=None, timeout=120):
    """Runs a tool with its output piped; returns (exit code, stdout bytes, stderr bytes)."""
    p = subprocess.run(args, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, preexec_fn=preexec_fn,
                       timeout=timeout)
    return p.returncode, p.stdout, p.stderr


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
