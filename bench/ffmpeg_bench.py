"""Speed of morvake on a CD-sized image in ALAC and TTA (made by the ffmpeg
program from noise shaped like music): checked with its checksums (`-n -c`)
on one thread and on all cores, against the ffmpeg program decoding the same
file to raw PCM (`ffmpeg -i x.m4a -f s16le - > /dev/null`, one decoding
thread, as it decodes audio). Decoding is the cost; on all cores the image is
decoded in ranges."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import CD_BYTES, bench_morvake, compare, data_dir, memory, music, warm  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
if not (shutil.which("ffmpeg") and shutil.which("sox")):
    print("ffmpeg_bench: the ffmpeg and sox programs are needed; left out")
    sys.exit(0)
d = data_dir(build)
raw = music(d)
work = tempfile.mkdtemp(prefix="ffmpeg_bench_", dir=d)
exe = bench_morvake(build, work)
cores = len(os.sched_getaffinity(0))
peak = 0
for name, codec in (("music.m4a", "alac"), ("music.tta", "tta")):
    image = os.path.join(work, name)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2",
                    "-i", raw, "-c:a", codec, image], check=True)
    warm(image)
    print("%s image %.0f MB for %.0f MB of audio" % (codec.upper(), os.path.getsize(image) / 2**20, CD_BYTES / 2**20))
    ffmpeg = "ffmpeg -nostdin -loglevel error -threads 1 -i %s -f s16le - > /dev/null" % image
    for threads, target in ((1, 1.1), (cores, None)):
        run = ["env", "MORVAKE_THREADS=%d" % threads, exe, "-n", "-c", "-s0", image]
        _, p = compare("%s image -n -c, %d thread%s" % (codec.upper(), threads, "s" if threads > 1 else ""),
                       "morvake -n -c", run, "ffmpeg -f s16le", ffmpeg, target)
        peak = max(peak, p)
memory("ALAC and TTA images", peak, 64)
shutil.rmtree(work)
