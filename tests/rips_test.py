"""Rips as people have them: FLAC and WavPack files made by their own programs
from known PCM, converted, compared and split, and checked against that PCM;
cue sheets in the styles that ripping programs write."""
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import (CODERS, TempDir, build_dir, encode, msf, own_morvake, read, run, shifted, sound,  # noqa: E402
                  wav_header)

S = 2352
VESLIN = os.path.join(build_dir(), "veslin")






def flac_total_samples(path, change):
    """Changes the sample count in a FLAC file's STREAMINFO by `change`."""
    with open(path, "r+b") as f:
        f.seek(18)
        word = int.from_bytes(f.read(8), "big")
        total = (word & ((1 << 36) - 1)) + change
        f.seek(18)
        f.write(((word & ~((1 << 36) - 1)) | total).to_bytes(8, "big"))


def damage(path, at_fraction):
    with open(path, "r+b") as f:
        size = os.fstat(f.fileno()).st_size
        f.seek(int(size * at_fraction))
        piece = f.read(16)
        f.seek(int(size * at_fraction))
        f.write(bytes(b ^ 0x5A for b in piece))


def damage_end(path, back):
    """16 bytes changed `back` bytes before the file's end: its last frame."""
    with open(path, "r+b") as f:
        size = os.fstat(f.fileno()).st_size
        damage(path, (size - back) / size)


def add_cuesheet_block(path, catalog, tracks):
    """Puts a CUESHEET block into the FLAC file at `path`, after its
    STREAMINFO: `catalog` (bytes, up to 128) and `tracks` as (number, offset
    in samples, [(index number, offset from the track)]), the lead-out (170)
    last. The block is written field by field, as no tool writes a wrong one."""
    import struct
    block = catalog.ljust(128, b"\0") + struct.pack(">Q", 88200) + b"\x80" + bytes(258) + bytes([len(tracks)])
    for number, offset, indexes in tracks:
        block += struct.pack(">QB", offset, number) + bytes(12) + b"\0" + bytes(13) + bytes([len(indexes)])
        for index, at in indexes:
            block += struct.pack(">QB", at, index) + bytes(3)
    with open(path, "rb") as f:
        data = f.read()
    streaminfo_end = 4 + 4 + 34
    first = bytes([data[4] & 0x7F]) + data[5:8]  # STREAMINFO is no longer the last block
    last = data[4] & 0x80
    header = bytes([last | 5]) + len(block).to_bytes(3, "big")
    with open(path, "wb") as f:
        f.write(data[:4] + first + data[8:streaminfo_end] + header + block + data[streaminfo_end:])


def wrong_md5(path):
    """Changes a byte of the MD5 in a FLAC file's STREAMINFO (bytes 26-41)."""
    with open(path, "r+b") as f:
        f.seek(30)
        byte = f.read(1)[0]
        f.seek(30)
        f.write(bytes([byte ^ 1]))


def cut(path, fraction):
    with open(path, "r+b") as f:
        f.truncate(int(os.fstat(f.fileno()).st_size * fraction))


@unittest.skipUnless(CODERS, "the flac and wavpack programs are not installed")
class SingleFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.exe = own_morvake(self.tmp, 0)
        self.pcm = bytes(1000) + sound(60 * S, 1) + bytes(3000)

    def tearDown(self):
        self.tmp.cleanup()

    def morvake(self, args):
        code, out, _ = run([self.exe] + args, cwd=self.tmp.path, stdin=b"")
        return code, out.decode("latin-1")

    def test_converted_at_every_shift_as_the_pcm_they_were_made_from(self):
        encode(self.tmp.path, "t.flac", self.pcm)
        encode(self.tmp.path, "t.wv", self.pcm)
        for name in ("t.flac", "t.wv"):
            for shift in (0, -588, 1001, -3, 20 * S):
                with self.subTest(name=name, shift=shift):
                    code, out = self.morvake(["-w", "-s%d" % shift, name, "OUT.WAV"])
                    self.assertEqual(0, code, out)
                    self.assertEqual(wav_header(len(self.pcm)) + shifted(self.pcm, -shift),
                                     read(self.tmp.join("OUT.WAV")))
        # A FLAC file behind an ID3 tag, as some taggers write it, is still FLAC.
        with open(self.tmp.join("t.flac"), "rb") as f:
            flac = f.read()
        self.tmp.file("tagged.flac", b"ID3\x04\0\0\0\0\0\x20" + bytes(32) + flac)
        code, out = self.morvake(["-w", "-s0", "tagged.flac", "OUT.WAV"])
        self.assertEqual(0, code, out)
        self.assertEqual(wav_header(len(self.pcm)) + self.pcm, read(self.tmp.join("OUT.WAV")))
        # The checksum row of a decoded file is that of the WAV it decodes to.
        self.tmp.file("t.wav", wav_header(len(self.pcm)) + self.pcm)
        rows = []
        for name in ("t.wav", "t.flac", "t.wv"):
            code, out = self.morvake(["-n", "-co", name])
            self.assertEqual(0, code, out)
            rows.append([line for line in out.splitlines() if line.startswith("01 ")])
        self.assertEqual(rows[0], rows[1])
        self.assertEqual(rows[0], rows[2])
        self.assertEqual(1, len(rows[0]))

    def test_veslin_compares_the_decoded_audio(self):
        encode(self.tmp.path, "t.flac", self.pcm)
        encode(self.tmp.path, "t.wv", self.pcm)
        self.tmp.file("t.wav", wav_header(len(self.pcm)) + self.pcm)
        changed = bytearray(self.pcm)
        changed[5000] ^= 1
        self.tmp.file("c.wav", wav_header(len(changed)) + bytes(changed))
        self.tmp.file("s.bin", shifted(self.pcm, -588))
        n = len(self.pcm)
        cases = [
            # (files, exit code, lines the output holds)
            (("t.flac", "t.wav"), 0, ["| File Type     |         Flac |         Wave |               |",
                                      "| File Size     | %12d | %12d |           +44 |" % (n, n + 44),
                                      "| NonZero Start |         1000 |         1000 |            +0 |",
                                      "Find No Error !!"]),
            (("t.wv", "t.flac"), 0, ["| File Type     |      WavPack |         Flac |               |",
                                     "| NonZero Size  | %12d | %12d |            +0 |" % (n - 4000, n - 4000)]),
            (("t.flac", "c.wav"), 255, ["There are 1 data(s) , "]),
            (("-a", "t.wv", "s.bin"), 0, ["Offset File 2 - File 1 : +588 Bytes (+147 Samples)",
                                           "To make File 2 like File 1: morvake -s-588 s.bin"]),
        ]
        for args, code, lines in cases:
            with self.subTest(args=args):
                got, out, _ = run([VESLIN] + list(args), cwd=self.tmp.path)
                out = out.decode("latin-1")
                self.assertEqual(code, got, out)
                for line in lines:
                    self.assertIn(line, out)

    def test_sixteen_bits_in_a_wider_container(self):
        # A WAV file of 16 valid bits in a 24- or 32-bit container (WAVE_FORMAT_EXTENSIBLE),
        # packed by the wavpack program: its audio is the 16-bit PCM, not shifted by a byte.
        pcm = sound(20 * 2352, 31)
        values = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
        for container in (24, 32):
            with self.subTest(container=container):
                width = container // 8
                data = b"".join((v << (container - 16)).to_bytes(width, "little", signed=True) for v in values)
                fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 44100, 44100 * 2 * width, 2 * width, container, 22, 16, 3)
                fmt += bytes.fromhex("0100000000001000800000aa00389b71")
                body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
                self.tmp.file("wide.wav", b"RIFF" + struct.pack("<I", len(body)) + body)
                subprocess.run(["wavpack", "-q", "-y", "wide.wav", "-o", "wide.wv"], cwd=self.tmp.path, check=True)
                code, out = self.morvake(["-w", "-s0", "wide.wv"])
                self.assertEqual(0, code, out)
                self.assertEqual(pcm, read(self.tmp.join("wide.WAV"))[44:])

    def test_flac_out(self):
        # -f writes FLAC: the flac program accepts it and decodes it to the audio the same
        # run writes as WAV without -f; STREAMINFO holds the exact length and an MD5.
        pcm = sound(120 * 2352, 17)
        self.tmp.file("f.bin", pcm)
        for flag, shift in (("-f", "-s-588"), ("-f8", "-s+1176")):
            with self.subTest(flag=flag, shift=shift):
                for name in ("f.WAV", "f.FLAC"):
                    if os.path.exists(self.tmp.join(name)):
                        os.remove(self.tmp.join(name))
                code, out = self.morvake([shift, "f.bin"])
                self.assertEqual(0, code, out)
                code, out = self.morvake([flag, shift, "f.bin"])
                self.assertEqual(0, code, out)
                subprocess.run(["flac", "-t", "-s", "f.FLAC"], cwd=self.tmp.path, check=True)
                subprocess.run(["flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                                "-o", "f.dec", "f.FLAC"], cwd=self.tmp.path, check=True)
                self.assertEqual(read(self.tmp.join("f.WAV"))[44:], read(self.tmp.join("f.dec")))
                if shutil.which("metaflac"):
                    p = subprocess.run(["metaflac", "--show-total-samples", "--show-md5sum", "f.FLAC"],
                                       cwd=self.tmp.path, stdout=subprocess.PIPE, check=True)
                    samples, md5 = p.stdout.decode().split()
                    self.assertEqual(len(pcm) // 4, int(samples))
                    self.assertNotEqual("0" * 32, md5)

    def test_flac_out_of_a_disc(self):
        # A disc's tracks as FLAC: each decodes to the WAV track, and the table is the same.
        pcm = sound(90 * 2352, 18)
        self.tmp.file("d.bin", pcm)
        self.tmp.file("d.cue", b'FILE "d.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                               b'  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n')
        os.mkdir(self.tmp.join("w"))
        os.mkdir(self.tmp.join("f"))
        code, wav_out = self.morvake(["-s-588", "d.cue", "w"])
        self.assertEqual(0, code, wav_out)
        code, flac_out = self.morvake(["-f", "-s-588", "d.cue", "f"])
        self.assertEqual(0, code, flac_out)
        rows = lambda text: [l for l in text.split("\n") if l[:2].isdigit()]
        self.assertEqual(rows(wav_out), rows(flac_out))
        for t in (1, 2):
            subprocess.run(["flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                            "-o", "t.dec", "f/TRACK%02d.FLAC" % t], cwd=self.tmp.path, check=True)
            self.assertEqual(read(self.tmp.join("w/TRACK%02d.WAV" % t))[44:], read(self.tmp.join("t.dec")))

    def test_track_files_named_by_their_titles(self):
        # -t: "nn - Title" from the sheet ('/' and control characters as '_'); a track
        # without a title keeps TRACKnn; WAV and FLAC alike.
        self.tmp.file("d.bin", sound(90 * 2352, 19))
        self.tmp.file("d.cue", b'TITLE "The Disc"\nFILE "d.bin" BINARY\n  TRACK 01 AUDIO\n    TITLE "Caf\xc3\xa9 / Bar"\n'
                               b'    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n')
        for flag, ext in (("-s0", ".WAV"), ("-f", ".FLAC")):
            with self.subTest(flag):
                os.mkdir(self.tmp.join(ext[1:]))
                code, out = self.morvake(["-t", flag, "d.cue", ext[1:]])
                self.assertEqual(0, code, out)
                self.assertEqual(["01 - Caf\u00e9 _ Bar" + ext, "TRACK02" + ext, "TRACKS.CUE", "TRACKS.LOG"], sorted(os.listdir(self.tmp.join(ext[1:]))))
        code, out = self.morvake(["-tx", "d.cue"])
        self.assertEqual(1, code, out)

    @unittest.skipUnless(shutil.which("metaflac"), "metaflac is not installed")
    def test_flac_tracks_tagged_from_the_sheet(self):
        self.tmp.file("d.bin", sound(90 * 2352, 20))
        self.tmp.file("d.cue", b'REM DATE 1999\nREM GENRE Rock\nCATALOG 0724354526329\nPERFORMER "Someone"\n'
                               b'TITLE "A Disc"\nFILE "d.bin" BINARY\n  TRACK 01 AUDIO\n    TITLE "One"\n'
                               b'    ISRC GBAYE9900001\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE "Two"\n'
                               b'    PERFORMER "Other"\n    INDEX 01 00:00:40\n')
        os.mkdir(self.tmp.join("out"))
        code, out = self.morvake(["-f", "-s0", "d.cue", "out"])
        self.assertEqual(0, code, out)
        expected = {
            1: ["TITLE=One", "ARTIST=Someone", "ISRC=GBAYE9900001", "ALBUM=A Disc", "ALBUMARTIST=Someone",
                "TRACKNUMBER=1", "TRACKTOTAL=2", "DATE=1999", "GENRE=Rock", "CATALOG=0724354526329"],
            2: ["TITLE=Two", "ARTIST=Other", "ALBUM=A Disc", "ALBUMARTIST=Someone", "TRACKNUMBER=2",
                "TRACKTOTAL=2", "DATE=1999", "GENRE=Rock", "CATALOG=0724354526329"],
        }
        for t, tags in expected.items():
            p = subprocess.run(["metaflac", "--export-tags-to=-", "out/TRACK%02d.FLAC" % t], cwd=self.tmp.path,
                               stdout=subprocess.PIPE, check=True)
            self.assertEqual(tags, p.stdout.decode().split("\n")[:-1])

    def test_a_flac_file_without_audio(self):
        encode(self.tmp.path, "empty.flac", b"")
        code, out = self.morvake(["-s0", "empty.flac"])
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT read empty.flac: it holds no audio !!", out)

    def test_hybrid_wavpack_is_refused_with_or_without_its_correction_file(self):
        self.tmp.file("h.raw", sound(50 * 2352, 8))
        subprocess.run(["wavpack", "-q", "-y", "-b256", "-c", "--raw-pcm=44100,16,2", "h.raw", "-o", "h.wv"],
                       cwd=self.tmp.path, check=True)
        self.assertTrue(os.path.exists(self.tmp.join("h.wvc")))
        for keep_correction in (True, False):
            if not keep_correction:
                os.remove(self.tmp.join("h.wvc"))
            code, out = self.morvake(["-s0", "h.wv"])
            self.assertEqual(1, code, out)
            self.assertIn("it is hybrid WavPack, which is not read, with or without its .wvc correction file", out)
            self.assertFalse(os.path.exists(self.tmp.join("h.WAV")))

    def test_formats_that_are_not_cd_audio_are_refused(self):
        pcm = sound(12 * S, 2)
        for name, rate, bits, channels, words in (
                ("m.flac", 44100, 16, 1, "mono, 16 bits, 44100 Hz"),
                ("h.flac", 48000, 16, 2, "stereo, 16 bits, 48000 Hz"),
                ("d.flac", 44100, 24, 2, "stereo, 24 bits, 44100 Hz"),
                ("m.wv", 44100, 16, 1, "mono, 16 bits, 44100 Hz"),
                ("d.wv", 96000, 24, 2, "stereo, 24 bits, 96000 Hz")):
            with self.subTest(name=name):
                encode(self.tmp.path, name, pcm, rate, bits, channels)
                before = sorted(os.listdir(self.tmp.path))
                code, out = self.morvake(["-w", name])
                self.assertEqual(1, code, out)
                self.assertIn("File %s is not CD audio (%s; 16-bit stereo PCM at 44100 Hz is needed) !!"
                              % (name, words), out)
                self.tmp.file("d.cue", b'FILE "%s" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' % name.encode())
                code, out = self.morvake(["-w", "d.cue"])
                self.assertEqual(1, code, out)
                fmt = "FLAC" if name.endswith(".flac") else "WavPack"
                self.assertIn("line 1: FILE %s: not CD audio (%s, %s;" % (name, fmt, words), out)
                code, out, _ = run([VESLIN, name, name], cwd=self.tmp.path)
                self.assertEqual(1, code, out)
                self.assertIn(b"it is %s audio (%s), not 16-bit stereo at 44100 Hz" % (fmt.encode(), words.encode()), out)
                self.assertEqual(sorted(set(before) | {"d.cue"}), sorted(os.listdir(self.tmp.path)))

    def test_damaged_files_are_named_and_nothing_is_committed(self):
        pcm = sound(300 * S, 3)
        cases = [
            # (what, file, how it is damaged, what the message says, found before any output)
            ("FLAC cut short", "t.flac", lambda p: cut(p, 0.6), "it is cut short", True),
            ("FLAC damaged in its middle", "t.flac", lambda p: damage(p, 0.8), "the file is damaged", False),
            # Its bytes are all there: damaged, not cut short.
            ("FLAC damaged in its last frame", "t.flac", lambda p: damage_end(p, 40),
             "the file is damaged (near its end)", True),
            ("FLAC longer than its header", "t.flac", lambda p: flac_total_samples(p, -100),
             "it holds more audio than its header says (%d Bytes)" % (len(pcm) - 400), True),
            ("FLAC shorter than its header", "t.flac", lambda p: flac_total_samples(p, 100),
             "it is cut short: its audio ends before the %d Bytes its header says" % (len(pcm) + 400), True),
            ("WavPack cut short", "t.wv", lambda p: cut(p, 0.6), "it is cut short", True),
            ("WavPack damaged in its middle", "t.wv", lambda p: damage(p, 0.8),
             "a block's checksum does not match: the file is damaged", False),
            ("FLAC whose MD5 does not match", "t.flac", wrong_md5,
             "its audio does not match the MD5 checksum of its header", False),
        ]
        for what, name, spoil, message, at_once in cases:
            with self.subTest(what):
                work = TempDir()
                try:
                    exe = own_morvake(work, 0)
                    spoil(encode(work.path, name, pcm))
                    work.file("d.cue", b'FILE "%s" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                                       b'  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n' % name.encode())
                    before = sorted(os.listdir(work.path))
                    for shift in ("-s0", "-s588"):
                        code, out, _ = run([exe, "-w", shift, name, "OUT.WAV"], cwd=work.path, stdin=b"")
                        out = out.decode("latin-1")
                        self.assertEqual(1, code, out)
                        self.assertIn("Can NOT read %s: " % name, out)
                        self.assertIn(message, out)
                        self.assertEqual(before, sorted(os.listdir(work.path)))
                    # Nothing made of the file is kept, also where its fault shows only
                    # after track 1 was written, and tracks there from before stay as
                    # they were; a shift that leaves its end unread changes nothing.
                    for args in (["-w"], ["-w", "-s588"]):
                        work.file("TRACK01.WAV", b"from before")
                        code, out, _ = run([exe] + args + ["d.cue"], cwd=work.path, stdin=b"")
                        out = out.decode("latin-1")
                        self.assertEqual(1, code, out)
                        self.assertIn(name, out)
                        self.assertIn(message, out)
                        self.assertEqual(["TRACK01.WAV"], sorted(set(os.listdir(work.path)) - set(before)))
                        self.assertEqual(b"from before", read(work.join("TRACK01.WAV")))
                        if at_once:
                            self.assertNotIn("Track 01", out)
                        code, out, _ = run([exe, "-n"] + args[1:] + ["d.cue"], cwd=work.path)
                        self.assertEqual(1, code, out)
                        self.assertIn(message.encode(), out)
                        os.remove(work.join("TRACK01.WAV"))
                    code, out, _ = run([VESLIN, name, name], cwd=work.path)
                    self.assertEqual(1, code, out)
                    self.assertIn(message.encode(), out)
                finally:
                    work.cleanup()


# The disc of the ripper-style sheets: where each INDEX lies in the whole
# image, in sectors, and where it ends.
INDEXES = [  # (track, {index: sector})
    (1, {1: 0}),
    (2, {0: 35, 1: 40}),
    (3, {0: 67, 1: 70, 2: 80}),
    (4, {0: 91, 1: 95}),
]
END = 115


def image_tracks(image):
    """The tracks as a split writes them: each from its INDEX 01 to the next one."""
    starts = [ix[1] for _, ix in INDEXES] + [END]
    return {t: image[starts[i] * S:starts[i + 1] * S] for i, (t, _) in enumerate(INDEXES)}


def per_track_files(image, style):
    """The pieces that a per-track rip writes, and its sheet: the gaps
    appended to the track before, prepended to their own track, or left out."""
    files, lines = [], []
    bounds = []
    for i, (t, ix) in enumerate(INDEXES):
        nxt = INDEXES[i + 1][1] if i + 1 < len(INDEXES) else {0: END, 1: END}
        gap = ix.get(0, ix[1])
        if style == "appended":
            bounds.append((ix[1], nxt[1]))
        elif style == "prepended":
            bounds.append((gap, nxt.get(0, nxt[1])))
        else:
            bounds.append((ix[1], nxt.get(0, nxt[1])))
    for i, (t, ix) in enumerate(INDEXES):
        name = "%02d - Track.wav" % t
        frm, to = bounds[i]
        files.append((name, image[frm * S:to * S]))
        if style == "appended":
            if 0 in ix:
                lines.append("    INDEX 00 %s" % msf(ix[0] - bounds[i - 1][0]))
            lines.append('FILE "D:\\Rips\\Someone\\%s" WAVE' % name)
            if i == 0:
                lines.append("  TRACK %02d AUDIO" % t)
            lines += ["    INDEX %02d %s" % (k, msf(v - frm)) for k, v in sorted(ix.items()) if k >= 1]
            if i + 1 < len(INDEXES):
                lines.append("  TRACK %02d AUDIO" % INDEXES[i + 1][0])
        elif style == "prepended":
            lines += ['FILE "%s" WAVE' % name, "  TRACK %02d AUDIO" % t]
            lines += ["    INDEX %02d %s" % (k, msf(v - frm)) for k, v in sorted(ix.items())]
        else:
            lines += ['FILE "%s" WAVE' % name, "  TRACK %02d AUDIO" % t]
            if 0 in ix:
                lines.append("    PREGAP %s" % msf(ix[1] - ix[0]))
            lines += ["    INDEX %02d %s" % (k, msf(v - ix[1])) for k, v in sorted(ix.items()) if k >= 1]
    return files, "\r\n".join(lines) + "\r\n"


def image_sheet(file_line):
    """A single-image sheet as a ripper writes it: metadata about, INDEX 00
    gaps, INDEX 02, TITLE after INDEX, CR LF, no line end at the end."""
    lines = ['REM GENRE "Rock"', "REM DATE 1999", 'REM COMMENT "a ripping program"', "CATALOG 0724354526329",
             'PERFORMER "Someone"', 'TITLE "A Disc"', 'CDTEXTFILE "A Disc.cdt"', file_line]
    for t, ix in INDEXES:
        lines += ["  TRACK %02d AUDIO" % t, '    TITLE "Track %d"' % t, '    PERFORMER "Someone"',
                  '    SONGWRITER "Writer"']
        if t == 1:
            lines += ["    FLAGS PRE", "    ISRC GBAYE9900001"]
        if t == 2:
            lines.append("    FLAGS DCP")
        lines += ["    INDEX %02d %s" % (k, msf(v)) for k, v in sorted(ix.items())]
        if t == 3:
            lines.append('    TITLE "Three, titled after its index"')
    return "\r\n".join(lines)


@unittest.skipUnless(CODERS, "the flac and wavpack programs are not installed")
class RipperSheets(unittest.TestCase):
    def setUp(self):
        self.image = sound(END * S, 11)

    def split(self, files, sheet, args=()):
        """Writes the files (a .wav name as FLAC or WavPack, by turns) and the
        sheet into a folder of their own, splits it; (exit code, output, tracks)."""
        work = TempDir()
        self.addCleanup(work.cleanup)
        exe = own_morvake(work, 0)
        for i, (name, data) in enumerate(files):
            if name.endswith(".bin"):
                work.file(name, data)
            else:
                encode(work.path, name, data)
        with open(work.join("disc.cue"), "w", newline="") as f:
            f.write(sheet)
        code, out, _ = run([exe, "-w"] + list(args) + ["disc.cue"], cwd=work.path, stdin=b"")
        tracks = {}
        for n in sorted(os.listdir(work.path)):
            if n.startswith("TRACK") and n not in ("TRACKS.CUE", "TRACKS.LOG"):
                data = read(work.join(n))
                self.assertEqual(wav_header(len(data) - 44), data[:44], n)
                tracks[int(n[5:7])] = data[44:]
        self.work = work
        out = out.decode("latin-1")
        if code == 0 and "-n" not in args:
            self.assert_sheet_reads_the_same(exe, work, out)
        return code, out, tracks

    def assert_sheet_reads_the_same(self, exe, work, out):
        """The sheet written beside the tracks reads them as the same disc: each
        track's checksums, and for a disc of audio alone its places and identifier.
        (A data track has no file to be written to, so the sheet leaves it out.)"""
        code, again, _ = run([exe, "-n", "TRACKS.CUE", "TRACKS.LOG"], cwd=work.path, stdin=b"")
        again = again.decode("latin-1")
        self.assertEqual(0, code, again)
        audio_only = "is data" not in out

        def rows(text):
            return {line[:2]: line.split()[1 if audio_only else 3:] for line in text.split("\n")
                    if line[:2].isdigit() and line[:2] != "00"}

        def identifier(text):
            return [line for line in text.split("\n") if line.startswith("AccurateRip ID")]

        self.assertEqual(rows(out), rows(again), again)
        if audio_only:
            self.assertEqual(identifier(out), identifier(again))

    def test_single_image_sheets(self):
        tracks = image_tracks(self.image)
        cases = [
            # (what, file name on disk, FILE line, the substitution said)
            ("single image, FLAC behind a .wav name", "Range.flac", 'FILE "Range.wav" WAVE',
             'FILE "Range.wav" is Range.flac'),
            ("a bare drive path in capitals, WavPack", "range.wv", 'FILE "C:\\RANGE.WAV" WAVE',
             'FILE "C:\\RANGE.WAV" is range.wv'),
            ("WAV as the type, a folder path", "Range.flac", 'FILE "E:\\Music\\Range.wav" WAV',
             'FILE "E:\\Music\\Range.wav" is Range.flac'),
            # Any audio type word is audio told by its content.
            ("FLAC as the type", "Range.flac", 'FILE "Range.flac" FLAC', None),
            ("WAVPACK as the type", "Range.wv", 'FILE "Range.wv" WAVPACK', None),
        ]
        for what, disk_name, file_line, said in cases:
            with self.subTest(what):
                code, out, got = self.split([(disk_name, self.image)], image_sheet(file_line))
                self.assertEqual(0, code, out)
                if said:
                    self.assertIn("\n" + said + "\n", out)
                self.assertEqual(tracks, got)

    @unittest.skipUnless(shutil.which("shntool"), "shntool is not installed")
    def test_same_tracks_as_shntool(self):
        code, out, got = self.split([("Range.flac", self.image)], image_sheet('FILE "Range.flac" WAVE'))
        self.assertEqual(0, code, out)
        folder = self.work.join("shn")
        os.mkdir(folder)
        subprocess.run(["shntool", "split", "-q", "-f", self.work.join("disc.cue"), "-d", folder, "-o", "wav",
                        self.work.join("Range.flac")], check=True, stdout=subprocess.DEVNULL)
        theirs = sorted(os.listdir(folder))
        self.assertEqual(len(got), len(theirs))
        for n, name in zip(sorted(got), theirs):
            data = read(os.path.join(folder, name))
            self.assertEqual(got[n], data[44:], name)

    @unittest.skipUnless(shutil.which("shntool"), "shntool is not installed")
    def test_a_folder_of_tracks_that_shntool_cut(self):
        # The image split by shntool, the tracks then packed by flac and wavpack: checked as
        # a folder, the same rows (places, lengths, CRCs, AccurateRip sums) as the image.
        code, image_out, _ = self.split([("Range.flac", self.image)], image_sheet('FILE "Range.flac" WAVE'),
                                        ["-n"])
        self.assertEqual(0, code, image_out)
        folder = self.work.join("album")
        os.mkdir(folder)
        subprocess.run(["shntool", "split", "-q", "-f", self.work.join("disc.cue"), "-d", folder, "-o", "wav",
                        self.work.join("Range.flac")], check=True, stdout=subprocess.DEVNULL)
        for i, name in enumerate(sorted(os.listdir(folder))):
            packer = (["flac", "-s", "--delete-input-file"], ["wavpack", "-q", "-y", "-d"], None)[i % 3]
            if packer:
                subprocess.run(packer + [name], cwd=folder, check=True, stdout=subprocess.DEVNULL)
        code, out, _ = run([own_morvake(self.work, 0), "-n", "album"], cwd=self.work.path, stdin=b"")
        out = out.decode()
        self.assertEqual(0, code, out)
        self.assertIn("Folder album: %d track files, no cue sheet" % len(INDEXES), out)
        rows = lambda text: [l for l in text.split("\n") if l[:2].isdigit()]
        self.assertEqual(rows(image_out), rows(out))

    def test_per_track_rips_give_the_image_tracks(self):
        tracks = image_tracks(self.image)
        for style in ("appended", "prepended"):
            with self.subTest(style):
                files, sheet = per_track_files(self.image, style)
                files = [(n[:-4] + (".flac" if i % 2 == 0 else ".wv"), d) for i, (n, d) in enumerate(files)]
                code, out, got = self.split(files, sheet)
                self.assertEqual(0, code, out)
                self.assertEqual(tracks, got)
                self.assertEqual(4, out.count(" is 0"), out)  # each FILE said as found
        # Gaps left out: the rip holds no gap, so each track is its file.
        files, sheet = per_track_files(self.image, "left out")
        code, out, got = self.split([(n[:-4] + ".flac", d) for n, d in files], sheet)
        self.assertEqual(0, code, out)
        self.assertEqual({i + 1: d for i, (_, d) in enumerate(files)}, got)

    def test_hidden_track_in_the_file_and_as_pregap(self):
        sheet = ('FILE "h.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n'
                 '  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n')
        code, out, got = self.split([("h.flac", self.image)], sheet)
        self.assertEqual(0, code, out)
        self.assertEqual({0: self.image[:10 * S], 1: self.image[10 * S:40 * S], 2: self.image[40 * S:]}, got)
        sheet = ('FILE "h.wav" WAVE\n  TRACK 01 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:00:00\n'
                 '  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n')
        code, out, got = self.split([("h.wv", self.image)], sheet)
        self.assertEqual(0, code, out)
        self.assertEqual({1: self.image[:40 * S], 2: self.image[40 * S:]}, got)

    def test_enhanced_cd_with_sessions(self):
        data = sound(30 * S, 12)
        sheet = ("REM SESSION 01\r\n" + image_sheet('FILE "Range.wav" WAVE') +
                 '\r\nREM SESSION 02\r\nFILE "data.bin" BINARY\r\n  TRACK 05 MODE1/2352\r\n    INDEX 01 00:00:00\r\n')
        code, out, got = self.split([("Range.flac", self.image), ("data.bin", data)], sheet)
        self.assertEqual(0, code, out)
        self.assertEqual(image_tracks(self.image), got)
        self.assertIn("Track 05 is data: skipped", out)
        self.assertIn("AccurateRip ID 004-", out)

    def test_data_first_disc_under_a_shift(self):
        data, audio = sound(20 * S, 13), sound(50 * S, 14)
        sheet = ('FILE "data.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                 'FILE "audio.wav" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n'
                 '  TRACK 03 AUDIO\n    INDEX 01 00:00:30\n')
        code, out, got = self.split([("data.bin", data), ("audio.flac", audio)], sheet, ["-s-588"])
        self.assertEqual(0, code, out)
        # The gap before track 2 belongs to the data track: no hidden track,
        # and the shift moves the audio tracks only.
        written = shifted(audio[2 * S:], 588)
        self.assertEqual({2: written[:28 * S], 3: written[28 * S:]}, got)

    def test_a_windows_sheet(self):
        # A sheet in Windows-1252 (an ANSI sheet) names the image with an e-acute: the FLAC
        # file of that name (UTF-8, as Linux names it) is found, and said readably.
        work = TempDir()
        self.addCleanup(work.cleanup)
        exe = own_morvake(work, 0)
        encode(work.path, "01 - Caf\u00e9 Overture.flac", self.image)
        work.file("disc.cue", image_sheet('FILE "01 - Caf\u00e9 Overture.wav" WAVE').encode("cp1252"))
        code, out, _ = run([exe, "-n", "disc.cue"], cwd=work.path, stdin=b"")
        self.assertEqual(0, code, out)
        self.assertIn('FILE "01 - Caf\u00e9 Overture.wav" is 01 - Caf\u00e9 Overture.flac\n'.encode(), out)
        # A file named in the sheet's own bytes is found as written.
        os.rename(work.join("01 - Caf\u00e9 Overture.flac"), os.path.join(work.path.encode(), b"Caf\xe9.wav"))
        work.file("disc.cue", image_sheet('FILE "Caf\u00e9.wav" WAVE').encode("cp1252"))
        code, out, _ = run([exe, "-n", "disc.cue"], cwd=work.path, stdin=b"")
        self.assertEqual(0, code, out)

    def test_every_track_of_a_long_disc_from_one_flac_image(self):
        # Tracks of a decoded image wait uncommitted till its end checks pass: all of them.
        pcm = sound(99 * 10 * S, 21)
        lines = ['FILE "long.flac" WAVE']
        for t in range(99):
            lines += ["  TRACK %02d AUDIO" % (t + 1), "    INDEX 01 %s" % msf(10 * t)]
        code, out, got = self.split([("long.flac", pcm)], "\n".join(lines) + "\n")
        self.assertEqual(0, code, out)
        self.assertEqual({t + 1: pcm[t * 10 * S:(t + 1) * 10 * S] for t in range(99)}, got)

    @unittest.skipUnless(shutil.which("metaflac"), "metaflac is not installed")
    def test_a_flac_image_with_its_sheet_inside(self):
        # The sheet in a CUESHEET block (metaflac --import-cuesheet-from) or a CUESHEET tag
        # (metaflac --set-tag-from-file): the FLAC file alone is the disc, as the image with
        # its sheet beside it is.
        work = TempDir()
        self.addCleanup(work.cleanup)
        exe = own_morvake(work, 0)
        sheet = "".join('%s\n' % line for line in ['FILE "Range.wav" WAVE'] + sum(
            (["  TRACK %02d AUDIO" % t, "    INDEX 01 %s" % msf(ix[1])] for t, ix in INDEXES), []))
        work.file("Range.cue", sheet.encode())
        encode(work.path, "Range.flac", self.image)
        code, beside, _ = run([exe, "-n", "Range.cue"], cwd=work.path, stdin=b"")
        self.assertEqual(0, code, beside)
        rows = [l for l in beside.decode().split("\n") if l[:2].isdigit()]
        self.assertEqual(len(INDEXES), len(rows))
        for how, args in (("block", ["--import-cuesheet-from=Range.cue"]), ("tag", ["--set-tag-from-file=CUESHEET=Range.cue"])):
            with self.subTest(how):
                encode(work.path, "Inside.flac", self.image)
                subprocess.run(["metaflac"] + args + ["Inside.flac"], cwd=work.path, check=True)
                code, out, _ = run([exe, "-n", "Inside.flac"], cwd=work.path, stdin=b"")
                out = out.decode()
                self.assertEqual(0, code, out)
                self.assertIn("Cue sheet in Inside.flac: %d audio tracks" % len(INDEXES), out)
                self.assertEqual(rows, [l for l in out.split("\n") if l[:2].isdigit()])
        # A FLAC file without a sheet stays one track.
        code, out, _ = run([exe, "-n", "Range.flac"], cwd=work.path, stdin=b"")
        self.assertEqual(0, code, out)
        self.assertNotIn(b"Cue sheet", out)

    def test_a_sheet_block_is_taken_as_fields(self):
        # A CUESHEET block is not a text: what is wrong in it is named by its
        # track, and a catalog number with line ends in it stays a field (left
        # out, and said) instead of becoming lines of a sheet.
        work = TempDir()
        self.addCleanup(work.cleanup)
        exe = own_morvake(work, 0)
        cases = [
            ("a track numbered 100", b"", [(1, 0, [(1, 0)]), (100, 20 * 588, [(1, 0)])], 1,
             "Cue sheet Inside.flac, track 100 of its CUESHEET block: a track number is 1 to 99 !!"),
            ("index 01 before index 00", b"", [(1, 0, [(1, 0)]), (2, 20 * 588, [(1, 0), (0, 588)])], 1,
             "Cue sheet Inside.flac, track 02 of its CUESHEET block: "),
            ("a catalog number with line ends", b"1234\nTRACK 09 AUDIO\nINDEX 01 00:00:00\nREM",
             [(1, 0, [(1, 0)]), (2, 20 * 588, [(1, 0)])], 0,
             "The catalog number of the CUESHEET block is left out: it is not plain text"),
        ]
        for what, catalog, tracks, code, said in cases:
            with self.subTest(what):
                path = encode(work.path, "Inside.flac", self.image[:40 * S])
                add_cuesheet_block(path, catalog, tracks + [(170, 40 * 588, [])])
                got, out, _ = run([exe, "-n", "Inside.flac"], cwd=work.path, stdin=b"")
                out = out.decode()
                self.assertEqual(code, got, out)
                self.assertIn(said, out)
                self.assertNotIn("line ", out)
                if code == 0:
                    self.assertIn("Cue sheet in Inside.flac: 2 audio tracks of 2", out)

    def test_a_name_that_cannot_be_found_is_refused_with_its_line(self):
        sheet = 'REM COMMENT "x"\nFILE "D:\\Rips\\Gone.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
        code, out, got = self.split([("Range.flac", self.image)], sheet)
        self.assertEqual(1, code, out)
        self.assertIn("line 2: FILE D:\\Rips\\Gone.wav: No such file or directory", out)
        self.assertEqual({}, got)
        # Found under another name and refused there: the file read is named too.
        work = TempDir()
        self.addCleanup(work.cleanup)
        exe = own_morvake(work, 0)
        work.file("Range.flac", b"fLaC" + bytes(4000))
        work.file("disc.cue", b'FILE "D:\\Rips\\Range.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        code, out, _ = run([exe, "disc.cue"], cwd=work.path, stdin=b"")
        self.assertEqual(1, code, out)
        self.assertIn(b"line 1: FILE D:\\Rips\\Range.wav (read as Range.flac): its header cannot be read", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
