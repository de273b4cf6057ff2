"""morvake on a pseudo-terminal: the first-use prompt typed as a user types it,
a conversion shown in colour, and Ctrl-C or SIGHUP during a replacing copy."""
import os
import shutil
import signal
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pty_util import PtyRun, hold_in_copy, screen_text  # noqa: E402
from util import ReadHold, TempDir, build_dir, nonzero  # noqa: E402

BUILT = os.path.join(build_dir(), "morvake")


class MorvakeTerminal(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = self.tmp.join("morvake")
        shutil.copy2(BUILT, self.exe)

    def tearDown(self):
        self.tmp.cleanup()

    def shift_stored(self):
        with open(self.exe, "rb") as f:
            data = f.read()
        at = data.find(b"00ToReV")
        return data[at + 7], struct.unpack("<i", data[at + 8:at + 12])[0]

    def test_first_use_prompt_and_conversion(self):
        self.tmp.file("A.BIN", nonzero(20 * 2352))
        run = PtyRun([self.exe, "A.BIN"], cwd=self.tmp.path, cursor=(2, 1))
        self.assertTrue(run.wait_for(b"] : "), run.out)
        # The offered 0 is selected: typing replaces it; Backspace, then Enter.
        run.type_keys([b"5", b"8", b"8", b"7", b"\x7f", b"\r"])
        code, after = run.finish()
        self.assertEqual(0, code, run.out)
        self.assertEqual(run.before, after)
        self.assertEqual((0x03, 588), self.shift_stored())
        rows = [r.rstrip() for r in screen_text(run.out)]
        self.assertIn("Please input Shift Number [Enter = +0] : 588", rows)
        self.assertIn("Set New SHIFT Number to +588 Bytes", rows)
        self.assertIn("Now Writing ......  19 / 19", rows)
        self.assertEqual("DONE !", [r for r in rows if r][-1])
        # The selection is shown inverse, file names and figures bright, the hint blinking.
        self.assertIn(b"\x1b[0;30;47m0", run.out)
        self.assertIn(b"\x1b[0;1;5m[ESC]", run.out)
        self.assertTrue(os.path.exists(self.tmp.join("A.WAV")))

    def held(self, megabytes=64):
        """A hold at the read `megabytes` into LONG.BIN: the run cannot end first."""
        hold = ReadHold("/LONG.BIN", megabytes * 2**20)
        self.addCleanup(hold.close)
        return hold

    def interrupt_replacing_copy(self, send):
        self.assertEqual(0, os.system("%s -i 0 </dev/null >/dev/null" % self.exe) >> 8)
        big = self.tmp.join("LONG.BIN")
        with open(big, "wb") as f:
            f.write(b"\x01")
            f.truncate(1500 * 2**20)
        self.tmp.file("LONG.MVK", b"old output")
        hold = self.held()
        run = PtyRun([self.exe, "-w", "-os", "LONG.BIN"], cwd=self.tmp.path, env=dict(os.environ, **hold.env))
        hold_in_copy(run, self.tmp.path, hold)
        send(run)
        hold.release()
        code, after = run.finish()
        self.assertEqual(run.before, after)
        with open(self.tmp.join("LONG.MVK"), "rb") as f:
            self.assertEqual(b"old output", f.read())
        self.assertEqual(["LONG.BIN", "LONG.MVK", "morvake"], sorted(os.listdir(self.tmp.path)))
        # The cursor is shown again and the colours reset.
        self.assertRegex(run.out, rb"\x1b\[0m\x1b\[\?25h\x1b\[0 q\r+\n$")
        return code

    def escape_during_copy(self, args):
        self.assertEqual(0, os.system("%s -i 0 </dev/null >/dev/null" % self.exe) >> 8)
        with open(self.tmp.join("LONG.BIN"), "wb") as f:
            f.write(b"\x01")
            f.truncate(1500 * 2**20)
        hold = self.held()
        run = PtyRun([self.exe] + args + ["LONG.BIN"], cwd=self.tmp.path, env=dict(os.environ, **hold.env))
        hold_in_copy(run, self.tmp.path, hold)
        run.send(b"\x1b")
        hold.release()
        code, after = run.finish()
        self.assertEqual(0, code)
        self.assertEqual(run.before, after)
        rows = [r.rstrip() for r in screen_text(run.out)]
        self.assertEqual(["User Break!!", "DONE !"], [r for r in rows if r][-2:])
        return rows

    def test_escape_during_replacing_run(self):
        self.tmp.file("LONG.MVK", b"old output")
        self.escape_during_copy(["-w", "-os"])
        with open(self.tmp.join("LONG.MVK"), "rb") as f:
            self.assertEqual(b"old output", f.read())
        self.assertEqual(["LONG.BIN", "LONG.MVK", "morvake"], sorted(os.listdir(self.tmp.path)))

    def test_escape_during_new_file_keeps_partial_file(self):
        rows = self.escape_during_copy(["-os"])
        count = int([r for r in rows if r.startswith("Convert ")][-1].split()[1])
        self.assertGreater(count, 0)
        self.assertLess(count, 1500 * 2**20)
        self.assertEqual(count, os.path.getsize(self.tmp.join("LONG.MVK")))
        self.assertEqual(["LONG.BIN", "LONG.MVK", "morvake"], sorted(os.listdir(self.tmp.path)))

    @unittest.skipUnless(shutil.which("flac") and shutil.which("metaflac"), "the flac programs are not installed")
    def test_escape_during_a_flac_encode_leaves_a_valid_shorter_file(self):
        import subprocess
        self.assertEqual(0, os.system("%s -i 0 </dev/null >/dev/null" % self.exe) >> 8)
        with open(self.tmp.join("LONG.BIN"), "wb") as f:
            f.write(b"\x01")
            f.truncate(1500 * 2**20)
        hold = self.held(512)  # silence: some hundred KB of frames
        run = PtyRun([self.exe, "-f", "LONG.BIN"], cwd=self.tmp.path, env=dict(os.environ, **hold.env))

        def encoding():  # frames of audio written, not only the stream's header
            temp = [n for n in os.listdir(self.tmp.path) if n.startswith("MORVAKE.TMP.")]
            return bool(temp) and os.path.getsize(self.tmp.join(temp[0])) > 64 * 1024
        hold.wait(run.proc, encoding, run.pump)
        run.send(b"\x1b")
        hold.release()
        code, _ = run.finish()
        self.assertEqual(0, code)
        rows = [r.rstrip() for r in screen_text(run.out)]
        count = int([r for r in rows if r.startswith("Convert ") and "Datas" in r][-1].split()[1])
        path = self.tmp.join("LONG.FLAC")
        subprocess.run(["flac", "-t", "-s", path], check=True)
        p = subprocess.run(["metaflac", "--show-total-samples", path], stdout=subprocess.PIPE, check=True)
        self.assertEqual(count // 4, int(p.stdout))
        self.assertGreater(count, 0)

    def test_escape_during_new_wav_leaves_a_valid_shorter_file(self):
        import wave
        rows = self.escape_during_copy([])
        count = int([r for r in rows if r.startswith("Convert ") and "Datas" in r][-1].split()[1])
        path = self.tmp.join("LONG.WAV")
        self.assertEqual(44 + count, os.path.getsize(path))
        with open(path, "rb") as f:
            head = f.read(44)
        self.assertEqual((36 + count, count), struct.unpack("<I", head[4:8]) + struct.unpack("<I", head[40:44]))
        with wave.open(path, "rb") as w:
            self.assertEqual(count // 4, w.getnframes())

    def test_ctrl_c_during_replacing_copy(self):
        self.assertEqual(128 + signal.SIGINT, self.interrupt_replacing_copy(lambda r: r.send(b"\x03")))

    def test_sighup_during_replacing_copy(self):
        code = self.interrupt_replacing_copy(lambda r: r.proc.send_signal(signal.SIGHUP))
        self.assertEqual(128 + signal.SIGHUP, code)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
