"""morvake -v and -n: a rip checked against an AccurateRip database file that
the reference tool writes from the track files, computing every checksum its
own way; verdicts, the column, refusals and exit codes; nothing written with -n."""
import os
import re
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import CODERS, MorvakeInFolder, disc_sheet, encode, sound, wav_header  # noqa: E402
from docs_test import readme_shell_block  # noqa: E402

S = 2352
TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_dbar.py")
LENGTHS = (30, 24, 41)  # sectors of the three tracks



class Verify(MorvakeInFolder, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.tracks = [sound(n * S, 20 + i) for i, n in enumerate(LENGTHS)]
        for i, t in enumerate(self.tracks):
            self.tmp.file("t%d.raw" % (i + 1), t)
        self.tmp.file("disc.bin", b"".join(self.tracks))
        self.tmp.file("disc.cue", disc_sheet("disc.bin", LENGTHS))

    def database(self, *chunks, name="db.bin", files=None):
        """A database file of chunks given as kind and confidence ("v2:5"), for the track files."""
        files = files or ["t1.raw", "t2.raw", "t3.raw"]
        args = [sys.executable, TOOL, "-o", name]
        for kind_and_confidence in chunks:
            args += ["--chunk", kind_and_confidence] + files
        subprocess.run(args, cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)
        return name

    def written(self):
        return sorted(n for n in os.listdir(self.tmp.path) if n.startswith(("TRACK", "MORVAKE.TMP")) and n not in ("TRACKS.CUE", "TRACKS.LOG"))

    def rows(self, out):
        return [line for line in out.split("\n") if line[:2] in ("01", "02", "03")]

    def test_a_shelf_checked_with_xargs(self):
        # The README's shelf check, a real xargs -P over five discs of which two are
        # not accurate: every disc is checked (an exit code of 255 would stop xargs).
        block = readme_shell_block("Check a shelf")
        self.assertIsNotNone(block)
        self.tmp.file("t2bad.raw", self.tracks[1][:1000] + bytes([self.tracks[1][1000] ^ 1]) + self.tracks[1][1001:])
        bad = ("b", "d")
        for disc in "abcde":
            os.mkdir(self.tmp.join(disc))
            for name in ("disc.bin", "disc.cue"):
                os.link(self.tmp.join(name), self.tmp.join(disc + "/" + name))
            files = ["t1.raw", "t2bad.raw" if disc in bad else "t2.raw", "t3.raw"]
            self.database("v2:5", name=disc + "/dBAR-003.bin", files=files)
        tools = self.tmp.join("tools")
        os.mkdir(tools)
        os.rename(self.exe, os.path.join(tools, "morvake"))
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
        p = subprocess.run(["sh", "-c", block], cwd=self.tmp.path, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        lines = [line for line in p.stdout.decode().split("\n") if line.endswith("disc.cue")]
        self.assertEqual(["NOT       %s/disc.cue" % d if d in bad else "accurate  %s/disc.cue" % d for d in "abcde"],
                         sorted(lines, key=lambda line: line[-10:]), p.stderr.decode())

    def test_several_discs_checked_in_one_run(self):
        # With -n every name is a disc to check: each with its own lines, then one
        # line a disc, and the exit code the worst of theirs; a name that is no disc
        # is said and counts as an error.
        db = self.database("v2:5")
        bad = bytearray(b"".join(self.tracks))
        bad[LENGTHS[0] * S + 777] ^= 1  # in track 2
        os.mkdir(self.tmp.join("bad"))
        self.tmp.file("bad/disc.bin", bytes(bad))
        self.tmp.file("bad/disc.cue", disc_sheet("disc.bin", LENGTHS))
        code, out = self.morvake(["-n", "-v", db, "disc.cue", "bad/disc.cue"])
        self.assertEqual(2, code, out)
        self.assertEqual(2, out.count("AccurateRip ID "))  # both discs checked, each in full
        self.assertTrue(out.rstrip().endswith(
            "disc.cue: accurate\nbad/disc.cue: not accurate (AccurateRip: no sums to find a shift with)"), out[-400:])
        code, out = self.morvake(["-n", "-v", db, "disc.cue", "none.cue", "bad"])
        self.assertEqual(1, code, out)
        self.assertIn("\nnone.cue: not checked (see above)\n", out)
        self.assertIn("\nbad/: not accurate (AccurateRip: ", out)
        # Without -n a name too many is still a mistake.
        code, out = self.morvake(["-v", db, "disc.cue", "bad/disc.cue", "out"])
        self.assertEqual(1, code, out)
        self.assertIn("Usage:", out)

    def test_a_folder_says_what_it_passes_over_and_refuses_audio_it_cannot_read(self):
        # Files that are no audio (a cover, a log) are passed over, each said; an
        # APE track among the WAV ones refuses the folder: the disc would miss a track.
        os.mkdir(self.tmp.join("album"))
        for i, t in enumerate(self.tracks):
            self.tmp.file("album/%02d.wav" % (i + 1), wav_header(len(t)) + t)
        self.tmp.file("album/cover.jpg", b"\xff\xd8\xff\xe0" + bytes(100))
        code, out = self.morvake(["-n", "album"])
        self.assertEqual(0, code, out)
        self.assertIn("\nFile cover.jpg is passed over: it is not WAV, FLAC, WavPack, APE, ALAC, TTA or TAK audio\n", out)
        self.tmp.file("album/02b.ogg", b"OggS" + bytes(2000))
        code, out = self.morvake(["-n", "album"])
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT read album/02b.ogg: it is Ogg audio, which is not read", out)
        self.assertNotIn("AccurateRip ID", out)

    def test_a_folder_of_track_files_is_the_disc(self):
        # The tracks as files of their own (WAV, and FLAC and WavPack where their programs
        # are): checked as a folder, the same rows and verdict as the image with its sheet.
        db = self.database("v2:5")
        code, image_out = self.morvake(["-n", "-v", db, "disc.cue"])
        self.assertEqual(0, code, image_out)
        os.mkdir(self.tmp.join("album"))
        kinds = ["wav", "flac", "wv"] if CODERS else ["wav"]
        for i, t in enumerate(self.tracks):
            name = "%02d - Track.%s" % (i + 1, kinds[i % len(kinds)])
            if name.endswith(".wav"):
                self.tmp.file("album/" + name, wav_header(len(t)) + t)
            else:
                encode(self.tmp.join("album"), name, t)
        self.tmp.file("album/cover.jpg", b"\xff\xd8 not audio")
        code, out = self.morvake(["-n", "-v", db, "album/"])
        self.assertEqual(0, code, out)
        self.assertIn("\nFolder album: 3 track files, no cue sheet, 00:01:20 of audio\n", out)
        self.assertEqual(self.rows(image_out), self.rows(out))
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks (confidence 5 to 5 of 5)", out)
        # Written from the folder: the tracks as they are.
        os.mkdir(self.tmp.join("fixed"))
        code, out = self.morvake(["-s0", "album", "fixed"])
        self.assertEqual(0, code, out)
        for i, t in enumerate(self.tracks):
            with open(self.tmp.join("fixed/TRACK%02d.WAV" % (i + 1)), "rb") as f:
                self.assertEqual(wav_header(len(t)) + t, f.read())
        # A track file that is not whole sectors is refused, named; a folder's one sheet is taken.
        self.tmp.file("album/04 - Short.wav", wav_header(1000) + bytes(1000))
        code, out = self.morvake(["-n", "album"])
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT read album/04 - Short.wav: it is not whole sectors (1000 Bytes) as a track of a disc is",
                      out)
        os.remove(self.tmp.join("album/04 - Short.wav"))
        self.tmp.file("album/album.cue", b'FILE "01 - Track.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        code, out = self.morvake(["-n", "album"])
        self.assertEqual(0, code, out)
        self.assertIn("Cue sheet album/album.cue: 1 audio track of 1", out)

    def test_verdicts(self):
        self.tmp.file("t2bad.raw", self.tracks[1][:1000] + bytes([self.tracks[1][1000] ^ 1]) + self.tracks[1][1001:])
        cases = [
            ("matches in v2", ["v2:5"], None, 0, ["v2 (5/5)"] * 3,
             "AccurateRip: accurate, 3 of 3 tracks (confidence 5 to 5 of 5)"),
            ("matches in v1 only", ["v1:3"], None, 0, ["v1 (3/3)"] * 3,
             "AccurateRip: accurate, 3 of 3 tracks (confidence 3 to 3 of 3)"),
            ("v1 and v2 chunks sum", ["v1:3", "v2:9:8:15"], None, 0, ["v1+v2 (3+9/12)", "v1+v2 (3+8/11)", "v1+v2 (3+15/18)"],
             "AccurateRip: accurate, 3 of 3 tracks (confidence 11 to 18 of 18)"),
            ("one track damaged", ["v2:5"], ["t1.raw", "t2bad.raw", "t3.raw"], 2,
             ["v2 (5/5)", "no match (0/5)", "v2 (5/5)"], "AccurateRip: 2 of 3 tracks accurate; not: 02"),
            ("a confidence of 0 is no match", ["v2:5:0:5"], None, 2, ["v2 (5/5)", "no match (0/0)", "v2 (5/5)"],
             "AccurateRip: 2 of 3 tracks accurate; not: 02"),
        ]
        for what, chunks, files, code, column, verdict in cases:
            with self.subTest(what):
                db = self.database(*chunks, files=files)
                got, out = self.morvake(["-n", "-v", db, "disc.cue"])
                self.assertEqual(code, got, out)
                self.assertEqual(column, [r.rsplit("  ", 1)[1] for r in self.rows(out)], out)
                self.assertIn("\n" + verdict + "\n", out)
                self.assertIn("Track  Start     Length    CRC32     CRC w/o 0 AR v1     AR v2     AccurateRip\n", out)
                self.assertEqual([], self.written())

    def test_files_refused_before_any_output(self):
        good = open(self.tmp.join(self.database("v2:5")), "rb").read()
        self.tmp.file("other1.raw", sound(10 * S, 99))
        other = self.database("v2:5", name="other.bin", files=["other1.raw"])
        self.tmp.file("empty.bin", b"")
        self.tmp.file("cut.bin", good[:-3])
        cases = [
            ("empty.bin", "it is empty"),
            ("cut.bin", "it is cut short in the chunk that starts at byte 0"),
            (other, "it is for another disc (001-"),
            ("none.bin", "No such file or directory"),
        ]
        for name, reason in cases:
            for args in (["-n", "-v", name, "disc.cue"], ["-v" + name, "disc.cue"]):
                with self.subTest(name=name, args=args):
                    code, out = self.morvake(args)
                    self.assertEqual(1, code, out)
                    self.assertIn("Can NOT check against %s: %s" % (name, reason), out)
                    self.assertEqual([], self.written())

    def test_verify_while_splitting(self):
        db = self.database("v2:7")
        code, out = self.morvake(["-s0", "-v", db, "disc.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks (confidence 7 to 7 of 7)", out)
        self.assertEqual(["TRACK01.WAV", "TRACK02.WAV", "TRACK03.WAV"], self.written())

    def test_check_only_single_file(self):
        # The row of an existing WAV, without a copy; the same as the copy's.
        self.tmp.file("track.wav", wav_header(len(self.tracks[0])) + self.tracks[0])
        code, copied = self.morvake(["-s0", "-co", "track.wav", "copy.wav"])
        self.assertEqual(0, code, copied)
        os.remove(self.tmp.join("copy.wav"))
        before = sorted(os.listdir(self.tmp.path))
        code, out = self.morvake(["-n", "-co", "track.wav"])
        self.assertEqual(0, code, out)
        self.assertIn("Check ONLY (nothing is written), Shift +0 Bytes", out)
        self.assertEqual(1, len(self.rows(out)), out)
        self.assertEqual(self.rows(copied), self.rows(out))
        self.assertEqual(before, sorted(os.listdir(self.tmp.path)))
        self.assertEqual(wav_header(len(self.tracks[0])) + self.tracks[0], open(self.tmp.join("track.wav"), "rb").read())

    def test_a_single_file_cannot_be_verified(self):
        self.tmp.file("track.wav", wav_header(len(self.tracks[0])) + self.tracks[0])
        code, out = self.morvake(["-n", "-v", self.database("v2:5"), "track.wav"])
        self.assertEqual(1, code, out)
        self.assertIn("takes the disc's cue sheet", out)



def pressing_lines(moved, pressings=None, tail="", options=""):
    """The search's lines: one for the pressing found moved by `moved` bytes,
    or one for each of `pressings` (rank of 2, confidence) at its own place;
    `options`: those of the run that change what is written, as the command carries them."""
    which = "pressing %d of 2 (confidence %d) "
    line = "AccurateRip: %smatches when moved a further %+d Bytes (%+d Samples): morvake -s%+d " + options + "-v db.bin rip.cue"
    if pressings is None:
        return line % ("", moved, moved // 4, moved) + tail
    return "\n".join(line % (which % p, d, d // 4, d) + tail for p, d in zip(pressings, moved))


class ShiftSearch(MorvakeInFolder, unittest.TestCase):
    """The rip is the disc read with a drive's offset; the database holds the
    disc's own tracks (and, for a second pressing, tracks at another place)."""
    LENGTHS = (460, 455, 470)  # long enough for their sector 450

    @classmethod
    def setUpClass(cls):
        n = sum(cls.LENGTHS) * S
        cls.disc = sound(n + 2 * 30000, 5)[30000:30000 + n]  # the pressing's audio
        cls.wider = sound(n + 2 * 30000, 5)                   # and what lies around it

    def setUp(self):
        super().setUp()
        at = 0
        lines = ['FILE "rip.bin" BINARY']
        for i, length in enumerate(self.LENGTHS):
            self.tmp.file("t%d.raw" % (i + 1), self.disc[at * S:(at + length) * S])
            lines += ["  TRACK %02d AUDIO" % (i + 1), "    INDEX 01 %02d:%02d:%02d" % (at // 4500, at // 75 % 60, at % 75)]
            at += length
        self.tmp.file("rip.cue", ("\n".join(lines) + "\n").encode())

    def rip(self, late_bytes):
        """The disc as a drive reads it `late_bytes` later (earlier when negative)."""
        n = len(self.disc)
        self.tmp.file("rip.bin", self.wider[30000 - late_bytes:30000 - late_bytes + n])

    def database(self, *chunks):
        args = [sys.executable, TOOL, "-o", "db.bin"]
        for kind_and_confidence, files in chunks:
            args += ["--chunk", kind_and_confidence] + files
        subprocess.run(args, cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)
        return "db.bin"

    def test_a_shift_that_tears_the_samples_is_searched_at_whole_ones(self):
        # -s-147 (samples typed where bytes are meant) and -s-589 (a byte off the
        # drive's 588): the search tries the shifts that are whole samples of the
        # audio itself and says the one found as a whole command.
        db = self.database(("v1:4", ["t1.raw", "t2.raw", "t3.raw"]))
        self.rip(588)
        for shift in ("-s-147", "-s-589", "-s-587"):
            with self.subTest(shift=shift):
                code, out = self.morvake(["-n", shift, "-v", db, "rip.cue"])
                self.assertEqual(2, code, out)
                self.assertRegex(out, r"\nAccurateRip: matches when moved a further [-+]\d+ Bytes \([-+]\d+ Samples\): "
                                      r"morvake -s-588 -v db\.bin rip\.cue\n")
                code, out = self.morvake(["-n", "-s-588", "-v", db, "rip.cue"])
                self.assertEqual(0, code, out)

    @unittest.skipUnless(CODERS, "the flac and wavpack programs are not installed")
    def test_the_printed_command_writes_what_the_run_asked_for(self):
        # FLAC at level 8, named by titles, into a folder: the correction carries
        # all of it and -w, and run as printed it replaces the wrong tracks there
        # with accurate ones.
        db = self.database(("v1:4", ["t1.raw", "t2.raw", "t3.raw"]))
        self.rip(588)
        os.mkdir(self.tmp.join("out"))
        code, out = self.morvake(["-s0", "-f8", "-t", "-v", db, "rip.cue", "out"])
        self.assertEqual(2, code, out)
        command = re.search(r"matches when moved a further -588 Bytes \(-147 Samples\): (morvake .*)\n", out).group(1)
        self.assertEqual("morvake -s-588 -f8 -t -w -v db.bin rip.cue out", command)
        wrong = sorted(os.listdir(self.tmp.join("out")))
        code, out = self.morvake(shlex.split(command)[1:])
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks", out)
        self.assertEqual(wrong, sorted(os.listdir(self.tmp.join("out"))))
        self.assertEqual([], [n for n in os.listdir(self.tmp.path) if n.endswith((".FLAC", ".WAV"))])

    def test_shifts_found_and_not(self):
        db = self.database(("v1:4", ["t1.raw", "t2.raw", "t3.raw"]), ("v2:6", ["t1.raw", "t2.raw", "t3.raw"]))
        # The v1 chunk's sector-450 sums find the shift; the v2 one (which has none)
        # matches there too: one pressing, one line.
        none = "AccurateRip: no shift within +/-5880 Samples matches: the rip differs from the database"
        cases = [
            (588, pressing_lines(-588)),
            (-1164, pressing_lines(1164)),
            # At the edge of the range: the rip holds too little of the last
            # track's end, which its checksums count up to 5 sectors before it.
            (5880 * 4, pressing_lines(-23520, tail="; not there: 03")),
            (5881 * 4, none),
            (6, none),
        ]
        for late, line in cases:
            with self.subTest(late=late):
                self.rip(late)
                code, out = self.morvake(["-n", "-v", db, "rip.cue"])
                self.assertEqual(2, code, out)
                self.assertIn("AccurateRip: 0 of 3 tracks accurate; not: 01 02 03", out)
                self.assertIn("\n" + line + "\n", out)
                self.assertNotIn("pressing", out)
        # Two pressings at different places: each found at its own, the higher confidence first.
        self.rip(588)
        other, at = [], 0
        for i, length in enumerate(self.LENGTHS):
            start = 30000 - 1176 + at * S
            self.tmp.file("p%d.raw" % (i + 1), self.wider[start:start + length * S])
            other.append("p%d.raw" % (i + 1))
            at += length
        for own, theirs, line in ((2, 9, pressing_lines([588, -588], ((1, 9), (2, 2)))),
                                  (9, 2, pressing_lines([-588, 588], ((1, 9), (2, 2))))):
            with self.subTest(own=own, theirs=theirs):
                db = self.database(("v1:%d" % own, ["t1.raw", "t2.raw", "t3.raw"]), ("v1:%d" % theirs, other))
                code, out = self.morvake(["-n", "-v", db, "rip.cue"])
                self.assertEqual(2, code, out)
                self.assertIn("\n" + line + "\n", out)
        # Accurate as it stands, and another pressing matches at a shift of
        # its own: said after the verdict, with the command that moves there.
        self.rip(0)
        db = self.database(("v1:2", ["t1.raw", "t2.raw", "t3.raw"]), ("v1:40", other))
        code, out = self.morvake(["-n", "-v", db, "rip.cue"])
        self.assertEqual(0, code, out)
        also = "AccurateRip: also matches when moved +1176 Bytes (+294 Samples) (confidence 40): " \
               "morvake -s+1176 -v db.bin rip.cue"
        self.assertIn("\nAccurateRip: accurate, 3 of 3 tracks (confidence 2 to 2 of 42)\n" + also + "\n", out)
        code, out = self.morvake(["-n", "-s+1176", "-v", db, "rip.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks (confidence 40 to 40 of 42)", out)
        self.assertIn("AccurateRip: also matches when moved -1176 Bytes (-294 Samples) (confidence 2): morvake -s+0 ", out)
        db = self.database(("v1:4", ["t1.raw", "t2.raw", "t3.raw"]), ("v2:6", ["t1.raw", "t2.raw", "t3.raw"]))
        # A run that writes the tracks looks for the shift in a second pass.
        self.rip(588)
        code, out = self.morvake(["-s0", "-v", db, "rip.cue"])
        self.assertEqual(2, code, out)
        # The run wrote tracks: its command replaces them (-w).
        self.assertIn("\n" + pressing_lines(-588, options="-w ") + "\n", out)
        # The printed command is the whole correction: with it the rip is accurate.
        code, out = self.morvake(["-n", "-s-588", "-v", db, "rip.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks (confidence 10 to 10 of 10)", out)
        # Run as printed, it writes the corrected tracks and checks them against the same file.
        written = lambda: sorted(n for n in os.listdir(self.tmp.path) if n.startswith(("TRACK", "MORVAKE.TMP")))
        for name in written():
            os.remove(self.tmp.join(name))
        command = [l for l in self.morvake(["-n", "-v", db, "rip.cue"])[1].split("\n") if "morvake -s" in l][0]
        p = subprocess.run(self.exe + " " + command.split(": morvake ", 1)[1], shell=True, cwd=self.tmp.path,
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.assertEqual(0, p.returncode, p.stdout)
        self.assertIn(b"AccurateRip: accurate, 3 of 3 tracks (confidence 10 to 10 of 10)", p.stdout)
        self.assertEqual(["TRACK01.WAV", "TRACK02.WAV", "TRACK03.WAV", "TRACKS.CUE", "TRACKS.LOG"], written())

    def test_a_damaged_track_is_named(self):
        # Track 02 differs (a byte in its middle) while the others match: damage, not a shift.
        db = self.database(("v1:4", ["t1.raw", "t2.raw", "t3.raw"]), ("v2:6", ["t1.raw", "t2.raw", "t3.raw"]))
        for late, shifted in ((0, False), (588, True)):
            with self.subTest(late=late):
                self.rip(late)
                with open(self.tmp.join("rip.bin"), "r+b") as f:
                    at = (460 + 200) * S + late
                    f.seek(at)
                    byte = f.read(1)
                    f.seek(at)
                    f.write(bytes([byte[0] ^ 0x40]))
                code, out = self.morvake(["-n", "-v", db, "rip.cue"])
                self.assertEqual(2, code, out)
                if shifted:
                    self.assertIn("-v db.bin rip.cue; not there: 02\n", out)
                else:
                    self.assertIn("AccurateRip: 2 of 3 tracks accurate; not: 02\n"
                                  "AccurateRip: track 02 differs at every shift: damaged (rip it again)\n", out)

    def test_a_database_without_sector_sums(self):
        # v2 responses carry no sector-450 sums: no shift can be looked for, and that is said.
        db = self.database(("v2:6", ["t1.raw", "t2.raw", "t3.raw"]))
        self.rip(-120)
        code, out = self.morvake(["-n", "-v", db, "rip.cue"])
        self.assertEqual(2, code, out)
        self.assertIn("AccurateRip: the database file has no sums to find a shift with; at this shift 0 of 3 "
                      "tracks match\n", out)

    @unittest.skipUnless(CODERS, "the flac and wavpack programs are not installed")
    def test_a_compressed_rip_is_searched_through_its_decoder(self):
        db = self.database(("v1:4", ["t1.raw", "t2.raw", "t3.raw"]), ("v2:6", ["t1.raw", "t2.raw", "t3.raw"]))
        found = pressing_lines(-588)
        self.rip(588)
        with open(self.tmp.join("rip.bin"), "rb") as f:
            pcm = f.read()
        os.remove(self.tmp.join("rip.bin"))
        cue = open(self.tmp.join("rip.cue"), "rb").read().replace(b'"rip.bin" BINARY', b'"rip.wav" WAVE')
        self.tmp.file("rip.cue", cue)
        for name in ("rip.flac", "rip.wv"):
            with self.subTest(name):
                encode(self.tmp.path, name, pcm)
                code, out = self.morvake(["-n", "-v", db, "rip.cue"])
                self.assertEqual(2, code, out)
                self.assertIn('\nFILE "rip.wav" is %s\n' % name, out)
                self.assertIn("\n" + found + "\n", out)
                code, out = self.morvake(["-n", "-s-588", "-v", db, "rip.cue"])
                self.assertEqual(0, code, out)
                self.assertIn("AccurateRip: accurate, 3 of 3 tracks (confidence 10 to 10 of 10)", out)
                os.remove(self.tmp.join(name))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
