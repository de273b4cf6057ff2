"""A disc's tracks written as FLAC, on one thread or several: the files are the
same whatever the thread count, the flac programs accept them and decode them to
what the same run writes as WAV, and ESC, Ctrl-C or a failing track leave whole
tracks before it, nothing after it, and no temporary file."""
import hashlib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pty_util import PtyRun, screen_text  # noqa: E402
from util import (TempDir, encode as encode_flac, msf, own_morvake, read, run, small_file_system, sound,  # noqa: E402
                  long_flac, usable_cores, wav_header, ReadHold)

S = 2352
HAVE_FLAC = bool(shutil.which("flac") and shutil.which("metaflac"))
THREADS = sorted({1, 2, 4, usable_cores()})


def sheet(image, starts, titles=True):
    lines = ['REM DATE 2001', 'PERFORMER "The Band"', 'TITLE "An Album"', 'FILE "%s" BINARY' % image]
    for n, s in enumerate(starts, 1):
        lines += ["  TRACK %02d AUDIO" % n]
        if titles:
            lines += ['    TITLE "Song %d"' % n]
        if n > 1:
            lines += ["    INDEX 00 %s" % msf(s - 2)]
        lines += ["    INDEX 01 %s" % msf(s)]
    return ("\n".join(lines) + "\n").encode()


def flac_samples(path):
    p = subprocess.run(["metaflac", "--show-total-samples", path], stdout=subprocess.PIPE, check=True)
    return int(p.stdout)


def decoded(path, to):
    subprocess.run(["flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                    "-o", to, path], check=True)
    return read(to)


def table(out):
    return [line for line in out.split("\n") if line[:2].isdigit() or line.startswith("AccurateRip ID")]


@unittest.skipUnless(HAVE_FLAC, "the flac programs are not installed")
class FlacTracks(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = own_morvake(self.tmp, 0)

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args, threads, preexec_fn=None):
        env = dict(os.environ, MORVAKE_THREADS=str(threads))
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"", env=env, preexec_fn=preexec_fn)
        return code, out.decode("latin-1")

    def leftovers(self, folder):
        return [n for n in os.listdir(folder) if n.startswith("MORVAKE.TMP")]

    def test_titles_name_the_hidden_track_and_fit_a_file_name(self):
        # -t: the hidden track is "00 - Hidden track" (sorted first); a title of
        # 130 x U+00D6 (260 bytes) is cut to fit 255 bytes with its extension, at a
        # character's edge, said before anything is written, and the disc goes on.
        self.tmp.file("h.bin", sound(60 * S, 8))
        text = sheet("h.bin", [10, 30, 45]).decode()
        text = text.replace('TITLE "Song 2"', 'TITLE "%s"' % ("\u00d6" * 130))
        self.tmp.file("h.cue", text.encode())
        os.mkdir(self.tmp.join("out"))
        code, out = self.morvake(["-t", "-s0", "h.cue", "out"], 2)
        self.assertEqual(0, code, out)
        self.assertIn("Track 02's title is too long for a file name: its name is cut to 255 bytes", out)
        names = sorted(os.listdir(self.tmp.join("out")))
        long_name = "02 - " + "\u00d6" * 123 + ".WAV"
        self.assertEqual(["00 - Hidden track.WAV", "01 - Song 1.WAV", long_name, "03 - Song 3.WAV", "TRACKS.CUE", "TRACKS.LOG"],
                         names)
        self.assertLessEqual(len(long_name.encode()), 255)

    def test_the_same_files_on_any_number_of_threads(self):
        # Seven tracks of unequal length, a hidden track with sound before track 1.
        lengths = [30, 95, 12, 60, 41, 77, 25]
        starts = [20]
        for n in lengths[:-1]:
            starts.append(starts[-1] + n)
        total = starts[-1] + lengths[-1]
        audio = sound(total * S, 31)
        self.tmp.file("d.bin", audio)
        self.tmp.file("d.cue", sheet("d.bin", starts))
        os.mkdir(self.tmp.join("wav"))
        code, wav_out = self.morvake(["-s-588", "d.cue", "wav"], 1)
        self.assertEqual(0, code, wav_out)
        made = {}
        for threads in THREADS:
            with self.subTest(threads=threads):
                folder = "t%d" % threads
                os.mkdir(self.tmp.join(folder))
                code, out = self.morvake(["-f", "-s-588", "d.cue", folder], threads)
                self.assertEqual(0, code, out)
                self.assertEqual(table(wav_out), table(out))
                for t in range(8):
                    self.assertIn("Track %02d  TRACK%02d.FLAC ...... " % (t, t), out)
                names = sorted(os.listdir(self.tmp.join(folder)))
                self.assertEqual(["TRACK%02d.FLAC" % t for t in range(8)] + ["TRACKS.CUE", "TRACKS.LOG"], names)
                # The record names its run's folder and date: the tracks and the sheet are compared.
                made[threads] = {n: read(os.path.join(self.tmp.path, folder, n)) for n in names if n != "TRACKS.LOG"}
        for threads in THREADS[1:]:
            self.assertEqual(made[THREADS[0]], made[threads], threads)
        # The flac programs: each file decodes, to what the WAV run wrote, with its
        # exact length, an MD5 and the tags of the sheet.
        for t in range(8):
            path = os.path.join(self.tmp.path, "t1", "TRACK%02d.FLAC" % t)
            wav = read(os.path.join(self.tmp.path, "wav", "TRACK%02d.WAV" % t))[44:]
            subprocess.run(["flac", "-t", "-s", path], check=True)
            self.assertEqual(wav, decoded(path, self.tmp.join("t.raw")), t)
            self.assertEqual(len(wav) // 4, flac_samples(path))
            listing = subprocess.run(["metaflac", "--list", path], stdout=subprocess.PIPE, check=True).stdout.decode()
            md5 = re.search(r"MD5 signature: ([0-9a-f]{32})", listing).group(1)
            self.assertNotEqual("0" * 32, md5)
            if t > 0:
                self.assertIn("comment[0]: TITLE=Song %d" % t, listing)
                self.assertIn("ALBUM=An Album", listing)
        # The sheet of the FLAC tracks reads them as the same disc.
        code, again = self.morvake(["-n", "t%d/TRACKS.CUE" % THREADS[-1]], 1)
        self.assertEqual(0, code, again)
        self.assertEqual(table(wav_out), table(again))

    def failing_third_track(self, threads):
        self.tmp.file("f.bin", sound(300 * S, 12))
        self.tmp.file("f.cue", sheet("f.bin", [0, 20, 40], titles=False))

        # Each file may hold 100 sectors: tracks 1 and 2 fit, track 3 does not.
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100 * S, 100 * S))
        return self.morvake(["-f", "-s0", "f.cue"], threads, preexec_fn=limit)

    def test_a_failing_track_leaves_the_tracks_before_it_whole_and_nothing_after(self):
        for threads in THREADS:
            with self.subTest(threads=threads):
                code, out = self.failing_third_track(threads)
                self.assertEqual(1, code, out)
                self.assertIn("Can NOT write TRACK03.FLAC: File too large !!", out)
                for t, samples in ((1, 20 * 588), (2, 20 * 588)):
                    path = self.tmp.join("TRACK%02d.FLAC" % t)
                    subprocess.run(["flac", "-t", "-s", path], check=True)
                    self.assertEqual(samples, flac_samples(path))
                    os.remove(path)
                self.assertFalse(os.path.exists(self.tmp.join("TRACK03.FLAC")))
                self.assertFalse(os.path.exists(self.tmp.join("TRACKS.CUE")))
                self.assertFalse(os.path.exists(self.tmp.join("TRACKS.LOG")))
                self.assertEqual([], self.leftovers(self.tmp.path))

    def test_a_track_read_ahead_that_fails_is_shown_as_far_as_it_was_written(self):
        # Track 2 (110 sectors of noise) is read whole and its line shown while
        # it is still encoded; its file cannot hold more than 100 sectors. The
        # last word on it is how far it was written, then why it failed.
        self.tmp.file("r.bin", os.urandom(300 * S))
        self.tmp.file("r.cue", sheet("r.bin", [0, 20, 130], titles=False))

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100 * S, 100 * S))
        for threads in THREADS:
            with self.subTest(threads=threads):
                code, out = self.morvake(["-f", "-s0", "r.cue"], threads, preexec_fn=limit)
                self.assertEqual(1, code, out)
                lines = out.split("\n")
                at = lines.index("Can NOT write TRACK02.FLAC: File too large !!")
                written = re.fullmatch(r"Track 02  TRACK02\.FLAC \.\.\.\.\.\. (\d+) / 109", lines[at - 1])
                self.assertTrue(written, out)
                self.assertLess(int(written.group(1)), 100)
                self.assertFalse(os.path.exists(self.tmp.join("TRACK02.FLAC")))
                os.remove(self.tmp.join("TRACK01.FLAC"))

    @unittest.skipIf(os.environ.get("TSAN_OPTIONS"), "a sanitizer's shadow memory is not the run's")
    def test_memory_stays_bounded_on_any_thread_count(self):
        # A disc of 64 tracks of 600 sectors each (3 chunks and more a track): the
        # tracks in flight follow from one pool of buffers, so the peak stays under
        # 64 MB however many threads are asked for, and the files stay the same.
        # The peak is the run's own: it is started by a small process of its own,
        # so that this test's memory is not counted in it.
        with open(self.tmp.join("m.bin"), "wb") as f:
            for _ in range(64):
                f.write(os.urandom(600 * S))
        self.tmp.file("m.cue", sheet("m.bin", [600 * t for t in range(64)], titles=False))
        starter = ("import os, sys\npid = os.fork()\nif pid == 0:\n    os.execv(sys.argv[1], sys.argv[1:])\n"
                   "_, status, usage = os.wait4(pid, 0)\nprint(os.waitstatus_to_exitcode(status), usage.ru_maxrss)")
        files = None
        for threads in (1, 8, 32, 64):
            with self.subTest(threads=threads):
                out = self.tmp.join("out%d" % threads)
                os.mkdir(out)
                env = dict(os.environ, MORVAKE_THREADS=str(threads))
                p = subprocess.run([sys.executable, "-c", starter, self.exe, "-f", "-s0", "m.cue", out],
                                   cwd=self.tmp.path, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   check=True)
                code, peak = (int(v) for v in p.stdout.split()[-2:])
                self.assertEqual(0, code)
                self.assertLess(peak, 64 * 1024, "peak of %d KB" % peak)
                names = os.listdir(out)
                self.assertEqual(66, len(names))  # and the sheet and the record (which names its folder and date)
                written = {n: hashlib.sha1(read(os.path.join(out, n))).hexdigest() for n in names if n != "TRACKS.LOG"}
                files = files or written
                self.assertEqual(files, written)
                shutil.rmtree(out)

    def test_a_full_file_system(self):
        # A file system of 1 MB of its own (as root): the tracks of noise cannot all
        # fit. Several tracks fill it at once, so the one that fails may come before
        # the one a single thread fails at; the tracks before it are whole.
        folder = small_file_system(self)
        self.tmp.file("n.bin", os.urandom(600 * S))
        self.tmp.file("n.cue", sheet("n.bin", [0, 100, 200, 300, 400, 500], titles=False))
        for threads in THREADS:
            with self.subTest(threads=threads):
                code, out = self.morvake(["-f", "-s0", "n.cue", folder], threads)
                self.assertEqual(1, code, out)
                failed = re.search(r"Can NOT write %s/TRACK(\d\d).FLAC: No space left on device !!"
                                   % re.escape(folder), out)
                self.assertTrue(failed, out)
                first_missing = int(failed.group(1))
                expected = ["TRACK%02d.FLAC" % t for t in range(1, first_missing)]
                self.assertEqual(expected, sorted(os.listdir(folder)))
                for name in expected:
                    path = os.path.join(folder, name)
                    subprocess.run(["flac", "-t", "-s", path], check=True)
                    self.assertEqual(100 * 588, flac_samples(path))
                    os.remove(path)


@unittest.skipUnless(HAVE_FLAC, "the flac programs are not installed")
class FlacImageInRanges(unittest.TestCase):
    """A FLAC (and a WavPack) image long enough to be decoded in ranges on
    several threads: the tracks and the table are those of one thread, and a
    damaged frame in the first, a middle or the last range is named with
    nothing kept."""

    @classmethod
    def setUpClass(cls):
        import random
        cls.tmp = TempDir()
        cls.exe = own_morvake(cls.tmp, 0)
        cls.sectors = 24 * 2**20 // S
        pcm = random.Random(8).randbytes(cls.sectors * S)
        encode_flac(cls.tmp.path, "image.flac", pcm)
        starts = [0, cls.sectors // 5, cls.sectors // 2, cls.sectors * 4 // 5]
        cls.tmp.file("image.cue", sheet("image.flac", starts, titles=False).replace(b"BINARY", b"WAVE"))
        if shutil.which("wavpack"):
            encode_flac(cls.tmp.path, "image.wv", pcm)
            cls.tmp.file("wv.cue", sheet("image.wv", starts, titles=False).replace(b"BINARY", b"WAVE"))
        # The same audio as a WAV image and as raw sectors.
        cls.tmp.file("image.wav", wav_header(len(pcm)) + pcm)
        cls.tmp.file("wav.cue", sheet("image.wav", starts, titles=False).replace(b"BINARY", b"WAVE"))
        cls.tmp.file("image.bin", pcm)
        cls.tmp.file("bin.cue", sheet("image.bin", starts, titles=False))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def morvake(self, args, threads):
        env = dict(os.environ, MORVAKE_THREADS=str(threads))
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"", env=env)
        return code, out.decode("latin-1")

    def test_the_same_tracks_and_sums_on_any_number_of_threads(self):
        sheets = ["image.cue", "wav.cue", "bin.cue"] + (["wv.cue"] if os.path.exists(self.tmp.join("wv.cue")) else [])
        results = {}
        for name in sheets:
            made, tables = {}, {}
            for threads in THREADS:
                folder = "%s%d" % (name[:-4], threads)
                os.mkdir(self.tmp.join(folder))
                code, out = self.morvake(["-s-588", name, folder], threads)
                self.assertEqual(0, code, out)
                made[threads] = {n: read(os.path.join(self.tmp.path, folder, n))
                                 for n in os.listdir(self.tmp.join(folder)) if n not in ("TRACKS.CUE", "TRACKS.LOG")}
                code, checked = self.morvake(["-n", "-s-588", name], threads)
                self.assertEqual(0, code, checked)
                tables[threads] = (table(out), table(checked))
            for threads in THREADS[1:]:
                self.assertEqual(made[1], made[threads], (name, threads))
                self.assertEqual(tables[1], tables[threads], (name, threads))
            results[name] = (made[1], tables[1])
        # FLAC, WavPack, WAV and raw of the same audio: the same tracks.
        self.assertEqual(1, len({repr(r) for r in results.values()}))

    def test_a_damaged_frame_in_any_range(self):
        image = read(self.tmp.join("image.flac"))
        for at in (0.03, 0.5, 0.97):
            spoilt = bytearray(image)
            place = int(len(image) * at)
            spoilt[place:place + 16] = bytes(b ^ 0x5A for b in spoilt[place:place + 16])
            self.tmp.file("image.flac", bytes(spoilt))
            for threads in sorted({1, usable_cores()}):
                with self.subTest(at=at, threads=threads):
                    os.makedirs(self.tmp.join("d"), exist_ok=True)
                    code, out = self.morvake(["-s0", "image.cue", "d"], threads)
                    self.assertEqual(1, code, out)
                    self.assertIn("Can NOT read image.flac: ", out)
                    self.assertIn("damaged", out)
                    self.assertEqual([], os.listdir(self.tmp.join("d")))
        self.tmp.file("image.flac", image)


@unittest.skipUnless(HAVE_FLAC, "the flac programs are not installed")
@unittest.skipIf(os.environ.get("TSAN_OPTIONS"), "a run held on a terminal is too slow under a sanitizer")
class FlacTracksBroken(unittest.TestCase):
    """A disc whose third track is a sparse TiB: the run is held at a read 64 MB
    into it, once tracks 1 and 2 are committed, and broken off."""

    def setUp(self):
        self.tmp = TempDir(on_tmpfs=True)
        self.exe = own_morvake(self.tmp, 0)
        with open(self.tmp.join("l.bin"), "wb") as f:
            f.write(b"\x01")
            f.truncate(2**40)
        self.tmp.file("l.cue", sheet("l.bin", [0, 2000, 2100], titles=False))

    def tearDown(self):
        self.tmp.cleanup()

    def held_on_track_three(self, threads):
        for n in os.listdir(self.tmp.path):
            if n.startswith("TRACK"):
                os.remove(self.tmp.join(n))
        hold = ReadHold("/l.bin", 2100 * S + 64 * 2**20)
        self.addCleanup(hold.close)
        env = dict(os.environ, MORVAKE_THREADS=str(threads), **hold.env)
        r = PtyRun([self.exe, "-f", "l.cue"], cwd=self.tmp.path, env=env)
        self.addCleanup(r.kill)
        two = self.tmp.join("TRACK02.FLAC")
        hold.wait(r.proc, lambda: os.path.exists(two) and
                  r.screen_matches(r"Track 03  TRACK03\.FLAC \.\.\.\.\.\. \d+ / "), r.pump)
        return r, hold

    def after(self, r):
        code, _ = r.finish()
        text = "\n".join(row.rstrip() for row in screen_text(r.out))
        for name, sectors in (("TRACK01.FLAC", 2000), ("TRACK02.FLAC", 100)):
            path = self.tmp.join(name)
            subprocess.run(["flac", "-t", "-s", path], check=True)
            self.assertEqual(sectors * 588, flac_samples(path))
        self.assertFalse(os.path.exists(self.tmp.join("TRACKS.CUE")))
        self.assertEqual([], [n for n in os.listdir(self.tmp.path) if n.startswith("MORVAKE.TMP")])
        return code, text

    def test_escape_keeps_the_track_being_read_shorter(self):
        for threads in THREADS:
            with self.subTest(threads=threads):
                r, hold = self.held_on_track_three(threads)
                r.send(b"\x1b")
                hold.release()
                code, text = self.after(r)
                self.assertEqual(0, code, text)
                self.assertIn("User Break!!", text)
                shown = int(re.search(r"Track 03  TRACK03.FLAC \.\.\.\.\.\. (\d+) / ", text).group(1))
                three = self.tmp.join("TRACK03.FLAC")
                subprocess.run(["flac", "-t", "-s", three], check=True)
                self.assertEqual((shown + 1) * 588, flac_samples(three))

    def test_ctrl_c_keeps_only_the_committed_tracks(self):
        for threads in THREADS:
            with self.subTest(threads=threads):
                r, hold = self.held_on_track_three(threads)
                os.kill(r.proc.pid, signal.SIGINT)
                hold.release()
                code, text = self.after(r)
                self.assertEqual(130, code, text)
                self.assertFalse(os.path.exists(self.tmp.join("TRACK03.FLAC")))



@unittest.skipIf(os.environ.get("TSAN_OPTIONS"), "hours of audio decode too slowly under a sanitizer")
class DecodedInRangesBroken(unittest.TestCase):
    """A FLAC image of a short track and then hours of silence (a few MB of
    frames), decoded in ranges on several threads: the run is held at a read
    in track 2 and broken off. What is left is what one thread leaves."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir(on_tmpfs=True)
        cls.exe = own_morvake(cls.tmp, 0)
        cls.pcm = sound(300 * S, 5)
        long_flac(cls.tmp.join("long.flac"), cls.pcm, 588 * 14000000)
        cls.tmp.file("long.cue", b'FILE "long.flac" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                                 b'  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n')

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def held_in_track_two(self, args, threads):
        """The run, held at a read inside track 2's silence (a hundredth of it
        in when it encodes, a tenth when it only checks: past the reads of
        the ranges' seeks), with track 2's counter past 0 on the screen. It
        cannot end until the test lets the read go on; hours of audio follow."""
        out = self.tmp.join("out%d" % threads)
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        size = os.path.getsize(self.tmp.join("long.flac"))
        into = (size - len(self.pcm)) // (100 if "-f" in args else 10)
        hold = ReadHold("/long.flac", len(self.pcm) + into)
        self.addCleanup(hold.close)
        env = dict(os.environ, MORVAKE_THREADS=str(threads), **hold.env)
        # A check writes nothing and takes no folder (with -n every name is a disc).
        r = PtyRun([self.exe] + args + ["long.cue"] + ([] if "-n" in args else [out]), cwd=self.tmp.path, env=env)
        self.addCleanup(r.kill)
        hold.wait(r.proc, lambda: r.screen_matches(r"Track 02  .*\.\.\.\.\.\. [1-9]\d* / "), r.pump)
        return r, out, hold

    def left(self, r, out):
        """The exit code, the screen's text and the files left in the folder."""
        code, _ = r.finish()
        text = "\n".join(row.rstrip() for row in screen_text(r.out))
        return code, text, {n: read(os.path.join(out, n)) for n in sorted(os.listdir(out))}

    def test_escape_and_ctrl_c_leave_what_one_thread_leaves(self):
        for args in (["-s0", "-f"], ["-n", "-s0"]):
            for how in ("ESC", "Ctrl-C"):
                left = {}
                for threads in sorted({1, usable_cores()}):
                    with self.subTest(args=args, how=how, threads=threads):
                        r, out, hold = self.held_in_track_two(args, threads)
                        if how == "ESC":
                            r.send(b"\x1b")
                        else:
                            os.kill(r.proc.pid, signal.SIGINT)
                        hold.release()
                        code, text, files = self.left(r, out)
                        self.assertEqual(0 if how == "ESC" else 130, code, text)
                        self.assertEqual([], [n for n in files if n.startswith("MORVAKE.TMP")])
                        left[threads] = (code, tuple(sorted(files)), files.get("TRACK01.FLAC"))
                        if how == "ESC":
                            self.assertIn("User Break!!", text)
                        if how == "ESC" and "-f" in args:
                            self.kept_after_escape(out, text)
                        else:
                            self.assertEqual({}, files)
                self.assertEqual(1, len(set(left.values())), (args, how, left))

    def kept_after_escape(self, out, text):
        """Track 1 whole, track 2 a valid FLAC file as long as the screen's counter says."""
        if not HAVE_FLAC:
            return
        self.assertEqual(self.pcm, decoded(os.path.join(out, "TRACK01.FLAC"), os.path.join(out, "one.raw")))
        shown = int(re.search(r"Track 02  TRACK02.FLAC \.\.\.\.\.\. (\d+) / ", text).group(1))
        two = os.path.join(out, "TRACK02.FLAC")
        subprocess.run(["flac", "-t", "-s", two], check=True)
        self.assertEqual((shown + 1) * 588, flac_samples(two))

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
