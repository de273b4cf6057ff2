"""Whole-program tests of veslin: its whole piped output and exit code."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import (TempDir, as_other_user, build_dir, copy_for_other_user, line_ended, nonzero,  # noqa: E402
                  run, wav_header)

VESLIN = os.path.join(build_dir(), "veslin")

BANNER = ("\nVESLIN 1.21 04/10/1999\n\nThis program will Compare 2 Wave File ...\n"
          "WITHOUT ZERO data in FRONT and BACK of Sound\n\n")
USAGE_LINE = "Usage:    VESLIN [-<Command> ...] <FileName 1> <FileName 2>"
USAGE = (USAGE_LINE +
         "\nExamples: VESLIN -b c:\\1.WAV d:\\1.WAV"
         "\n<Command>"
         "\n  ?: Help                                b: Exit when find Error"
         "\n  s: Do NOT show ... (Default : sa)      "
         "\n     sa : Don't show All message         "
         "\n     sp : Don't show progress            "
         "\n     sm : Don't show information       "
         "\n  a[<nnn>]: Find the Offset first (+/-23520 Bytes)\n")
HINT = "Hit [ESC] to break comparing\n"


def table(a, b):
    """a, b: (kind, file size, nonzero size, nonzero start)."""
    def row(name, x, y):
        return "| %-13s | %12d | %12d | %+13d |\n" % (name, x, y, y - x)
    return ("*---------------+--------------+--------------+---------------*\n"
            "|               | <FileName 1> | <FileName 2> | File2 - File1 |\n"
            "+---------------+--------------+--------------+---------------+\n"
            "| File Type     | %12s | %12s |               |\n" % (a[0], b[0]) +
            row("File Size", a[1], b[1]) + row("NonZero Size", a[2], b[2]) +
            row("NonZero Start", a[3], b[3]) + row("NonZero End", a[3] + a[2], b[3] + b[2]) +
            "*---------------+--------------+--------------+---------------*\n")


def not_exist(name):
    return "File [%s] is NOT Exist! \n\n%s\n" % (name, USAGE_LINE)


class Veslin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        t = cls.tmp
        audio = nonzero(30000)
        cls.raw = t.file("a.bin", b"\0" * 500 + audio + b"\0" * 7)
        cls.raw_copy = t.file("copy.bin", b"\0" * 500 + audio + b"\0" * 7)
        cls.wav = t.file("a.wav", wav_header(30000) + audio)
        cls.silent1 = t.file("s1.bin", b"\0" * 5000)
        cls.silent2 = t.file("s2.wav", wav_header(100) + b"\0" * 100)
        cls.shorter = t.file("short.bin", audio[:20000])
        first = bytearray(audio)
        first[0] ^= 0xFF
        cls.first_differs = t.file("first.bin", bytes(first))
        three = bytearray(audio)
        for i in (10, 20, 25000):
            three[i] ^= 0x01
        cls.three = t.file("three.bin", bytes(three))
        cls.audio20000 = t.file("k20.bin", audio[:20000])
        cls.audio25000 = t.file("k25.bin", audio[:25000])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check(self, args, expected_out, expected_code):
        code, out, err = run([VESLIN] + args)
        self.assertEqual(line_ended(expected_out), out.decode("latin-1"))
        self.assertEqual(expected_code, code)
        self.assertEqual(b"", err)

    def test_table(self):
        raw_row = ("Bin", 30507, 30000, 500)
        wav_row = ("Wave", 30044, 30000, 0)
        done = "100.0 Pecent(s) Checked No Error Until Now !"
        cases = [
            # Asked for: 0. A mistake or a missing name: 1, never "alike".
            ("no arguments", [], BANNER + USAGE, 0),
            ("-sa -?", ["-sa", "-?"], BANNER + USAGE, 0),
            ("-? with names", ["-?", self.raw, self.raw], BANNER + USAGE, 0),
            ("one file", [self.raw], BANNER + USAGE, 1),
            ("-sa with one file", ["-sa", self.raw], USAGE, 1),
            ("-B", ["-B", self.raw, self.raw], BANNER + USAGE, 1),
            ("-x", ["-x", self.raw, self.raw], BANNER + USAGE, 1),
            ("-q", ["-q", self.raw, self.raw], BANNER + USAGE, 1),
            ("lone -", ["-", self.raw, self.raw], BANNER + USAGE, 1),
            ("a bad -a range", ["-a5x", self.raw, self.raw], BANNER + USAGE, 1),
            ("a third name", [self.raw, self.raw_copy, "nope3"], BANNER + USAGE, 1),
            ("missing first", ["nope.bin", self.raw], BANNER + not_exist("nope.bin"), 1),
            ("missing second", [self.raw, "nope2.bin"], BANNER + not_exist("nope2.bin"), 1),
            ("missing with -sa", ["-sa", "nope.bin", self.raw], not_exist("nope.bin"), 1),
            ("slash is a path", ["/b", self.raw], BANNER + not_exist("/b"), 1),
            ("wav against raw", [self.wav, self.raw],
             BANNER + table(wav_row, raw_row) + HINT + done +
             "\nTest 30000 Datas !\nFind No Error !!", 0),
            ("identical raw files", [self.raw, self.raw_copy],
             BANNER + table(raw_row, raw_row) + HINT + done +
             "\nTest 30000 Datas !\nFind No Error !!", 0),
            ("both silent", [self.silent1, self.silent2],
             BANNER + table(("Bin", 5000, 0, 5000), ("Wave", 144, 0, 100)) + HINT +
             "0.0 Pecent(s) Checked   No Error Until Now !\nTest 0 Datas !\nFind No Error !!", 0),
            ("one silent", [self.raw, self.silent1],
             BANNER + table(raw_row, ("Bin", 5000, 0, 5000)) +
             "\nNonZero Data size NOT alike !!\n" + HINT +
             "0.0 Pecent(s) Checked   No Error Until Now !\nTest 0 Datas !\nFind No Error !!", 0),
            ("different lengths", [self.raw, self.shorter],
             BANNER + table(raw_row, ("Bin", 20000, 20000, 0)) +
             "\nNonZero Data size NOT alike !!\n" + HINT + done +
             "\nTest 20000 Datas !\nFind No Error !!", 0),
            ("-b first pair differs", ["-b", self.raw, self.first_differs],
             BANNER + table(raw_row, ("Bin", 30000, 30000, 0)) + HINT +
             "33.3 Pecent(s) Checked  Find 100.00 % Error !!  " +
             "\nTest 1 Datas !\nThere are 1 data(s) , 100.000000 % NOT alike !!", 255),
            ("-bogus is -b", ["-sa", "-bogus", self.raw, self.first_differs], "", 255),
            ("three differences", [self.raw, self.three],
             BANNER + table(raw_row, ("Bin", 30000, 30000, 0)) + HINT +
             "100.0 Pecent(s) Checked  Find 0.01 % Error !!  " +
             "\nTest 30000 Datas !\nThere are 3 data(s) , 0.010000 % NOT alike !!", 255),
            ("progress after 20000", ["-sm", self.audio20000, self.audio20000],
             BANNER + done + "\nTest 20000 Datas !\nFind No Error !!", 0),
            ("progress after 25000", ["-sm", self.audio25000, self.audio25000],
             BANNER + "80.0 Pecent(s) Checked  No Error Until Now !" +
             "\nTest 25000 Datas !\nFind No Error !!", 0),
            ("-sp", ["-sp", self.raw, self.raw_copy],
             BANNER + table(raw_row, raw_row) + HINT + "\nTest 30000 Datas !\nFind No Error !!", 0),
            ("-SM", ["-SM", self.raw, self.raw_copy],
             BANNER + done + "\nTest 30000 Datas !\nFind No Error !!", 0),
            ("-sm -sp is -sa", ["-sm", "-sp", self.raw, self.three], "", 255),
            ("-s", ["-s", self.raw, self.three], "", 255),
            ("-S", ["-S", self.raw, self.raw_copy], "", 0),
            ("-sx", ["-sx", self.raw, self.three], "", 255),
            ("-sa identical", ["-sa", self.raw, self.raw_copy], "", 0),
        ]
        for what, args, out, code in cases:
            with self.subTest(what):
                self.check(args, out, code)

    def test_directory_is_refused(self):
        self.check([self.tmp.path, self.raw],
                   BANNER + "File [%s] can NOT be opened: Is a directory! \n\n%s\n"
                   % (self.tmp.path, USAGE_LINE), 1)

    def test_unreadable_file(self):
        secret = self.tmp.file("secret.bin", b"\1" * 100)
        os.chmod(secret, 0)
        veslin, preexec = VESLIN, None
        if os.geteuid() == 0:
            # Root reads anything: the run is made as another user, with a
            # copy of the tool that user can reach.
            own, veslin = copy_for_other_user("veslin")
            self.addCleanup(own.cleanup)
            preexec = as_other_user
        os.chmod(self.tmp.path, 0o755)
        code, out, _ = run([veslin, secret, self.raw], preexec_fn=preexec)
        self.assertEqual(BANNER + "File [%s] can NOT be opened: Permission denied! \n\n%s\n"
                         % (secret, USAGE_LINE), out.decode())
        self.assertEqual(1, code)

    def test_file_that_cannot_be_read_to_its_end(self):
        # Kernel attribute files report 4096 bytes but hold fewer.
        short = [p for p in glob.glob("/sys/kernel/mm/transparent_hugepage/*") +
                 glob.glob("/sys/kernel/*") if os.path.isfile(p) and
                 os.access(p, os.R_OK) and os.stat(p).st_size == 4096]
        if not short:
            self.skipTest("no kernel attribute file to read here")
        code, out, _ = run([VESLIN, short[0], self.raw])
        self.assertEqual(1, code)
        text = out.decode()
        self.assertIn("File [%s] can NOT be read: the file is shorter than its size said !!" %
                      short[0], text)
        self.assertNotIn("Find No Error", text)

    def test_long_name_kept_whole(self):
        name = self.tmp.join("n" * 200 + ".bin")
        self.check(["-sa", name, self.raw], not_exist(name), 1)

    def test_file_over_two_gigabytes(self):
        size = 2**31 + 5000
        paths = []
        for name in ("big1.bin", "big2.bin"):
            p = self.tmp.join(name)
            with open(p, "wb") as f:
                f.write(b"\0" * 10 + b"\x05")
                f.seek(size - 21)
                f.write(b"\x06" + b"\0" * 20)
            paths.append(p)
        n = size - 10 - 20
        row = ("Bin", size, n, 10)
        self.check(["-sp", paths[0], paths[1]],
                   BANNER + table(row, row) + HINT + "\nTest %d Datas !\nFind No Error !!" % n, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
