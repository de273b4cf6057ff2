"""veslin -a: the shift between two rips, found and reported, the overlap
compared at that shift; each case checks the whole output and the exit code.
Where sox and shntool are installed they make and judge pairs independently."""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pty_util import COMPARING, PtyRun, screen_text  # noqa: E402
from util import ENDLESS, TempDir, build_dir, endless_hold, line_ended, own_morvake, run, sound, wav_header  # noqa: E402
from veslin_test import BANNER, HINT, table  # noqa: E402

VESLIN = os.path.join(build_dir(), "veslin")
RANGE = 23520
START = "0.0 Pecent(s) Checked   No Error Until Now !"



def shifted(data, d):
    """File 2 of a pair: file 1's bytes moved by d (byte i of file 1 is byte i + d of file 2)."""
    if d >= 0:
        return bytes(d) + data[:len(data) - d]
    return data[-d:] + bytes(-d)


def tone(frames, period=100, amplitude=20000):
    out = bytearray()
    for i in range(frames):
        v = int(round(amplitude * math.sin(2 * math.pi * i / period)))
        out += struct.pack("<hh", v, v)
    return bytes(out)


def extent(data):
    """(nonzero size, nonzero start) of a data part."""
    first = next((i for i, b in enumerate(data) if b), len(data))
    if first == len(data):
        return 0, len(data)
    last = len(data) - next(i for i, b in enumerate(reversed(data)) if b)
    return last - first, first


def row(kind, header, data):
    size, start = extent(data)
    return (kind, header + len(data), size, start)


def progress(tested):
    """The progress line's last state after a comparison without differences."""
    percent = "%.1f Pecent(s) Checked" % ((tested // 10000) * 10000 / tested * 100 if tested else 0)
    return percent + START[len(percent):]


class Pair:
    def __init__(self, tmp, name, data1, data2, header1=b"", header2=b""):
        self.data1, self.data2 = data1, data2
        self.header1, self.header2 = header1, header2
        # Names relative to the folder the runs start in.
        self.file1 = os.path.basename(tmp.file(name + "1" + (".wav" if header1 else ".bin"), header1 + data1))
        self.file2 = os.path.basename(tmp.file(name + "2" + (".wav" if header2 else ".bin"), header2 + data2))
        self.name2 = self.file2

    def table(self):
        return table(row("Wave" if self.header1 else "Bin", len(self.header1), self.data1),
                     row("Wave" if self.header2 else "Bin", len(self.header2), self.data2))

    def size_line(self):
        return ("\nNonZero Data size NOT alike !!\n"
                if extent(self.data1)[0] != extent(self.data2)[0] else "")

    def found(self, d, args=()):
        """The whole expected output and exit code for offset d, computed from the data."""
        hide_info = "-sm" in args
        hide_progress = "-sp" in args
        start1 = max(0, -d)
        start2 = start1 + d
        length = max(0, min(len(self.data1) - start1, len(self.data2) - start2))
        a = self.data1[start1:start1 + length]
        b = self.data2[start2:start2 + length]
        differing = [i for i in range(length) if a[i] != b[i]]
        tested = length
        if "-b" in args and differing:
            tested = differing[0] + 1
            differing = differing[:1]
        out1 = sum(1 for x in self.data1[:start1] + self.data1[start1 + length:] if x)
        out2 = sum(1 for x in self.data2[:start2] + self.data2[start2 + length:] if x)
        samples = "(%+d Samples)" % (d // 4) if d % 4 == 0 else "(not whole Samples)"
        text = BANNER
        if not hide_info:
            text += self.table()
        text += "Offset File 2 - File 1 : %+d Bytes %s\n" % (d, samples)
        if not hide_info:
            text += self.size_line() + HINT
        if not hide_progress:
            text += progress(tested) if not differing else ""
        text += "\nTest %d Datas !" % tested
        if differing:
            text += "\nThere are %d data(s) , %f %% NOT alike !!" % (len(differing),
                                                                   len(differing) / tested * 100.0)
        else:
            text += "\nFind No Error !!"
        text += ("\nOutside the overlap: File 1 has %d non-zero Bytes, File 2 has %d non-zero Bytes"
                 % (out1, out2))
        if d:
            text += "\nTo make File 2 like File 1: morvake -s%+d %s" % (-d, self.name2)
        return line_ended(text), 255 if differing or out1 or out2 else 0


class Offset(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        cls.audio = sound(60 * 2352, seed=3)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def veslin(self, args):
        code, out, err = run([VESLIN] + args, cwd=self.tmp.path)
        self.assertEqual(b"", err)
        return out.decode("latin-1"), code

    def test_shifts_that_are_found(self):
        damaged = bytearray(shifted(self.audio, 588))
        for k in range(100):
            damaged[3000 + k * 1300] ^= 0x10
        cases = [
            ("sound from the first byte, no shift", self.audio, 0, [], b""),
            ("one sample later", shifted(self.audio, 4), 4, [], b""),
            ("one sample earlier", shifted(self.audio, -4), -4, [], b""),
            ("a sector's worth of samples", shifted(self.audio, 588), 588, [], b""),
            ("a sector earlier", shifted(self.audio, -2352), -2352, [], b""),
            ("the whole range later", shifted(self.audio, RANGE), RANGE, [], b""),
            ("the whole range earlier", shifted(self.audio, -RANGE), -RANGE, [], b""),
            ("an odd shift", shifted(self.audio, 1), 1, [], b""),
            ("100 bytes differ after alignment", bytes(damaged), 588, ["-sp"], b""),
            ("a WAV file against a raw one", shifted(self.audio, 588), 588, [], wav_header(len(self.audio))),
            ("-sm", shifted(self.audio, -588), -588, ["-sm"], b""),
            ("-sp", shifted(self.audio, 588), 588, ["-sp"], b""),
            ("-b", bytes(damaged), 588, ["-b", "-sp"], b""),
            ("-a0 on equal files", self.audio, 0, ["-a0"], b""),
        ]
        for i, (what, data2, d, args, header1) in enumerate(cases):
            with self.subTest(what):
                pair = Pair(self.tmp, "f%d_" % i, self.audio, data2, header1=header1)
                expected = pair.found(d, args)
                flag = [a for a in args if a.startswith("-a")] or ["-a"]
                rest = [a for a in args if not a.startswith("-a")]
                self.assertEqual(expected, self.veslin(flag + rest + [pair.file1, pair.file2]))

    def test_short_file(self):
        audio = sound(16000, seed=8)
        pair = Pair(self.tmp, "short", audio, shifted(audio, 8))
        self.assertEqual(pair.found(8), self.veslin(["-a", pair.file1, pair.file2]))

    def test_hide_all_shows_nothing(self):
        pair = Pair(self.tmp, "sa", self.audio, shifted(self.audio, 588))
        self.assertEqual(("", 255), self.veslin(["-a", "-sa", pair.file1, pair.file2]))
        pair = Pair(self.tmp, "sa_same", self.audio, self.audio)
        self.assertEqual(("", 0), self.veslin(["-sa", "-a", pair.file1, pair.file2]))

    def test_not_found(self):
        click = bytearray(40 * 2352)
        click[20 * 2352:20 * 2352 + 4] = b"\x10\x20\x30\x40"
        cases = [
            ("just outside the range", self.audio, shifted(self.audio, RANGE + 4), "-a"),
            ("outside a given range", self.audio, shifted(self.audio, 2352), "-a2348"),
            ("silence only", bytes(30000), bytes(30000), "-a"),
            ("a constant tone", tone(30000), shifted(tone(30000), 588), "-a"),
            ("digital silence with one non-zero sample", bytes(click), shifted(bytes(click), 588), "-a"),
            ("shorter than a window", self.audio[:200], self.audio[:200], "-a"),
        ]
        for i, (what, data1, data2, flag) in enumerate(cases):
            with self.subTest(what):
                pair = Pair(self.tmp, "n%d_" % i, data1, data2)
                plain, plain_code = self.veslin([pair.file1, pair.file2])
                limit = int(flag[2:] or RANGE)
                # As without -a, with the line after the table.
                border = plain.rindex("*\n") + 2
                expected = (plain[:border] + "Offset not found within +/-%d Bytes\n" % limit +
                            plain[border:])
                self.assertEqual((expected, plain_code), self.veslin([flag, pair.file1, pair.file2]))

    def test_correction_of_a_wav_file_works_when_pasted(self):
        # A WAV file's own output name is the file itself: the line names a free one.
        data1 = wav_header(len(self.audio)) + self.audio
        data2 = shifted(self.audio, -2644)
        for name in ("x.wav", "x (shifted).wav"):
            self.tmp.file(name, wav_header(len(data2)) + data2)
        self.tmp.file("w1.wav", data1)
        out, code = self.veslin(["-a", "-sp", "w1.wav", "x.wav"])
        self.assertEqual(255, code)
        line = "\nTo make File 2 like File 1: morvake -s+2644 x.wav 'x (shifted 2).wav'\n"
        self.assertTrue(out.endswith(line), out)
        morvake = own_morvake(self.tmp, 0)
        p = subprocess.run("%s %s" % (morvake, line.split(": morvake ", 1)[1]), shell=True, cwd=self.tmp.path,
                           stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.assertEqual(0, p.returncode)
        # The new file is file 2 corrected: at no shift from file 1 now, and alike but for
        # the front that the shift filled with zeros; x.wav is as it was.
        out, code = self.veslin(["-a", "-sp", "w1.wav", "x (shifted 2).wav"])
        self.assertIn("Offset File 2 - File 1 : +0 Bytes (+0 Samples)\n", out)
        differing = int(re.search(r"There are (\d+) data", out).group(1))
        self.assertLessEqual(differing, 2644)
        with open(self.tmp.join("x.wav"), "rb") as f:
            self.assertEqual(wav_header(len(data2)) + data2, f.read())

    def test_name_is_quoted_for_the_shell(self):
        data2 = shifted(self.audio, -8)
        self.tmp.file("it's a rip.bin", data2)
        self.tmp.file("q1.bin", self.audio)
        out, code = self.veslin(["-a", "-sp", "q1.bin", "it's a rip.bin"])
        self.assertEqual(255, code)
        self.assertTrue(out.endswith("\nTo make File 2 like File 1: morvake -s+8 'it'\\''s a rip.bin'\n"), out)
        # Pasted into a shell, the command names the file.
        p = subprocess.run(["sh", "-c", "printf '%s\\n' " + out.rsplit("morvake -s+8 ", 1)[1]],
                           stdout=subprocess.PIPE, check=True)
        self.assertEqual(b"it's a rip.bin\n", p.stdout)

    def test_bad_range_shows_the_usage(self):
        out, code = self.veslin(["-a12x", "a", "b"])
        self.assertEqual(1, code)  # a mistake, never "alike"
        self.assertIn("Usage:", out)

    @unittest.skipUnless(shutil.which("sox"), "sox is not installed")
    def test_pairs_shifted_by_sox(self):
        raw = ["-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", "-L"]
        src = self.tmp.file("sox_src.bin", self.audio)
        for samples, effect in ((147, ["pad", "147s", "0"]), (-588, ["trim", "588s"]), (0, [])):
            with self.subTest(samples=samples):
                out_path = self.tmp.join("sox_%d.bin" % samples)
                subprocess.run(["sox"] + raw + [src] + raw + [out_path] + effect, check=True)
                out, _ = self.veslin(["-a", "-sp", src, out_path])
                self.assertIn("Offset File 2 - File 1 : %+d Bytes (%+d Samples)\n" % (4 * samples, samples),
                              out)

    @unittest.skipUnless(shutil.which("shntool"), "shntool is not installed")
    def test_same_shift_as_shntool(self):
        for d in (588, -1176, 4):
            with self.subTest(d=d):
                a = self.tmp.file("shn1_%d.wav" % d, wav_header(len(self.audio)) + self.audio)
                data2 = shifted(self.audio, d)
                b = self.tmp.file("shn2_%d.wav" % d, wav_header(len(data2)) + data2)
                p = subprocess.run(["shntool", "cmp", "-s", a, b], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
                m = re.search(r"the (first|second) file seems to have (\d+) extra bytes", p.stdout.decode())
                self.assertIsNotNone(m, p.stdout)
                self.assertEqual(d, int(m.group(2)) * (1 if m.group(1) == "second" else -1), p.stdout)
                out, _ = self.veslin(["-a", "-sp", a, b])
                self.assertIn("Offset File 2 - File 1 : %+d Bytes" % d, out)


class OffsetTerminal(unittest.TestCase):
    def test_escape_during_the_comparison(self):
        tmp = TempDir(on_tmpfs=True)
        try:
            audio = sound(400000, seed=5)
            size = ENDLESS
            # The last non-zero bytes pair up at the shift, so nothing is pushed out.
            for name, data, end in (("e1.bin", audio, size - 589), ("e2.bin", bytes(588) + audio, size - 1)):
                with open(tmp.join(name), "wb") as f:
                    f.write(data)
                    f.seek(end)
                    f.write(b"\x07")
                    f.truncate(size)
            hold = endless_hold("e1.bin")
            self.addCleanup(hold.close)
            r = PtyRun([VESLIN, "-a", tmp.join("e1.bin"), tmp.join("e2.bin")], env=dict(os.environ, **hold.env))
            r.wait_in_loop(COMPARING, hold=hold)
            r.send(b"\x1b")
            hold.release()
            code, after = r.finish()
            self.assertEqual(r.before, after)
            text = "\n".join(row.rstrip() for row in screen_text(r.out))
            self.assertIn("Offset File 2 - File 1 : +588 Bytes (+147 Samples)", text)
            m = re.search(r"Test (\d+) Datas !", text)
            self.assertIsNotNone(m, text)
            self.assertLess(int(m.group(1)), size - 588)
            self.assertIn("Find No Error !!", text)
            self.assertIn("Outside the overlap: File 1 has 0 non-zero Bytes, File 2 has 0 non-zero Bytes",
                          text)
            self.assertIn("To make File 2 like File 1: morvake -s-588 %s" % tmp.join("e2.bin"), text)
            self.assertEqual(0, code)
        finally:
            tmp.cleanup()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
