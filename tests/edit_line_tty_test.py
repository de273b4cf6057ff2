"""The line editor on a pseudo-terminal: keys as a terminal sends them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pty_util import PtyRun, screen_text  # noqa: E402
from util import build_dir  # noqa: E402

DRIVER = os.path.join(build_dir(), "edit_line_driver")
LEFT, RIGHT, HOME, END = b"\x1b[D", b"\x1b[C", b"\x1b[H", b"\x1b[F"
INS, DEL, HOME_VT, END_SS3 = b"\x1b[2~", b"\x1b[3~", b"\x1b[1~", b"\x1bOF"


class EditLineTerminal(unittest.TestCase):
    def type_keys(self, mode, initial, keys):
        run = PtyRun([DRIVER, str(mode), initial], cursor=(3, 1))
        self.assertTrue(run.wait_for(b"Value : "), run.out)
        run.type_keys(keys)
        code, after = run.finish()
        self.assertEqual(0, code)
        self.assertEqual(run.before, after)
        return run

    def test_arrows_home_end_insert_delete(self):
        # "123" preselected: Home ends the selection; Delete takes the 1; End,
        # Left, typing inserts; Insert, then typing overwrites.
        keys = [HOME, DEL, END, LEFT, b"9", INS, b"7", b"8", HOME_VT, RIGHT, b"5", END_SS3, b"\r"]
        run = self.type_keys(0x21, "123", keys)
        self.assertIn(b"Text [2578] key 1C0D", run.out)
        rows = screen_text(run.out)
        self.assertEqual("Value : 2578", rows[3].rstrip())
        self.assertEqual("Text [2578] key 1C0D", rows[4].rstrip())

    def test_escape_keeps_text_and_backspace_deletes(self):
        run = self.type_keys(0x21, "-588", [b"\x7f", b"4", b"2", LEFT, b"\x7f", b"\x1b"])
        self.assertIn(b"Text [2] key 011B", run.out)

    def test_no_color_drops_colours_only(self):
        # Without colours the selection is shown in reverse video.
        for env, selected in (({}, b"\x1b[0;30;47m123"), ({"NO_COLOR": "1"}, b"\x1b[0;7m123")):
            run = PtyRun([DRIVER, "0x21", "123"], cursor=(3, 1), env=env)
            self.assertTrue(run.wait_for(b"Value : "), run.out)
            run.send(b"\x1b")
            code, _ = run.finish()
            self.assertEqual(0, code)
            self.assertIn(selected, run.out)
            self.assertNotIn(b"\x1b[0;3", run.out if env else b"")
            self.assertIn(b"Text [123] key 011B", run.out)

    def test_filter_beeps_on_a_letter(self):
        run = self.type_keys(0x01, "", [b"1", b"a", b"2", b"\r"])
        self.assertIn(b"Text [12] key 1C0D", run.out)
        self.assertIn(b"\x07", run.out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
