"""morvake -a: the rip written at the shift the databases find (AccurateRip's
sector-450 sums, or a first pass for the CTDB), kept only when the verdict is
accurate; answers made by the project's own generators from known PCM."""
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from make_ctdb import response  # noqa: E402
from util import CODERS, MorvakeInFolder, disc_sheet, run, sound  # noqa: E402

S = 2352
DBAR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_dbar.py")
LENGTHS = (460, 455, 470)  # sectors: each long enough for its sector 450
HEADER = 44


class Apply(MorvakeInFolder, unittest.TestCase):
    """The disc's own tracks are in the answers; the rip is the disc read
    some bytes late, from what lies around it."""

    @classmethod
    def setUpClass(cls):
        n = sum(LENGTHS) * S
        cls.wider = sound(n + 2 * 30000, 5)
        cls.disc = cls.wider[30000:30000 + n]
        cls.tracks, at = [], 0
        for length in LENGTHS:
            cls.tracks.append(cls.disc[at * S:(at + length) * S])
            at += length

    def setUp(self):
        super().setUp()
        for i, t in enumerate(self.tracks):
            self.tmp.file("t%d.raw" % (i + 1), t)
        self.tmp.file("rip.cue", disc_sheet("rip.bin", LENGTHS))

    def rip(self, late_bytes, data=None):
        """The disc as a drive reads it `late_bytes` late; `data`: the disc's audio as it was pressed."""
        wider = self.wider if data is None else self.wider[:30000] + data + self.wider[30000 + len(data):]
        n = len(self.disc)
        self.tmp.file("rip.bin", wider[30000 - late_bytes:30000 - late_bytes + n])

    def accuraterip(self, files=("t1.raw", "t2.raw", "t3.raw"), confidence=4):
        subprocess.run([sys.executable, DBAR, "-o", "db.bin", "--chunk", "v1:%d" % confidence] + list(files),
                       cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)
        return "db.bin"

    def ctdb(self, tracks=None, confidence=7):
        self.tmp.file("ctdb.xml", response([(confidence, tracks or self.tracks)]))
        return "ctdb.xml"

    def left(self):
        return sorted(n for n in os.listdir(self.tmp.path) if n.startswith(("TRACK", "MORVAKE.TMP")))

    def assert_written_as_pressed(self, extension=".WAV", late=0):
        """The tracks as pressed, but for the `late` bytes at the end that the rip never held."""
        disc = self.disc[:len(self.disc) - late] + bytes(late)
        at = 0
        for i, length in enumerate(LENGTHS):
            t = disc[at * S:(at + length) * S]
            at += length
            path = self.tmp.join("TRACK%02d%s" % (i + 1, extension))
            if extension == ".FLAC":
                pcm = subprocess.run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little",
                                      "--sign=signed", path], check=True, stdout=subprocess.PIPE).stdout
            else:
                with open(path, "rb") as f:
                    pcm = f.read()[HEADER:]
            self.assertEqual(t, pcm, "track %d" % (i + 1))

    def test_a_late_rip_is_written_corrected_and_accurate(self):
        # 30 samples late: AccurateRip's sector-450 sums find the shift before
        # any pass, the CTDB's only from a pass that sums; either way the tracks
        # are written at it, as they were pressed, and checked accurate.
        cases = [
            ("AccurateRip", lambda: ["-v", self.accuraterip()], [],
             "AccurateRip: accurate, 3 of 3 tracks (confidence 4 to 4 of 4)"),
            ("CTDB", lambda: ["-v", self.ctdb()], ["Reading the disc for the CTDB's shift ...... done"],
             "CTDB: accurate, 3 of 3 tracks (confidence 7 of 7)"),
            ("both", lambda: ["-v", self.accuraterip(), "-v", self.ctdb()], [],
             "CTDB: accurate, 3 of 3 tracks (confidence 7 of 7)"),
        ]
        self.rip(120)
        for by, answers, before, verdict in cases:
            for options, extension, threads in (([], ".WAV", "1"), (["-f"], ".FLAC", "4")):
                if extension == ".FLAC" and not CODERS:
                    continue
                with self.subTest(by=by, extension=extension):
                    for n in self.left():
                        os.remove(self.tmp.join(n))
                    env = dict(os.environ, MORVAKE_THREADS=threads)
                    code, out, _ = run([self.exe, "-a", "-s0"] + options + answers() + ["rip.cue"], cwd=self.tmp.path,
                                       env=env)
                    out = out.decode()
                    self.assertEqual(0, code, out)
                    found = by if by != "both" else "AccurateRip"
                    for line in before + ["%s: the rip matches when moved -120 Bytes (-30 Samples): written at -s-120"
                                          % found, verdict]:
                        self.assertIn("\n" + line + "\n", out)
                    self.assertEqual(["TRACK01" + extension, "TRACK02" + extension, "TRACK03" + extension,
                                      "TRACKS.CUE", "TRACKS.LOG"], self.left())
                    self.assert_written_as_pressed(extension, late=120)

    def test_a_rip_at_its_shift_is_written_as_it_stands(self):
        self.rip(0)
        code, out = self.morvake(["-a", "-s0", "-v", self.ctdb(), "rip.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("\nCTDB: the rip matches at its shift: written at -s+0\n", out)
        self.assert_written_as_pressed()

    def test_nothing_is_written_where_no_shift_makes_the_rip_accurate(self):
        damaged = bytearray(self.disc)
        damaged[LENGTHS[0] * S + 100000] ^= 1  # inside track 2, away from its sector 450
        other = [sound(n * S, 90 + i) for i, n in enumerate(LENGTHS)]
        cases = [
            # (what, the rip's audio, answers, lines)
            ("another disc", None, lambda: ["-v", self.ctdb(other)],
             ["Nothing is written: neither database finds a shift at which the rip matches"]),
            # The sector-450 sums find the shift; track 2 does not match there.
            ("a damaged track", bytes(damaged), lambda: ["-v", self.accuraterip()],
             ["AccurateRip: the rip matches when moved -120 Bytes (-30 Samples): written at -s-120",
              "AccurateRip: 2 of 3 tracks accurate; not: 02",
              "Nothing is kept: the rip is not accurate at the shift found"]),
        ]
        for what, data, answers, lines in cases:
            for options in ([], ["-f"]):
                with self.subTest(what, options=options):
                    self.rip(120, data)
                    code, out = self.morvake(["-a", "-s0"] + options + answers() + ["rip.cue"])
                    self.assertEqual(2, code, out)
                    for line in lines:
                        self.assertIn("\n" + line + "\n", out)
                    self.assertEqual([], self.left())

    def test_a_file_without_sector_sums_is_written_at_the_runs_shift_and_kept_if_accurate(self):
        # v2 chunks carry no sector-450 sums: nothing shows a shift, so the run's
        # own is written, and the verdict decides what is kept.
        subprocess.run([sys.executable, DBAR, "-o", "db.bin", "--chunk", "v2:4", "t1.raw", "t2.raw", "t3.raw"],
                       cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)
        line = "AccurateRip: its file has no sums to find a shift with: written at the run's shift, kept if accurate"
        for late, code, kept in ((0, 0, ["TRACK01.WAV", "TRACK02.WAV", "TRACK03.WAV", "TRACKS.CUE", "TRACKS.LOG"]),
                                 (120, 2, [])):
            with self.subTest(late=late):
                for n in self.left():
                    os.remove(self.tmp.join(n))
                self.rip(late)
                got, out = self.morvake(["-a", "-s0", "-v", "db.bin", "rip.cue"])
                self.assertEqual(code, got, out)
                self.assertIn("\n" + line + "\n", out)
                self.assertEqual(kept, self.left())

    def test_without_a_database_it_is_a_mistake(self):
        self.rip(0)
        code, out = self.morvake(["-a", "rip.cue"])
        self.assertEqual(1, code, out)
        self.assertIn("a: Apply the shift that the databases find", out)
        self.assertEqual([], self.left())


def metadata(source, relevance, album, artist, tracks, extra=""):
    """A <metadata> element: `tracks` as (name, artist) pairs."""
    names = "".join('<track name="%s"%s/>' % (n, ' artist="%s"' % a if a else "") for n, a in tracks)
    return ('<metadata source="%s" id="%s-id" album="%s" artist="%s" year="2001" genre="Jazz" relevance="%d">%s%s'
            '</metadata>' % (source, source, album, artist, relevance, names, extra))


@unittest.skipUnless(CODERS, "the flac and wavpack programs are not installed")
class Names(MorvakeInFolder, unittest.TestCase):
    """Names and tags from the CTDB response's metadata, where the sheet has none."""
    LENGTHS = (30, 24, 41)

    def setUp(self):
        super().setUp()
        self.tracks = [sound(n * S, 60 + i) for i, n in enumerate(self.LENGTHS)]
        self.tmp.file("disc.bin", b"".join(self.tracks))

    def tags(self, path):
        out = subprocess.run(["metaflac", "--export-tags-to=-", path], check=True, stdout=subprocess.PIPE).stdout
        return dict(line.split("=", 1) for line in out.decode().splitlines())

    def run_with(self, sheet, elements, options=("-f", "-t")):
        self.tmp.file("disc.cue", sheet)
        self.tmp.file("ctdb.xml", response([(3, self.tracks)], metadata=elements))
        os.mkdir(self.tmp.join("out"))
        code, out, _ = run([self.exe, "-s0"] + list(options) + ["-v", "ctdb.xml", "disc.cue", "out"], cwd=self.tmp.path)
        out = out.decode()
        self.assertEqual(0, code, out)
        return out

    def test_names_tags_and_the_written_sheet_from_the_metadata(self):
        # Of a freedb element of higher relevance and a musicbrainz one, the
        # musicbrainz one is taken: its names, UTF-8 as they came, name the files,
        # tag them, and title the written sheet.
        elements = [metadata("freedb", 100, "Wrong", "Nobody", [("a", ""), ("b", ""), ("c", "")]),
                    metadata("musicbrainz", 10, "Sk\u00e5l \u591c", "Ensemble",
                             [("\u00c6on", ""), ("Two/Three", "Guest"), ("Last", "")],
                             '<label name="Lbl" catno="C-1"/>')]
        out = self.run_with(disc_sheet("disc.bin", self.LENGTHS), elements)
        self.assertIn("\nNames and tags from the CTDB's metadata: MusicBrainz musicbrainz-id\n", out)
        names = sorted(os.listdir(self.tmp.join("out")))
        self.assertEqual(["01 - \u00c6on.FLAC", "02 - Two_Three.FLAC", "03 - Last.FLAC", "TRACKS.CUE", "TRACKS.LOG"], names)
        tags = self.tags(os.path.join(self.tmp.join("out"), names[1]))
        for name, value in (("TITLE", "Two/Three"), ("ARTIST", "Guest"), ("ALBUM", "Sk\u00e5l \u591c"),
                            ("ALBUMARTIST", "Ensemble"), ("DATE", "2001"), ("GENRE", "Jazz"), ("LABEL", "Lbl"),
                            ("CATALOGNUMBER", "C-1"), ("TRACKNUMBER", "2")):
            self.assertEqual(value, tags.get(name), name)
        with open(self.tmp.join("out/TRACKS.CUE"), encoding="utf-8") as f:
            sheet = f.read()
        self.assertTrue(sheet.startswith('TITLE "Sk\u00e5l \u591c"\nPERFORMER "Ensemble"\n'), sheet)
        self.assertIn('  TRACK 02 AUDIO\n    TITLE "Two/Three"\n    PERFORMER "Guest"\n', sheet)

    def test_the_sheets_own_names_win_and_a_list_of_another_length_is_left_out(self):
        sheet = disc_sheet("disc.bin", self.LENGTHS).decode().replace(
            "TRACK 01 AUDIO\n", 'TRACK 01 AUDIO\n    TITLE "Mine"\n')
        elements = [metadata("discogs", 50, "Album", "Band", [("x", ""), ("y", "")])]
        out = self.run_with(sheet.encode(), elements)
        self.assertIn("\nNames and tags from the CTDB's metadata: Discogs discogs-id (its track list is not this "
                      "disc's: the album's alone)\n", out)
        self.assertEqual(["01 - Mine.FLAC", "TRACK02.FLAC", "TRACK03.FLAC", "TRACKS.CUE", "TRACKS.LOG"],
                         sorted(os.listdir(self.tmp.join("out"))))
        tags = self.tags(self.tmp.join("out/TRACK02.FLAC"))
        self.assertEqual("Album", tags["ALBUM"])
        self.assertNotIn("TITLE", tags)


class Record(MorvakeInFolder, unittest.TestCase):
    """TRACKS.LOG: what a script or a person reads of a run, and trusts."""
    LENGTHS = (30, 24, 41)

    def setUp(self):
        super().setUp()
        self.tracks = [sound(n * S, 70 + i) for i, n in enumerate(self.LENGTHS)]
        self.tmp.file("disc.bin", b"".join(self.tracks))
        self.tmp.file("disc.cue", disc_sheet("disc.bin", self.LENGTHS))
        for i, t in enumerate(self.tracks):
            self.tmp.file("t%d.raw" % (i + 1), t)
        subprocess.run([sys.executable, DBAR, "-o", "db.bin", "--chunk", "v1:4", "t1.raw", "t2.raw", "t3.raw"],
                       cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)
        self.tmp.file("ctdb.xml", response([(3, self.tracks)]))

    @unittest.skipUnless(importlib.util.find_spec("yaml"), "PyYAML is not installed (python3-yaml)")
    def test_the_record_is_yaml_signed_and_holds_the_written_files_sums(self):
        import hashlib
        import yaml
        code, out = self.morvake(["-s0", "-v", "db.bin", "-v", "ctdb.xml", "disc.cue", "out"])
        self.assertEqual(0, code, out)
        self.assertIn("\nRecord TRACKS.LOG written\nDONE !", out)
        with open(self.tmp.join("out/TRACKS.LOG"), "rb") as f:
            text = f.read()
        body, last = text[:text.rindex(b"SHA-256: ")], text[text.rindex(b"SHA-256: "):]
        self.assertEqual(b"SHA-256: " + hashlib.sha256(body).hexdigest().encode() + b"\n", last)
        log = yaml.safe_load(text.decode("utf-8"))
        self.assertEqual("morvake -s0 -v db.bin -v ctdb.xml disc.cue out", log["command"])
        self.assertEqual(0, log["exit_code"])
        self.assertEqual(0, log["shift"])
        self.assertEqual("003-", log["disc"]["accuraterip_id"][:4])
        self.assertEqual([{"AccurateRip": "accurate, 3 of 3 tracks (confidence 4 to 4 of 4)"},
                          {"CTDB": "accurate, 3 of 3 tracks (confidence 3 of 3)"}], log["verdicts"])
        self.assertEqual(["AccurateRip", "CTDB"], [a["database"] for a in log["answers"]])
        self.assertEqual([1, 2, 3], [t["track"] for t in log["tracks"]])
        for t, pcm in zip(log["tracks"], self.tracks):
            with open(os.path.join(self.tmp.join("out"), t["file"]), "rb") as f:
                written = f.read()[HEADER:]
            self.assertEqual(pcm, written)
            self.assertEqual("%08x" % zlib.crc32(written), t["crc32"])
            self.assertEqual("v1 (4/4)", t["accuraterip"])
            self.assertEqual("3/3", t["ctdb"])

    def test_no_record_after_a_failure_and_one_that_is_taken_is_not_replaced(self):
        os.mkdir(self.tmp.join("out"))
        self.tmp.file("out/TRACKS.LOG", b"mine")
        code, out = self.morvake(["-s0", "disc.cue", "out"])
        self.assertEqual(1, code, out)
        with open(self.tmp.join("out/TRACKS.LOG"), "rb") as f:
            self.assertEqual(b"mine", f.read())
        self.assertEqual(["TRACKS.LOG"], os.listdir(self.tmp.join("out")))
        code, out = self.morvake(["-s0", "-w", "disc.cue", "out"])
        self.assertEqual(0, code, out)
        with open(self.tmp.join("out/TRACKS.LOG"), "rb") as f:
            self.assertTrue(f.read().startswith(b"# The record of a morvake run."))


PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4  # enough of a PNG for its first bytes to tell it


@unittest.skipUnless(CODERS, "the flac and wavpack programs are not installed")
class Fetched(unittest.TestCase):
    """-a -d against a server on the loopback: AccurateRip lacks the disc, the
    CTDB finds the shift, names it and offers a cover."""

    def setUp(self):
        from fetch_test import served_folder
        self.tmp, self.exe, self.server = served_folder(self)
        n = sum(LENGTHS) * S
        wider = sound(n + 2 * 30000, 8)
        self.disc = wider[30000:30000 + n]
        self.tracks, at = [], 0
        for length in LENGTHS:
            self.tracks.append(self.disc[at * S:(at + length) * S])
            at += length
        self.tmp.file("rip.bin", wider[30000 - 120:30000 - 120 + n])  # 30 samples late
        self.tmp.file("rip.cue", disc_sheet("rip.bin", LENGTHS))

    def answer(self, cover):
        self.server.routes["/cover.img"] = (200, cover, {})
        names = "".join('<track name="Song %d"/>' % (k + 1) for k in range(len(LENGTHS)))
        element = ('<metadata source="musicbrainz" id="mb-1" album="Album" artist="Band" relevance="100">%s'
                   '<coverart uri="%s/back.img" primary="false"/><coverart uri="%s/cover.img" primary="true"/>'
                   '</metadata>' % (names, self.server.base, self.server.base))
        self.server.routes["/lookup2.php"] = (200, response([(5, self.tracks)], metadata=[element]), {})

    def morvake(self, args):
        from fetch_test import fetch_env
        env = fetch_env(self.tmp, self.server.base, MORVAKE_THREADS="4")
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, env=env)
        return code, out.decode()

    def test_one_command_from_a_rip_to_the_rip_kept(self):
        self.answer(PNG)
        code, out = self.morvake(["-a", "-d", "-f", "-t", "rip.cue", "out"])
        self.assertEqual(0, code, out)
        for line in ("AccurateRip: not in the AccurateRip database",
                     "Names and tags from the CTDB's metadata: MusicBrainz mb-1",
                     "CTDB: the rip matches when moved -120 Bytes (-30 Samples): written at -s-120",
                     "CTDB: accurate, 3 of 3 tracks (confidence 5 of 5)", "Cover cover.png written",
                     "Record TRACKS.LOG written"):
            self.assertIn("\n" + line + "\n", out)
        self.assertIn("/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=default&toc=", out)
        self.assertNotIn("/back.img", out)
        out_dir = self.tmp.join("out")
        self.assertEqual(["01 - Song 1.FLAC", "02 - Song 2.FLAC", "03 - Song 3.FLAC", "TRACKS.CUE", "TRACKS.LOG",
                          "cover.png"], sorted(os.listdir(out_dir)))
        with open(os.path.join(out_dir, "cover.png"), "rb") as f:
            self.assertEqual(PNG, f.read())
        listed = subprocess.run(["metaflac", "--list", "--block-type=PICTURE", os.path.join(out_dir, "02 - Song 2.FLAC")],
                                check=True, stdout=subprocess.PIPE).stdout.decode()
        self.assertIn("type: 3 (Cover (front))", listed)
        self.assertIn("MIME type: image/png", listed)
        self.assertIn("data length: %d" % len(PNG), listed)
        with open(os.path.join(out_dir, "TRACKS.LOG"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn('shift: -120\nshift_reason: "found by CTDB (-a): the rip matches when moved -120 Bytes from the '
                      'shift it had (the one stored in morvake)"\n', text)
        self.assertRegex(text, r'  - database: "CTDB"\n    from: "http://127\.0\.0\.1:\d+/lookup2\.php\?[^"]*"\n'
                               r'    fetched: "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\n')

    def test_a_cover_that_is_not_an_image_or_too_large_is_refused_and_the_run_goes_on(self):
        for what, body, why in (("not an image", b"<html>no</html>", "it is neither a JPEG nor a PNG image"),
                                ("too large", b"\xff\xd8\xff" + bytes(16 << 20), "it is larger than 16 MB")):
            with self.subTest(what):
                shutil.rmtree(self.tmp.join("out"), ignore_errors=True)
                shutil.rmtree(self.tmp.join("cache"), ignore_errors=True)
                self.answer(body)
                code, out = self.morvake(["-a", "-d", "-f", "rip.cue", "out"])
                self.assertEqual(0, code, out)
                self.assertIn("\nCan NOT fetch %s/cover.img: %s !!\nThe tracks are written without a cover\n"
                              % (self.server.base, why), out)
                self.assertEqual(["TRACK01.FLAC", "TRACK02.FLAC", "TRACK03.FLAC", "TRACKS.CUE", "TRACKS.LOG"],
                                 sorted(os.listdir(self.tmp.join("out"))))


@unittest.skipUnless(CODERS and shutil.which("parallel"), "flac, wavpack or GNU parallel is not installed")
class Shelf(unittest.TestCase):
    """The README's shelf, run as it stands: on this machine with xargs, and through
    GNU parallel with this machine as its one host (-S :); then its table of verdicts."""

    def setUp(self):
        from docs_test import readme_shell_block
        from fetch_test import fetch_env, served_folder
        self.tmp, exe, self.server = served_folder(self)
        block = readme_shell_block("--sshlogin")
        self.assertIsNotNone(block)
        at = block.index("# Across machines")
        self.xargs, self.parallel = block[:at], block[at:]
        self.table = readme_shell_block('"$d/TRACKS.LOG"')
        self.assertIsNotNone(self.table)
        tools = self.tmp.join("tools")
        os.mkdir(tools)
        shutil.move(exe, os.path.join(tools, "morvake"))
        self.env = fetch_env(self.tmp, self.server.base, PATH=tools + os.pathsep + os.environ["PATH"], HOME=self.tmp.path)
        # Disc a: read 30 samples late, in the CTDB. Disc b: of other lengths,
        # whose entry holds other audio: no shift makes it accurate.
        entries = []
        for name, lengths, seed in (("a", LENGTHS, 11), ("b", (400, 420), 12)):
            n = sum(lengths) * S
            wider = sound(n + 60000, seed)
            tracks, at = [], 30000
            for length in lengths:
                tracks.append(wider[at:at + length * S])
                at += length * S
            os.makedirs(self.tmp.join("discs/" + name))
            self.tmp.file("discs/%s/%s.bin" % (name, name), wider[30000 - 120:30000 - 120 + n])
            self.tmp.file("discs/%s/%s.cue" % (name, name), disc_sheet(name + ".bin", lengths))
            entries.append((5, tracks if name == "a" else [sound(len(t), 99) for t in tracks]))
        self.server.routes["/lookup2.php"] = (200, response(entries), {})

    def shell(self, script):
        p = subprocess.run(["bash", "-c", script], cwd=self.tmp.path, env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        return p.returncode, p.stdout.decode()

    def assert_kept(self):
        self.assertEqual(["TRACK01.FLAC", "TRACK02.FLAC", "TRACK03.FLAC", "TRACKS.CUE", "TRACKS.LOG", "morvake.out"],
                         sorted(os.listdir(self.tmp.join("kept/a"))))
        self.assertEqual(["morvake.out"], os.listdir(self.tmp.join("kept/b")))
        code, out = self.shell(self.table)
        self.assertEqual(0, code, out)
        self.assertEqual(["a                  -120  CTDB: accurate, 3 of 3 tracks (confidence 5 of 5)",
                          "b                     -  Nothing is written: neither database finds a shift at which "
                          "the rip matches"], out.splitlines())

    def test_on_this_machine_with_xargs(self):
        code, out = self.shell(self.xargs)
        self.assertEqual(0, code, out + open(self.tmp.join("kept/a/morvake.out")).read())
        self.assertEqual(["NOT kept  discs/b", "kept      discs/a"], sorted(out.splitlines()))
        self.assert_kept()

    def test_across_machines_with_gnu_parallel(self):
        code, out = self.shell(self.parallel.replace("host1,host2", ":"))
        self.assertEqual(1, code, out)  # one job failed: disc b, not kept
        self.assert_kept()


class Broken(unittest.TestCase):
    """A run of -a held while it writes a disc whose third track is 3 GB of sparse file
    (tracks 1 and 2 written, waiting for the verdict), then broken off: nothing
    is kept, neither the tracks before it nor the sheet and the record."""

    def setUp(self):
        from make_dbar import disc_id
        from util import TempDir, own_morvake
        self.tmp = TempDir(on_tmpfs=True)
        self.addCleanup(self.tmp.cleanup)
        self.exe = own_morvake(self.tmp, 0)
        lengths = [500, 500, 3 * 2 ** 30 // S - 1000]
        first = sound(1000 * S, 31)
        with open(self.tmp.join("l.bin"), "wb") as f:
            f.write(first)
            f.truncate(sum(lengths) * S)
        self.tmp.file("l.cue", disc_sheet("l.bin", lengths))
        self.tmp.file("t1.raw", first[:500 * S])
        self.tmp.file("t2.raw", first[500 * S:])
        self.tmp.file("t3.raw", bytes(S))  # the sparse track has no sector-450 sum to find
        subprocess.run([sys.executable, DBAR, "--id", disc_id(lengths), "-o", "db.bin", "--chunk", "v1:4",
                        "t1.raw", "t2.raw", "t3.raw"], cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)

    def held_on_track_three(self, threads):
        from pty_util import PtyRun
        from util import ReadHold
        hold = ReadHold("/l.bin", 1000 * S + 64 * 2 ** 20)
        self.addCleanup(hold.close)
        env = dict(os.environ, MORVAKE_THREADS=str(threads), **hold.env)
        r = PtyRun([self.exe, "-a", "-f", "-v", "db.bin", "l.cue"], cwd=self.tmp.path, env=env)
        self.addCleanup(r.kill)
        hold.wait(r.proc, lambda: r.screen_matches(r"Track 03  TRACK03\.FLAC \.\.\.\.\.\. \d+ / "), r.pump)
        return r, hold

    def test_escape_and_ctrl_c_keep_nothing(self):
        from pty_util import screen_text
        # One thread writes the tracks in turn, four on threads of their own.
        for threads in (1, 4):
            for key in (b"\x1b", signal.SIGINT):
                with self.subTest(threads=threads, key=key):
                    r, hold = self.held_on_track_three(threads)
                    if key == signal.SIGINT:
                        os.kill(r.proc.pid, signal.SIGINT)
                    else:
                        r.send(key)
                    hold.release()
                    code, _ = r.finish()
                    text = "\n".join(row.rstrip() for row in screen_text(r.out))
                    self.assertIn("AccurateRip: the rip matches at its shift: written at -s+0", text)
                    if key == signal.SIGINT:
                        self.assertEqual(130, code, text)
                    else:
                        self.assertEqual(2, code, text)
                        self.assertIn("Nothing is kept: the run was broken off before its verdict", text)
                    self.assertEqual([], [n for n in os.listdir(self.tmp.path) if n.startswith(("TRACK", "MORVAKE"))])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
