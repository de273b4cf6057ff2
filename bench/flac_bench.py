"""Speed of morvake on a CD-sized disc ripped to FLAC: the whole disc as one
FLAC image behind a cue sheet that names it as a .wav, split into 12 WAV
tracks with their checksums, against decoding the same image with the flac
program (`flac -d -c image.flac > /dev/null`, which also checks the MD5); then
the same disc as 12 per-track FLAC files. Decoding is the cost: the split
should add almost nothing. The audio is noise shaped like music (pink and
brown noise with tones, made by sox), which FLAC packs to about 70 %."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import (CD_BYTES, bench_morvake, compare, data_dir, files_sheet, memory, msf, music_flac,  # noqa: E402
                      music_tracks, twelve_starts, warm)

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
if not (shutil.which("flac") and shutil.which("sox")):
    print("flac_bench: the flac and sox programs are needed; left out")
    sys.exit(0)
d = data_dir(build)
image = music_flac(d)
work = tempfile.mkdtemp(prefix="flac_bench_", dir=d)
exe = bench_morvake(build, work)

# One image, named in the sheet as the WAV it was before it was compressed.
os.symlink(image, os.path.join(work, "Range.flac"))
lines = ['FILE "D:\\Rips\\Range.wav" WAVE']
for t, f in enumerate(twelve_starts(CD_BYTES // 2352)):
    lines += ["  TRACK %02d AUDIO" % (t + 1), "    INDEX 01 " + msf(f)]
with open(os.path.join(work, "image.cue"), "w") as f:
    f.write("\r\n".join(lines) + "\r\n")

# Per-track files, made from slices of the same audio.
tracks = music_tracks(d)
files_sheet(os.path.join(work, "tracks.cue"), tracks)

out = os.path.join(work, "out")
os.mkdir(out)
clear = "rm -f %s/*" % out
warm(image, *tracks)
print("FLAC image %.0f MB for %.0f MB of audio" % (os.path.getsize(image) / 2**20, CD_BYTES / 2**20))
_, peak1 = compare("one FLAC image split, with checksums", "morvake -w -s0",
                   [exe, "-w", "-s0", os.path.join(work, "image.cue"), out],
                   "flac -d -c > /dev/null", "flac -s -d -c %s > /dev/null" % image, 1.1, a_setup=clear)
_, peak2 = compare("12 FLAC track files split, with checksums", "morvake -w -s0",
                   [exe, "-w", "-s0", os.path.join(work, "tracks.cue"), out],
                   "flac -d -c > /dev/null", "flac -s -d -c %s > /dev/null" % " ".join(tracks), 1.1, a_setup=clear)
compare("one FLAC image checked (-n), no output", "morvake -n -s0",
        [exe, "-n", "-s0", os.path.join(work, "image.cue")],
        "flac -d -c > /dev/null", "flac -s -d -c %s > /dev/null" % image, None)
# The 12 track files as a folder without a sheet, checked against a database
# file of the disc (v2 entries that do not match: the whole pass is made).
album = os.path.join(work, "album")
os.mkdir(album)
for piece in tracks:
    os.symlink(piece, os.path.join(album, os.path.basename(piece)))
shown = subprocess.run([exe, "-n", album], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout.decode()
ids = [line.split()[-1] for line in shown.split("\n") if line.startswith("AccurateRip ID")]
if not ids:
    sys.exit("morvake -n did not check the folder:\n" + shown)
ident = ids[0]
n, id1, id2, freedb = ident.split("-")
db = os.path.join(work, "dBAR-%s.bin" % ident)
with open(db, "wb") as f:
    f.write(struct.pack("<BIII", int(n), int(id1, 16), int(id2, 16), int(freedb, 16)) + bytes(9 * int(n)))
_, peak3 = compare("a folder of 12 FLAC track files checked (-n -v)", "morvake -n -v",
                   [exe, "-n", "-v", db, album],
                   "flac -d -c > /dev/null", "flac -s -d -c %s > /dev/null" % " ".join(tracks), 1.05)
memory("FLAC disc split", max(peak1, peak2, peak3), 32)
shutil.rmtree(work)
