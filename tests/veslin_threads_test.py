"""veslin on pairs long enough to be compared in ranges over threads: what it
prints and its exit code are the same on 1, 2, 4 and all threads
(VESLIN_THREADS), with differences in the first, a middle and the last range,
many in one block, and the first difference with -b; and a FLAC file decoded
in ranges against the raw audio."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import TempDir, build_dir, encode, run, usable_cores  # noqa: E402

VESLIN = os.path.join(build_dir(), "veslin")
SIZE = 80 * 2**20 + 1234  # over the 64 MB from which ranges are used, not whole chunks
THREADS = sorted({1, 2, 4, usable_cores()})


def sparse(path, size, changes=()):
    """A file of zeros but for its first and last bytes and the bytes `changes`."""
    with open(path, "wb") as f:
        f.truncate(size)
        for at, value in [(0, 7), (size - 1, 9)] + list(changes):
            f.seek(at)
            f.write(bytes([value]))


class VeslinThreads(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir(on_tmpfs=True)
        sparse(self.tmp.join("a.bin"), SIZE, [(SIZE // 2, 5)])

    def tearDown(self):
        self.tmp.cleanup()

    def veslin(self, args, threads):
        env = dict(os.environ, VESLIN_THREADS=str(threads))
        code, out, _ = run([VESLIN] + args, cwd=self.tmp.path, stdin=b"", env=env)
        return code, out

    def test_the_same_on_any_number_of_threads(self):
        cases = [
            ("alike", [(SIZE // 2, 5)], [], 0),
            ("differences in the first, a middle and the last range",
             [(SIZE // 2, 5), (10, 1), (1 << 20, 2), (40 << 20, 3), (SIZE - 5, 4)], [], 255),
            ("many in one block", [(SIZE // 2, 5)] + [((30 << 20) + k, 1) for k in range(0, 9000, 3)], [], 255),
            ("the first difference with -b", [(SIZE // 2, 5), (50 << 20, 1), (60 << 20, 1)], ["-b"], 255),
            ("quiet", [(SIZE // 2, 6)], ["-sp"], 255),
        ]
        for what, changes, options, code in cases:
            with self.subTest(what):
                sparse(self.tmp.join("b.bin"), SIZE, changes)
                outs = {}
                for threads in THREADS:
                    got, out = self.veslin(options + ["a.bin", "b.bin"], threads)
                    self.assertEqual(code, got, out)
                    outs[threads] = out
                for threads in THREADS[1:]:
                    self.assertEqual(outs[1], outs[threads], threads)
                if "-b" in options:
                    self.assertIn(b"Test %d Datas !" % ((50 << 20) + 1), outs[1])

    @unittest.skipUnless(shutil.which("flac"), "the flac program is not installed")
    def test_a_decoded_file_on_any_number_of_threads(self):
        # A FLAC file long enough to be decoded in ranges, against the raw audio it was
        # made from with a byte changed: the same output on any number of threads.
        import random
        pcm = bytearray(random.Random(4).randbytes(24 * 2**20))
        encode(self.tmp.path, "c.flac", bytes(pcm))
        pcm[20 * 2**20] ^= 1
        with open(self.tmp.join("c.bin"), "wb") as f:
            f.write(pcm)
        outs = {}
        for threads in THREADS:
            code, outs[threads] = self.veslin(["c.bin", "c.flac"], threads)
            self.assertEqual(255, code, outs[threads])
        for threads in THREADS[1:]:
            self.assertEqual(outs[1], outs[threads], threads)
        self.assertIn(b"There are 1 data(s)", outs[1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
