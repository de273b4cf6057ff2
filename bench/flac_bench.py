"""Speed of morvake on a CD-sized disc ripped to FLAC: the whole disc as one
FLAC image behind a cue sheet that names it as a .wav, split into 12 WAV
tracks with their checksums, against decoding the same image with the flac
program (`flac -d -c image.flac > /dev/null`, which also checks the MD5); then
the same disc as 12 per-track FLAC files. Decoding is the cost: the split
should add almost nothing. The audio is noise shaped like music (pink and
brown noise with tones, made by sox), which FLAC packs to about half."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import CD_BYTES, compare, data_dir, memory, warm  # noqa: E402

S = 2352
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
if not (shutil.which("flac") and shutil.which("sox")):
    print("flac_bench: the flac and sox programs are needed; left out")
    sys.exit(0)
d = data_dir(build)
raw = os.path.join(d, "music.raw")
image = os.path.join(d, "music.flac")
seconds = CD_BYTES // 176400 + 1
if not os.path.exists(image):
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "-e", "signed", "-t", "raw", raw,
                    "synth", str(seconds), "pinknoise", "brownnoise", "sine", "220", "vol", "0.4",
                    "trim", "0", "%ds" % (CD_BYTES // 4)], check=True)
    subprocess.run(["flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                    "--bps=16", "--sample-rate=44100", "-o", image, raw], check=True)
work = tempfile.mkdtemp(prefix="flac_bench_", dir=d)
exe = os.path.join(work, "morvake")
shutil.copy2(os.path.join(build, "morvake"), exe)
subprocess.run([exe, "-i", "0"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
sectors = CD_BYTES // S
starts = [sectors * t // 12 for t in range(12)]


def msf(f):
    return "%02d:%02d:%02d" % (f // 4500, f // 75 % 60, f % 75)


# One image, named in the sheet as the WAV it was before it was compressed.
os.symlink(image, os.path.join(work, "Range.flac"))
lines = ['FILE "D:\\Rips\\Range.wav" WAVE']
for t, f in enumerate(starts):
    lines += ["  TRACK %02d AUDIO" % (t + 1), "    INDEX 01 " + msf(f)]
with open(os.path.join(work, "image.cue"), "w") as f:
    f.write("\r\n".join(lines) + "\r\n")

# Per-track files, made from slices of the same audio.
tracks = []
if not os.path.exists(raw):
    subprocess.run(["flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o", raw,
                    image], check=True)
with open(raw, "rb") as src:
    bounds = starts + [sectors]
    lines = []
    for t in range(12):
        piece = os.path.join(d, "track%02d.flac" % (t + 1))
        if not os.path.exists(piece):
            src.seek(bounds[t] * S)
            part = os.path.join(work, "part.raw")
            with open(part, "wb") as p:
                piece_bytes = src.read((bounds[t + 1] - bounds[t]) * S)
                p.write(piece_bytes + bytes(-len(piece_bytes) % S))  # whole sectors, as a disc's track is
            subprocess.run(["flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                            "--channels=2", "--bps=16", "--sample-rate=44100", "-o", piece, part], check=True)
            os.remove(part)
        tracks.append(piece)
        lines += ['FILE "%s" WAVE' % piece, "  TRACK %02d AUDIO" % (t + 1), "    INDEX 01 00:00:00"]
with open(os.path.join(work, "tracks.cue"), "w") as f:
    f.write("\n".join(lines) + "\n")
os.remove(raw)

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
