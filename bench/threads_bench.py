"""Speed on every core: a 700 MB FLAC image of 12 tracks checked (-n) and split
to WAV, against `flac -d -c > /dev/null` (one thread, which checks the MD5
too), on all threads and on one (MORVAKE_THREADS=1); the same disc as 12 FLAC
track files; the MD5 of the whole audio on its own, the floor of a decode in
ranges; a WavPack image against wvunpack; and veslin -sp on a 4 GB
page-cached pair on all threads against one (VESLIN_THREADS=1) and against
the pair read and counted in ranges on 8 threads (read_count)."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from benchlib import (CD_BYTES, bench_morvake, compare, data_dir, files_sheet, memory, music, music_flac,  # noqa: E402
                      music_tracks, twelve_track_sheet, warm)

S = 2352
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
if not (shutil.which("flac") and shutil.which("sox")):
    print("threads_bench: the flac and sox programs are needed; left out")
    sys.exit(0)
d = data_dir(build)
raw = music(d)
image = music_flac(d)
sectors = CD_BYTES // S
work = tempfile.mkdtemp(prefix="threads_bench_", dir=d)
exe = bench_morvake(build, work)
sheet = twelve_track_sheet(os.path.join(work, "image.cue"), image, "WAVE", sectors)
out = os.path.join(work, "out")
os.mkdir(out)
clear = "rm -f %s/*" % out
cores = len(os.sched_getaffinity(0))
warm(image, raw)
flac_d = "flac -s -d -c %s > /dev/null" % image
print("Every core: %d cores; a FLAC image of %.0f MB for %.0f MB of audio" % (cores, os.path.getsize(image) / 2**20,
                                                                             CD_BYTES / 2**20))
_, p1 = compare("FLAC image checked (-n), all threads", "morvake -n -s0", [exe, "-n", "-s0", sheet],
                "flac -d -c > /dev/null", flac_d, 0.4)
compare("FLAC image checked (-n), one thread", "MORVAKE_THREADS=1", "MORVAKE_THREADS=1 %s -n -s0 %s" % (exe, sheet),
        "flac -d -c > /dev/null", flac_d, None, rounds=7)
_, p2 = compare("FLAC image split to WAV, all threads", "morvake -w -s0", [exe, "-w", "-s0", sheet, out],
                "flac -d -c > /dev/null", flac_d, 0.45, a_setup=clear)
# The same disc as 12 FLAC track files, one FILE each.
tracks = music_tracks(d)
track_sheet = files_sheet(os.path.join(work, "tracks.cue"), tracks)
warm(*tracks)
_, p4 = compare("12 FLAC track files checked (-n), all threads", "morvake -n -s0", [exe, "-n", "-s0", track_sheet],
                "flac -d -c > /dev/null", flac_d, 0.45)
with open(raw, "rb") as f:
    pcm = f.read()
start = time.perf_counter()
hashlib.md5(pcm).digest()
md5_seconds = time.perf_counter() - start
del pcm
start = time.perf_counter()
subprocess.run(flac_d, shell=True, check=True)
flac_seconds = time.perf_counter() - start
print("the MD5 of the whole audio on its own: %.3f s, %.2fx flac -d (%.3f s): the floor of a decode in ranges"
      % (md5_seconds, md5_seconds / flac_seconds, flac_seconds))
memory("FLAC image on every core", max(p1, p2, p4), 64)
if shutil.which("wavpack") and shutil.which("wvunpack"):
    packed = os.path.join(work, "music.wv")
    subprocess.run(["wavpack", "-q", "-y", "--raw-pcm=44100,16,2", raw, "-o", packed], check=True)
    wv_sheet = os.path.join(work, "wv.cue")
    with open(sheet) as f, open(wv_sheet, "w") as g:
        g.write(f.read().replace(image, packed))
    warm(packed)
    compare("WavPack image checked (-n), all threads", "morvake -n -s0", [exe, "-n", "-s0", wv_sheet],
            "wvunpack > /dev/null", "wvunpack -q -y --raw %s -o - > /dev/null" % packed, 0.4, rounds=3)
# A 4 GB pair in the page cache: the same bytes twice over.
big = os.path.join(work, "big.bin")
with open(big, "wb") as f:
    with open(raw, "rb") as src:
        block = src.read()
    while f.tell() < 4 * 2**30:
        f.write(block)
twin = os.path.join(work, "twin.bin")
shutil.copyfile(big, twin)
veslin = os.path.join(build, "veslin")
warm(big, twin)
_, p3 = compare("veslin -sp, 4 GB pair, all threads", "veslin -sp", [veslin, "-sp", big, twin],
                "VESLIN_THREADS=1", "VESLIN_THREADS=1 %s -sp %s %s" % (veslin, big, twin), 0.4, rounds=5)
compare("veslin -sp, 4 GB pair, 4 threads", "VESLIN_THREADS=4", "VESLIN_THREADS=4 %s -sp %s %s" % (veslin, big, twin),
        "VESLIN_THREADS=1", "VESLIN_THREADS=1 %s -sp %s %s" % (veslin, big, twin), None, rounds=5)
# The limit: ranges of the pair read and counted on 8 threads, nothing else.
limit = os.path.join(build, "read_count")
compare("veslin -sp, 4 GB pair, against the 8-thread limit", "veslin -sp", [veslin, "-sp", big, twin],
        "read_count on 8 threads", [limit, big, twin, str(1 << 20), "8"], 1.5, rounds=5)
memory("veslin on every core", p3, 64)
shutil.rmtree(work)
