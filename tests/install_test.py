"""make install: both tools and their manual pages land under the prefix, and
the installed morvake still carries its settings block."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import TempDir, build_dir  # noqa: E402


class Install(unittest.TestCase):
    def test_install_under_prefix(self):
        tmp = TempDir()
        try:
            p = subprocess.run(["cmake", "--install", build_dir(), "--prefix", tmp.path],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(0, p.returncode, p.stdout)
            for name in ("bin/morvake", "bin/veslin", "share/man/man1/morvake.1",
                         "share/man/man1/veslin.1"):
                self.assertTrue(os.path.isfile(os.path.join(tmp.path, name)), name)
            with open(os.path.join(tmp.path, "bin/morvake"), "rb") as f:
                self.assertEqual(1, f.read().count(b"00ToReV"))
            with open(os.path.join(tmp.path, "share/man/man1/morvake.1")) as f:
                page = f.read()
            self.assertIn(".SH EXIT STATUS", page)
            self.assertIn("morvake/shift", page)
            code = subprocess.run([os.path.join(tmp.path, "bin/veslin")],
                                  stdout=subprocess.DEVNULL).returncode
            self.assertEqual(0, code)
        finally:
            tmp.cleanup()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
