"""Speed of morvake writing a CD-sized disc of 12 tracks as FLAC (level 5),
against the flac program packing the same image as one file on one thread
(`flac -5 -s`), with 1, 2, 4 and all threads (MORVAKE_THREADS); the sizes of
the two; the WAV split of the same disc against cp; and the peak memory. The
audio is noise shaped like music (pink and brown noise with a tone, by sox),
which FLAC packs to about 70 %."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import CD_BYTES, bench_morvake, compare, data_dir, memory, msf, music, warm  # noqa: E402

S = 2352
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
if not (shutil.which("flac") and shutil.which("sox")):
    print("flac_out_bench: the flac and sox programs are needed; left out")
    sys.exit(0)
d = data_dir(build)
image = music(d)
sectors = CD_BYTES // S
work = tempfile.mkdtemp(prefix="flac_out_bench_", dir=d)
exe = bench_morvake(build, work)
lines = ['FILE "%s" BINARY' % image]
for t in range(12):
    lines += ["  TRACK %02d AUDIO" % (t + 1), '    TITLE "Track %d"' % (t + 1), "    INDEX 01 " + msf(sectors * t // 12)]
sheet = os.path.join(work, "disc.cue")
with open(sheet, "w") as f:
    f.write("\n".join(lines) + "\n")
out = os.path.join(work, "out")
os.mkdir(out)
clear = "rm -f %s/*" % out
reference = os.path.join(work, "image.flac")
flac = ("flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
        "--sample-rate=44100 -o %s %s" % (reference, image))
warm(image)
cores = len(os.sched_getaffinity(0))
print("FLAC out: %d cores; %.0f MB of audio in 12 tracks" % (cores, CD_BYTES / 2**20))
peak = 0
for threads in sorted({1, 2, 4, cores}):
    rounds = 3 if threads < 4 else 5
    target = 0.25 if threads == cores else None
    _, p = compare("12 tracks to FLAC -5, %d thread%s" % (threads, "" if threads == 1 else "s"),
                   "morvake -f -s0", "MORVAKE_THREADS=%d %s -w -f -s0 %s %s" % (threads, exe, sheet, out),
                   "flac -5 -s (one file)", flac, target, rounds=rounds, a_setup=clear)
    peak = max(peak, p)
ours = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out) if n.endswith(".FLAC"))
theirs = os.path.getsize(reference)
change = 100.0 * (ours - theirs) / theirs
print("FLAC sizes: 12 tracks %d bytes, one file %d bytes: %+.2f %% (target within 0.5 %%) %s"
      % (ours, theirs, change, "ok" if abs(change) <= 0.5 else "OVER"))
memory("FLAC disc on every core", peak, 64)
copy = os.path.join(work, "copy.bin")
compare("12 tracks to WAV, with checksums", "morvake -w -s0", [exe, "-w", "-s0", sheet, out],
        "cp", "cp %s %s" % (image, copy), 1.0, a_setup=clear + " %s" % copy, b_setup="rm -f %s" % copy)
shutil.rmtree(work)
