"""veslin on pairs long enough to be compared in ranges over threads: what it
prints and its exit code are the same on 1, 2, 4 and all threads
(VESLIN_THREADS), with differences in the first, a middle and the last range,
many in one block, and the first difference with -b."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import TempDir, build_dir, run, usable_cores  # noqa: E402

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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
