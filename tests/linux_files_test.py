"""Files as they are on Linux: names whose extension differs only in case,
no drive letters, devices and FIFOs as inputs, names shown as they are, WAV
files from other programs, outputs that are links or special files, modes and
owners, and two runs at once."""
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from util import (MorvakeInFolder, ReadHold, TempDir, build_dir, file_has_data, nonzero,  # noqa: E402
                  own_morvake, read, run, wav_header)

MORVAKE = os.path.join(build_dir(), "morvake")
VESLIN = os.path.join(build_dir(), "veslin")
DATA = nonzero(4 * 2352, seed=9)


class LinuxFiles(MorvakeInFolder, unittest.TestCase):
    def names(self):
        return sorted(n for n in os.listdir(self.tmp.path) if n != "morvake")

    # The default output of t.wav is t.wav itself, as it was where names had no case.
    def test_extension_in_another_case_is_the_input_itself(self):
        cases = [
            (["t.wav"], "t.wav", wav_header(len(DATA)) + DATA),
            (["-os", "x.mvk"], "x.mvk", DATA),
        ]
        for args, name, content in cases:
            with self.subTest(args=args):
                self.tmp.file(name, content)
                code, out = self.morvake(["-s", "4"] + args)
                self.assertEqual(1, code)
                self.assertTrue(out.endswith("File %s exist !!\n" % name), out)
                self.assertEqual([name], self.names())
                code, out = self.morvake(["-w", "-s", "4"] + args)
                self.assertEqual(0, code, out)
                self.assertEqual([name], self.names())
                body = content[len(content) - len(DATA):]
                self.assertEqual(content[:len(content) - len(DATA)] + bytes(4) + body[:-4],
                                 read(self.tmp.join(name)))
                os.remove(self.tmp.join(name))

    # A ':' is part of a name: no drive letters.
    def test_colon_is_an_ordinary_character(self):
        self.tmp.file("c:x.bin", DATA)
        code, out = self.morvake(["-w", "c:x.bin"])
        self.assertEqual(0, code, out)
        self.assertEqual(wav_header(len(DATA)) + DATA, read(self.tmp.join("c:x.WAV")))
        os.mkdir(self.tmp.join("d:"))
        code, out = self.morvake(["c:x.bin", "d:"])
        self.assertEqual(0, code, out)
        self.assertTrue(os.path.isfile(self.tmp.join("d:/c:x.WAV")))
        self.assertEqual(["c:x.WAV", "c:x.bin", "d:"], self.names())

    # Devices and FIFOs are refused at once, never read as audio.
    def test_inputs_must_be_regular_files(self):
        fifo = self.tmp.join("ff")
        os.mkfifo(fifo)
        self.tmp.file("a.bin", DATA)
        for first, second in (("/dev/zero", "/dev/urandom"), ("ff", "a.bin"), ("a.bin", "/dev/null")):
            with self.subTest(files=(first, second)):
                code, out, _ = run([VESLIN, first, second], cwd=self.tmp.path, timeout=10)
                self.assertEqual(1, code)
                bad = first if first != "a.bin" else second
                self.assertIn(b"File [%s] is not a regular file! " % bad.encode(), out)
                self.assertNotIn(b"Find No Error", out)
        for args, bad in ((["-s", "100", "ff"], "ff"), (["/dev/zero", "z.WAV"], "/dev/zero")):
            with self.subTest(args=args):
                code, out = self.morvake(args)
                self.assertEqual(1, code)
                self.assertIn("File [%s] is not a regular file !\n" % bad, out)
                self.assertEqual(["a.bin", "ff"], self.names())

    # A '~' in a name is shown, not taken for markup.
    def test_names_shown_as_they_are(self):
        self.tmp.file("my~1.bin", DATA)
        self.tmp.file("a~~b.WAV", b"old")
        self.tmp.file("a~~b.bin", DATA)
        code, out = self.morvake(["my~1.bin", "missing~x.bin"])
        self.assertEqual(0, code, out)
        self.assertTrue(os.path.isfile(self.tmp.join("missing~x.bin")))
        code, out = self.morvake(["a~~b.bin"])
        self.assertEqual(1, code)
        self.assertTrue(out.endswith("File a~~b.WAV exist !!\n"), out)
        code, out = self.morvake(["gone~1.bin"])
        self.assertEqual(1, code)
        self.assertIn("File [gone~1.bin] is NOT Exist !\n", out)
        code, out = self.morvake(["-s", "99999", "my~1.bin", "o.WAV"])
        self.assertEqual(1, code)
        self.assertIn("larger than the data of my~1.bin (9408 Bytes)", out)


def chunk(cid, payload):
    return cid + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) & 1 else b"")


def foreign_wav(audio, channels=2, rate=44100, bits=16, extra=b""):
    """A WAV file as another program writes it: a LIST chunk between `fmt ` and `data`."""
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    info = chunk(b"LIST", b"INFO" + chunk(b"ISFT", b"Lavf60.16.100\0"))
    body = b"WAVE" + chunk(b"fmt ", fmt) + info + chunk(b"data", audio) + extra
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wave_frames(path):
    """What Python's wave module reads from the file: (channels, rate, width, frames)."""
    with wave.open(path, "rb") as w:
        return w.getnchannels(), w.getframerate(), w.getsampwidth(), w.readframes(w.getnframes())


def as_nobody():
    os.setgid(65534)
    os.setuid(65534)


class ForeignWav(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = own_morvake(self.tmp, 0)

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args):
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"")
        return code, out.decode("latin-1")

    def made_by_other_programs(self, audio):
        """(name, file) of WAV files of `audio`: hand-made with a LIST chunk, and from
        sox and ffmpeg where they are installed."""
        self.tmp.file("track.bin", audio)
        made = [("hand.wav", foreign_wav(audio, extra=chunk(b"id3 ", b"tail")))]
        tools = {"sox.wav": ["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2",
                             "-L", "track.bin", "sox.wav"],
                 "ff.wav": ["ffmpeg", "-loglevel", "error", "-f", "s16le", "-ar", "44100", "-ac", "2",
                            "-i", "track.bin", "ff.wav"]}
        for name, command in tools.items():
            if shutil.which(command[0]):
                subprocess.run(command, cwd=self.tmp.path, check=True)
                made.append((name, read(self.tmp.join(name))))
        for name, data in made:
            self.tmp.file(name, data)
        return [name for name, _ in made]

    def test_same_audio_compares_alike(self):
        audio = nonzero(3 * 2352 + 400, seed=4)
        for name in self.made_by_other_programs(audio):
            with self.subTest(name=name):
                code, out, _ = run([VESLIN, "-sp", name, "track.bin"], cwd=self.tmp.path)
                self.assertEqual(0, code, out)
                self.assertIn(b"Find No Error !!", out)

    def test_converted_output_is_a_valid_wav(self):
        audio = nonzero(3 * 2352 + 400, seed=4)
        for name in self.made_by_other_programs(audio):
            for args, expected in ((["-s-588"], audio[588:] + bytes(588)), (["-s", "8"], bytes(8) + audio[:-8])):
                with self.subTest(name=name, args=args):
                    code, out = self.morvake(["-w"] + args + [name, "out.wav"])
                    self.assertEqual(0, code, out)
                    self.assertTrue(out.endswith("DONE !\n"), out)
                    data = read(self.tmp.join("out.wav"))
                    self.assertEqual(wav_header(len(audio)), data[:44])
                    self.assertEqual((2, 44100, 2, expected), wave_frames(self.tmp.join("out.wav")))
                    if shutil.which("sox"):
                        p = subprocess.run(["sox", "--i", "-s", "out.wav"], cwd=self.tmp.path,
                                           stdout=subprocess.PIPE, check=True)
                        self.assertEqual(str(len(audio) // 4), p.stdout.decode().strip())

    def test_other_formats_are_refused(self):
        audio = nonzero(4800, seed=2)
        cases = [
            ("mono.wav", foreign_wav(audio, channels=1, rate=48000, bits=24), "mono, 24 bits, 48000 Hz"),
            ("rate.wav", foreign_wav(audio, rate=48000), "stereo, 16 bits, 48000 Hz"),
            ("eight.wav", foreign_wav(audio, bits=8), "stereo, 8 bits, 44100 Hz"),
        ]
        for name, data, words in cases:
            for args in ([], ["-os"], ["-w", "-s", "4"]):
                with self.subTest(name=name, args=args):
                    self.tmp.file(name, data)
                    code, out = self.morvake(args + [name, "out.wav"])
                    self.assertEqual(1, code, out)
                    self.assertIn("File %s is not CD audio (%s; 16-bit stereo PCM at 44100 Hz is needed) !!\n"
                                  % (name, words), out)
                    self.assertFalse(os.path.exists(self.tmp.join("out.wav")))
                    self.assertEqual(data, read(self.tmp.join(name)))


class Outputs(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = own_morvake(self.tmp, 0)
        self.tmp.file("x.bin", DATA)

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args, preexec_fn=None):
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"", preexec_fn=preexec_fn)
        return code, out.decode("latin-1")

    def temporary_files(self):
        return [n for n in os.listdir(self.tmp.path) if n.startswith("MORVAKE.TMP")]

    def test_special_files_are_never_replaced(self):
        os.mkfifo(self.tmp.join("fifo.WAV"))
        specials = [("fifo.WAV", stat.S_ISFIFO)]
        if os.geteuid() == 0:
            os.mknod(self.tmp.join("nul"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            specials += [("nul", stat.S_ISCHR), ("/dev/null", stat.S_ISCHR)]
        for name, kind in specials:
            for args in (["-w"], []):
                with self.subTest(name=name, args=args):
                    code, out = self.morvake(args + ["x.bin", name])
                    self.assertEqual(1, code, out)
                    self.assertIn("Can NOT replace %s: it is not a regular file !!" % name, out)
                    self.assertTrue(kind(os.lstat(self.tmp.join(name)).st_mode))
                    self.assertEqual([], self.temporary_files())

    def test_a_link_is_replaced_never_followed(self):
        self.tmp.file("target", b"not yours")
        os.symlink("target", self.tmp.join("link.WAV"))
        os.symlink("nowhere", self.tmp.join("dangling.WAV"))
        os.umask(umask := os.umask(0o022))
        for name in ("link.WAV", "dangling.WAV"):
            with self.subTest(name=name):
                code, out = self.morvake(["x.bin", name])
                self.assertEqual(1, code)
                self.assertTrue(out.endswith("File %s exist !!\n" % name), out)
                self.assertTrue(os.path.islink(self.tmp.join(name)))
                code, out = self.morvake(["-w", "x.bin", name])
                self.assertEqual(0, code, out)
                st = os.lstat(self.tmp.join(name))
                self.assertTrue(stat.S_ISREG(st.st_mode))
                self.assertEqual(0o666 & ~umask, stat.S_IMODE(st.st_mode))
                self.assertEqual(wav_header(len(DATA)) + DATA, read(self.tmp.join(name)))
        self.assertEqual(b"not yours", read(self.tmp.join("target")))
        self.assertFalse(os.path.exists(self.tmp.join("nowhere")))

    def test_replaced_output_keeps_mode_and_owner(self):
        self.tmp.file("out.WAV", b"old")
        os.chmod(self.tmp.join("out.WAV"), 0o640)
        if os.geteuid() == 0:
            os.chown(self.tmp.join("out.WAV"), 65534, 65534)
        code, out = self.morvake(["-w", "x.bin", "out.WAV"])
        self.assertEqual(0, code, out)
        st = os.stat(self.tmp.join("out.WAV"))
        self.assertEqual(0o640, stat.S_IMODE(st.st_mode))
        if os.geteuid() == 0:
            self.assertEqual((65534, 65534), (st.st_uid, st.st_gid))

    def open_to_nobody(self, why):
        """As root, the folder and the input made usable by the user nobody; else skipped."""
        if os.geteuid() != 0:
            self.skipTest(why)
        os.chmod(self.tmp.path, 0o777)
        os.chmod(self.tmp.join("x.bin"), 0o644)

    def test_a_folder_that_may_be_written_but_not_listed(self):
        # Mode 0733: others may put files there but not list it. The disc is written into
        # it all the same (its lock needs no listing), and no temporary file stays.
        self.open_to_nobody("needs root to run as another user")
        self.tmp.file("x.cue", b'FILE "x.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        os.chmod(self.tmp.join("x.cue"), 0o644)
        drop = self.tmp.join("drop")
        os.mkdir(drop)
        os.chmod(drop, 0o733)
        code, out = self.morvake(["-s0", "x.cue", "drop"], preexec_fn=as_nobody)
        self.assertEqual(0, code, out)
        self.assertEqual(["TRACK01.WAV", "TRACKS.CUE", "TRACKS.LOG"], sorted(os.listdir(drop)))

    def test_owner_that_cannot_be_kept_replaces_nothing(self):
        self.open_to_nobody("needs root to make a file of another owner")
        self.tmp.file("out.WAV", b"root's")
        code, out = self.morvake(["-w", "x.bin", "out.WAV"], preexec_fn=as_nobody)
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT replace out.WAV: its owner and group can not be kept: "
                      "Operation not permitted !!", out)
        self.assertEqual(b"root's", read(self.tmp.join("out.WAV")))
        self.assertEqual([], self.temporary_files())

    def test_failed_create_names_the_output(self):
        code, out = self.morvake(["x.bin", "no/such/dir/x.WAV"])
        self.assertEqual(1, code)
        self.assertIn("Can NOT create no/such/dir/x.WAV: No such file or directory !!", out)
        self.assertNotIn("MORVAKE.TMP", out)

    def start_long_run(self, args):
        """Starts a run on a long image, held at a read 64 MB in while it
        writes; returns the run and its hold."""
        with open(self.tmp.join("long.bin"), "wb") as f:
            f.write(b"\x01")
            f.truncate(1500 * 2**20)
        hold = ReadHold("/long.bin", 64 * 2**20)
        self.addCleanup(hold.close)
        p = subprocess.Popen([self.exe] + args, cwd=self.tmp.path, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, env=dict(os.environ, **hold.env))
        hold.wait(p, lambda: file_has_data(self.tmp.path))
        return p, hold

    def test_two_runs_at_once_never_lose_the_others_output(self):
        for round_ in range(3):
            with self.subTest(round=round_):
                for name in ("out.WAV", "long.bin"):
                    if os.path.exists(self.tmp.join(name)):
                        os.remove(self.tmp.join(name))
                a, hold = self.start_long_run(["long.bin", "out.WAV"])
                code, out = self.morvake(["-w", "x.bin", "out.WAV"])
                self.assertEqual(0, code, out)
                if round_ == 2:
                    a.send_signal(signal.SIGINT)
                hold.release()
                out_a = a.communicate(timeout=60)[0].decode("latin-1")
                if round_ == 2:
                    self.assertEqual(128 + signal.SIGINT, a.returncode, out_a)
                else:
                    self.assertEqual(1, a.returncode, out_a)
                    self.assertTrue(out_a.endswith("\nFile out.WAV exist !!\n"), out_a)
                    self.assertNotIn("DONE !", out_a)
                self.assertEqual(wav_header(len(DATA)) + DATA, read(self.tmp.join("out.WAV")))
                self.assertEqual([], self.temporary_files())


class UserShiftFile(unittest.TestCase):
    """A system-wide install: the executable cannot be replaced by the user who runs it."""

    def setUp(self):
        self.tmp = TempDir()
        self.bin = self.tmp.join("bin")
        os.mkdir(self.bin)
        self.exe = os.path.join(self.bin, "morvake")
        shutil.copy2(MORVAKE, self.exe)
        os.chmod(self.exe, 0o755)
        self.config = self.tmp.join("config")
        os.mkdir(self.config)
        os.chmod(self.tmp.path, 0o755)
        if os.geteuid() == 0:
            os.chown(self.config, 65534, 65534)
            self.preexec = as_nobody
        else:
            os.chmod(self.bin, 0o555)
            self.preexec = None
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config)
        self.installed = read(self.exe)

    def tearDown(self):
        os.chmod(self.bin, 0o755)
        self.tmp.cleanup()

    def morvake(self, args, stdin=b"", env=None):
        code, out, _ = run([self.exe] + args, cwd=self.config, stdin=stdin, env=env or self.env,
                           preexec_fn=self.preexec)
        return code, out.decode("latin-1")

    def stored(self):
        return read(os.path.join(self.config, "morvake", "shift"))

    def test_first_use_and_store_go_to_the_users_file(self):
        code, out = self.morvake(["-?"], stdin=b"-6\r")
        self.assertEqual(0, code, out)
        self.assertIn("This is first time use MORVAKE", out)
        self.assertIn("Set New SHIFT Number to -6 Bytes\n(6 Bytes is not a whole number of Samples; for a drive offset "
                      "of -6 Samples store -r-6, or use -s+24)\n\nStored for this user in %s/morvake/shift\n"
                      % self.config, out)
        self.assertEqual(b"-6\n", self.stored())
        code, out = self.morvake(["-i", "588"])
        self.assertEqual(0, code, out)
        self.assertIn("Old Shift Number = -6", out)
        self.assertEqual(b"588\n", self.stored())
        self.assertEqual(self.installed, read(self.exe))
        # A reinstall keeps the user's shift.
        os.chmod(self.bin, 0o755)
        os.remove(self.exe)
        shutil.copy2(MORVAKE, self.exe)
        if self.preexec is None:
            os.chmod(self.bin, 0o555)
        code, out = self.morvake(["-i", "1"])
        self.assertEqual(0, code, out)
        self.assertIn("Old Shift Number = +588", out)
        # The stored shift is used by a run.
        with open(os.path.join(self.config, "x.bin"), "wb") as f:
            f.write(DATA)
        code, out = self.morvake(["-os", "x.bin"])
        self.assertEqual(0, code, out)
        self.assertIn("ONLY Shift -1 Bytes", out)
        self.assertEqual(DATA[1:] + bytes(1), read(os.path.join(self.config, "x.MVK")))

    def test_home_config_when_xdg_is_unset(self):
        home = self.config
        env = {k: v for k, v in self.env.items() if k != "XDG_CONFIG_HOME"}
        env["HOME"] = home
        code, out = self.morvake(["-i", "7"], env=env)
        self.assertEqual(0, code, out)
        self.assertEqual(b"7\n", read(os.path.join(home, ".config", "morvake", "shift")))

    def test_neither_place_can_be_written(self):
        os.chmod(self.config, 0o555)
        if os.geteuid() == 0:
            os.chown(self.config, 0, 0)
        code, out = self.morvake(["-i", "5"])
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT store the SHIFT Number in %s: " % self.exe, out)
        self.assertIn("nor in %s/morvake/shift: Permission denied !!" % self.config, out)
        self.assertEqual(self.installed, read(self.exe))

    def replaceable(self):
        os.chmod(self.bin, 0o777 if os.geteuid() == 0 else 0o755)
        self.preexec = None

    def write_users_file(self, text):
        os.makedirs(os.path.join(self.config, "morvake"), exist_ok=True)
        with open(os.path.join(self.config, "morvake", "shift"), "w") as f:
            f.write(text)

    def test_a_block_with_a_shift_ignores_the_users_file(self):
        self.replaceable()
        self.assertEqual(0, self.morvake(["-i", "5"])[0])
        self.write_users_file("99\n")
        code, out = self.morvake(["-i", "3"])
        self.assertEqual(0, code, out)
        self.assertIn("Old Shift Number = +5", out)
        self.assertNotIn("+99", out)
        # Storing into the block keeps the user's file in step.
        self.assertEqual(b"3\n", self.stored())
        data = read(self.exe)
        at = data.find(b"00ToReV")
        self.assertEqual(3, struct.unpack("<i", data[at + 8:at + 12])[0])

    def test_reinstall_keeps_the_users_shift(self):
        # An install the user can replace: storing writes the block and the
        # user's file; a new executable put over it (make install) takes the
        # shift from that file, with no first-use prompt.
        self.replaceable()
        self.assertEqual(0, self.morvake(["-i", "588"])[0])
        self.assertEqual(b"588\n", self.stored())
        shutil.copy2(MORVAKE, self.exe)
        self.tmp.file("x.bin", nonzero(3 * 2352))
        code, out = self.morvake(["-w", self.tmp.join("x.bin")])
        self.assertEqual(0, code, out)
        self.assertNotIn("first time", out)
        self.assertIn("Shift -588 Bytes", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
