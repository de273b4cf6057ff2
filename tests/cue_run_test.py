"""morvake on cue sheets: whole discs shifted once and split into tracks, the
checksum table computed again here, bchunk as an independent splitter, the
AccurateRip identifier of a few layouts, and faults during a disc."""
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from pty_util import PtyRun, screen_text  # noqa: E402
from util import (ENDLESS, ReadHold, TempDir, build_dir, endless_file, file_has_data, msf, own_morvake,  # noqa: E402
                  read, run, shifted, small_file_system, sound, wav_header)

S = 2352
HEADING = "Track  Start     Length    CRC32     CRC w/o 0 AR v1     AR v2"
# A sparse disc long enough that a key sent while its second track is written
# arrives before that track ends.
LONG_SECTORS = 1500 * 2**20 // S
# A track as long as a WAV file can hold, and a short one: a run held in the
# long one stays there however late the test looks, and is ended there.
WAV_SECTORS = (2**32 - 1 - 36) // S
SHORT_SECTORS = 20000




def without_zero_values(data):
    """The bytes of every 16-bit value that is not zero."""
    return b"".join(data[i:i + 2] for i in range(0, len(data) - 1, 2) if data[i:i + 2] != b"\0\0")


def accuraterip(data, first, last):
    """AccurateRip v1 and v2 of a track's bytes, from their definition."""
    samples = len(data) // 4
    values = struct.unpack("<%dI" % samples, data[:samples * 4])
    v1 = v2 = 0
    for m, v in enumerate(values, 1):
        if (first and m < 2940) or (last and m > samples - 2940):
            continue
        p = m * v
        v1 += p & 0xFFFFFFFF
        v2 += (p & 0xFFFFFFFF) + (p >> 32)
    return v1 & 0xFFFFFFFF, v2 & 0xFFFFFFFF


def disc_id(starts, leadout):
    """The AccurateRip identifier from track starts and lead-out in sectors."""
    id1 = sum(starts) + leadout
    id2 = sum(max(s, 1) * (i + 1) for i, s in enumerate(starts)) + leadout * (len(starts) + 1)
    digits = sum(sum(int(c) for c in str((s + 150) // 75)) for s in starts)
    seconds = (leadout + 150) // 75 - (starts[0] + 150) // 75
    freedb = ((digits % 255) << 24) | (seconds << 8) | len(starts)
    return "%03d-%08x-%08x-%08x" % (len(starts), id1 & 0xFFFFFFFF, id2 & 0xFFFFFFFF, freedb)



def simple_cue(image, starts, mode="BINARY"):
    lines = ['FILE "%s" %s' % (image, mode)]
    for n, s in enumerate(starts, 1):
        lines += ["  TRACK %02d AUDIO" % n, "    INDEX 01 %s" % msf(s)]
    return ("\n".join(lines) + "\n").encode()


class Disc(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = own_morvake(self.tmp, 588)

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args, preexec_fn=None):
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"", preexec_fn=preexec_fn)
        return code, out.decode("latin-1")

    def names(self):
        # The track files and temporaries; the sheet written for them is checked on its own.
        return sorted(n for n in os.listdir(self.tmp.path) if n.startswith(("TRACK", "MORVAKE")) and n not in ("TRACKS.CUE", "TRACKS.LOG"))

    def rows(self, out):
        """The checksum table: {track: (start, length, crc, v1, v2)}."""
        lines = out.split("\n")
        at = lines.index(HEADING)
        table = {}
        for line in lines[at + 1:]:
            m = re.match(r"(\d\d)     (\S+)  (\S+)  ([0-9a-f]{8})  ([0-9a-f]{8})  ([0-9a-f]{8})  ([0-9a-f]{8})$",
                         line)
            if not m:
                break
            table[m.group(1)] = (m.group(2), m.group(3), int(m.group(4), 16), int(m.group(5), 16),
                                 int(m.group(6), 16), int(m.group(7), 16))
        return table

    def check_sums(self, out, tracks):
        """tracks: [(number, data, first, last)] as written; the table must agree."""
        table = self.rows(out)
        self.assertEqual(sorted("%02d" % n for n, _, _, _ in tracks), sorted(table))
        for n, data, first, last in tracks:
            _, length, crc, crc_nonzero, v1, v2 = table["%02d" % n]
            self.assertEqual(msf((len(data) + S - 1) // S), length)
            self.assertEqual(zlib.crc32(data), crc, n)
            self.assertEqual(zlib.crc32(without_zero_values(data)), crc_nonzero, n)
            self.assertEqual(accuraterip(data, first, last), (v1, v2), n)

    def test_whole_disc_shifted_once(self):
        audio = sound(60 * S, 1)
        self.tmp.file("disc.bin", audio)
        starts = [0, 20, 41]
        self.tmp.file("disc.cue", simple_cue("disc.bin", starts))
        code, out = self.morvake(["disc.cue"])
        self.assertEqual(0, code, out)
        expected_head = ("Cue sheet disc.cue: 3 audio tracks of 3, 00:00:60 of audio\n"
                         "Convert to WAV & Shift -588 Bytes\n\nHit [ESC] to break\n"
                         "Track 01  TRACK01.WAV ...... 19 / 19\n"
                         "Track 02  TRACK02.WAV ...... 20 / 20\n"
                         "Track 03  TRACK03.WAV ...... 18 / 18\nCue sheet TRACKS.CUE written\n\n" + HEADING + "\n")
        self.assertIn(expected_head, out)
        self.assertTrue(out.endswith("\nDONE !\n"), out)
        written = shifted(audio, 588)
        bounds = [s * S for s in starts] + [len(audio)]
        tracks = []
        for i in range(3):
            data = written[bounds[i]:bounds[i + 1]]
            self.assertEqual(wav_header(len(data)) + data, read(self.tmp.join("TRACK%02d.WAV" % (i + 1))))
            tracks.append((i + 1, data, i == 0, i == 2))
        self.check_sums(out, tracks)
        self.assertIn("AccurateRip ID %s\n" % disc_id(starts, 60), out)
        self.assertEqual(["TRACK01.WAV", "TRACK02.WAV", "TRACK03.WAV"], self.names())

    def test_tracks_join_to_the_single_file_conversion(self):
        # The image ends inside a sector: the disc holds it filled up to
        # the whole sector, as the single file conversion of that would.
        audio = sound(45 * S + 1000, 2)
        self.tmp.file("img.bin", audio)
        self.tmp.file("whole.bin", audio + bytes(S - 1000))
        self.tmp.file("img.cue", simple_cue("img.bin", [0, 11, 30]))
        for shift in ("-s-2353", "-s+4", "-s0", "-s3"):
            with self.subTest(shift=shift):
                for n in self.names() + ["TRACKS.CUE", "TRACKS.LOG"]:
                    if os.path.exists(self.tmp.join(n)):
                        os.remove(self.tmp.join(n))
                code, out = self.morvake(["-os", shift, "img.cue"])
                self.assertEqual(0, code, out)
                self.assertIn('\nFILE "img.bin" ends inside a sector: %d zero bytes added\n' % (S - 1000), out)
                joined = b"".join(read(self.tmp.join("TRACK%02d.MVK" % n)) for n in (1, 2, 3))
                code, out = self.morvake(["-w", "-os", shift, "whole.bin"])
                self.assertEqual(0, code, out)
                self.assertEqual(read(self.tmp.join("whole.MVK")), joined)

    @unittest.skipUnless(shutil.which("bchunk"), "bchunk is not installed")
    def test_same_tracks_as_bchunk(self):
        audio = sound(50 * S, 3)
        self.tmp.file("b.bin", audio)
        self.tmp.file("b.cue", simple_cue("b.bin", [0, 13, 31, 40]))
        subprocess.run(["bchunk", "-w", "b.bin", "b.cue", "bc"], cwd=self.tmp.path, check=True,
                       stdout=subprocess.DEVNULL)
        code, out = self.morvake(["-ow", "b.cue"])
        self.assertEqual(0, code, out)
        for n in range(1, 5):
            self.assertEqual(read(self.tmp.join("bc%02d.wav" % n)), read(self.tmp.join("TRACK%02d.WAV" % n)), n)

    def test_layouts(self):
        a = sound(30 * S, 4)
        b = sound(20 * S, 5)
        swapped = b"".join(a[i + 1:i + 2] + a[i:i + 1] for i in range(0, len(a), 2))
        cases = [
            # (what, files, cue, expected tracks as (number, disc audio range), first lines)
            ("INDEX 00 gap to the track before", {"d.bin": a},
             'FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:10\n'
             'INDEX 01 00:00:12\n', [(1, a[:12 * S]), (2, a[12 * S:])], "d.cue", []),
            ("several FILEs, quoted names with spaces, CR LF and a byte-order mark",
             {"one a.bin": a, "two b.bin": b},
             '\ufeffFILE "one a.bin" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n'
             'FILE "two b.bin" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n',
             [(1, a), (2, b)], "my disc.cue", []),
            ("MOTOROLA is byte-swapped", {"m.bin": swapped},
             'FILE m.bin MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:15\n',
             [(1, a[:15 * S]), (2, a[15 * S:])], "m.cue", []),
            ("WAVE files", {"1.wav": wav_header(len(a)) + a, "2.wav": wav_header(len(b)) + b},
             'FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:25\n'
             'FILE 2.wav WAVE\nINDEX 01 00:00:00\n', [(1, a), (2, b)], "w.cue", []),
            ("a hidden track with sound", {"h.bin": a},
             'FILE h.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:08\nTRACK 02 AUDIO\n'
             'INDEX 01 00:00:20\n', [(0, a[:8 * S]), (1, a[8 * S:20 * S]), (2, a[20 * S:])], "h.cue", []),
            ("a silent hidden track is left out", {"s.bin": bytes(8 * S) + a[8 * S:]},
             'FILE s.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:08\nTRACK 02 AUDIO\n'
             'INDEX 01 00:00:20\n', [(1, a[8 * S:20 * S]), (2, a[20 * S:])], "s.cue", []),
            ("a data track first", {"x.bin": b + a},
             'FILE x.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:20\n',
             [(2, a)], "x.cue", ["Track 01 is data: skipped"]),
            ("a data track last", {"y.bin": a + b},
             'FILE y.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:00:30\n',
             [(1, a)], "y.cue", ["Track 02 is data: skipped"]),
            ("PREGAP writes nothing", {"p.bin": a},
             'FILE p.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n'
             'INDEX 01 00:00:10\n', [(1, a[:10 * S]), (2, a[10 * S:])], "p.cue", []),
        ]
        for what, files, cue, expected, cue_name, lines in cases:
            with self.subTest(what):
                work = TempDir()
                try:
                    for name, data in files.items():
                        work.file(name, data)
                    with open(work.join(cue_name), "w", newline="") as f:
                        f.write(cue)
                    code, out, _ = run([self.exe, "-ow", cue_name], cwd=work.path, stdin=b"")
                    out = out.decode("latin-1")
                    self.assertEqual(0, code, out)
                    made = sorted(n for n in os.listdir(work.path) if n.startswith("TRACK") and n not in ("TRACKS.CUE", "TRACKS.LOG"))
                    self.assertEqual(["TRACK%02d.WAV" % n for n, _ in expected], made)
                    for n, data in expected:
                        self.assertEqual(wav_header(len(data)) + data, read(work.join("TRACK%02d.WAV" % n)), n)
                    for line in lines:
                        self.assertIn("\n" + line + "\n", out)
                    # A data track first gives no identifier; one last is an Enhanced CD.
                    self.assertEqual(what != "a data track first", "AccurateRip ID" in out)
                finally:
                    work.cleanup()

    def test_checksums_at_every_track_position(self):
        audio = sound(50 * S, 6)
        self.tmp.file("c.bin", audio)
        self.tmp.file("one.cue", simple_cue("c.bin", [0]))
        self.tmp.file("four.cue", simple_cue("c.bin", [0, 12, 25, 37]))
        code, out = self.morvake(["-ow", "one.cue"])
        self.assertEqual(0, code, out)
        self.check_sums(out, [(1, audio, True, True)])
        self.assertIn("AccurateRip ID %s\n" % disc_id([0], 50), out)
        code, out = self.morvake(["-ow", "-w", "four.cue"])
        self.assertEqual(0, code, out)
        b = [0, 12, 25, 37, 50]
        self.check_sums(out, [(i + 1, audio[b[i] * S:b[i + 1] * S], i == 0, i == 3) for i in range(4)])

    def test_enhanced_cd_identifier_against_the_tests_generator(self):
        # The tests' generator writes the database file of a disc from its track
        # files; its name is the identifier, computed its own way.
        tool = os.path.join(os.path.dirname(__file__), "make_dbar.py")
        for lengths, data_sectors in (([300, 450], 1000), ([80] * 5, 12345), ([2000], 75)):
            with self.subTest(lengths=lengths, data=data_sectors):
                audio = [sound(n * S, 11 + i) for i, n in enumerate(lengths)]
                for i, a in enumerate(audio):
                    self.tmp.file("t%d.raw" % i, a)
                self.tmp.file("e.bin", b"".join(audio))
                self.tmp.file("d.bin", bytes(data_sectors * 2048))
                starts = [sum(lengths[:i]) for i in range(len(lengths))]
                sheet = simple_cue("e.bin", starts) + b'FILE "d.bin" BINARY\n  TRACK %02d MODE1/2048\n' \
                    b'    INDEX 01 00:00:00\n' % (len(lengths) + 1)
                self.tmp.file("e.cue", sheet)
                p = subprocess.run([sys.executable, tool, "--data-track", str(data_sectors), "--chunk", "v1:1"] +
                                   ["t%d.raw" % i for i in range(len(lengths))],
                                   stdout=subprocess.PIPE, check=True, cwd=self.tmp.path)
                name = re.search(r"dBAR-[0-9a-f-]+\.bin", p.stdout.decode()).group(0)
                code, out = self.morvake(["-w", "-ow", "e.cue"])
                self.assertEqual(0, code, out)
                self.assertIn("\nAccurateRip ID %s\n" % name[5:-4], out)
                self.assertRegex(out, r"\nDatabase file: http://www\.accuraterip\.com/accuraterip/"
                                      r"([0-9a-f])/([0-9a-f])/([0-9a-f])/" + re.escape(name) + "\n")
                id1 = name.split("-")[2]
                self.assertIn("/%s/%s/%s/" % (id1[7], id1[6], id1[5]), out)
                for n in self.names():
                    os.remove(self.tmp.join(n))

    def test_enhanced_cd_identifier_as_published(self):
        # A published Enhanced CD: ten audio tracks (their places as the
        # disc's table of contents gives them), a data track of 52066
        # sectors in the second session, and the identifier published for it.
        # The images are sparse, on a tmpfs where there is one.
        tmp = TempDir(on_tmpfs=True)
        self.addCleanup(tmp.cleanup)
        exe = own_morvake(tmp, 0)
        starts = [0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305]
        for name, sectors in (("audio.bin", 270185), ("data.bin", 52066)):
            with open(tmp.join(name), "wb") as f:
                f.truncate(sectors * S)
        sheet = simple_cue("audio.bin", starts) + (b'REM SESSION 02\nFILE "data.bin" BINARY\n'
                                                   b'  TRACK 11 MODE1/2352\n    INDEX 01 00:00:00\n')
        tmp.file("e.cue", b"REM SESSION 01\n" + sheet)
        code, out, _ = run([exe, "-n", "e.cue"], cwd=tmp.path, stdin=b"")
        out = out.decode("latin-1")
        self.assertEqual(0, code, out)
        self.assertIn("\nAccurateRip ID 010-00164419-00b9f6e2-9e11600b\n", out)

    def test_the_tests_generator_gives_the_published_identifier(self):
        # The generator that the AccurateRip tests write their database files with names
        # the published Enhanced CD as published.
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from make_dbar import disc_id
        starts = [0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305, 270185]
        lengths = [b - a for a, b in zip(starts, starts[1:])]
        self.assertEqual("010-00164419-00b9f6e2-9e11600b", disc_id(lengths, 0, 52066))
        self.assertEqual("010-00154c2f-00af4fd4-890e120a", disc_id(lengths))

    def test_enhanced_cd_whose_sheet_leaves_the_data_track_out(self):
        # The sheet lists only the ten audio tracks (as rippers write it for an image);
        # the database file of the published identifier gives the data track's length.
        tmp = TempDir(on_tmpfs=True)
        self.addCleanup(tmp.cleanup)
        exe = own_morvake(tmp, 0)
        starts = [0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305]
        with open(tmp.join("audio.bin"), "wb") as f:
            f.truncate(270185 * S)
        tmp.file("e.cue", simple_cue("audio.bin", starts))
        tmp.file("db.bin", struct.pack("<BIII", 10, 0x00164419, 0x00b9f6e2, 0x9e11600b) + bytes(9 * 10))
        code, out, _ = run([exe, "-n", "-v", "db.bin", "e.cue"], cwd=tmp.path, stdin=b"")
        out = out.decode("latin-1")
        self.assertEqual(2, code, out)  # the entries are empty: no track matches
        self.assertIn("\nEnhanced CD: data track of 52066 sectors, from the database file's disc id\n", out)
        self.assertIn("\nAccurateRip ID 010-00164419-00b9f6e2-9e11600b\n", out)
        self.assertNotIn("another disc", out)
        # Without -v the identifier stays the audio-only one.
        code, out, _ = run([exe, "-n", "e.cue"], cwd=tmp.path, stdin=b"")
        self.assertIn(b"\nAccurateRip ID 010-00154c2f-00af4fd4-890e120a\n", out)

    def test_accuraterip_id_of_layouts(self):
        # Discs given as track lengths in sectors; the image is sparse.
        for lengths in ([1200], [300, 450, 2000], [80] * 12, [5000, 75, 75, 900, 10]):
            with self.subTest(lengths=lengths):
                starts = [sum(lengths[:i]) for i in range(len(lengths))]
                with open(self.tmp.join("z.bin"), "wb") as f:
                    f.write(b"\x01")
                    f.truncate(sum(lengths) * S)
                self.tmp.file("z.cue", simple_cue("z.bin", starts))
                code, out = self.morvake(["-w", "-ow", "z.cue"])
                self.assertEqual(0, code, out)
                self.assertIn("\nAccurateRip ID %s\n" % disc_id(starts, sum(lengths)), out)
                for n in self.names():
                    os.remove(self.tmp.join(n))

    def test_single_file_checksum_row(self):
        audio = sound(20 * S + 100, 7)
        self.tmp.file("t.bin", audio)
        for flag, first, last in (("-c", False, False), ("-c1", True, False), ("-cl", False, True),
                                  ("-co", True, True)):
            with self.subTest(flag=flag):
                code, out = self.morvake(["-w", "-s4", flag, "t.bin"])
                self.assertEqual(0, code, out)
                data = shifted(audio, -4)
                self.assertEqual(wav_header(len(data)) + data, read(self.tmp.join("t.WAV")))
                self.assertTrue(out.endswith("Convert %d Datas !\n\n%s\n" % (len(data), HEADING) +
                                             "01     00:00:00  %s  " % msf(21) +
                                             "%08x  %08x  %08x  %08x\nDONE !\n" %
                                             ((zlib.crc32(data), zlib.crc32(without_zero_values(data))) +
                                              accuraterip(data, first, last))), out)

    def test_malformed_and_missing_are_refused_before_any_output(self):
        self.tmp.file("short.bin", bytes(10 * S))
        cases = [
            ("bad.cue", "FILE short.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:80\n",
             "Cue sheet bad.cue, line 3: the time 00:00:80 is not mm:ss:ff !!"),
            ("gone.cue", "FILE gone.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
             "Cue sheet gone.cue, line 1: FILE gone.bin: No such file or directory !!"),
            ("long.cue", "FILE short.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
             "INDEX 01 00:00:20\n",
             "Cue sheet long.cue, line 5: the FILE short.bin is shorter than the sheet says (23520 Bytes) !!"),
            ("order.cue", "FILE short.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\nTRACK 01 AUDIO\n",
             "Cue sheet order.cue, line 4: TRACK 01 does not come after TRACK 02 !!"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                self.tmp.file(name, text.encode())
                code, out = self.morvake([name])
                self.assertEqual(1, code)
                self.assertIn(message + "\n", out)
                self.assertEqual([], self.names())

    def test_existing_track_without_w(self):
        self.tmp.file("e.bin", sound(30 * S, 8))
        self.tmp.file("e.cue", simple_cue("e.bin", [0, 10, 20]))
        self.tmp.file("TRACK02.WAV", b"mine")
        code, out = self.morvake(["e.cue"])
        self.assertEqual(1, code)
        self.assertTrue(out.endswith("File TRACK02.WAV exist !!\n"), out)
        self.assertEqual(["TRACK02.WAV"], self.names())
        self.assertEqual(b"mine", read(self.tmp.join("TRACK02.WAV")))

    def test_output_directory(self):
        self.tmp.file("o.bin", sound(20 * S, 9))
        self.tmp.file("o.cue", simple_cue("o.bin", [0, 10]))
        os.mkdir(self.tmp.join("out dir"))
        code, out = self.morvake(["-os", "o.cue", "out dir"])
        self.assertEqual(0, code, out)
        self.assertEqual(["TRACK01.MVK", "TRACK02.MVK", "TRACKS.CUE", "TRACKS.LOG"], sorted(os.listdir(self.tmp.join("out dir"))))

    def test_the_tracks_sheet_is_replaced_only_with_w(self):
        # A TRACKS.CUE already there is a track file's name taken: refused before
        # anything is written, replaced with -w. Raw tracks are BINARY in it.
        self.tmp.file("e.bin", sound(30 * S, 8))
        self.tmp.file("e.cue", simple_cue("e.bin", [0, 10, 20]))
        self.tmp.file("TRACKS.CUE", b"mine")
        code, out = self.morvake(["-os", "e.cue"])
        self.assertEqual(1, code, out)
        self.assertTrue(out.endswith("File TRACKS.CUE exist !!\n"), out)
        self.assertEqual([], self.names())
        self.assertEqual(b"mine", read(self.tmp.join("TRACKS.CUE")))
        code, out = self.morvake(["-os", "-w", "e.cue"])
        self.assertEqual(0, code, out)
        self.assertEqual(b'FILE "TRACK01.MVK" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                         b'FILE "TRACK02.MVK" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n'
                         b'FILE "TRACK03.MVK" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n',
                         read(self.tmp.join("TRACKS.CUE")))


class DiscFaults(unittest.TestCase):
    """Faults while the tracks are written: earlier files stay, existing ones are untouched,
    no temporary file is left, and the message names the track file."""

    def setUp(self):
        self.tmp = TempDir()
        self.exe = own_morvake(self.tmp, 0)

    def tearDown(self):
        self.tmp.cleanup()

    def temporary(self):
        return [n for n in os.listdir(self.tmp.path) if n.startswith("MORVAKE.TMP")]

    def test_disk_full_on_the_third_track(self):
        audio = sound(40 * S, 10)
        self.tmp.file("f.bin", audio)
        self.tmp.file("f.cue", simple_cue("f.bin", [0, 5, 10]))

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (20 * S, 20 * S))
        code, out, _ = run([self.exe, "f.cue"], cwd=self.tmp.path, stdin=b"", preexec_fn=limit)
        out = out.decode("latin-1")
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT write TRACK03.WAV: File too large !!", out)
        self.assertEqual(wav_header(5 * S) + audio[:5 * S], read(self.tmp.join("TRACK01.WAV")))
        self.assertEqual(wav_header(5 * S) + audio[5 * S:10 * S], read(self.tmp.join("TRACK02.WAV")))
        self.assertFalse(os.path.exists(self.tmp.join("TRACK03.WAV")))
        self.assertEqual([], self.temporary())

    def test_a_folder_without_room_is_refused_before_anything_is_written(self):
        # The tracks' sizes are known at once: a folder that clearly cannot hold them
        # is said before track 01 is written (a 1 MB file system of its own, as root).
        folder = small_file_system(self)
        self.tmp.file("f.bin", sound(600 * S, 11))
        self.tmp.file("f.cue", simple_cue("f.bin", [0, 200, 400]))
        code, out, _ = run([self.exe, "f.cue", folder], cwd=self.tmp.path, stdin=b"")
        out = out.decode("latin-1")
        self.assertEqual(1, code, out)
        self.assertRegex(out, r"Can NOT write into %s: it has \d+ Bytes free, the tracks need %d !!"
                         % (re.escape(folder), 600 * S + 3 * 44))
        self.assertNotIn("Track 01", out)
        self.assertEqual([], os.listdir(folder))
        # Where it fits, it is written.
        self.tmp.file("g.bin", sound(60 * S, 11))
        self.tmp.file("g.cue", simple_cue("g.bin", [0, 20, 40]))
        code, out, _ = run([self.exe, "g.cue", folder], cwd=self.tmp.path, stdin=b"")
        self.assertEqual(0, code, out)

    def long_disc(self, lengths=None):
        """A sparse disc of three tracks (`lengths` in sectors), and an old
        file of each track's name."""
        lengths = lengths or [LONG_SECTORS // 3, LONG_SECTORS * 2 // 3 - LONG_SECTORS // 3,
                              LONG_SECTORS - LONG_SECTORS * 2 // 3]
        with open(self.tmp.join("l.bin"), "wb") as f:
            f.write(b"\x01")
            f.truncate(sum(lengths) * S)
        self.tmp.file("l.cue", simple_cue("l.bin", [0, lengths[0], lengths[0] + lengths[1]]))
        for t in (1, 2, 3):
            self.tmp.file("TRACK%02d.WAV" % t, b"old %d" % t)
        return lengths

    def held_at(self, offset, image="l.bin"):
        """A hold at the read of `image` that covers `offset`: the run cannot
        end before the test lets it go on."""
        hold = ReadHold("/" + image, offset)
        self.addCleanup(hold.close)
        return hold

    def escape_on_the_second_track(self, second_exists):
        # Track 2 is as long as a WAV file can be: the run is held in it
        # however late the test gets to look, and is ended there.
        lengths = self.long_disc([SHORT_SECTORS, WAV_SECTORS, SHORT_SECTORS])
        if not second_exists:
            os.remove(self.tmp.join("TRACK02.WAV"))
        # Held at a read 64 MB into track 2, some of its audio written past its
        # header: track 1 is in place. (A track broken off before any audio is not kept.)
        hold = ReadHold("/l.bin", (lengths[0] * S) + 64 * 2**20)
        self.addCleanup(hold.close)
        r = PtyRun([self.exe, "-w", "l.cue"], cwd=self.tmp.path, env=dict(os.environ, **hold.env))
        one = lengths[0] * S + 44
        hold.wait(r.proc, lambda: os.path.getsize(self.tmp.join("TRACK01.WAV")) == one and
                  file_has_data(self.tmp.path, more_than=44), r.pump)
        r.send(b"\x1b")
        hold.release()
        code, after = r.finish()
        self.assertEqual(r.before, after)
        text = "\n".join(row.rstrip() for row in screen_text(r.out))
        self.assertIn("User Break!!", text)
        self.assertEqual(0, code, text)
        # Track 1 is replaced whole and track 3 is as it was.
        self.assertEqual(one, os.path.getsize(self.tmp.join("TRACK01.WAV")))
        self.assertEqual(b"old 3", read(self.tmp.join("TRACK03.WAV")))
        self.assertEqual([], self.temporary())
        return read(self.tmp.join("TRACK02.WAV"))

    def test_escape_and_ctrl_c_during_a_check_leave_nothing_and_no_verdict(self):
        # Track 2 runs to the end of a sparse 1 TiB image; the run is held at
        # a read 64 MB into it, and the key lands there.
        tmp = TempDir(on_tmpfs=True)
        self.addCleanup(tmp.cleanup)
        exe = own_morvake(tmp, 0)
        endless_file(tmp, "a.bin", first=b"\x01", last=b"\x01")
        tmp.file("b.bin", sound(20 * S, 5))
        tmp.file("l.cue", b'FILE "a.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                 b'  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n'
                 b'FILE "b.bin" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n')
        n = -(-ENDLESS // S)
        ident = disc_id([0, 75, n], n + 20).split("-")
        tmp.file("db.bin", struct.pack("<BIII", 3, *(int(i, 16) for i in ident[1:])) + bytes(27))
        before = sorted(os.listdir(tmp.path))
        # ESC decides nothing: no verdict, and exit 2, which no script reads as accurate.
        for key, code in ((b"\x1b", 2), (b"\x03", 128 + signal.SIGINT)):
            with self.subTest(key=key):
                hold = ReadHold("/a.bin", 75 * S + 64 * 2**20)
                self.addCleanup(hold.close)
                r = PtyRun([exe, "-n", "-v", "db.bin", "l.cue"], cwd=tmp.path, env=dict(os.environ, **hold.env))
                hold.wait(r.proc, lambda: r.shows(b"Track 02  ......"), r.pump)
                r.send(key)
                hold.release()
                got, after = r.finish()
                self.assertEqual(code, got, r.out[-500:])
                self.assertEqual(r.before, after)
                if code == 2:
                    screen = "\n".join(screen_text(r.out))
                    self.assertIn("User Break!!", screen)
                    self.assertIn("checked 1 of 3 tracks: no verdict", screen)
                    self.assertNotIn("AccurateRip:", screen)
                self.assertEqual(before, sorted(os.listdir(tmp.path)))

    def test_escape_on_a_new_second_track_keeps_it_shorter(self):
        two = self.escape_on_the_second_track(False)
        self.assertEqual(struct.unpack("<I", two[40:44])[0], len(two) - 44)
        self.assertLess(len(two) - 44, WAV_SECTORS * S)

    def test_escape_on_a_replaced_second_track_leaves_it(self):
        self.assertEqual(b"old 2", self.escape_on_the_second_track(True))

    def test_data_first_disc_has_no_hidden_track_at_any_shift(self):
        data, audio = sound(10 * S, 77), sound(30 * S, 9)  # 10 sectors of data, then audio
        self.tmp.file("x.bin", data + audio)
        self.tmp.file("x.cue", b"FILE x.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                               b"INDEX 00 00:00:10\nINDEX 01 00:00:12\n")
        for shift in (0, -588, 588):
            with self.subTest(shift=shift):
                code, out, _ = run([self.exe, "-w", "-ow" if shift == 0 else "-s%d" % shift, "x.cue"],
                                   cwd=self.tmp.path, stdin=b"")
                self.assertEqual(0, code, out)
                self.assertEqual(["TRACK02.WAV"], sorted(n for n in os.listdir(self.tmp.path) if n.startswith("TRACK") and n not in ("TRACKS.CUE", "TRACKS.LOG")))
                track = audio[2 * S:]
                kept = track if shift == 0 else (track[-shift:] + bytes(-shift) if shift < 0 else
                                                  bytes(shift) + track[:-shift])
                self.assertEqual(wav_header(len(track)) + kept, read(self.tmp.join("TRACK02.WAV")))

    def test_rem_discid_that_differs_is_said(self):
        audio = sound(300 * S, 3)
        self.tmp.file("e.bin", audio)
        sheet = b'REM DISCID %s\n' + simple_cue("e.bin", [0, 100])
        for discid, said in ((b"0c000603", True), (disc_id([0, 100], 300).split("-")[3].encode(), False)):
            with self.subTest(discid=discid):
                self.tmp.file("e.cue", sheet.replace(b"%s", discid))
                code, out, _ = run([self.exe, "-n", "e.cue"], cwd=self.tmp.path, stdin=b"")
                out = out.decode("latin-1")
                self.assertEqual(0, code, out)
                line = ("REM DISCID %s of the sheet is not %s: the disc may have tracks the sheet leaves out "
                        "(an Enhanced CD's data track)" % (discid.decode(), disc_id([0, 100], 300).split("-")[3]))
                self.assertEqual(said, line in out, out)

    def test_names_written_on_another_system(self):
        audio = sound(20 * S, 8)
        self.tmp.file("disc.wav", wav_header(len(audio)) + audio)
        self.tmp.file("w.cue", b'FILE "C:\\Rips\\My Disc\\Disc.WAV" WAVE\r\n  TRACK 01 AUDIO\r\n'
                               b'    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:10\r\n')
        code, out, _ = run([self.exe, "-s0", "w.cue"], cwd=self.tmp.path, stdin=b"")
        out = out.decode("latin-1")
        self.assertEqual(0, code, out)
        self.assertIn('\nFILE "C:\\Rips\\My Disc\\Disc.WAV" is disc.wav\n', out)
        self.assertEqual(wav_header(10 * S) + audio[:10 * S], read(self.tmp.join("TRACK01.WAV")))
        self.assertEqual(wav_header(10 * S) + audio[10 * S:], read(self.tmp.join("TRACK02.WAV")))

    def test_two_runs_into_one_folder(self):
        # The first holds the folder for its whole run; the second says so
        # at once and writes nothing; the first's tracks are all its own.
        self.long_disc()
        small = sound(3 * S, 7)
        self.tmp.file("s.bin", small)
        self.tmp.file("s.cue", simple_cue("s.bin", [0, 1, 2]))
        hold = self.held_at(64 * 2**20)
        first = subprocess.Popen([self.exe, "-w", "l.cue"], cwd=self.tmp.path, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, env=dict(os.environ, **hold.env))
        hold.wait(first, lambda: file_has_data(self.tmp.path))
        code, out, _ = run([self.exe, "-w", "s.cue"], cwd=self.tmp.path)
        hold.release()
        out_first = first.communicate(timeout=120)[0].decode("latin-1")
        self.assertEqual(1, code, out)
        self.assertIn(b"Can NOT write into .: another run of MORVAKE is writing a disc there !!", out)
        self.assertEqual(0, first.returncode, out_first)
        n = LONG_SECTORS
        for t, sectors in ((1, n // 3), (2, 2 * n // 3 - n // 3), (3, n - 2 * n // 3)):
            self.assertEqual(sectors * S + 44, os.path.getsize(self.tmp.join("TRACK%02d.WAV" % t)))
        # Once the folder is free, the second run goes through.
        code, out, _ = run([self.exe, "-w", "s.cue"], cwd=self.tmp.path)
        self.assertEqual(0, code, out)

    def test_interrupt_says_which_tracks_it_replaced_or_kept(self):
        # Ctrl-C while track 02 is written: track 01 is whole. In a -w split
        # over old tracks it replaced one; in a folder without them it is a
        # new track that stays.
        for replacing in (True, False):
            with self.subTest(replacing=replacing):
                self.long_disc([SHORT_SECTORS, WAV_SECTORS, SHORT_SECTORS])
                if not replacing:
                    for t in (1, 2, 3):
                        os.remove(self.tmp.join("TRACK%02d.WAV" % t))
                hold = self.held_at(SHORT_SECTORS * S + 64 * 2**20)
                p = subprocess.Popen([self.exe] + (["-w"] if replacing else []) + ["l.cue"], cwd=self.tmp.path,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=dict(os.environ, **hold.env))
                one = self.tmp.join("TRACK01.WAV")
                hold.wait(p, lambda: os.path.exists(one) and read(one) != b"old 1" and file_has_data(self.tmp.path))
                p.send_signal(signal.SIGINT)
                out = p.communicate()[0].decode("latin-1")
                self.assertEqual(-signal.SIGINT if p.returncode < 0 else 128 + signal.SIGINT, p.returncode)
                said = ("\nReplaced by this run: 01; the other tracks are as they were before it\n" if replacing
                        else "\nWritten whole by this run and kept: 01\n")
                self.assertTrue(out.endswith(said), out[-300:])
                self.assertEqual(SHORT_SECTORS * S + 44, os.path.getsize(one))
                for t in (2, 3):
                    self.assertEqual(replacing, os.path.exists(self.tmp.join("TRACK%02d.WAV" % t)))
                self.assertEqual([], self.temporary())

    def test_interrupt_after_the_folder_was_renamed(self):
        # The temporary file is removed through the folder opened at the start.
        self.long_disc([WAV_SECTORS, SHORT_SECTORS, SHORT_SECTORS])
        os.mkdir(self.tmp.join("out"))
        hold = self.held_at(64 * 2**20)
        p = subprocess.Popen([self.exe, "l.cue", "out"], cwd=self.tmp.path, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, env=dict(os.environ, **hold.env))
        hold.wait(p, lambda: file_has_data(self.tmp.join("out")))
        os.rename(self.tmp.join("out"), self.tmp.join("moved"))
        p.send_signal(signal.SIGINT)
        p.wait()
        self.assertEqual([], os.listdir(self.tmp.join("moved")))

    def test_what_dead_runs_left_is_removed(self):
        # A temporary file that no run holds and that has lain a while is a dead run's
        # (SIGKILL): a disc run in the folder removes it and says so. A live run's stays,
        # however old its file looks.
        import time
        dead = self.tmp.join("MORVAKE.TMP.dead01")
        self.tmp.file("MORVAKE.TMP.dead01", b"left over")
        with open(self.tmp.join("big.bin"), "wb") as f:
            f.write(b"\x01")
            f.truncate(2 * 2**30)
        hold = self.held_at(64 * 2**20, "big.bin")
        live = subprocess.Popen([self.exe, "-os", "-s0", "big.bin", "big.out"], cwd=self.tmp.path,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=dict(os.environ, **hold.env))
        try:
            # Held once the live run writes its file (it holds it from its creation on).
            def writing():
                return any(n != "MORVAKE.TMP.dead01" and os.path.getsize(self.tmp.join(n)) > 0
                           for n in self.temporary())
            hold.wait(live, writing)
            hour_ago = time.time() - 3600
            for name in self.temporary():
                os.utime(self.tmp.join(name), (hour_ago, hour_ago))
            running = [n for n in self.temporary() if n != "MORVAKE.TMP.dead01"]
            self.tmp.file("f.bin", sound(20 * S, 12))
            self.tmp.file("f.cue", simple_cue("f.bin", [0, 10]))
            code, out, _ = run([self.exe, "f.cue"], cwd=self.tmp.path, stdin=b"")
            out = out.decode("latin-1")
            self.assertEqual(0, code, out)
            self.assertIn("Removed MORVAKE.TMP.dead01, left by a run that ended without cleaning up\n", out)
            self.assertFalse(os.path.exists(dead))
            self.assertEqual(running, self.temporary())
        finally:
            live.send_signal(signal.SIGINT)
            hold.release()
            live.wait()
        self.assertEqual([], self.temporary())

    def test_interrupt_on_the_first_track(self):
        self.long_disc([WAV_SECTORS, SHORT_SECTORS, SHORT_SECTORS])
        hold = self.held_at(64 * 2**20)
        p = subprocess.Popen([self.exe, "-w", "l.cue"], cwd=self.tmp.path, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, env=dict(os.environ, **hold.env))
        hold.wait(p, lambda: read(self.tmp.join("TRACK01.WAV")) == b"old 1" and file_has_data(self.tmp.path))
        p.send_signal(signal.SIGINT)
        self.assertEqual(-signal.SIGINT if p.wait() < 0 else 128 + signal.SIGINT, p.returncode)
        for t in (1, 2, 3):
            self.assertEqual(b"old %d" % t, read(self.tmp.join("TRACK%02d.WAV" % t)))
        self.assertEqual([], self.temporary())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
