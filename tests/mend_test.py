"""morvake -p: a damaged rip mended from the CTDB's recovery data, made by the
tests' own generators (make_ctdb.py, make_parity.py) from known PCM. With -n
it says what it would mend, track by track, and whether the mended disc is
the entry's; data of another disc is refused."""
import base64
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from make_ctdb import response  # noqa: E402
from make_parity import recovery_file, recovery_values  # noqa: E402
from util import CODERS, MorvakeInFolder, disc_sheet, encode, run, sound, usable_cores  # noqa: E402

S = 2352
LENGTHS = (40, 30, 50)  # sectors: ten rows of codewords
NPAR = 8


def the_disc():
    """The test disc: its tracks, its audio and its recovery values."""
    tracks = [sound(n * S, 70 + i) for i, n in enumerate(LENGTHS)]
    disc = b"".join(tracks)
    return tracks, disc, recovery_values(disc, NPAR)


class Mending(MorvakeInFolder, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tracks, cls.disc, cls.values = the_disc()

    def setUp(self):
        super().setUp()
        self.tmp.file("disc.cue", disc_sheet("disc.bin", LENGTHS))
        self.tmp.file("disc.par", recovery_file(self.values))
        syndrome = base64.b64encode(struct.pack("<%dH" % NPAR, *(self.values[i][0] for i in range(NPAR)))).decode()
        self.tmp.file("ctdb.xml", response([(3, self.tracks)], syndromes=[syndrome]))

    def test_a_burst_and_scattered_samples_would_be_mended(self):
        damaged = bytearray(self.disc)
        burst = (LENGTHS[0] + 10) * S  # 2 sectors into track 2, 10 sectors in
        for k in range(burst, burst + 2 * S):
            damaged[k] ^= 0x5A
        for sample in (LENGTHS[0] * 588 + 7, (LENGTHS[0] + LENGTHS[1] + 20) * 588 + 3):
            damaged[4 * sample] ^= 0x11
        self.tmp.file("disc.bin", bytes(damaged))
        code, out = self.morvake(["-n", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(2, code, out)
        self.assertIn("CTDB: 1 of 3 tracks accurate; not: 02 03", out)
        self.assertIn("CTDB: tracks 02 03 are damaged; mending with entry 1000 (confidence 3, recovery data npar 8)\n",
                      out)
        self.assertIn("CTDB: would mend 2353 words in track 02 (00:00:00 to 00:00:11)\n", out)
        self.assertIn("CTDB: would mend 1 word in track 03 (00:00:20 to 00:00:20)\n", out)
        self.assertRegex(out, r"CTDB: the mended disc matches entry 1000 \(crc32 [0-9a-f]{8}\)\n")
        self.assertEqual(bytes(damaged), open(self.tmp.join("disc.bin"), "rb").read())

    def test_the_data_of_another_disc_is_refused(self):
        self.tmp.file("disc.bin", self.disc)
        other = recovery_values(sound(sum(LENGTHS) * S, 99), NPAR)
        self.tmp.file("other.par", recovery_file(other))
        code, out = self.morvake(["-n", "-pother.par", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT mend with other.par: it belongs to none of the entries of this disc !!", out)
        self.assertNotIn("Track 01", out)

    def test_without_its_data_nothing_is_done(self):
        self.tmp.file("disc.bin", self.disc)
        before = sorted(os.listdir(self.tmp.path))
        cases = [
            (["-n", "-p", "-v", "ctdb.xml", "disc.cue"], "-p alone fetches the recovery data with -d"),
            (["-n", "-pdisc.par", "disc.cue"], "Usage:"),  # without a database, a mistake
        ]
        for args, said in cases:
            with self.subTest(args=args):
                code, out = self.morvake(args)
                self.assertEqual(1, code, out)
                self.assertIn(said, out)
                self.assertEqual(before, sorted(os.listdir(self.tmp.path)))

    def damaged(self):
        """The disc with a burst of 2 sectors in track 2 and a sample in track 3."""
        damaged = bytearray(self.disc)
        burst = (LENGTHS[0] + 10) * S
        for k in range(burst, burst + 2 * S):
            damaged[k] ^= 0x5A
        damaged[4 * ((LENGTHS[0] + LENGTHS[1] + 20) * 588 + 3)] ^= 0x11
        return bytes(damaged)

    def test_the_tracks_are_written_mended(self):
        self.tmp.file("disc.bin", self.damaged())
        for args, name in ((["-s0"], "TRACK%02d.WAV"), (["-s0", "-f"], "TRACK%02d.FLAC")):
            with self.subTest(args=args):
                code, out = self.morvake(args + ["-w", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"])
                self.assertEqual(0, code, out)
                self.assertIn("CTDB: mended 2352 words in track 02 (00:00:10 to 00:00:11)\n", out)
                self.assertIn("CTDB: mended 1 word in track 03 (00:00:20 to 00:00:20)\n", out)
                self.assertRegex(out, r"CTDB: the mended disc matches entry 1000 \(crc32 [0-9a-f]{8}\)\n")
                # The verdict is that of the written tracks: whole again.
                self.assertIn("CTDB: accurate, 3 of 3 tracks (confidence 3 of 3)", out)
                for t, track in enumerate(self.tracks, 1):
                    path = self.tmp.join(name % t)
                    if name.endswith(".WAV"):
                        self.assertEqual(track, open(path, "rb").read()[44:], t)

    @unittest.skipUnless(CODERS, "needs the flac program")
    def test_a_flac_image_is_mended_on_one_thread_and_on_all(self):
        encode(self.tmp.path, "disc.flac", self.damaged())
        self.tmp.file("disc.cue", disc_sheet("disc.flac", LENGTHS).replace(b"BINARY", b"WAVE"))
        for threads in sorted({1, usable_cores()}):
            with self.subTest(threads=threads):
                env = dict(os.environ, MORVAKE_THREADS=str(threads))
                code, out, _ = run([self.exe, "-s0", "-w", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"],
                                   cwd=self.tmp.path, env=env)
                out = out.decode("latin-1")
                self.assertEqual(0, code, out)
                self.assertIn("CTDB: mended 2352 words in track 02 (00:00:10 to 00:00:11)\n", out)
                self.assertIn("CTDB: accurate, 3 of 3 tracks", out)
                for t, track in enumerate(self.tracks, 1):
                    self.assertEqual(track, open(self.tmp.join("TRACK%02d.WAV" % t), "rb").read()[44:], t)

    def test_a_rip_with_a_shift_and_damage(self):
        # Read 30 samples late, and scratched: the check finds the shift, and
        # the command it prints mends the rip at it.
        late = bytes(120) + self.damaged()[:-120]
        self.tmp.file("disc.bin", late)
        code, out = self.morvake(["-n", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(2, code, out)
        command = "morvake -s-120 -pdisc.par -v ctdb.xml disc.cue"
        self.assertIn("CTDB: matches when moved a further -120 Bytes (-30 Samples): " + command + "; not there: 02 03\n",
                      out)
        self.assertIn("CTDB: the recovery data mends the rip at the shift found", out)
        self.assertNotIn("cannot be mended", out)
        code, out = self.morvake(command.split()[1:])
        self.assertEqual(0, code, out)
        self.assertIn("CTDB: mended 2352 words in track 02 (00:00:10 to 00:00:11)\n", out)
        self.assertIn("CTDB: accurate, 3 of 3 tracks", out)
        self.assertEqual(self.tracks[1], open(self.tmp.join("TRACK02.WAV"), "rb").read()[44:])

    def test_a_rip_with_a_shift_and_damage_is_written_moved_and_mended_by_one_command(self):
        # -a: the pass that sums finds the shift where the undamaged tracks
        # match; the disc is mended there, and kept as the CTDB's.
        self.tmp.file("disc.bin", bytes(120) + self.damaged()[:-120])
        code, out = self.morvake(["-a", "-s0", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(0, code, out)
        for line in ("CTDB: the rip matches when moved -120 Bytes (-30 Samples): written at -s-120",
                     "CTDB: mended 2352 words in track 02 (00:00:10 to 00:00:11)", "CTDB: accurate, 3 of 3 tracks"):
            self.assertIn("\n" + line, out)
        # As pressed, but for the 120 bytes at the end that the rip never held.
        for i, t in enumerate(self.tracks[:-1] + [self.tracks[-1][:-120] + bytes(120)]):
            with open(self.tmp.join("TRACK%02d.WAV" % (i + 1)), "rb") as f:
                self.assertEqual(t, f.read()[44:], i + 1)
        with open(self.tmp.join("TRACKS.LOG"), encoding="utf-8") as f:
            self.assertIn('    mended: "2352 words in track 02 (00:00:10 to 00:00:11)"\n', f.read())

    def test_damage_where_no_codeword_lies_is_named(self):
        # Sector 7 of track 1 lies before the first codeword (and before the
        # CTDB's CRCs), but inside AccurateRip's: mended, track 2 is whole, and
        # AccurateRip names track 1's damage as out of the data's reach.
        import subprocess
        damaged = bytearray(self.damaged())
        damaged[7 * S + 100] ^= 0x40
        self.tmp.file("disc.bin", bytes(damaged))
        for t, track in enumerate(self.tracks, 1):
            self.tmp.file("t%d.raw" % t, track)
        subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_dbar.py"),
                        "-o", "ar.bin", "--chunk", "v2:5", "t1.raw", "t2.raw", "t3.raw"], cwd=self.tmp.path,
                       check=True, stdout=subprocess.DEVNULL)
        code, out = self.morvake(["-s0", "-w", "-pdisc.par", "-v", "ar.bin", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("CTDB: accurate, 3 of 3 tracks", out)
        self.assertIn("AccurateRip: 2 of 3 tracks accurate; not: 01", out)
        self.assertIn("AccurateRip: track 01 differs where the recovery data does not reach (the disc's first 10 "
                      "sectors): rip it again", out)

    def test_a_hidden_track_is_in_no_codeword(self):
        # 8 sectors before track 1's INDEX 01: the codewords begin at track 1,
        # and the hidden track is written as it was read.
        from util import msf
        hidden = sound(8 * S, 5)
        self.tmp.file("disc.bin", hidden + self.damaged())
        lines = ['FILE "disc.bin" BINARY', "  TRACK 01 AUDIO", "    INDEX 00 00:00:00", "    INDEX 01 %s" % msf(8)]
        at = 8
        for t, length in enumerate(LENGTHS[:-1], 2):
            at += length
            lines += ["  TRACK %02d AUDIO" % t, "    INDEX 01 %s" % msf(at)]
        self.tmp.file("disc.cue", ("\n".join(lines) + "\n").encode())
        code, out = self.morvake(["-s0", "-w", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("CTDB: the hidden track before track 01 is in no codeword: it is written as it was read", out)
        self.assertIn("CTDB: mended 2352 words in track 02 (00:00:10 to 00:00:11)\n", out)
        self.assertEqual(self.tracks[1], open(self.tmp.join("TRACK02.WAV"), "rb").read()[44:])

    def test_a_disc_it_cannot_mend_writes_nothing(self):
        damaged = bytearray(self.disc)
        for row in range(1, 6):
            damaged[2 * (11760 * row + 100)] ^= 0x33
        self.tmp.file("disc.bin", bytes(damaged))
        before = sorted(os.listdir(self.tmp.path))
        code, out = self.morvake(["-s0", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(2, code, out)
        self.assertIn("CTDB: the mended disc would not match entry 1000", out)
        self.assertIn("nothing is written", out)
        self.assertEqual(before, sorted(os.listdir(self.tmp.path)))

    def test_escape_and_ctrl_c_while_the_disc_is_read_to_be_mended(self):
        # Held at a read of the disc before anything is written: ESC decides
        # nothing and writes nothing (exit 2); Ctrl-C ends the run as any.
        from pty_util import PtyRun
        from util import ReadHold
        self.tmp.file("disc.bin", self.damaged())
        before = sorted(os.listdir(self.tmp.path))
        for key, code in ((b"\x1b", 2), (b"\x03", 130)):
            for threads in ("1", "4"):
                with self.subTest(key=key, threads=threads):
                    hold = ReadHold("/disc.bin", 2 * 11760 * 2 + 100)
                    self.addCleanup(hold.close)
                    env = dict(os.environ, MORVAKE_THREADS=threads, **hold.env)
                    if key == b"\x03" and "TSAN_OPTIONS" in env:
                        # A signal ends the run with its workers held: no leak to tell.
                        env["TSAN_OPTIONS"] += " report_thread_leaks=0"
                    r = PtyRun([self.exe, "-s0", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"], cwd=self.tmp.path, env=env)
                    hold.wait(r.proc, pump=r.pump)
                    # Only a few rows are left to read after the hold: the key must be there first.
                    r.press(key)
                    hold.release()
                    got, after = r.finish()
                    self.assertEqual(code, got, r.out[-800:])
                    self.assertEqual(r.before, after)
                    if code == 2:
                        self.assertIn(b"User Break!!", r.out)
                    self.assertEqual(before, sorted(os.listdir(self.tmp.path)))
                    hold.close()

    def test_damage_past_what_it_mends_is_said(self):
        damaged = bytearray(self.disc)
        for row in range(1, 6):  # five rows of codeword 100: past npar 8
            at = 2 * (11760 * row + 100)
            damaged[at] ^= 0x33
        self.tmp.file("disc.bin", bytes(damaged))
        code, out = self.morvake(["-n", "-pdisc.par", "-v", "ctdb.xml", "disc.cue"])
        self.assertEqual(2, code, out)
        self.assertIn("CTDB: 1 codewords cannot be mended: the damage is past what npar 8 mends", out)
        self.assertIn("CTDB: the mended disc would not match entry 1000", out)


class MendingFetched(unittest.TestCase):
    """-d -p on the loopback: the entry's recovery data asked at its address
    with a Range for its npar values, kept in the cache, held to the entry."""

    @classmethod
    def setUpClass(cls):
        cls.tracks, cls.disc, cls.values = the_disc()

    def setUp(self):
        from fetch_test import served_folder
        self.tmp, self.exe, self.server = served_folder(self)
        self.tmp.file("disc.cue", disc_sheet("disc.bin", LENGTHS))
        damaged = bytearray(self.disc)
        for k in range((LENGTHS[0] + 10) * S, (LENGTHS[0] + 12) * S):
            damaged[k] ^= 0x5A
        self.tmp.file("disc.bin", bytes(damaged))
        syndrome = base64.b64encode(struct.pack("<%dH" % NPAR, *(self.values[i][0] for i in range(NPAR)))).decode()
        self.server.routes["/lookup2.php"] = (200, response([(3, self.tracks)], syndromes=[syndrome]), {})
        self.data = recovery_file(self.values)

    def morvake(self, args):
        from util import run
        from fetch_test import fetch_env
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"", env=fetch_env(self.tmp, self.server.base))
        return code, out.decode("latin-1")

    def test_fetched_with_a_range_then_taken_from_the_cache(self):
        for what, reply in (("a part", (206, self.data, {})), ("the whole file", (200, self.data + bytes(1000), {}))):
            with self.subTest(what):
                self.server.routes["/parity/1000"] = reply
                for _ in range(2):
                    code, out = self.morvake(["-n", "-d", "-p", "disc.cue"])
                    self.assertEqual(2, code, out)
                    self.assertIn("CTDB: would mend 2352 words in track 02 (00:00:10 to 00:00:11)", out)
                    self.assertIn("CTDB: the mended disc matches entry 1000", out)
                self.assertEqual("bytes=0-%d" % (NPAR * 23520 - 1), self.server.ranges["/parity/1000"])
                self.assertEqual(1, self.server.requests["/parity/1000"])
                self.server.requests.clear()
                os.system("rm -rf '%s'" % self.tmp.join("cache"))

    def test_an_answer_without_recovery_data_leaves_the_verdict_to_decide(self):
        # -d -p as one command for every disc: where no entry has recovery data the
        # run says so and goes on; the damaged rip is then written and not accurate.
        self.server.routes["/lookup2.php"] = (200, response([(3, self.tracks)]), {})
        code, out = self.morvake(["-s0", "-d", "-p", "disc.cue"])
        self.assertEqual(2, code, out)
        self.assertIn("\nCTDB: no entry for this disc has recovery data: nothing can be mended\n", out)
        self.assertIn("\nCTDB: 2 of 3 tracks accurate; not: 02\n", out)
        self.assertNotIn("/parity/", out)

    def test_the_next_entry_is_tried_where_one_does_not_mend_to_its_crc(self):
        # Entry 1000 (confidence 9) has data of a disc one word apart from its
        # tracks (outside codeword 0, so its syndrome holds): mended by it the
        # disc is not its CRC. Entry 1001 mends it.
        changed = bytearray(self.disc)
        changed[2 * (11760 * 3 + 500)] ^= 0x01
        wrong = recovery_values(bytes(changed), NPAR)
        syndromes = [base64.b64encode(struct.pack("<%dH" % NPAR, *(v[i][0] for i in range(NPAR)))).decode()
                     for v in (wrong, self.values)]
        self.server.routes["/lookup2.php"] = (200, response([(9, self.tracks), (3, self.tracks)], syndromes=syndromes), {})
        self.server.routes["/parity/1000"] = (206, recovery_file(wrong), {})
        self.server.routes["/parity/1001"] = (206, self.data, {})
        code, out = self.morvake(["-s0", "-d", "-p", "disc.cue"])
        self.assertEqual(0, code, out)
        self.assertIn("CTDB: entry 1000's recovery data does not mend the disc to its CRC; entry 1001's is tried\n", out)
        self.assertIn("CTDB: the mended disc matches entry 1001", out)
        self.assertEqual(self.tracks[1], open(self.tmp.join("TRACK02.WAV"), "rb").read()[44:])

    def test_less_than_asked_or_another_entrys_data_is_refused(self):
        other = recovery_file(recovery_values(sound(sum(LENGTHS) * S, 99), NPAR))
        for reply, said in (((206, self.data[:1000], {}), "the server sent 1000 Bytes of the %d asked" % (NPAR * 23520)),
                            ((206, other, {}), "it does not belong to entry 1000")):
            with self.subTest(said=said):
                self.server.routes["/parity/1000"] = reply
                code, out = self.morvake(["-s0", "-d", "-p", "disc.cue"])
                self.assertEqual(1, code, out)
                self.assertIn(said, out)
                self.assertFalse(os.path.exists(self.tmp.join("TRACK01.WAV")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
