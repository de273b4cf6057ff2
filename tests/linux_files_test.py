"""Files as they are on Linux: names whose extension differs only in case,
no drive letters, devices and FIFOs as inputs, and names shown as they are."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import TempDir, build_dir, nonzero, run, wav_header  # noqa: E402

MORVAKE = os.path.join(build_dir(), "morvake")
VESLIN = os.path.join(build_dir(), "veslin")
DATA = nonzero(4 * 2352, seed=9)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class LinuxFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = self.tmp.join("morvake")
        shutil.copy2(MORVAKE, self.exe)
        self.assertEqual(0, self.morvake(["-i", "0"])[0])

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args):
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"")
        return code, out.decode("latin-1")

    def names(self):
        return sorted(n for n in os.listdir(self.tmp.path) if n != "morvake")

    # The default output of t.wav is t.wav itself, as it was where names had no case.
    def test_extension_in_another_case_is_the_input_itself(self):
        cases = [
            (["t.wav"], "t.wav", wav_header(len(DATA)) + DATA),
            (["-os", "x.mvk"], "x.mvk", DATA),
        ]
        for args, name, content in cases:
            with self.subTest(args=args):
                self.tmp.file(name, content)
                code, out = self.morvake(["-s", "4"] + args)
                self.assertEqual(1, code)
                self.assertTrue(out.endswith("File %s exist !!\n" % name), out)
                self.assertEqual([name], self.names())
                code, out = self.morvake(["-w", "-s", "4"] + args)
                self.assertEqual(0, code, out)
                self.assertEqual([name], self.names())
                body = content[len(content) - len(DATA):]
                self.assertEqual(content[:len(content) - len(DATA)] + bytes(4) + body[:-4],
                                 read(self.tmp.join(name)))
                os.remove(self.tmp.join(name))

    # A ':' is part of a name: no drive letters.
    def test_colon_is_an_ordinary_character(self):
        self.tmp.file("c:x.bin", DATA)
        code, out = self.morvake(["-w", "c:x.bin"])
        self.assertEqual(0, code, out)
        self.assertEqual(wav_header(len(DATA)) + DATA, read(self.tmp.join("c:x.WAV")))
        os.mkdir(self.tmp.join("d:"))
        code, out = self.morvake(["c:x.bin", "d:"])
        self.assertEqual(0, code, out)
        self.assertTrue(os.path.isfile(self.tmp.join("d:/c:x.WAV")))
        self.assertEqual(["c:x.WAV", "c:x.bin", "d:"], self.names())

    # Devices and FIFOs are refused at once, never read as audio.
    def test_inputs_must_be_regular_files(self):
        fifo = self.tmp.join("ff")
        os.mkfifo(fifo)
        self.tmp.file("a.bin", DATA)
        for first, second in (("/dev/zero", "/dev/urandom"), ("ff", "a.bin"), ("a.bin", "/dev/null")):
            with self.subTest(files=(first, second)):
                code, out, _ = run([VESLIN, first, second], cwd=self.tmp.path, timeout=10)
                self.assertEqual(1, code)
                bad = first if first != "a.bin" else second
                self.assertIn(b"File [%s] is not a regular file! " % bad.encode(), out)
                self.assertNotIn(b"Find No Error", out)
        for args, bad in ((["-s", "100", "ff"], "ff"), (["/dev/zero", "z.WAV"], "/dev/zero")):
            with self.subTest(args=args):
                code, out = self.morvake(args)
                self.assertEqual(1, code)
                self.assertIn("File [%s] is not a regular file !\n" % bad, out)
                self.assertEqual(["a.bin", "ff"], self.names())

    # A '~' in a name is shown, not taken for markup.
    def test_names_shown_as_they_are(self):
        self.tmp.file("my~1.bin", DATA)
        self.tmp.file("a~~b.WAV", b"old")
        self.tmp.file("a~~b.bin", DATA)
        code, out = self.morvake(["my~1.bin", "missing~x.bin"])
        self.assertEqual(0, code, out)
        self.assertTrue(os.path.isfile(self.tmp.join("missing~x.bin")))
        code, out = self.morvake(["a~~b.bin"])
        self.assertEqual(1, code)
        self.assertTrue(out.endswith("File a~~b.WAV exist !!\n"), out)
        code, out = self.morvake(["gone~1.bin"])
        self.assertEqual(1, code)
        self.assertIn("File [gone~1.bin] is NOT Exist !\n", out)
        code, out = self.morvake(["-s", "99999", "my~1.bin", "o.WAV"])
        self.assertEqual(1, code)
        self.assertIn("larger than the data of my~1.bin (9408 Bytes)", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
