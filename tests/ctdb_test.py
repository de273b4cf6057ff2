"""morvake -v with a CTDB response, alone or beside an AccurateRip file: responses
made by this project's own generator (make_ctdb.py) from known PCM; the column,
the verdicts, the shift found by the tracks themselves, the combined exit code,
and the refusals of damaged responses."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from make_ctdb import response  # noqa: E402
from util import MorvakeInFolder, disc_sheet, shifted, sound  # noqa: E402

S = 2352
LENGTHS = (60, 45, 71)  # sectors: longer than the 10-sector edges
DBAR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_dbar.py")


class Ctdb(MorvakeInFolder, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.tracks = [sound(n * S, 40 + i) for i, n in enumerate(LENGTHS)]
        self.disc = b"".join(self.tracks)
        self.tmp.file("disc.cue", disc_sheet("disc.bin", LENGTHS))

    def rip(self, data):
        self.tmp.file("disc.bin", data)

    def answer(self, entries, name="ctdb.xml", toc=None):
        self.tmp.file(name, response(entries, toc))
        return name

    def column(self, out):
        return [line.split("  ")[-1].strip() for line in out.split("\n") if line[:2] in ("01", "02", "03")]

    def test_an_answer_for_another_layout_is_not_taken(self):
        # Entries of as many tracks at other places (another disc) are left out; an
        # answer of nothing else is refused, named, before anything is read.
        self.rip(self.disc)
        self.answer([(9, self.tracks)], toc="0:10:20:%d" % sum(LENGTHS))
        code, out = self.morvake(["-n", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT check against ctdb.xml: none of its entries has this disc's places of its "
                      "3 audio tracks !!", out)
        self.assertNotIn("Track 01", out)

    def test_verdicts(self):
        damaged = bytearray(self.disc)
        damaged[LENGTHS[0] * S + 5000] ^= 1  # inside track 2
        other = [sound(n * S, 90 + i) for i, n in enumerate(LENGTHS)]
        cases = [
            # (what, the rip, entries, exit code, column, lines)
            ("accurate, two entries", self.disc, [(5, self.tracks), (2, self.tracks)], 0, ["7/7"] * 3,
             ["CTDB: accurate, 3 of 3 tracks (confidence 7 of 7)"]),
            ("one entry of another pressing's track 3", self.disc,
             [(5, self.tracks), (1, self.tracks[:2] + [other[2]])], 0, ["6/6", "6/6", "5/6"],
             ["CTDB: accurate, 3 of 3 tracks (confidence 5 of 6)"]),
            ("a damaged track", bytes(damaged), [(4, self.tracks)], 2, ["4/4", "no match (0/4)", "4/4"],
             ["CTDB: 2 of 3 tracks accurate; not: 02", "CTDB: track 02 differs at every shift: damaged (rip it again)"]),
            ("another disc", self.disc, [(3, other)], 2, ["no match (0/3)"] * 3,
             ["CTDB: 0 of 3 tracks accurate; not: 01 02 03",
              "CTDB: no shift within +/-5880 Samples matches: the rip differs from the database"]),
            ("no entries", self.disc, [], 2, [], ["CTDB: not in the CTDB"]),
        ]
        for what, data, entries, code, column, lines in cases:
            with self.subTest(what):
                self.rip(data)
                self.answer(entries)
                got, out = self.morvake(["-n", "-v", "ctdb.xml", "disc.cue"])
                self.assertEqual(code, got, out)
                if column:
                    self.assertIn("AR v2     CTDB\n", out)
                    self.assertEqual(column, self.column(out))
                for line in lines:
                    self.assertIn("\n" + line + "\n", out)
                self.assertIn("\nCTDB TOC ID: ", out)

    def test_a_shifted_rip_is_found_by_its_tracks(self):
        # No offset sums needed: the shift at which most tracks match, within 5880 samples
        # either way; the printed command writes the corrected tracks, checked accurate.
        self.answer([(9, self.tracks)])
        for samples in (-30, 667):
            with self.subTest(samples=samples):
                for n in os.listdir(self.tmp.path):
                    if n.startswith("TRACK"):
                        os.remove(self.tmp.join(n))
                # The drive read `samples` late: what belongs at q lies at q + samples.
                self.rip(shifted(self.disc, -4 * samples))
                code, out = self.morvake(["-n", "-v", "ctdb.xml", "disc.cue"])
                self.assertEqual(2, code, out)
                line = "CTDB: matches when moved a further %+d Bytes (%+d Samples): morvake -s%+d -v ctdb.xml disc.cue" \
                       % (-4 * samples, -samples, -4 * samples)
                self.assertIn("\n" + line + "\n", out)
                p = subprocess.run(self.exe + " " + line.split(": morvake ", 1)[1], shell=True, cwd=self.tmp.path,
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
                self.assertEqual(0, p.returncode, p.stdout)
                self.assertIn(b"CTDB: accurate, 3 of 3 tracks (confidence 9 of 9)", p.stdout)

    def test_an_entry_of_another_pressing_is_said_beside_an_accurate_rip(self):
        # Accurate as it stands (confidence 2), and an entry of confidence 5 of
        # the same audio 30 samples on: said after the verdict, with the command
        # that moves there, which is then accurate by that entry.
        moved = shifted(self.disc, -120)
        bounds = [0]
        for n in LENGTHS:
            bounds.append(bounds[-1] + n * S)
        self.answer([(2, self.tracks), (5, [moved[bounds[t]:bounds[t + 1]] for t in range(3)])])
        self.rip(self.disc)
        code, out = self.morvake(["-n", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(0, code, out)
        line = self.also_line(out)
        self.assertIn("\nCTDB: accurate, 3 of 3 tracks (confidence 2 of 7)\n" + line, out)
        self.assertRegex(line, r"^CTDB: also matches when moved [-+]120 Bytes \([-+]30 Samples\) \(confidence 5\): "
                               r"morvake -s[-+]120 -v ctdb\.xml disc\.cue\n$")
        code, out = self.morvake(line.split(": morvake ", 1)[1].split())
        self.assertEqual(0, code, out)
        self.assertIn("\nCTDB: accurate, 3 of 3 tracks (confidence 5 of 7)\n", out)
        self.assertRegex(self.also_line(out), r"\(confidence 2\): morvake -s\+0 ")

    def also_line(self, out):
        lines = [line + "\n" for line in out.split("\n") if "also matches" in line]
        self.assertEqual(1, len(lines), out)
        return lines[0]

    def test_a_shift_that_tears_the_samples_is_searched_at_whole_ones(self):
        # -s-667 (a shift in samples typed as bytes) tears every sample: the
        # search tries the shifts of whole samples from the audio's own start,
        # and the command it prints is the whole correction.
        self.answer([(9, self.tracks)])
        self.rip(shifted(self.disc, -4 * 30))  # read 30 samples late
        for torn in (-667, 3, 121):
            with self.subTest(torn=torn):
                code, out = self.morvake(["-n", "-s%d" % torn, "-v", "ctdb.xml", "disc.cue"])
                self.assertEqual(2, code, out)
                moved = -120 - torn
                line = "CTDB: matches when moved a further %+d Bytes (%+d Samples): morvake -s-120 -v ctdb.xml disc.cue" \
                       % (moved, int(moved / 4))
                self.assertIn("\n" + line + "\n", out)
        code, out = self.morvake(["-n", "-s-120", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("CTDB: accurate, 3 of 3 tracks (confidence 9 of 9)", out)

    def test_an_enhanced_cd_from_a_sheet_of_its_audio(self):
        # The entries carry the data track in their toc; the tracks match without its length.
        self.rip(self.disc)
        self.answer([(3, self.tracks)], toc="0:60:105:-11576:20000")
        code, out = self.morvake(["-n", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("CTDB: accurate, 3 of 3 tracks (confidence 3 of 3)", out)

    def test_beside_an_accuraterip_file_of_v2_sums(self):
        # v2 entries carry no sector-450 sums: AccurateRip cannot find the shift, the CTDB
        # can. A track is accurate when either database says so.
        for i, t in enumerate(self.tracks):
            self.tmp.file("t%d.raw" % (i + 1), t)
        subprocess.run([sys.executable, DBAR, "-o", "ar.bin", "--chunk", "v2:12", "t1.raw", "t2.raw", "t3.raw"],
                       cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)
        self.answer([(4, self.tracks)])
        self.rip(shifted(self.disc, -4 * 667))
        code, out = self.morvake(["-n", "-v", "ar.bin", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(2, code, out)
        self.assertIn("AR v2     AccurateRip       CTDB\n", out)
        self.assertIn("AccurateRip: the database file has no sums to find a shift with", out)
        self.assertIn("CTDB: matches when moved a further -2668 Bytes (-667 Samples): "
                      "morvake -s-2668 -v ar.bin -v ctdb.xml disc.cue\n", out)
        code, out = self.morvake(["-n", "-s-2668", "-v", "ar.bin", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: accurate, 3 of 3 tracks", out)
        self.assertIn("CTDB: accurate, 3 of 3 tracks", out)
        # Track 2 is only in the CTDB, the others only in AccurateRip: accurate all the same.
        other = sound(LENGTHS[1] * S, 77)
        self.tmp.file("t2.raw", other)
        subprocess.run([sys.executable, DBAR, "-o", "ar.bin", "--chunk", "v2:12", "t1.raw", "t2.raw", "t3.raw"],
                       cwd=self.tmp.path, check=True, stdout=subprocess.DEVNULL)
        self.answer([(4, [sound(LENGTHS[0] * S, 78), self.tracks[1], sound(LENGTHS[2] * S, 79)])])
        self.rip(self.disc)
        code, out = self.morvake(["-n", "-v", "ctdb.xml", "-v", "ar.bin", "disc.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("AccurateRip: 2 of 3 tracks accurate; not: 02", out)
        self.assertIn("CTDB: 1 of 3 tracks accurate; not: 01 03", out)

    def test_damaged_and_doubled_answers_are_refused(self):
        self.rip(self.disc)
        good = response([(1, self.tracks)])
        cases = [
            ("cut short", [good[:len(good) // 2]], "ctdb0.xml: it is not a well-formed CTDB response (line "),
            ("an entry without its CRCs", [b'<ctdb><entry confidence="2"/></ctdb>'], "entry 1 has no trackcrcs"),
            ("an entry of another layout", [response([(1, self.tracks[:2])])],
             "none of its entries is for a disc of 3 audio tracks"),
            ("two CTDB responses", [good, good], "ctdb1.xml: it is a second CTDB response: -v takes one of each"),
        ]
        for what, texts, message in cases:
            with self.subTest(what):
                args = ["-n"]
                for i, text in enumerate(texts):
                    self.tmp.file("ctdb%d.xml" % i, text)
                    args += ["-v", "ctdb%d.xml" % i]
                code, out = self.morvake(args + ["disc.cue"])
                self.assertEqual(1, code, out)
                self.assertIn("Can NOT check against ", out)
                self.assertIn(message, out)
                self.assertNotIn("Track 01", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
