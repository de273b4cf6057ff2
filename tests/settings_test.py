"""The shift stored in morvake's own executable, on copies of the built file."""
import os
import shutil
import stat
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import TempDir, build_dir, fresh_user_settings, run  # noqa: E402

BUILT = os.path.join(build_dir(), "morvake")
MARKER = b"00ToReV"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def block(path, at=None):
    """(flags, shift, position, marker offset) of the settings block in the file:
    the first marker, or the one at `at`."""
    data = read_bytes(path)
    if at is None:
        at = data.find(MARKER)
    flags = data[at + 7]
    shift, position = struct.unpack("<iI", data[at + 8:at + 16])
    return flags, shift, position, at


BANNER = ("MORVAKE 1.2 09/20/1999\n\nThis program Convert BIN File To WAV file AND/OR Shift Data\n\n")
SETUP = "Initial Setup ...\n"
FIRST = "\nThis is first time use MORVAKE, must input the SHIFT Number!!"
USAGE_SYNTAX = ("Usage:    MORVAKE [-<Command> ...] <InputFile> [<OutputFile>]"
                "\n          MORVAKE [-<Command> ...] <Disc.CUE> [<OutputDir>]"
                "\nExamples: MORVAKE d:\\1.BIN")


class Settings(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = os.path.join(self.tmp.path, "morvake")
        shutil.copy2(BUILT, self.exe)
        os.chmod(self.exe, 0o751)

    def tearDown(self):
        os.chmod(self.tmp.path, 0o755)
        self.tmp.cleanup()

    def morvake(self, args, stdin=b""):
        code, out, err = run([self.exe] + args, cwd=self.tmp.path, stdin=stdin)
        return code, out.decode("latin-1")

    def assert_still_runs(self):
        code, out = run([self.exe, "-?"], stdin=b"")[:2]
        self.assertEqual(0, code)
        self.assertTrue(out.startswith(b"MORVAKE 1.2"), out)
        self.assertEqual(0o751, stat.S_IMODE(os.stat(self.exe).st_mode))

    def test_built_executable_is_new(self):
        data = read_bytes(BUILT)
        self.assertEqual(1, data.count(MARKER))
        flags, shift, position, _ = block(BUILT)
        self.assertEqual((0, 0, 0), (flags, shift, position))

    def test_first_use_enter_stores_offered_value(self):
        code, out = self.morvake([], stdin=b"\r")
        self.assertEqual(0, code)
        self.assertTrue(out.startswith(
            BANNER + SETUP + FIRST +
            "\nPlease input Shift Number [Enter = +0] : 0" +
            "\nSet New SHIFT Number to +0 Bytes\n\n" + USAGE_SYNTAX), out)
        flags, shift, position, at = block(self.exe)
        self.assertEqual((0x03, 0, at), (flags, shift, position))
        self.assert_still_runs()
        # Set up now: no prompt any more.
        code, out = self.morvake([])
        self.assertEqual(0, code)
        self.assertNotIn("Initial Setup", out)

    def test_first_use_escape(self):
        code, out = self.morvake(["-?"], stdin=b"\x1b")
        self.assertEqual(1, code)
        self.assertIn("\nEscape Initial !!You MUST Input a SHIFT Number next time !!", out)
        self.assertNotIn("Usage:", out)
        flags, shift, position, at = block(self.exe)
        self.assertEqual((0x02, 0, at), (flags, shift, position))
        # The next run prompts again, and goes straight to the known position:
        # a '0' put in front of the marker now would hide it from a search.
        data = bytearray(read_bytes(self.exe))
        self.assertEqual(0, data[at - 1])
        data[at - 1] = ord("0")
        write_bytes(self.exe, bytes(data))
        code, out = self.morvake([], stdin=b"42\r")
        self.assertEqual(0, code, out)
        self.assertIn(FIRST, out)
        self.assertEqual((0x03, 42, at), block(self.exe)[:3])

    def test_zero_in_front_of_marker_hides_that_occurrence(self):
        # A new executable whose marker is hidden: the block is not found.
        data = bytearray(read_bytes(self.exe))
        at = data.find(MARKER)
        data[at - 1] = ord("0")
        write_bytes(self.exe, bytes(data))
        code, out = self.morvake(["-i", "5"])
        self.assertEqual(1, code)
        self.assertIn("Can NOT store the SHIFT Number in %s: its settings block was not found !!"
                      % self.exe, out)
        # More rights would not help: the advice is not given.
        self.assertNotIn("with the rights", out)
        self.assertIn("This file is not a MORVAKE executable as it was built.", out)
        # A planted occurrence with a '0' in front is passed over; the real one is found.
        data[at - 8:at] = b"0" + MARKER
        write_bytes(self.exe, bytes(data))
        code, out = self.morvake(["-i", "5"])
        self.assertEqual(0, code, out)
        self.assertEqual(at - 7, read_bytes(self.exe).find(MARKER))  # the planted copy comes first
        self.assertEqual((0x03, 5, at, at), block(self.exe, at))

    def test_store_mode_shows_old_and_new(self):
        self.assertEqual(0, self.morvake(["-i", "2768"])[0])
        code, out = self.morvake(["-i", "-5"])
        self.assertEqual(0, code)
        self.assertTrue(out.startswith(
            BANNER + SETUP + "\nOld Shift Number = +2768" +
            "\nSet New SHIFT Number to -5 Bytes\n"
            "(5 Bytes is not a whole number of Samples; for a drive offset of -5 Samples store -r-5, or use -s+20)\n\n"),
            out)
        self.assertEqual(-5, block(self.exe)[1])
        self.assert_still_runs()

    def test_store_mode_on_new_executable(self):
        code, out = self.morvake(["-i7"])
        self.assertEqual(0, code)
        self.assertTrue(out.startswith(BANNER + SETUP + "\nSet New SHIFT Number to +7 Bytes\n(7 Bytes is not"), out)
        self.assertNotIn("Old Shift", out)
        self.assertNotIn("first time", out)
        self.assertEqual((0x03, 7), block(self.exe)[:2])

    def test_a_stored_shift_that_is_not_whole_samples_is_warned_of(self):
        # An offset in samples typed where bytes are meant: stored as typed, and the
        # line after says what was most likely meant. Whole samples need no word.
        code, out = self.morvake(["-i", "667"])
        self.assertEqual(0, code, out)
        self.assertIn("\nSet New SHIFT Number to +667 Bytes\n(667 Bytes is not a whole number of Samples; for a "
                      "drive offset of +667 Samples store -r+667, or use -s-2668)\n", out)
        self.assertEqual(667, block(self.exe)[1])
        code, out = self.morvake(["-i", "2668"])
        self.assertEqual(0, code, out)
        self.assertNotIn("whole number", out)

    def test_typed_values(self):
        cases = [(b"-12\r", -12, "-12"), (b"\x7f\r", 0, "+0"), (b"3.7\r", 3, "+3"),
                 (b"+8\r", 8, "+8"), (b"99999999999\r", 2147483647, "+2147483647")]
        for typed, value, shown in cases:
            with self.subTest(typed=typed):
                fresh_user_settings()
                shutil.copy2(BUILT, self.exe)
                code, out = self.morvake([], stdin=typed)
                self.assertEqual(0, code, out)
                self.assertIn("\nSet New SHIFT Number to %s Bytes\n" % shown, out)
                self.assertEqual(value, block(self.exe)[1])

    def test_prompt_again_with_i(self):
        self.assertEqual(0, self.morvake(["-i", "588"])[0])
        code, out = self.morvake(["-i"], stdin=b"\x1b")
        self.assertEqual(0, code)
        self.assertIn("\nEscape Initial !!Shift Number unChange , Old Value [+588]", out)
        self.assertEqual(588, block(self.exe)[1])

    def test_unreplaceable_executable(self):
        # As root the run is made as nobody; otherwise the directory is made read-only.
        os.chmod(self.tmp.path, 0o755 if os.geteuid() == 0 else 0o555)
        before = read_bytes(self.exe)

        def as_nobody():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
        # Nor can the user's own file be written.
        env = dict(os.environ, XDG_CONFIG_HOME="/proc/1/no-such-place")
        for args in (["-i", "5"], []):
            p = subprocess.run([self.exe] + args, input=b"\r", stdout=subprocess.PIPE,
                               preexec_fn=as_nobody, cwd="/", env=env)
            out = p.stdout.decode()
            self.assertEqual(1, p.returncode, out)
            self.assertIn("Can NOT store the SHIFT Number in %s: " % self.exe, out)
            self.assertIn("nor in /proc/1/no-such-place/morvake/shift: ", out)
            self.assertIn("Run MORVAKE once with the rights to replace that file, "
                          "or install it where you can write.", out)
            self.assertEqual(before, read_bytes(self.exe))
        self.assertEqual([], [n for n in os.listdir(self.tmp.path) if n != "morvake"])

    def test_two_runs_storing_at_once(self):
        self.assertEqual(0, self.morvake(["-i", "1"])[0])
        for round_ in range(10):
            procs = [subprocess.Popen([self.exe, "-i", str(v)], stdout=subprocess.DEVNULL,
                                      stdin=subprocess.DEVNULL) for v in (100 + round_, 200 + round_)]
            codes = [p.wait() for p in procs]
            self.assertEqual([0, 0], codes)
            flags, shift, position, at = block(self.exe)
            self.assertIn(shift, (100 + round_, 200 + round_))
            self.assertEqual((0x03, at), (flags, position))
            self.assertEqual(1, read_bytes(self.exe).count(MARKER))
            self.assert_still_runs()
        self.assertEqual(["morvake"], os.listdir(self.tmp.path))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
