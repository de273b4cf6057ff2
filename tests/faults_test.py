"""Faults users and testers found, each held to what must happen now: names
that could drive the terminal, cue sheets and WAV files that must be refused
before any output, and a missing output directory."""
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from util import MorvakeInFolder, build_dir, nonzero, read_shim, run, wav_header  # noqa: E402

VESLIN = os.path.join(build_dir(), "veslin")
S = 2352


def le16(v):
    return struct.pack("<H", v)


def le32(v):
    return struct.pack("<I", v)


def chunk(name, payload):
    return name + le32(len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")


CD_FMT = le16(1) + le16(2) + le32(44100) + le32(176400) + le16(4) + le16(16)


def riff(body):
    return b"RIFF" + le32(4 + len(body)) + b"WAVE" + body


class Fault(MorvakeInFolder, unittest.TestCase):
    def made(self):
        return sorted(n for n in os.listdir(self.tmp.path) if n.endswith((".WAV", ".MVK")) or "TMP" in n)

    # Control characters in a name reach no terminal, piped or not.
    def test_names_cannot_drive_the_terminal(self):
        names = ["\x1b]2;pwned\x1b\\x.bin", "zz\rFind No Error !!", "a\x9bb.bin", "c\u009bd.bin", "e\x07.bin"]
        for name in names:
            with self.subTest(name=name):
                self.tmp.file(name, nonzero(3 * S))
                self.morvake(["-os", name])
                # The output now exists; a missing name; a pair with a missing file.
                for args in ([self.exe, "-os", name], [self.exe, name + "x"], [VESLIN, name + "x", name]):
                    code, out, _ = run(args, cwd=self.tmp.path)
                    for byte in (b"\x1b", b"\r", b"\x9b", b"\xc2\x9b", b"\x07"):
                        self.assertNotIn(byte, out.replace(b"\r\n", b"\n"), (args, out))
                    self.assertIn(b"?", out)
                for n in os.listdir(self.tmp.path):
                    if n != "morvake":
                        os.remove(self.tmp.join(n))

    def test_tilde_and_controls_in_a_cue_sheet_are_shown_as_they_are(self):
        self.tmp.file("d.cue", b'FILE "~[0x8c]x\x1b[2J.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        code, out = self.morvake(["d.cue"])
        self.assertEqual(1, code)
        self.assertIn("FILE ~[0x8c]x?[2J.bin: No such file or directory", out)
        self.assertNotIn("\x1b", out)

    def test_correction_line_quotes_a_control_character_for_the_shell(self):
        audio = nonzero(200000, seed=4)
        a = self.tmp.file("a.bin", audio)
        b = self.tmp.file("b\x1bc.bin", bytes(588) + audio[:-588])
        code, out, _ = run([VESLIN, "-a", "-sp", a, b])
        self.assertIn(b"morvake -s-588 $'" + self.tmp.path.encode() + b"/b\\x1bc.bin'", out)
        self.assertNotIn(b"\x1b", out)

    def test_cue_sheets_refused_before_any_output(self):
        tracks = '  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 %s\n'
        cases = [
            ("two tracks at one INDEX 01", 'FILE "d.bin" BINARY\n' + tracks % "00:00:00", 3 * S,
             "line 2: TRACK 01 holds no audio: the next track begins at its INDEX 01"),
            ("data tracks only", 'FILE "d.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n', 3 * S,
             "it has no audio track"),
            ("a track over 4 GiB", 'FILE "d.bin" BINARY\n' + tracks % "00:00:01", 2**32 + 100 * S,
             "Track 02 of d.cue is too large for a WAV file"),
        ]
        for what, sheet, size, message in cases:
            with self.subTest(what):
                with open(self.tmp.join("d.bin"), "wb") as f:
                    f.write(b"\x01")
                    f.truncate(size)
                self.tmp.file("d.cue", sheet.encode())
                code, out = self.morvake(["d.cue"])
                self.assertEqual(1, code, out)
                self.assertIn(message, out)
                self.assertNotIn("DONE !", out)
                self.assertEqual([], self.made())

    def test_compressed_audio_is_refused_with_the_way_on(self):
        # Taken as raw sound it would make noise of the compressed bytes.
        for name, head, what in (("x.ogg", b"OggS\0\x02\0\0", "Ogg"),
                                 ("x.mp3", b"ID3\x04\0\0\0\0\0\x10" + bytes(16) + b"\xff\xfb\x90\x00",
                                  "MP3 or other ID3-tagged"),
                                 # A malformed tag (a size byte of 0x80, a version of 0xFF) is tagged all the same.
                                 ("y.mp3", b"ID3\x04\0\0\0\0\x80\x10" + bytes(16), "MP3 or other ID3-tagged"),
                                 ("z.mp3", b"ID3\xff\0\0\0\0\0\x10" + bytes(16), "MP3 or other ID3-tagged")):
            with self.subTest(name=name):
                self.tmp.file(name, head + nonzero(3 * S))
                code, out = self.morvake([name])
                self.assertEqual(1, code, out)
                self.assertIn("File %s is %s audio, which MORVAKE does not read: decode it to WAV first, "
                              'e.g. ffmpeg -i "%s" "%s.wav" !!' % (name, what, name, name[:-4]), out)
                for kind in (b"WAVE", b"BINARY"):
                    self.tmp.file("d.cue", b'FILE "%s" %s\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' % (name.encode(), kind))
                    code, out = self.morvake(["d.cue"])
                    self.assertEqual(1, code, out)
                    self.assertIn("it is %s audio, which is not read: decode it to WAV first" % what, out)
                    self.assertEqual([], self.made())
        # Decoded as the advice says, beside it: the sheet's FILE is taken as that file.
        self.tmp.file("x.wav", wav_header(3 * S) + nonzero(3 * S))
        self.tmp.file("d.cue", b'FILE "x.ogg" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        code, out = self.morvake(["-n", "d.cue"])
        self.assertEqual(0, code, out)
        self.assertIn('FILE "x.ogg" is x.wav\n', out)
        os.remove(self.tmp.join("x.wav"))
        # The formats read here are decoded: a file that only begins like one is refused by its decoder.
        for name, head, reason in (("x.flac", b"fLaC\0\0\0\x22", "its header cannot be read"),
                                   ("x.wv", b"wvpk\0\0\0\0", "it cannot be opened as WavPack"),
                                   ("y.ape", b"MAC \x96\x0f\0\0", "it cannot be opened as APE"),
                                   ("y.m4a", b"\0\0\0\x20ftypM4A ", "it cannot be opened as ALAC"),
                                   ("y.tta", b"TTA1\x01\0\x02\0", "it cannot be opened as TTA")):
            with self.subTest(name=name):
                self.tmp.file(name, head + nonzero(3 * S))
                code, out = self.morvake([name])
                self.assertEqual(1, code, out)
                self.assertIn("Can NOT read %s: %s" % (name, reason), out)
                self.assertEqual([], self.made())

    def test_missing_output_folder_is_made_with_its_parents(self):
        self.tmp.file("d.bin", nonzero(3 * S))
        self.tmp.file("d.cue", b'FILE "d.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        code, out = self.morvake(["d.cue", "no/such"])
        self.assertEqual(0, code, out)
        self.assertIn("\nFolder no/such made\n", out)
        self.assertEqual(wav_header(3 * S) + nonzero(3 * S), open(self.tmp.join("no/such/TRACK01.WAV"), "rb").read())
        # A file in the way: said, nothing written.
        code, out = self.morvake(["d.cue", "d.bin/out"])
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT write into d.bin/out: Not a directory !!", out)

    def test_wav_inputs_that_are_not_cd_audio(self):
        audio = nonzero(3 * S)
        cases = [
            ("fmt shorter than 16 bytes", riff(chunk(b"fmt ", CD_FMT[:14]) + chunk(b"data", audio)),
             "is not CD audio (no fmt chunk before its data"),
            ("format tag 0", riff(chunk(b"fmt ", le16(0) + CD_FMT[2:]) + chunk(b"data", audio)),
             "is not CD audio (not PCM, stereo, 16 bits, 44100 Hz"),
            ("fmt after data", riff(chunk(b"data", audio) + chunk(b"fmt ", CD_FMT)),
             "is not CD audio (no fmt chunk before its data"),
            ("no fmt", riff(chunk(b"data", audio)), "is not CD audio (no fmt chunk before its data"),
            ("RF64", b"RF64" + wav_header(len(audio))[4:] + audio, "is an RF64 file"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                self.tmp.file("in.wav", data)
                code, out = self.morvake(["in.wav", "out.WAV"])
                self.assertEqual(1, code, out)
                self.assertIn(message, out)
                self.assertEqual([], self.made())




def quiet_pcm(seconds):
    """A quiet tone with a little noise, 16-bit stereo: FLAC packs it into
    small frames of every kind but constant ones."""
    import array
    import math
    import random
    rnd = random.Random(5)
    second = array.array("h")
    for i in range(44100):
        v = int(300 * math.sin(i / 50.0)) + rnd.randint(-8, 8)
        second.extend((v, -v))
    return second.tobytes() * seconds


@unittest.skipUnless(shutil.which("cc") and shutil.which("flac") and shutil.which("metaflac"),
                     "no C compiler for the shim, or no flac programs")
class FirstReadsFail(unittest.TestCase):
    """A read of a file's first bytes that fails (once) is said, exit 1: the file
    is not taken for raw audio (its FLAC bytes written as a WAV's audio), nor a
    FLAC file carrying its sheet for a single file."""

    def test_a_failed_first_read_is_said(self):
        from util import TempDir, encode, own_morvake, sound
        tmp = TempDir()
        self.addCleanup(tmp.cleanup)
        shim = read_shim()
        exe = own_morvake(tmp, 0)
        encode(tmp.path, "x.flac", sound(50 * S, 2))
        encode(tmp.path, "sheet.flac", sound(50 * S, 2))
        subprocess.run(["metaflac", '--set-tag=CUESHEET=FILE "sheet.flac" WAVE\n  TRACK 01 AUDIO\n'
                        '    INDEX 01 00:00:00\n', tmp.join("sheet.flac")], check=True)
        # Reads that cover the first byte, counted: the probes for a sheet, then the input's own.
        for name, nths in (("x.flac", (1, 2, 4)), ("sheet.flac", (1, 2))):
            for nth in nths:
                with self.subTest(name=name, nth=nth):
                    env = dict(os.environ, LD_PRELOAD=shim, FAIL_MATCH=name, FAIL_OFFSET="0", FAIL_NTH=str(nth))
                    code, out, _ = run([exe, "-s0", name, "out.wav"], cwd=tmp.path, env=env)
                    out = out.decode("latin-1")
                    self.assertEqual(1, code, out)
                    self.assertIn("Can NOT read %s: Input/output error !!" % name, out)
                    self.assertFalse(os.path.exists(tmp.join("out.wav")))
        # veslin: not two "different" files, but one it cannot read.
        env = dict(os.environ, LD_PRELOAD=shim, FAIL_MATCH="x.flac", FAIL_OFFSET="0", FAIL_NTH="2")
        code, out, _ = run([VESLIN, "-sp", "x.flac", tmp.join("x.flac")], cwd=tmp.path, env=env)
        self.assertEqual(1, code, out)
        self.assertIn(b"can NOT be read: Input/output error", out)


@unittest.skipUnless(shutil.which("cc") and shutil.which("flac"), "no C compiler for the shim, or no flac")
class ReadErrorsWhileDecodingInRanges(unittest.TestCase):
    """A read that fails inside a FLAC file decoded in ranges (as on a damaged
    disk) is said and ends the run, on one thread or several, wherever it
    falls: no decoder spins, no wait hangs. The failure comes from a small
    shim loaded with LD_PRELOAD that fails every pread covering one byte."""

    def setUp(self):
        from util import TempDir, encode, own_morvake
        self.tmp = TempDir()
        self.addCleanup(self.tmp.cleanup)
        self.shim = read_shim()
        self.exe = own_morvake(self.tmp, 0)
        encode(self.tmp.path, "damaged.flac", quiet_pcm(100))  # 17 MB of audio: decoded in ranges
        self.size = os.path.getsize(self.tmp.join("damaged.flac"))

    def preloaded(self, offset, threads, variable):
        preload = self.shim
        if os.environ.get("TSAN_OPTIONS"):
            # The sanitizer's runtime must come first.
            linked = subprocess.run(["ldd", self.exe], stdout=subprocess.PIPE, text=True).stdout
            runtime = [w for line in linked.splitlines() for w in line.split() if w.startswith("/") and "tsan" in w]
            preload = ":".join(runtime[:1] + [self.shim])
        return dict(os.environ, LD_PRELOAD=preload, FAIL_MATCH="damaged.flac", FAIL_OFFSET=str(offset),
                    **{variable: str(threads)})

    def test_morvake_and_veslin_say_the_failed_read(self):
        for percent in (10, 12, 14, 30, 50, 90):
            offset = self.size * percent // 100
            for threads in (1, 2, 4):
                with self.subTest(tool="morvake", at=percent, threads=threads):
                    code, out, _ = run([self.exe, "-n", "-co", "damaged.flac"], cwd=self.tmp.path,
                                       env=self.preloaded(offset, threads, "MORVAKE_THREADS"))
                    out = out.decode("latin-1")
                    self.assertEqual(1, code, out)
                    self.assertIn("Can NOT read damaged.flac: Input/output error !!", out)
                with self.subTest(tool="veslin", at=percent, threads=threads):
                    code, out, _ = run([VESLIN, "-sp", "damaged.flac", "damaged.flac"], cwd=self.tmp.path,
                                       env=self.preloaded(offset, threads, "VESLIN_THREADS"))
                    out = out.decode("latin-1")
                    self.assertEqual(1, code, out)
                    self.assertIn("can NOT be read: Input/output error", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
