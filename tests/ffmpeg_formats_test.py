"""Monkey's Audio, ALAC, TTA and TAK through FFmpeg's libraries: ALAC and TTA
images and ALAC track files, made by the ffmpeg program from known PCM, give
the tracks and sums of the same audio as a WAV image, on one thread
and on all; files of another format are refused naming what they hold; a
damaged file is named and nothing is kept; a sheet's name is found across
the extensions; without the libraries, the way on is said."""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from make_ctdb import response  # noqa: E402
from make_parity import recovery_file, recovery_values  # noqa: E402
from util import (MorvakeInFolder, disc_sheet, read, read_shim, run, sound, usable_cores,  # noqa: E402
                  wav_header)

S = 2352
# Sectors: 20 MB of audio, so that a whole pass is decoded in ranges.
LENGTHS = (2000, 3500, 1500, 2000)
THREADS = sorted({1, usable_cores()})
HAVE_FFMPEG = bool(shutil.which("ffmpeg"))


def veslin():
    from util import build_dir
    return os.path.join(build_dir(), "veslin")


def ffmpeg(args, cwd):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + args, cwd=cwd, check=True)


def encode(folder, raw, name, rate=44100, extra=()):
    """`name` (.m4a as ALAC, .tta) made by ffmpeg from raw 16-bit stereo PCM at `rate`."""
    codec = "alac" if name.endswith(".m4a") else "tta"
    ffmpeg(["-f", "s16le", "-ar", str(rate), "-ac", "2", "-i", raw, "-c:a", codec] + list(extra) + [name], folder)
    return os.path.join(folder, name)


def music(seconds, seed):
    """Raw PCM that packs as music does (pink noise and a tone), made by ffmpeg."""
    p = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-filter_complex",
                        "anoisesrc=d=%d:c=pink:a=0.2:seed=%d:r=44100[a];sine=f=441:d=%d:r=44100[b];"
                        "[a][b]amerge=inputs=2" % (seconds, seed, seconds), "-ac", "2", "-f", "s16le", "-"],
                       stdout=subprocess.PIPE, check=True)
    return p.stdout


@unittest.skipUnless(HAVE_FFMPEG, "the ffmpeg program is not installed")
class FfmpegFormats(MorvakeInFolder, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        total = sum(LENGTHS) * S
        pcm = music(total // (44100 * 4) + 2, 7)[:total]
        # Silence at the edges, as a disc has, and noise in track 3 (which ALAC stores unpacked).
        b = (LENGTHS[0] + LENGTHS[1]) * S
        noise = sound(LENGTHS[2] * S, 5)
        cls.disc = bytes(3 * S) + pcm[3 * S:b] + noise + pcm[b + len(noise):-2 * S] + bytes(2 * S)
        assert len(cls.disc) == total
        cls.tracks = []
        at = 0
        for n in LENGTHS:
            cls.tracks.append(cls.disc[at:at + n * S])
            at += n * S
        # The images, encoded once; each test takes copies.
        cls.images = tempfile.mkdtemp(prefix="cdtools_images_")
        with open(os.path.join(cls.images, "disc.bin"), "wb") as f:
            f.write(cls.disc)
        for name in ("disc.m4a", "disc.tta"):
            encode(cls.images, "disc.bin", name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.images, True)

    def setUp(self):
        super().setUp()
        for name in ("disc.bin", "disc.m4a", "disc.tta"):
            shutil.copy(os.path.join(self.images, name), self.tmp.join(name))
        self.tmp.file("bin.cue", disc_sheet("disc.bin", LENGTHS))

    def sheet(self, name, image):
        self.tmp.file(name, disc_sheet(image, LENGTHS).replace(b" BINARY", b" WAVE"))
        return name

    def table(self, out):
        return [line for line in out.split("\n") if line[:2].isdigit() or line.startswith("AccurateRip ID")]

    def write(self, sheet, threads, folder):
        os.mkdir(self.tmp.join(folder))
        env = dict(os.environ, MORVAKE_THREADS=str(threads))
        code, out, _ = run([self.exe, "-s0", sheet, folder], cwd=self.tmp.path, env=env)
        return code, out.decode("latin-1")

    def runs(self, image):
        """The tracks of `image`, behind a sheet, written on one thread and on all: (folder, exit code, output)."""
        sheet = self.sheet(image + ".cue", image)
        for threads in THREADS:
            folder = "%s-%d" % (image, threads)
            code, out = self.write(sheet, threads, folder)
            yield folder, code, out

    def made(self, folder):
        return sorted(os.listdir(self.tmp.join(folder)))

    def test_images_give_the_tracks_and_table_of_the_wav_image(self):
        self.tmp.file("disc.wav", wav_header(len(self.disc)) + self.disc)
        code, raw_out = self.write(self.sheet("wav.cue", "disc.wav"), 1, "raw")
        self.assertEqual(0, code, raw_out)
        expected = self.table(raw_out)
        self.assertEqual(len(LENGTHS) + 1, len(expected), raw_out)
        for i, t in enumerate(self.tracks):
            self.assertEqual(wav_header(len(t)) + t, read(self.tmp.join("raw/TRACK%02d.WAV" % (i + 1))))
        for image in ("disc.m4a", "disc.tta"):
            for folder, code, out in self.runs(image):
                with self.subTest(folder=folder):
                    self.assertEqual(0, code, out)
                    self.assertEqual(expected, self.table(out))
                    for i in range(len(LENGTHS)):
                        name = "TRACK%02d.WAV" % (i + 1)
                        self.assertEqual(read(self.tmp.join("raw/" + name)), read(self.tmp.join(folder + "/" + name)))
        # Written as FLAC from the ALAC image: the same audio, as the flac program decodes it.
        if shutil.which("flac"):
            os.mkdir(self.tmp.join("flac"))
            code, out, _ = run([self.exe, "-s0", "-f", "disc.m4a.cue", "flac"], cwd=self.tmp.path)
            self.assertEqual(0, code, out)
            self.assertEqual(expected, self.table(out.decode("latin-1")))
            for i, t in enumerate(self.tracks):
                p = subprocess.run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed",
                                    self.tmp.join("flac/TRACK%02d.FLAC" % (i + 1))], stdout=subprocess.PIPE, check=True)
                self.assertEqual(t, p.stdout)
        # veslin takes them as the audio they hold, and shows what each is.
        code, out, _ = run([veslin(), "-sp", "disc.tta", "disc.m4a"], cwd=self.tmp.path)
        self.assertEqual(0, code, out)
        out = out.decode()
        self.assertRegex(out, r"\| File Type +\| +TTA \| +ALAC \|")
        self.assertIn("| File Size     | %12d | %12d |            +0 |" % (len(self.disc), len(self.disc)), out)
        self.assertIn("Find No Error !!", out)
        # A tagger's ID3 tag before a TTA file: the same audio behind it.
        self.tmp.file("tagged.tta", b"ID3\x04\0\0\0\0\0\x20" + bytes(32) + read(self.tmp.join("disc.tta")))
        code, out, _ = run([veslin(), "-sp", "tagged.tta", "disc.bin"], cwd=self.tmp.path)
        self.assertEqual(0, code, out)
        self.assertRegex(out.decode(), r"\| File Type +\| +TTA \| +Bin \|")

    def test_alac_track_files_are_the_disc(self):
        code, image_out = self.morvake(["-n", "bin.cue"])
        self.assertEqual(0, code, image_out)
        os.mkdir(self.tmp.join("album"))
        for i, t in enumerate(self.tracks):
            self.tmp.file("t.raw", t)
            encode(self.tmp.path, "t.raw", "album/%02d - Song.m4a" % (i + 1))
        for threads in THREADS:
            with self.subTest(threads=threads):
                code, out = self.write("album", threads, "out-%d" % threads)
                self.assertEqual(0, code, out)
                self.assertIn("\nFolder album: 4 track files, no cue sheet,", out)
                self.assertEqual(self.table(image_out), self.table(out))
                for i, t in enumerate(self.tracks):
                    written = read(self.tmp.join("out-%d/TRACK%02d.WAV" % (threads, i + 1)))
                    self.assertEqual(wav_header(len(t)) + t, written)

    def test_other_formats_are_refused_naming_what_they_hold(self):
        short = self.disc[:300 * S]
        self.tmp.file("short.raw", short)
        cases = (
            ("r48.m4a", 48000, (), "stereo, 16 bits, 48000 Hz"),
            ("b24.m4a", 44100, ("-sample_fmt", "s32p"), "stereo, 24 bits, 44100 Hz"),
            ("b24.tta", 44100, ("-af", "aformat=s32"), "stereo, 24 bits, 44100 Hz"),
        )
        for name, rate, extra, holds in cases:
            with self.subTest(name=name):
                encode(self.tmp.path, "short.raw", name, rate, extra)
                code, out = self.morvake(["-s0", name])
                self.assertEqual(1, code, out)
                self.assertIn("File %s is not CD audio (%s; 16-bit stereo PCM at 44100 Hz is needed) !!"
                              % (name, holds), out)
                self.sheet("one.cue", name)
                code, out = self.morvake(["-n", "one.cue"])
                self.assertEqual(1, code, out)
                self.assertIn("not CD audio (", out)
                self.assertIn(holds, out)
                code, out, _ = run([veslin(), "-sp", name, "short.raw"], cwd=self.tmp.path)
                self.assertEqual(1, code, out)
                self.assertIn("can NOT be read: it is %s audio (%s), not 16-bit stereo at 44100 Hz" %
                              ("ALAC" if name.endswith(".m4a") else "TTA", holds), out.decode())
                self.assertFalse([n for n in os.listdir(self.tmp.path) if n.upper().endswith(".WAV")])
        # An MP4 file of AAC is lossy: refused, not decoded.
        ffmpeg(["-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "short.raw", "-c:a", "aac", "lossy.m4a"], self.tmp.path)
        code, out = self.morvake(["-s0", "lossy.m4a"])
        self.assertEqual(1, code, out)
        self.assertIn("Can NOT read lossy.m4a: its audio is aac, not ALAC: lossy or other audio is not read !!", out)
        self.assertFalse(os.path.exists(self.tmp.join("lossy.WAV")))

    def test_a_damaged_file_is_named_and_nothing_is_kept(self):
        tta = bytearray(read(self.tmp.join("disc.tta")))
        at = len(tta) * 3 // 5
        tta[at:at + 4] = bytes(b ^ 0x55 for b in tta[at:at + 4])
        self.tmp.file("bad.tta", bytes(tta))
        # An MP4 file cut short: its index, at its end, is gone.
        self.tmp.file("cut.m4a", read(self.tmp.join("disc.m4a"))[:len(tta) // 2])
        cases = (("bad.tta", r"a frame at \d+:\d\d of its audio \(sample \d+, byte \d+ of the file\) cannot be "
                             r"decoded \([^)]+\): the file is damaged !!"),
                 ("cut.m4a", r"it cannot be opened as ALAC \([^)]+\) !!"))
        for image, said in cases:
            for folder, code, out in self.runs(image):
                with self.subTest(folder=folder):
                    self.assertEqual(1, code, out)
                    self.assertRegex(out, r"(Can NOT read |FILE )%s: %s" % (image, said))
                    self.assertEqual([], self.made(folder))
            code, out = self.morvake(["-s0", image, "one.wav"])
            self.assertEqual(1, code, out)
            self.assertRegex(out, said)
            self.assertFalse(os.path.exists(self.tmp.join("one.wav")))
            # veslin: not two files that differ, but one it cannot read.
            code, out, _ = run([veslin(), "-sp", image, "disc.bin"], cwd=self.tmp.path)
            self.assertEqual(1, code, out)
            self.assertRegex(out.decode(), r"File \[%s\] can NOT be read: %s" % (image, said))

    def test_a_sheets_name_is_found_across_the_extensions(self):
        # The image compressed since (x.wav named, x.m4a there), and decoded since (x.ape named, x.wav there).
        self.sheet("wav.cue", "disc.wav")
        code, out = self.morvake(["-n", "wav.cue"])
        self.assertEqual(0, code, out)
        self.assertIn('FILE "disc.wav" is disc.m4a\n', out)
        os.rename(self.tmp.join("disc.m4a"), self.tmp.join("moved.m4a"))
        code, out = self.morvake(["-n", "wav.cue"])
        self.assertEqual(0, code, out)
        self.assertIn('FILE "disc.wav" is disc.tta\n', out)
        self.tmp.file("disc.wav", wav_header(len(self.disc)) + self.disc)
        self.sheet("ape.cue", "disc.ape")
        code, out = self.morvake(["-n", "ape.cue"])
        self.assertEqual(0, code, out)
        self.assertIn('FILE "disc.ape" is disc.wav\n', out)

    def test_a_damaged_alac_image_is_mended(self):
        # The CTDB's recovery data of the disc, and its rip in ALAC with a burst of damage.
        lengths = (40, 30, 50)
        tracks = [self.disc[(1000 + 200 * i) * S:(1000 + 200 * i + n) * S] for i, n in enumerate(lengths)]
        disc = b"".join(tracks)
        values = recovery_values(disc, 8)
        self.tmp.file("disc.par", recovery_file(values))
        syndrome = base64.b64encode(struct.pack("<8H", *(values[i][0] for i in range(8)))).decode()
        self.tmp.file("ctdb.xml", response([(3, tracks)], syndromes=[syndrome]))
        damaged = bytearray(disc)
        burst = (lengths[0] + 10) * S
        for k in range(burst, burst + 2 * S):
            damaged[k] ^= 0x5A
        self.tmp.file("small.raw", bytes(damaged))
        encode(self.tmp.path, "small.raw", "small.m4a")
        self.tmp.file("small.cue", disc_sheet("small.m4a", lengths).replace(b" BINARY", b" WAVE"))
        code, out = self.morvake(["-n", "-pdisc.par", "-v", "ctdb.xml", "small.cue"])
        self.assertEqual(2, code, out)
        self.assertRegex(out, r"CTDB: would mend 2352 words in track 02 \(00:00:\d\d to 00:00:\d\d\)\n")
        self.assertRegex(out, r"CTDB: the mended disc matches entry 1000 \(crc32 [0-9a-f]{8}\)\n")

    def test_without_the_libraries_the_way_on_is_said(self):
        env = dict(os.environ, LD_PRELOAD=read_shim(), FAIL_DLOPEN="libavformat")
        code, out, _ = run([self.exe, "-s0", "disc.m4a"], cwd=self.tmp.path, env=env)
        out = out.decode()
        self.assertEqual(1, code, out)
        self.assertRegex(out, r"File disc.m4a is ALAC audio, which MORVAKE does not read: FFmpeg's libraries, which "
                              r"decode it, cannot be loaded \(.*; Debian: libavformat\d+ and libavcodec\d+\); or "
                              r'decode it to WAV first, e.g. ffmpeg -i "disc.m4a" "disc.wav" !!')
        # Decoded as the advice says, beside it: the sheet's FILE is taken as that file.
        self.sheet("m4a.cue", "disc.m4a")
        self.tmp.file("disc.wav", wav_header(len(self.disc)) + self.disc)
        code, out, _ = run([self.exe, "-n", "m4a.cue"], cwd=self.tmp.path, env=env)
        self.assertEqual(0, code, out)
        self.assertIn(b'FILE "disc.m4a" is disc.wav\n', out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
