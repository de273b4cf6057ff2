"""Runs a program on a pseudo-terminal, as a user's terminal would."""
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import termios
import time

import util  # noqa: F401  (leaves the caller's colour and size wishes out)

# A comparison's progress line once some data has been compared.
PROGRESS_UNDER_WAY = r"(?m)^ *(0\.[1-9]|[1-9][0-9]*\.[0-9]) Pecent\(s\) Checked"
# A comparison's loop begun (its line of keys shown): what a run held at a
# read waits to see, whatever its progress.
COMPARING = r"(?m)^Hit \[ESC\] to break comparing"


class PtyRun:
    def __init__(self, args, rows=24, cols=80, cursor=(5, 1), env=None, cwd=None,
                 controlling=True, stdin=None, stdout=None):
        self.master, self.slave = os.openpty()
        self.size = (rows, cols)
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.before = termios.tcgetattr(self.slave)
        self.cursor = cursor  # answered to the cursor place query
        self.out = b""
        e = dict(os.environ)
        e["TERM"] = "xterm"
        e.update(env or {})
        self.proc = subprocess.Popen(args, stdin=self.slave if stdin is None else stdin,
                                     stdout=self.slave if stdout is None else stdout,
                                     stderr=self.slave,
                                     env=e, cwd=cwd, start_new_session=True,
                                     preexec_fn=(lambda: fcntl.ioctl(0 if stdin is None else 1,
                                                                     termios.TIOCSCTTY, 0))
                                     if controlling else None)

    def pump(self, timeout=0.05):
        r, _, _ = select.select([self.master], [], [], timeout)
        if r:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if b"\x1b[6n" in data and self.cursor:
                os.write(self.master, b"\x1b[%d;%dR" % self.cursor)
            self.out += data

    def shows(self, text):
        """Whether the output holds `text`, as bytes or on the screen (a
        redraw may send a text in pieces)."""
        if text in self.out:
            return True
        rows, cols = self.size
        return text.decode("latin-1") in "\n".join(screen_text(self.out, rows, cols))

    def wait_for(self, text, timeout=10):
        end = time.time() + timeout * util.TIME_SCALE
        while not self.shows(text) and time.time() < end:
            for _ in range(4):
                self.pump()
        return self.shows(text)

    def screen_matches(self, pattern):
        rows, cols = self.size
        return re.search(pattern, "\n".join(screen_text(self.out, rows, cols))) is not None

    def wait_in_loop(self, pattern=PROGRESS_UNDER_WAY, timeout=20, hold=None):
        """Waits until the screen shows `pattern` (by default a comparison's
        progress above 0.0 %: the run is in its loop and has compared some
        data), and fails the test naming what was not seen. With `hold` (a
        util.ReadHold the run was started with), also until the run is held
        at its read."""
        if hold:
            return hold.wait(self.proc, lambda: self.screen_matches(pattern), self.pump, timeout)
        end = time.time() + timeout * util.TIME_SCALE
        while not self.screen_matches(pattern) and time.time() < end:
            self.pump(0.01)
        if not self.screen_matches(pattern):
            self.kill()
            raise AssertionError("the run never showed %r: %r" % (pattern, self.out[-2000:]))

    def send(self, data):
        os.write(self.master, data)

    def press(self, key, timeout=10):
        """A key pressed while the run is held (at a read): in the terminal's
        queue before this returns, so that the run meets it as soon as it goes
        on, however late the terminal's own work comes. Ctrl-C is the signal
        the terminal sends for it, sent to the run's group at once."""
        if key == b"\x03":
            os.killpg(self.proc.pid, signal.SIGINT)
            return
        self.send(key)
        end = time.time() + timeout * util.TIME_SCALE
        while self.waiting_input() < len(key) and time.time() < end:
            time.sleep(0.001)

    def waiting_input(self):
        """How many bytes the terminal holds that the run has not read yet."""
        buf = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        return struct.unpack("i", buf)[0]

    def type_keys(self, keys, timeout=10):
        """Sends each key once the run has read the one before. The run is
        held stopped until the key is in the terminal's queue, so that
        "read" is told from "not arrived yet"; a lone ESC goes last (what
        follows it at once would make it a sequence)."""
        for key in keys:
            self.hold(lambda: True)
            self.send(key)
            end = time.time() + timeout * util.TIME_SCALE
            while self.waiting_input() < len(key) and time.time() < end:
                time.sleep(0.001)
            self.resume()
            while self.waiting_input() and time.time() < end:
                self.pump(0.01)
            if self.waiting_input():
                self.kill()
                raise AssertionError("the run did not read the key %r: %r" % (key, self.out[-2000:]))

    def hold(self, ready, timeout=20):
        """Holds the run stopped in the state `ready()` tells (see
        util.hold_process); `resume()` lets it go on."""
        try:
            util.hold_process(self.proc, ready, self.pump, timeout)
        except AssertionError:
            self.kill()
            raise AssertionError("the run ended or never came to the state the test waits for: %r"
                                 % self.out[-2000:])

    def resume(self):
        os.kill(self.proc.pid, signal.SIGCONT)

    def kill(self):
        """Ends the run and all it started, unless it has ended."""
        if self.running():
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except OSError:
                pass
            self.proc.wait()

    def resize(self, rows, cols):
        """Changes the window size; the kernel tells the foreground job (SIGWINCH)."""
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.size = (rows, cols)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def running(self):
        return self.proc.poll() is None

    def finish(self, timeout=30):
        """Waits for the end of the run; a run that does not end (a key or a
        signal it did not act on) is killed and the test fails."""
        end = time.time() + timeout * util.TIME_SCALE
        while self.proc.poll() is None and time.time() < end:
            self.pump()
        if self.running():
            self.kill()
            raise AssertionError("the run did not end within %d s: %r" % (timeout, self.out[-2000:]))
        for _ in range(20):
            self.pump(0.01)
        code = self.proc.wait()
        after = termios.tcgetattr(self.slave)
        os.close(self.master)
        os.close(self.slave)
        return code, after


def hold_in_copy(run, folder, hold, prefix="MORVAKE.TMP."):
    """Waits until the run, started with `hold`'s environment, is held at
    its read while its temporary output holds data."""
    hold.wait(run.proc, lambda: util.file_has_data(folder, prefix), run.pump)


def _character_at(data, i):
    """The character that starts at data[i] (a UTF-8 sequence, else the
    byte as a Latin-1 character, as a terminal shows a byte of no UTF-8 in a
    column) and the bytes it takes."""
    c = data[i]
    n = 4 if 0xF0 <= c <= 0xF4 else 3 if 0xE0 <= c < 0xF0 else 2 if 0xC2 <= c < 0xE0 else 1
    if n > 1:
        try:
            return data[i:i + n].decode("utf-8"), n
        except UnicodeDecodeError:
            pass
    return chr(c), 1


def _columns(ch):
    import unicodedata
    if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf"):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def screen_text(data, rows=24, cols=80):
    """A small model of the terminal: applies the CSI moves, index and text that the
    console emits, and returns the rows as text. A character written in the
    last column leaves the cursor there, and the next one wraps to the next
    row (scrolling at the bottom), as a terminal does; UTF-8 characters take
    their columns (a wide one two, a mark none)."""
    screen = [[" "] * cols for _ in range(rows)]
    x = y = 0
    top, bottom = 0, rows - 1
    pending = False  # a character was written in the last column

    def line_down():
        nonlocal y
        if y == bottom:
            del screen[top]
            screen.insert(bottom, [" "] * cols)
        else:
            y += 1
    i = 0
    while i < len(data):
        c = data[i]
        if c == 0x1B and i + 1 < len(data) and data[i + 1] == ord("["):
            j = i + 2
            while j < len(data) and not (0x40 <= data[j] <= 0x7E):
                j += 1
            params = data[i + 2:j].decode()
            final = chr(data[j]) if j < len(data) else ""
            nums = [int(p) if p.isdigit() else 0 for p in params.replace("?", "").split(";")]
            if final == "H":
                y = max(1, nums[0]) - 1
                x = max(1, nums[1] if len(nums) > 1 else 1) - 1
                pending = False
            elif final == "r":
                if params:
                    top, bottom = nums[0] - 1, nums[1] - 1
                else:
                    top, bottom = 0, rows - 1
                x = y = 0
                pending = False
            i = j + 1
            continue
        if c == 0x1B and i + 1 < len(data) and data[i + 1] == ord("D"):
            line_down()
            pending = False
            i += 2
            continue
        if c == 0x1B:
            i += 2
            continue
        if c == 0x0A:
            line_down()
            pending = False
        elif c == 0x0D:
            x = 0
            pending = False
        elif c == 0x07:
            pass
        elif c >= 0x20:
            ch, n = _character_at(data, i)
            width = _columns(ch)
            if width == 0:
                at = x - 1 if x > 0 and not pending else x
                screen[y][at] += ch
                i += n
                continue
            if pending or (width == 2 and x == cols - 1):
                x = 0
                line_down()
                pending = False
            screen[y][x] = ch
            if width == 2:
                screen[y][x + 1] = ""
            if x + width >= cols:
                x = cols - 1
                pending = True
            else:
                x += width
            i += n
            continue
        i += 1
    return ["".join(r) for r in screen]
