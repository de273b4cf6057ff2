"""Both tools where users put them: shell loops, pagers, background jobs,
closed descriptors, Ctrl-\\, Ctrl-Z and fg, Alt keys, logs, a piped standard
input, NO_COLOR and a resized window. The terminal's settings are the same
before and after every terminal run."""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pty_util import COMPARING, PROGRESS_UNDER_WAY, PtyRun, hold_in_copy, screen_text  # noqa: E402
from util import (ENDLESS, ReadHold, TempDir, endless_hold, build_dir, endless_file, fresh_user_settings, nonzero, read, run,  # noqa: E402
                  wav_header)

VESLIN = os.path.join(build_dir(), "veslin")
MORVAKE = os.path.join(build_dir(), "morvake")
RESET_AND_LINE_END = rb"\x1b\[0m\x1b\[\?25h\x1b\[0 q\r+\n$"
HINT_LINE = b"Hit [ESC] to break comparing\n"


def sparse(path, size, last=b"\x02"):
    with open(path, "wb") as f:
        f.write(b"\x01")
        f.seek(size - 1)
        f.write(last)
    return path


def lflag(settings):
    return settings[3]


def read_until(p, text, timeout=20):
    """Reads the run's piped output until it holds `text` (the run is in its
    loop); fails, having ended the run, when it never comes."""
    seen = b""
    deadline = time.time() + timeout
    fd = p.stdout.fileno()
    while text not in seen and time.time() < deadline:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            seen += chunk
    if text not in seen:
        p.kill()
        p.wait()
        raise AssertionError("the run never printed %r: %r" % (text, seen))
    return seen


def finish_piped(p, timeout=30):
    """The rest of the run's piped output once it has ended; a run that does
    not end (a key it did not act on) is killed and the test fails."""
    try:
        return p.communicate(timeout=timeout)[0]
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        raise AssertionError("the run did not end within %d s" % timeout)


def shown_progress(r):
    """The percentage the progress line shows now, or None."""
    found = re.findall(PROGRESS_UNDER_WAY, "\n".join(screen_text(r.out, *r.size)))
    return float(found[-1]) if found else None


class Manners(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir(on_tmpfs=True)
        cls.long1 = endless_file(cls.tmp, "long1.bin")
        cls.long2 = endless_file(cls.tmp, "long2.bin")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.work = TempDir()
        self.exe = self.work.join("morvake")
        shutil.copy2(MORVAKE, self.exe)
        code, _, _ = run([self.exe, "-i", "0"])
        self.assertEqual(0, code)

    def tearDown(self):
        self.work.cleanup()

    # 1. A loop that feeds names on standard input keeps its input.
    def test_shell_loop_keeps_its_input(self):
        ref = self.work.file("ref.bin", nonzero(30000))
        for name in ("a", "b", "c"):
            self.work.file(name + ".bin", nonzero(30000))
        loop = ('printf "a\\nb\\nc\\n" | while read f; do "$0" -sa "$f.bin" "$1"; echo "$f $?"; done')
        code, out, _ = run(["sh", "-c", loop, VESLIN, ref], cwd=self.work.path)
        self.assertEqual(0, code)
        self.assertEqual(b"a 0\nb 0\nc 0\n", out)
        loop = ('printf "a\\nb\\nc\\n" | while read f; do "$0" -o "$f.bin" >/dev/null; echo "$f $?"; done')
        code, out, _ = run(["sh", "-c", loop, self.exe], cwd=self.work.path)
        self.assertEqual(b"a 0\nb 0\nc 0\n", out)
        for name in ("a", "b", "c"):
            self.assertEqual(44 + 30000, os.path.getsize(self.work.join(name + ".WAV")))

    # 2. Output into a pager: the terminal keeps the mode the pager gives it
    # while the run goes on.
    def long_comparison_with_keys_from(self, slave):
        return subprocess.Popen([VESLIN, self.long1, self.long2], stdin=slave,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def test_piped_output_leaves_the_terminal_alone(self):
        master, slave = os.openpty()
        found = termios.tcgetattr(slave)
        p = self.long_comparison_with_keys_from(slave)
        out = read_until(p, HINT_LINE)
        during = termios.tcgetattr(slave)
        tty.setraw(slave)  # the pager sets the terminal up meanwhile
        pager_mode = termios.tcgetattr(slave)
        os.write(master, b"\x1b\r")  # ESC and Enter in the pager's mode
        out += finish_piped(p)
        after = termios.tcgetattr(slave)
        os.close(master)
        os.close(slave)
        self.assertEqual(found, during)
        self.assertEqual(pager_mode, after)
        self.assertEqual(0, p.returncode)
        self.assertNotIn(b"\x1b", out)
        self.assertIn(b"Find No Error !!", out)

    def test_escape_with_enter_from_a_terminal_in_line_mode(self):
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)
        p = self.long_comparison_with_keys_from(slave)
        out = read_until(p, HINT_LINE)
        os.write(master, b"\x1b\n")  # the terminal delivers ESC with its line
        out += finish_piped(p)
        self.assertEqual(before, termios.tcgetattr(slave))
        os.close(master)
        os.close(slave)
        self.assertEqual(0, p.returncode)
        tested = int(re.search(rb"Test (\d+) Datas !", out).group(1))
        self.assertLess(tested, ENDLESS - 2)

    # 3. A background job neither stops nor asks the terminal anything.
    def test_background_job_runs_to_the_end(self):
        self.work.file("big.bin", nonzero(200 * 2352))
        r = PtyRun(["bash", "-c", 'set -m; "$0" big.bin & wait $!; echo "rc=$?"', self.exe],
                   cwd=self.work.path)
        code, after = r.finish(timeout=20)
        self.assertEqual(0, code, r.out)
        self.assertEqual(r.before, after)
        self.assertIn(b"rc=0", r.out)
        self.assertNotIn(b"\x1b[6n", r.out)
        self.assertIn("DONE !", [row.rstrip() for row in screen_text(r.out)])
        self.assertEqual(44 + 200 * 2352, os.path.getsize(self.work.join("big.WAV")))

    # 4. Closed standard files are never taken for the audio files.
    def test_closed_standard_input_and_output(self):
        a = bytes([0x1B, 0x01]) * 20000
        b = bytes([0x1B, 0x02]) * 20000
        fa, fb = self.work.file("a.bin", a), self.work.file("b.bin", b)
        code, out, _ = run(["sh", "-c", 'exec "$0" "$1" "$2" <&-', VESLIN, fa, fb])
        self.assertEqual(255, code)
        self.assertIn(b"There are 20000 data(s) , 50.000000 % NOT alike !!", out)
        code, _, _ = run(["sh", "-c", 'exec "$0" -ow "$1" <&- >&-', self.exe, fa])
        self.assertEqual(0, code)
        with open(self.work.join("a.WAV"), "rb") as f:
            self.assertEqual(wav_header(len(a)) + a, f.read())

    def replacing_copy_on_terminal(self):
        sparse(self.work.join("LONG.BIN"), 1500 * 2**20, b"\x00")
        self.work.file("LONG.MVK", b"old output")
        hold = ReadHold("/LONG.BIN", 64 * 2**20)
        self.addCleanup(hold.close)
        r = PtyRun([self.exe, "-w", "-os", "LONG.BIN"], cwd=self.work.path, env=dict(os.environ, **hold.env))
        hold_in_copy(r, self.work.path, hold)
        return r, hold

    # 5. Ctrl-\ cleans up like Ctrl-C.
    def test_sigquit_restores_terminal_and_removes_temporary_file(self):
        r, hold = self.replacing_copy_on_terminal()
        r.send(b"\x1c")
        hold.release()
        code, after = r.finish()
        self.assertEqual(128 + signal.SIGQUIT, code)
        self.assertEqual(r.before, after)
        self.assertEqual(["LONG.BIN", "LONG.MVK", "morvake"], sorted(os.listdir(self.work.path)))
        with open(self.work.join("LONG.MVK"), "rb") as f:
            self.assertEqual(b"old output", f.read())
        self.assertRegex(r.out, RESET_AND_LINE_END)

    # 6. Ctrl-Z gives the terminal back; fg takes it again, and ESC works.
    def test_stop_and_continue(self):
        r = PtyRun(["bash", "-c", 'set -m; "$0" "$1" "$2"; echo stopped; read x; fg; echo "rc=$?"',
                    VESLIN, self.long1, self.long2])
        r.wait_in_loop()
        self.assertFalse(lflag(r.settings()) & termios.ICANON)
        r.send(b"\x1a")
        self.assertTrue(r.wait_for(b"stopped"), r.out)
        self.assertEqual(r.before, r.settings())
        mark = len(r.out)
        r.send(b"\n")
        deadline = time.time() + 10
        while lflag(r.settings()) & termios.ICANON and time.time() < deadline:
            r.pump(0.01)
        self.assertFalse(lflag(r.settings()) & termios.ICANON, r.out)
        r.send(b"\x1b")
        code, after = r.finish()
        self.assertEqual(0, code, r.out)
        self.assertEqual(r.before, after)
        tail = r.out[mark:]
        self.assertIn(b"rc=0", tail)
        self.assertIn(b"Find No Error !!", tail)
        self.assertNotIn(b"^[", tail)

    # 7. Alt+x is no ESC: it neither breaks a run nor escapes the prompt.
    def test_alt_key_is_ignored(self):
        r = PtyRun([VESLIN, self.long1, self.long2])
        r.wait_in_loop()
        r.type_keys([b"\x1bx"])
        # Read, and the comparison goes on past where it was.
        read_at = shown_progress(r)
        deadline = time.time() + 20
        while r.running() and shown_progress(r) <= read_at and time.time() < deadline:
            r.pump(0.01)
        self.assertTrue(r.running(), r.out[-2000:])
        self.assertGreater(shown_progress(r), read_at)
        r.send(b"\x1b")
        code, after = r.finish()
        self.assertEqual(0, code)
        self.assertEqual(r.before, after)
        self.assertIn(b"Find No Error !!", r.out)

        fresh_user_settings()  # a user who has stored nothing yet
        fresh = self.work.join("fresh")
        os.mkdir(fresh)
        shutil.copy2(MORVAKE, os.path.join(fresh, "morvake"))
        r = PtyRun([os.path.join(fresh, "morvake")], cwd=fresh)
        self.assertTrue(r.wait_for(b"] : "), r.out)
        r.type_keys([b"\x1bx", b"5", b"8", b"8", b"\r"])
        code, after = r.finish()
        self.assertEqual(0, code, r.out)
        self.assertEqual(r.before, after)
        self.assertIn(b"+588", r.out)

    # 8. The shell's prompt starts on a line of its own.
    def test_run_ends_with_line_end(self):
        self.work.file("A.BIN", nonzero(10 * 2352))
        r = PtyRun([self.exe, "A.BIN"], cwd=self.work.path)
        code, after = r.finish()
        self.assertEqual(0, code)
        self.assertEqual(r.before, after)
        self.assertRegex(r.out, rb"DONE !(\x1b\[[0-9;? ]*[A-Za-z])*\r+\n$")
        hold = endless_hold("long1.bin")
        self.addCleanup(hold.close)
        r = PtyRun([VESLIN, self.long1, self.long2], env=dict(os.environ, **hold.env))
        r.wait_in_loop(COMPARING, hold=hold)
        r.send(b"\x03")
        hold.release()
        code, after = r.finish()
        self.assertEqual(128 + signal.SIGINT, code)
        self.assertEqual(r.before, after)
        self.assertRegex(r.out, RESET_AND_LINE_END)

    # 9. A pipe or a log shows the run as it goes, and keeps it after a signal.
    def test_plain_output_arrives_as_it_goes(self):
        p = subprocess.Popen([VESLIN, self.long1, self.long2], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = read_until(p, HINT_LINE)
        self.assertIsNone(p.poll())
        self.assertIn(b"VESLIN 1.21", seen)
        p.send_signal(signal.SIGTERM)
        seen += p.stdout.read()
        self.assertEqual(128 + signal.SIGTERM, p.wait(timeout=10))
        self.assertRegex(seen, rb"\nHit \[ESC\] to break comparing\n\d+\.\d Pecent\(s\) Checked")

        log = self.work.join("log")
        with open(log, "wb") as f:
            p = subprocess.Popen([VESLIN, self.long1, self.long2], stdin=subprocess.DEVNULL,
                                 stdout=f, stderr=subprocess.DEVNULL)
            deadline = time.time() + 20
            while HINT_LINE not in read(log) and p.poll() is None and time.time() < deadline:
                time.sleep(0.005)
            self.assertIsNone(p.poll(), read(log))
            p.send_signal(signal.SIGINT)
            self.assertEqual(128 + signal.SIGINT, p.wait(timeout=10))
        with open(log, "rb") as f:
            text = f.read()
        self.assertIn(b"VESLIN 1.21 04/10/1999", text)
        self.assertIn(b"| File Size     | 1099511627776 | 1099511627776 |            +0 |\n", text)

    # 10. A piped standard input: the terminal on standard output is still asked.
    def test_cursor_asked_when_input_is_piped(self):
        r = PtyRun([VESLIN, "x", "y"], cursor=(5, 1), stdin=subprocess.PIPE)
        r.proc.stdin.close()
        code, after = r.finish()
        self.assertEqual(1, code)
        self.assertEqual(r.before, after)
        self.assertIn(b"\x1b[6n", r.out)
        self.assertIn(b"\x1b[6;1H\x1b[0mVESLIN 1.21", r.out)

    # 12. A narrower window: nothing is drawn past its edge, and the lines
    # after it wrap at the new width.
    def test_window_narrowed_during_a_run(self):
        first_differs = endless_file(self.tmp, "long3.bin", first=b"\x03")
        r = PtyRun([VESLIN, self.long1, first_differs], rows=24, cols=80, cursor=(1, 1))
        r.wait_in_loop(r"Pecent\(s\) Checked")
        # Resized while stopped: the signal is taken before the run goes on.
        # What it writes after its next redraw was drawn for the new size.
        r.hold(lambda: True)
        r.resize(24, 40)
        r.resume()
        before = len(r.out)
        r.hold(lambda: len(r.out) > before)
        mark = len(r.out)
        r.resume()
        r.send(b"\x1b")
        code, after = r.finish()
        self.assertEqual(255, code)
        self.assertEqual(r.before, after)
        tail = r.out[mark:]
        columns = [int(m.group(2)) for m in re.finditer(rb"\x1b\[(\d+);(\d+)H", tail)]
        self.assertTrue(columns, tail)
        self.assertLessEqual(max(columns), 40, tail)
        # A terminal of 40 columns shows the closing lines whole.
        shown = "".join(screen_text(tail, rows=24, cols=40))
        self.assertRegex(shown, r"Test \d+ Datas ! +There are 1 data\(s\) , [\d.]+ % NOT alike !!")

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
