"""Whole-program tests of morvake: its whole piped output, exit code and files."""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from util import (ReadHold, TempDir, build_dir, file_has_data, fresh_user_settings, line_ended,  # noqa: E402
                  nonzero, read, run, shifted, wav_header)

BUILT = os.path.join(build_dir(), "morvake")
VESLIN = os.path.join(build_dir(), "veslin")

BANNER = "MORVAKE 1.2 09/20/1999\n\nThis program Convert BIN File To WAV file AND/OR Shift Data\n\n"
SYNTAX = ("Usage:    MORVAKE [-<Command> ...] <InputFile> [<OutputFile>]"
          "\n          MORVAKE [-<Command> ...] <Disc.CUE> [<OutputDir>]"
          "\nExamples: MORVAKE d:\\1.BIN")
COMMANDS = ("\n<Command>"
            "\n  ?: Help                                i[<nnn>]: ReSetup Shift Data"
            "\n  o: Output status                       w: Over Write"
            "\n     os: Shift ONLY"
            "\n     ow: Convert to .WAV ONLY"
            "\n     oa: Shift AND Convert to .WAV (default)"
            "\n  s<nnn>: Shift Bytes ('-' = Move to FRONT)"
            "\n  c[1|l|o]: CheckSums (Middle/1st/Last/Only track)"
            "\n  n: No output (check only)"
            "\n  v<file>: AccurateRip/CTDB check with a database file"
            "\n  d: Download the database files and check"
            "\n  f[0-8]: FLAC output (level)"
            "\n  t: Track files named by their titles"
            "\n  r<nnn>: Store the drive offset in Samples"
            "\n  p[<file>]: Repair damaged tracks from the CTDB"
            "\n  a: Apply the shift that the databases find")
BAD_SHIFT = BANNER + BANNER + "Error Shift Number!!\n" + SYNTAX + COMMANDS
HINT = "\nHit [ESC] to break\n"
STORED = 588  # the shift stored before each test: read offset +588
DATA = nonzero(3 * 2352 + 1000, seed=5)  # 3 whole sectors and a remainder


def counter(blocks):
    return "Now Writing ...... " + (" %d / %d" % (blocks - 1, blocks - 1) if blocks else "")


def done(count, blocks, hint=True):
    return (HINT if hint else "") + counter(blocks) + \
        ("\nConvert %d Datas !" % count if hint else "") + "\nDONE !"


class Morvake(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = self.tmp.join("morvake")
        shutil.copy2(BUILT, self.exe)
        self.assertEqual(0, self.morvake(["-i", str(STORED)])[0])
        self.raw = self.tmp.file("IN.BIN", DATA)

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args, stdin=b"", preexec_fn=None):
        code, out, err = run([self.exe] + args, cwd=self.tmp.path, stdin=stdin,
                             preexec_fn=preexec_fn)
        return code, out.decode("latin-1")

    def files(self):
        return sorted(n for n in os.listdir(self.tmp.path) if n != "morvake")

    def check(self, args, expected_out, expected_code, stdin=b""):
        code, out = self.morvake(args, stdin)
        self.assertEqual(line_ended(expected_out), out)
        self.assertEqual(expected_code, code)

    def test_usage_and_option_errors(self):
        cases = [
            ("no arguments", [], BANNER + SYNTAX + COMMANDS, 0),
            ("-?", ["-?", "IN.BIN"], BANNER + SYNTAX + COMMANDS, 0),
            ("-? with a mistake", ["-?", "-x", "IN.BIN"], BANNER + SYNTAX + COMMANDS, 0),
            # A mistake is said and does nothing, with exit 1.
            ("other letter", ["-x", "IN.BIN"], BANNER + SYNTAX + COMMANDS, 1),
            ("lone -", ["-", "IN.BIN"], BANNER + SYNTAX + COMMANDS, 1),
            # Two options joined in one argument are meant as two: a mistake.
            ("-wn", ["-wn", "IN.BIN"], BANNER + SYNTAX + COMMANDS, 1),
            ("-osw", ["-osw", "IN.BIN"], BANNER + SYNTAX + COMMANDS, 1),
            ("-nv", ["-nv", "db.bin", "IN.BIN"], BANNER + SYNTAX + COMMANDS, 1),
            ("a bad -c", ["-cx", "IN.BIN"], BANNER + SYNTAX + COMMANDS, 1),
            ("-v without a file", ["IN.BIN", "-v"], BANNER + SYNTAX + COMMANDS, 1),
            ("a third name", ["-w", "IN.BIN", "X.WAV", "Y.WAV"], BANNER + SYNTAX + COMMANDS, 1),
            ("-i's own job", ["-i", "588"],
             BANNER + "Initial Setup ...\n\nOld Shift Number = +588\nSet New SHIFT Number to +588 Bytes\n\n" +
             SYNTAX + COMMANDS, 0),
            ("-s last", ["IN.BIN", "-s"], BAD_SHIFT, 1),
            ("-sx", ["-sx", "IN.BIN"], BAD_SHIFT, 1),
            ("-s-", ["-s-", "IN.BIN"], BAD_SHIFT, 1),
            ("-sL", ["-sL", "IN.BIN"], BAD_SHIFT, 1),
            ("-s5x", ["-s5x", "IN.BIN"], BAD_SHIFT, 1),
            ("-s 1.BIN takes 1", ["-s", "1.BIN"], BANNER + SYNTAX + COMMANDS, 1),
            ("missing input", ["NONE.BIN"],
             BANNER + "File [NONE.BIN] is NOT Exist !\n" + SYNTAX, 1),
            ("slash is a path", ["/b"], BANNER + "File [/b] is NOT Exist !\n" + SYNTAX, 1),
            ("neither mode", ["-os", "-ow", "IN.BIN"], BANNER, 0),
        ]
        for what, args, out, code in cases:
            with self.subTest(what):
                self.check(args, out, code)
                self.assertEqual(["IN.BIN"], self.files())

    def test_drive_offset_in_samples(self):
        # -r stores the drive offset in samples: -r+147 is -i 588.
        self.assertEqual(0, self.morvake(["-i", "0"])[0])
        code, out = self.morvake(["-r+147"])
        self.assertEqual(0, code, out)
        self.assertIn("Drive offset +147 Samples = +588 Bytes\n", out)
        self.assertIn("Set New SHIFT Number to +588 Bytes", out)
        code, out = self.morvake(["IN.BIN"])
        self.assertEqual(0, code, out)
        self.assertIn("Shift -588 Bytes\n", out)
        self.assertNotIn("whole number of Samples", out)
        with open(self.tmp.join("IN.WAV"), "rb") as f:
            self.assertEqual(shifted(DATA, 588), f.read()[44:])

    def test_shift_not_whole_samples_is_said(self):
        cases = [
            (["-s-667", "-w", "IN.BIN"],
             "(667 Bytes is not a whole number of Samples; for a drive offset of +667 Samples store -r+667, "
             "or use -s-2668)\n"),
            (["-n", "-s+6", "IN.BIN"],
             "(6 Bytes is not a whole number of Samples; for a drive offset of -6 Samples store -r-6, "
             "or use -s+24)\n"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                code, out = self.morvake(args)
                self.assertEqual(0, code, out)
                self.assertIn("Bytes\n" + line, out)
        # The shift is still applied as given.
        with open(self.tmp.join("IN.WAV"), "rb") as f:
            self.assertEqual(shifted(DATA, 667), f.read()[44:])

    def test_conversions(self):
        n = len(DATA)
        header = wav_header(n)
        cases = [
            # what, arguments, output file, its bytes, printed text after the banner
            ("default", ["IN.BIN"], "IN.WAV", header + shifted(DATA, STORED),
             "Convert to WAV & Shift -588 Bytes\n" + done(n, 3)),
            ("-s 300 IN.BIN", ["-s", "300", "IN.BIN"], "IN.WAV", header + shifted(DATA, -300),
             "Convert to WAV & Shift +300 Bytes\n" + done(n, 3)),
            ("-s-100", ["-s-100", "IN.BIN"], "IN.WAV", header + shifted(DATA, 100),
             "Convert to WAV & Shift -100 Bytes\n" + done(n, 3)),
            ("-s100", ["IN.BIN", "-s100"], "IN.WAV", header + shifted(DATA, -100),
             "Convert to WAV & Shift +100 Bytes\n" + done(n, 3)),
            ("-s12L", ["-s12L", "IN.BIN"], "IN.WAV", header + shifted(DATA, -12),
             "Convert to WAV & Shift +12 Bytes\n" + done(n, 3)),
            ("-ow", ["-ow", "IN.BIN"], "IN.WAV", header + DATA, "Convert to WAV" + done(n, 3)),
            ("-os", ["-os", "IN.BIN"], "IN.MVK", shifted(DATA, STORED),
             "ONLY Shift -588 Bytes\n" + done(n, 3)),
            ("-os -oa", ["-os", "-oax", "IN.BIN"], "IN.WAV", header + shifted(DATA, STORED),
             "Convert to WAV & Shift -588 Bytes\n" + done(n, 3)),
            ("-o hides hint and count", ["-o", "IN.BIN"], "IN.WAV", header + shifted(DATA, STORED),
             "Convert to WAV & Shift -588 Bytes\n" + done(n, 3, hint=False)),
            ("-ox", ["-ox", "IN.BIN"], "IN.WAV", header + shifted(DATA, STORED),
             "Convert to WAV & Shift -588 Bytes\n" + done(n, 3, hint=False)),
            ("output file as typed", ["IN.BIN", "result.dat"], "result.dat",
             header + shifted(DATA, STORED), "Convert to WAV & Shift -588 Bytes\n" + done(n, 3)),
        ]
        for what, args, name, data, text in cases:
            with self.subTest(what):
                code, out = self.morvake(args)
                self.assertEqual(line_ended(BANNER + text), out)
                self.assertEqual(0, code)
                self.assertEqual(["IN.BIN", name], self.files())
                self.assertTrue(read(self.tmp.join(name)) == data)
                os.remove(self.tmp.join(name))

    def test_shift_options_in_either_order(self):
        for args in (["-s5", "-i7", "IN.BIN"], ["-i7", "-s5", "IN.BIN"]):
            with self.subTest(args=args):
                code, out = self.morvake(args)
                self.assertEqual(0, code)
                self.assertIn("Set New SHIFT Number to +7 Bytes", out)
                self.assertIn("Convert to WAV & Shift +5 Bytes\n", out)
                self.assertTrue(read(self.tmp.join("IN.WAV"))[44:] == shifted(DATA, -5))
                os.remove(self.tmp.join("IN.WAV"))
        # -i with a number and no -s: the number is also this run's shift.
        code, out = self.morvake(["-i", "-20", "IN.BIN"])
        self.assertIn("Convert to WAV & Shift +20 Bytes\n", out)
        self.assertTrue(read(self.tmp.join("IN.WAV"))[44:] == shifted(DATA, -20))

    def test_i_before_the_input_prompts(self):
        code, out = self.morvake(["-i", "IN.BIN"], stdin=b"-3\r")
        self.assertEqual(0, code)
        self.assertIn("\nOld Shift Number = +588\nPlease input Shift Number [Enter = +588] : ", out)
        self.assertIn("\nSet New SHIFT Number to -3 Bytes\n", out)
        # This run keeps the shift it started with.
        self.assertIn("Convert to WAV & Shift -588 Bytes\n", out)
        self.assertTrue(read(self.tmp.join("IN.WAV"))[44:] == shifted(DATA, STORED))

    def test_first_use(self):
        fresh_user_settings()  # a user who has stored nothing yet
        fresh = self.tmp.join("fresh")
        shutil.copy2(BUILT, fresh)
        p = subprocess.run([fresh, "-?"], input=b"\x1b", stdout=subprocess.PIPE, cwd=self.tmp.path)
        self.assertEqual(1, p.returncode)
        self.assertNotIn(b"Usage", p.stdout)
        p = subprocess.run([fresh, "-?"], input=b"\r", stdout=subprocess.PIPE, cwd=self.tmp.path)
        self.assertEqual(0, p.returncode)
        self.assertTrue(p.stdout.decode().endswith(SYNTAX + COMMANDS + "\n"))
        # On first use -i with a number is stored without a prompt and used.
        fresh_user_settings()
        shutil.copy2(BUILT, fresh)
        p = subprocess.run([fresh, "-i", "10", "IN.BIN", "F.WAV"], stdout=subprocess.PIPE,
                           cwd=self.tmp.path, stdin=subprocess.DEVNULL)
        self.assertEqual(0, p.returncode)
        self.assertNotIn(b"Please input", p.stdout)
        self.assertTrue(read(self.tmp.join("F.WAV"))[44:] == shifted(DATA, 10))

    def test_existing_output(self):
        self.tmp.file("IN.WAV", b"old")
        self.check(["IN.BIN"], BANNER + "Convert to WAV & Shift -588 Bytes\nFile IN.WAV exist !!\n", 1)
        self.assertEqual(b"old", read(self.tmp.join("IN.WAV")))
        os.chmod(self.tmp.join("IN.WAV"), 0o640)
        code, out = self.morvake(["-w", "IN.BIN"])
        self.assertEqual(0, code)
        self.assertTrue(read(self.tmp.join("IN.WAV")) == wav_header(len(DATA)) + shifted(DATA, STORED))
        self.assertEqual(0o640, os.stat(self.tmp.join("IN.WAV")).st_mode & 0o777)
        self.assertEqual(["IN.BIN", "IN.WAV"], self.files())

    def test_riff_input(self):
        audio = nonzero(5000, seed=9)
        # Its data size runs past the end of the file: the data is what the file holds,
        # and every output gets a header that says so.
        own = wav_header(len(audio))[:40] + b"\x99\x99\x99\x99"
        self.tmp.file("T.WAV", own + audio)
        already = "Input file is already .WAV format !!\n"
        self.check(["T.WAV"], BANNER + already + "ONLY Shift -588 Bytes\nFile T.WAV exist !!\n", 1)
        self.check(["-ow", "T.WAV"], BANNER + already, 0)
        self.assertEqual(["IN.BIN", "T.WAV"], self.files())
        code, out = self.morvake(["-w", "T.WAV"])
        self.assertEqual(line_ended(BANNER + already + "ONLY Shift -588 Bytes\n" + done(5000, 1)), out)
        self.assertEqual(0, code)
        self.assertTrue(read(self.tmp.join("T.WAV")) == wav_header(5000) + shifted(audio, STORED))
        self.assertEqual(["IN.BIN", "T.WAV"], self.files())
        # Shift only gives it the header too.
        code, out = self.morvake(["-os", "T.WAV", "U.WAV"])
        self.assertEqual(line_ended(BANNER + "ONLY Shift -588 Bytes\n" + done(5000, 1)), out)
        self.assertTrue(read(self.tmp.join("U.WAV")) ==
                        wav_header(5000) + shifted(shifted(audio, STORED), STORED))

    def test_empty_input_with_ow(self):
        self.tmp.file("E.BIN", b"")
        self.check(["-ow", "E.BIN"], BANNER + "Convert to WAV" + done(0, 0), 0)
        data = read(self.tmp.join("E.WAV"))
        self.assertEqual(44, len(data))
        self.assertEqual((36, 0), (struct.unpack("<I", data[4:8])[0], struct.unpack("<I", data[40:44])[0]))

    def test_output_names(self):
        os.mkdir(self.tmp.join("out"))
        cases = [
            (["IN.BIN", "out/"], "out/IN.WAV"),
            (["IN.BIN", "out"], "out/IN.WAV"),  # an existing directory, no separator
            (["-os", "IN.BIN", "out/"], "out/IN.BIN"),
            (["-os", "IN.BIN"], "IN.MVK"),
            ([os.path.join(self.tmp.path, "IN.BIN")], "IN.WAV"),
        ]
        for args, name in cases:
            with self.subTest(args=args):
                code, out = self.morvake(args)
                self.assertEqual(0, code, out)
                self.assertTrue(os.path.isfile(self.tmp.join(name)))
                os.remove(self.tmp.join(name))

    def test_piped_escape_is_not_a_key(self):
        # Keys come only from a terminal: an ESC in a pipe breaks nothing.
        code, out = self.morvake(["-s", "40", "IN.BIN"], stdin=b"\x1b")
        self.assertEqual(0, code)
        self.assertIn("\nConvert 8056 Datas !\nDONE !", out)

    def test_refusals_before_any_output(self):
        self.check(["-s", "-9000", "IN.BIN"],
                   BANNER + "Convert to WAV & Shift -9000 Bytes\nThe shift of 9000 Bytes is larger "
                   "than the data of IN.BIN (8056 Bytes) !!\n", 1)
        big = self.tmp.join("BIG.BIN")
        with open(big, "wb") as f:
            f.write(b"\x01")
            f.truncate(2**32)
        self.check(["BIG.BIN"], BANNER + "File BIG.BIN is too large for a WAV file (4294967296 Bytes,"
                   " at most 4294967259) !!\n", 1)
        self.assertEqual(["BIG.BIN", "IN.BIN"], self.files())
        # A folder is a disc: one without a sheet or track files is refused.
        self.check([self.tmp.path], BANNER + "\nCan NOT read %s: it holds no cue sheet and no WAV, FLAC, WavPack, APE, "
                   "ALAC, TTA or TAK track files !!\n" % self.tmp.path, 1)

    def test_wav_read_by_wave_module_and_veslin(self):
        audio = bytes(2352 * 10) + nonzero(2352 * 50, seed=3) + bytes(2352 * 10)
        self.tmp.file("CD.BIN", audio)
        self.assertEqual(0, self.morvake(["-ow", "CD.BIN"])[0])
        with wave.open(self.tmp.join("CD.WAV"), "rb") as w:
            self.assertEqual((2, 2, 44100), (w.getnchannels(), w.getsampwidth(), w.getframerate()))
            self.assertEqual(len(audio) // 4, w.getnframes())
            self.assertTrue(w.readframes(w.getnframes()) == audio)
        p = subprocess.run([VESLIN, "-sa", self.tmp.join("CD.WAV"), self.tmp.join("CD.BIN")])
        self.assertEqual(0, p.returncode)

    def test_full_disk(self):
        self.tmp.file("IN.WAV", b"old output")

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4000, 4000))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        code, out = self.morvake(["-w", "IN.BIN"], preexec_fn=small_files)
        self.assertEqual(1, code)
        self.assertIn("\nCan NOT write IN.WAV: File too large !!\n", out)
        self.assertNotIn("DONE", out)
        self.assertEqual(b"old output", read(self.tmp.join("IN.WAV")))
        self.assertEqual(["IN.BIN", "IN.WAV"], self.files())
        # A new output that could not be written whole is removed.
        code, out = self.morvake(["IN.BIN", "NEW.WAV"], preexec_fn=small_files)
        self.assertEqual(1, code)
        self.assertEqual(["IN.BIN", "IN.WAV"], self.files())

    def test_sigterm_during_replacing_run(self):
        big = self.tmp.join("LONG.BIN")
        with open(big, "wb") as f:
            f.write(b"\x01")
            f.truncate(1500 * 2**20)
        self.tmp.file("LONG.MVK", b"old output")
        hold = ReadHold("/LONG.BIN", 64 * 2**20)
        self.addCleanup(hold.close)
        p = subprocess.Popen([self.exe, "-w", "-os", "LONG.BIN"], cwd=self.tmp.path,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=dict(os.environ, **hold.env))
        hold.wait(p, lambda: file_has_data(self.tmp.path))
        p.send_signal(signal.SIGTERM)
        self.assertEqual(128 + signal.SIGTERM, p.wait(timeout=20))
        self.assertEqual(b"old output", read(self.tmp.join("LONG.MVK")))
        self.assertEqual(["IN.BIN", "LONG.BIN", "LONG.MVK"], self.files())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
