"""veslin on a real (pseudo-)terminal: Escape ends a long comparison early,
Ctrl-C ends the run, and the terminal's settings come back each time."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pty_util import COMPARING, PtyRun, screen_text  # noqa: E402
from util import ENDLESS, TempDir, build_dir, endless_file, endless_hold  # noqa: E402

VESLIN = os.path.join(build_dir(), "veslin")


class VeslinTerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir(on_tmpfs=True)
        cls.files = [endless_file(cls.tmp, "long1.bin"), endless_file(cls.tmp, "long2.bin")]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_escape_breaks_comparison(self):
        hold = endless_hold("long1.bin")
        self.addCleanup(hold.close)
        run = PtyRun([VESLIN] + self.files, env=dict(os.environ, **hold.env))
        run.wait_in_loop(COMPARING, hold=hold)
        run.send(b"\x1b")
        hold.release()
        code, after = run.finish()
        self.assertEqual(0, code)
        self.assertEqual(run.before, after)
        m = re.search(rb"Test (\d+) Datas !", run.out)
        self.assertIsNotNone(m, run.out)
        tested = int(m.group(1))
        self.assertGreater(tested, 0)
        self.assertLess(tested, ENDLESS)
        self.assertEqual(0, tested % 10000)
        self.assertIn(b"Find No Error !!", run.out)
        # Colours and cursor moves reach the terminal, and the screen shows the report.
        self.assertIn(b"\x1b[", run.out)
        rows = screen_text(run.out)
        text = "\n".join(rows)
        self.assertIn("Hit [ESC] to break comparing", text)
        self.assertIn("Find No Error !!", text)
        self.assertTrue(any(re.match(r"\d+\.\d Pecent\(s\) Checked +No Error Until Now !", r)
                            for r in rows), text)
        # The terminal's cursor shape and colours are put back at the end.
        self.assertRegex(run.out, rb"\x1b\[0m\x1b\[\?25h\x1b\[0 q\r+\n$")

    def test_ctrl_c_restores_terminal(self):
        hold = endless_hold("long1.bin")
        self.addCleanup(hold.close)
        run = PtyRun([VESLIN] + self.files, env=dict(os.environ, **hold.env))
        run.wait_in_loop(COMPARING, hold=hold)
        run.send(b"\x03")
        hold.release()
        code, after = run.finish()
        self.assertEqual(128 + 2, code)
        self.assertEqual(run.before, after)

    def test_cursor_answer_read_without_controlling_terminal(self):
        # A terminal that is not the process's controlling one is set up the same way.
        run = PtyRun([VESLIN, "x", "y"], cursor=(5, 1), controlling=False)
        code, after = run.finish()
        self.assertEqual(1, code)  # the files do not exist
        self.assertIn(b"\x1b[6;1H\x1b[0mVESLIN 1.21", run.out)
        self.assertEqual(run.before, after)

    def test_closed_output_pipe_restores_keyboard(self):
        # Keys from a terminal, output into a pipe that is already closed.
        import subprocess
        import termios
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)
        # Closed before the run starts, so that its first write meets SIGPIPE.
        read_end, write_end = os.pipe()
        os.close(read_end)
        p = subprocess.Popen([VESLIN, "x", "y"], stdin=slave, stdout=write_end)
        os.close(write_end)
        self.assertEqual(128 + 13, p.wait(timeout=10))  # SIGPIPE
        self.assertEqual(before, termios.tcgetattr(slave))
        os.close(master)
        os.close(slave)

    def test_dumb_terminal_gets_plain_text(self):
        run = PtyRun([VESLIN], env={"TERM": "dumb"})
        code, after = run.finish()
        self.assertEqual(0, code)
        self.assertNotIn(b"\x1b", run.out)
        self.assertIn(b"VESLIN 1.21 04/10/1999\r\n", run.out)
        self.assertEqual(run.before, after)

    def test_no_cursor_answer_means_bottom_row(self):
        run = PtyRun(["sh", "-c", VESLIN + " x y; echo"], cursor=None)
        code, after = run.finish()
        self.assertEqual(0, code)
        self.assertIn(b"\x1b[24;1H", run.out)
        self.assertEqual(run.before, after)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
