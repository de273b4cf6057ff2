"""Runs on a terminal that moves their text: tmux rewraps a narrowed window
and joins lines again when it widens, and a shell takes the terminal while a
run is stopped or in the background. What the run drew is never garbled,
no line is left to be joined, and the shell's text is never drawn over."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import TempDir, build_dir, endless_file, own_morvake, sound  # noqa: E402

VESLIN = os.path.join(build_dir(), "veslin")
PROGRESS = r"^\d+\.\d Pecent\(s\) Checked"


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed (apt-get install tmux)")
class TmuxCase(unittest.TestCase):
    """A run in a tmux window of the test's own."""

    def setUp(self):
        # A tmux server of this test's own.
        self.server = "cdtools%d_%s" % (os.getpid(), self._testMethodName)

    def tearDown(self):
        subprocess.run(self.tmux("kill-server"), stderr=subprocess.DEVNULL)

    def tmux(self, *args):
        return ["tmux", "-u", "-L", self.server, "-f", "/dev/null"] + list(args)

    def start(self, command, cols=80, rows=24):
        env = dict(os.environ, TERM="xterm", PS1="$ ", LANG="C.UTF-8")
        subprocess.run(self.tmux("new-session", "-d", "-s", "t", "-x", str(cols), "-y", str(rows), command),
                       check=True, env=env)

    def rows(self):
        out = subprocess.run(self.tmux("capture-pane", "-p", "-t", "t"), stdout=subprocess.PIPE).stdout
        return [r.rstrip() for r in out.decode("latin-1").split("\n") if r.strip()]

    def wait_for(self, pattern, what, timeout=20):
        """Waits until a row matches `pattern`; fails naming `what` when none does."""
        end = time.time() + timeout
        while time.time() < end:
            if any(re.search(pattern, r) for r in self.rows()):
                return
            time.sleep(0.02)
        self.fail("%s never showed: %r" % (what, self.rows()))

    def run_of(self, name):
        """The pid of the veslin run that compares `name`, or None."""
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if args and args[0] == VESLIN.encode() and name.encode() in args:
                return pid
        return None

    def keys(self, *keys):
        subprocess.run(self.tmux("send-keys", "-t", "t") + list(keys), check=True)



class TerminalMoves(TmuxCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir(on_tmpfs=True)
        cls.same = endless_file(cls.tmp, "same.bin")
        cls.differs = endless_file(cls.tmp, "differs.bin", first=b"\x03")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_narrowed_then_widened(self):
        self.start("%s %s %s; read x" % (VESLIN, self.same, self.differs))
        self.wait_for(PROGRESS + r"  Find", "the progress line")
        subprocess.run(self.tmux("resize-window", "-t", "t", "-x", "40"), check=True)
        # Drawn again for 40 columns once the run has taken the new size.
        self.wait_for(PROGRESS + r"  Find 0\.01 % Error$", "the progress line cut to 40 columns")
        self.keys("Escape")
        self.wait_for(r"^ke !!$", "the closing line")
        subprocess.run(self.tmux("resize-window", "-t", "t", "-x", "80"), check=True)
        self.wait_for(r"^\*-+\+-+\+-+\+-+\*$", "the table at 80 columns")
        rows = self.rows()
        tail = rows[rows.index("Hit [ESC] to break comparing") + 1:]
        # The closing line, longer than 40 columns, was wrapped by the terminal
        # itself: widened again, it joins into one line.
        self.assertEqual(3, len(tail), rows)
        self.assertRegex(tail[0], PROGRESS + r"  Find 0\.01 % Error$")
        tested = re.match(r"^Test (\d+) Datas !$", tail[1])
        self.assertIsNotNone(tested, tail[1])
        # The share of one differing byte in what was compared before ESC.
        share = "%f" % (100.0 / int(tested.group(1)))
        self.assertEqual(["There are 1 data(s) , %s %% NOT alike !!" % share], tail[2:])

    def test_stopped_and_brought_back(self):
        self.start("bash --norc --noprofile")
        self.keys("%s %s %s" % (VESLIN, self.same, self.same), "Enter")
        self.wait_for(PROGRESS, "the progress line")
        self.keys("C-z")
        self.wait_for(r"Stopped", "the shell's word on the stopped run")
        self.keys("echo typed meanwhile", "Enter")
        self.wait_for(r"^typed meanwhile$", "the shell's output")
        self.keys("fg", "Enter")
        # On from a new line below what the shell wrote; nothing drawn over it.
        def drawn_below():
            rows = self.rows()
            at = rows.index("typed meanwhile") if "typed meanwhile" in rows else len(rows)
            return any(re.search(PROGRESS, r) for r in rows[at + 1:])
        end = time.time() + 20
        while not drawn_below() and time.time() < end:
            time.sleep(0.02)
        self.assertTrue(drawn_below(), self.rows())
        self.keys("Escape")
        self.wait_for(r"^Find No Error !!$", "the closing line")
        rows = self.rows()
        at = rows.index("typed meanwhile")
        self.assertTrue(rows[at - 1].endswith("echo typed meanwhile"), rows)
        self.assertTrue(rows[at + 1].endswith("fg"), rows)
        self.assertRegex("\n".join(rows[at + 2:]), PROGRESS[1:] + r".*\nTest \d+ Datas !\nFind No Error !!")

    def test_background_run_draws_nothing_in_place(self):
        self.start("bash --norc --noprofile")
        self.keys("%s %s %s &" % (VESLIN, self.same, self.same), "Enter")
        self.wait_for(r"^Hit \[ESC\] to break comparing$", "the run's last finished line")
        self.keys("echo typed in front", "Enter")
        self.wait_for(r"^typed in front$", "the shell's output")
        # Held until the run has compared for a while: still no progress line.
        pid = self.run_of(self.same)
        self.assertTrue(pid, "the run is not there")
        end = time.time() + 20
        while time.time() < end:
            # Bytes read so far, by any of its threads (a long comparison reads at places).
            with open("/proc/%s/io" % pid) as f:
                if int(f.read().split("rchar:")[1].split()[0]) > 2**30:
                    break
            time.sleep(0.02)
        rows = self.rows()
        self.assertFalse(any("Pecent" in r for r in rows), rows)
        at = rows.index("typed in front")
        self.assertTrue(rows[at - 1].endswith("echo typed in front"), rows)
        self.assertRegex(rows[-1], r"^\S*[#$]$")  # the shell's prompt, as it wrote it
        os.kill(int(pid), 15)



class TextOnTheScreen(TmuxCase):
    """Names in UTF-8 take the columns the terminal gives their characters,
    and a line longer than the window is wrapped by the terminal itself: a
    copy of it from the screen is one line."""

    SECTORS = 200000

    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir(on_tmpfs=True)
        S = 2352
        audio = sound(300 * S, 3)
        # Track 2 runs on in silence (a sparse file) long enough for its
        # counter to be drawn again and again after the name.
        cls.tmp.file("Café Müller.bin", audio)
        with open(cls.tmp.join("Café Müller.bin"), "r+b") as f:
            f.truncate(cls.SECTORS * S)
        cls.tmp.file("Café Müller - Señales.cue", (
            'FILE "Café Müller.bin" BINARY\n  TRACK 01 AUDIO\n    TITLE "Überall"\n    INDEX 01 00:00:00\n'
            '  TRACK 02 AUDIO\n    TITLE "Señales 東京"\n    INDEX 01 00:02:00\n').encode())
        # The same audio 588 bytes later, under a long name.
        folder = cls.tmp.join("a folder whose name is long enough to wrap any line that names it")
        os.mkdir(folder)
        cls.late = os.path.join(folder, "late.bin")
        with open(cls.late, "wb") as f:
            f.write(bytes(588) + audio[:-588])
        cls.exe = own_morvake(cls.tmp, 0)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()  # half a gigabyte of tracks in memory

    def joined_rows(self):
        """The screen as a copy gives it: lines the terminal wrapped joined."""
        out = subprocess.run(self.tmux("capture-pane", "-p", "-J", "-t", "t"), stdout=subprocess.PIPE).stdout
        return [r.rstrip() for r in out.decode("utf-8").split("\n") if r.strip()]

    def test_names_take_their_columns(self):
        self.start("cd %s && %s -t -s0 'Café Müller - Señales.cue'; read x" % (self.tmp.path, self.exe))
        self.wait_for(r"^DONE !$", "the end of the run", timeout=60)
        rows = self.joined_rows()
        self.assertIn("Cue sheet Café Müller - Señales.cue: 2 audio tracks of 2, 44:26:50 of audio", rows)
        self.assertIn("Track 01  01 - Überall.WAV ...... 149 / 149", rows)
        last = self.SECTORS - 150 - 1
        self.assertIn("Track 02  02 - Señales 東京.WAV ...... %d / %d" % (last, last), rows)

    def test_a_long_command_is_one_line_when_copied(self):
        self.start("%s -a %s %s; read x" % (VESLIN, shlex.quote(self.tmp.join("Café Müller.bin")), shlex.quote(self.late)))
        self.wait_for(r"NOT alike|No Error", "the end of the comparison")
        command = "To make File 2 like File 1: morvake -s-588 '%s'" % self.late
        self.assertGreater(len(command), 80)
        self.assertIn(command, self.joined_rows())

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
