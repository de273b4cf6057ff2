#!/bin/sh
# Shows a newcomer what the two tools do, on a short CD image made here.
set -eu
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case $BUILD in /*) BIN=$BUILD ;; *) BIN="$ROOT/$BUILD" ;; esac
OUT=${DEMO_OUT:-"$ROOT/demo/out"}
rm -rf "$OUT"
mkdir -p "$OUT"
cd "$OUT"

if [ -t 1 ]; then BOLD=$(printf '\033[1m'); PLAIN=$(printf '\033[0m'); else BOLD=; PLAIN=; fi
step() { printf '\n%s== %s%s\n$ %s\n' "$BOLD" "$1" "$PLAIN" "$2"; }

# morvake keeps its shift inside its own executable: work on a copy, so
# that the built one stays as built.
cp "$BIN/morvake" ./morvake
cp "$BIN/veslin" ./veslin
# The shift it stores is also kept for the user; the demo's stays here.
export XDG_CONFIG_HOME="$OUT/config"

python3 - <<'PY'
import math, struct
# 3 seconds of a 440 Hz tone in 16-bit stereo, with a second of silence at each end.
rate, silence, tone = 44100, 44100, 3 * 44100
frames = bytearray(struct.pack("<hh", 0, 0) * silence)
for i in range(tone):
    v = int(12000 * math.sin(2 * math.pi * 440 * i / rate)) or 1
    frames += struct.pack("<hh", v, v)
frames += struct.pack("<hh", 0, 0) * silence
frames += bytes(-len(frames) % 2352)  # whole sectors, as a CD image has
open("TRACK1.BIN", "wb").write(frames)
PY
echo "Made TRACK1.BIN: $(wc -c < TRACK1.BIN) bytes of CD audio (silence, a tone, silence)."

python3 - <<'PY'
import math, random, struct
# Two rips of one second of music-like sound that starts at once: chords and
# a little noise. The second drive reads 588 bytes (147 samples) later.
rnd = random.Random(7)
frames = bytearray()
for i in range(44100):
    t = i / 44100
    v = sum(a * math.sin(2 * math.pi * f * t) for f, a in ((220, 5000), (277.2, 4000), (329.6, 3000)))
    v = int(v * (0.6 + 0.4 * math.sin(2 * math.pi * 3 * t))) + rnd.randint(-300, 300)
    frames += struct.pack("<hh", v, -v // 2)
frames += bytes(-len(frames) % 2352)
open("RIP_A.BIN", "wb").write(frames)
open("RIP_B.BIN", "wb").write(bytes(588) + frames[:-588])
PY
echo "Made RIP_A.BIN and RIP_B.BIN: one second of the same music, read by two drives."

python3 - <<'PY'
# A whole disc in one image: three tracks of two seconds, the second with a
# half-second gap (INDEX 00) before it, and its cue sheet.
import math, struct
frames = bytearray()
for track, f in enumerate((330.0, 392.0, 523.3)):
    for i in range(2 * 44100):
        v = int(6000 * math.sin(2 * math.pi * f * i / 44100) * (1 - i / 88200)) + (i * 7919 % 61) - 30
        frames += struct.pack("<hh", v, v // 3)
open("DISC.BIN", "wb").write(frames)
open("DISC.CUE", "w").write(
    'FILE "DISC.BIN" BINARY\n'
    '  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
    '  TRACK 02 AUDIO\n    INDEX 00 00:01:38\n    INDEX 01 00:02:00\n'
    '  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n')
PY
echo "Made DISC.BIN and DISC.CUE: a disc image of three tracks and its cue sheet."

step "Store a default shift of 588 bytes on first use (kept in ./morvake itself)" "./morvake -i 588"
./morvake -i 588 </dev/null
echo

step "Convert the image to WAV with the stored shift: the sound moves 588 bytes toward the front" "./morvake TRACK1.BIN"
./morvake TRACK1.BIN </dev/null
echo

step "Shift only (no header, .MVK), by -s588: the sound moves 588 bytes toward the back" "./morvake -os -s588 TRACK1.BIN"
./morvake -os -s588 TRACK1.BIN </dev/null
echo

# Runs veslin on two files and says what its exit code means.
compare() {
  step "$1" "./veslin $2 $3"
  code=0
  ./veslin "$2" "$3" </dev/null || code=$?
  echo
  echo "(exit code $code: $4)"
}

compare "Compare the WAV with the raw image: zeros at both ends are left out, so the sound is compared where it lies" \
  TRACK1.WAV TRACK1.BIN "no byte of the sound differs; NonZero Start shows the shift of 588"
compare "Compare the two shifted files with each other" \
  TRACK1.WAV TRACK1.MVK "the same sound, 1176 bytes apart"

step "Find the read offset between the two rips, and the command that corrects the second" \
  "./veslin -a -sp RIP_A.BIN RIP_B.BIN"
code=0
./veslin -a -sp RIP_A.BIN RIP_B.BIN </dev/null || code=$?
echo
echo "(exit code $code: aligned, every byte pair is alike, but the shift pushed sound out at the ends)"

step "Correct the second rip as veslin says (shift only, so the output is RIP_B.MVK)" "./morvake -os -s-588 RIP_B.BIN"
./morvake -os -s-588 RIP_B.BIN </dev/null
echo
compare "Compare the corrected rip with the first: the sound now lies where it does in RIP_A.BIN" \
  RIP_A.BIN RIP_B.MVK "no byte differs; the 588 bytes the second drive never read are missing at the end"

step "Shift the whole disc once by the stored 588 bytes and split it into tracks, with their checksums" \
  "./morvake DISC.CUE"
./morvake DISC.CUE </dev/null
echo

if command -v flac >/dev/null 2>&1; then
  # The same disc as a ripping program on Windows leaves it: one FLAC image
  # and a sheet that names it as the WAV it was before it was compressed.
  flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 \
    -o Range.flac DISC.BIN
  printf 'REM GENRE Demo\r\nREM COMMENT "a ripping program"\r\nPERFORMER "Someone"\r\nTITLE "A Disc"\r\nFILE "D:\\Rips\\Someone - A Disc\\Range.wav" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE "One"\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    TITLE "Two"\r\n    INDEX 00 00:01:38\r\n    INDEX 01 00:02:00\r\n  TRACK 03 AUDIO\r\n    TITLE "Three"\r\n    INDEX 01 00:04:00\r\n' > Range.cue
  echo
  echo "Made Range.flac and Range.cue: the disc as a FLAC rip, its sheet written on Windows."
  mkdir -p RANGE
  step "Split the FLAC rip as it was read (no shift), writing the tracks into RANGE" "./morvake -s0 Range.cue RANGE"
  ./morvake -s0 Range.cue RANGE </dev/null
  echo
  # An AccurateRip database file, made here from the rip's own sums (a real
  # one is fetched from the address the table names).
  ./morvake -n Range.cue </dev/null | python3 -c '
import re, struct, sys
out = sys.stdin.read()
ident = re.search(r"AccurateRip ID (\d+)-(\w+)-(\w+)-(\w+)", out).groups()
rows = re.findall(r"^\d\d .* ([0-9a-f]{8})  ([0-9a-f]{8})$", out, re.M)
name = "dBAR-%s-%s-%s-%s.bin" % ident
chunk = struct.pack("<BIII", int(ident[0]), *(int(i, 16) for i in ident[1:]))
chunk += b"".join(struct.pack("<BII", 7, int(v2, 16), 0) for _, v2 in rows)
open(name, "wb").write(chunk)
print(name)' > DBAR_NAME
  step "Check the rip against its AccurateRip database file, writing nothing" "./morvake -n -v $(cat DBAR_NAME) Range.cue"
  code=0
  ./morvake -n -v "$(cat DBAR_NAME)" Range.cue </dev/null || code=$?
  echo
  echo "(exit code $code: every track is accurate)"
  step "Compare a track with the same stretch of the FLAC image: veslin reads the decoded audio" \
    "./veslin RANGE/TRACK01.WAV Range.flac"
  code=0
  ./veslin RANGE/TRACK01.WAV Range.flac </dev/null || code=$?
  echo
  echo "(exit code $code: track 1 is the image's first two seconds; the rest of the image is more)"

  # A second disc, ripped by a drive whose offset was not corrected: its
  # sound lies 147 samples late in the FLAC image. Its database file holds
  # the sums of the disc as pressed, and the sector-450 sums that show a shift.
  python3 - <<'PY'
import math, random, struct
rnd = random.Random(11)
tracks = []
for f in (196.0, 246.9, 293.7):
    pcm = bytearray()
    for i in range(600 * 588):
        t = i / 44100
        v = int(5000 * math.sin(2 * math.pi * f * t) + 3000 * math.sin(2 * math.pi * f * 1.5 * t)) + rnd.randint(-200, 200)
        pcm += struct.pack("<hh", v, -v // 2)
    tracks.append(bytes(pcm))
disc = b"".join(tracks)
open("LATE.RAW", "wb").write(bytes(588) + disc[:-588])
values = [struct.unpack("<%dI" % (len(p) // 4), p) for p in tracks]
sums = []
for n, v in enumerate(values):
    lo = 2940 if n == 0 else 1
    hi = len(v) - 2940 if n == len(values) - 1 else len(v)
    v1 = sum(m * v[m - 1] for m in range(lo, hi + 1)) & 0xFFFFFFFF
    s450 = sum(k * v[450 * 588 + k - 1] for k in range(1, 589)) & 0xFFFFFFFF
    sums.append((v1, s450))
open("LATE.SUMS", "w").write(" ".join("%08x:%08x" % s for s in sums))
PY
  flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 \
    -o Late.flac LATE.RAW
  rm LATE.RAW
  printf 'PERFORMER "Another"\nTITLE "Late Disc"\nREM DATE 2003\nFILE "Late.flac" WAVE\n  TRACK 01 AUDIO\n    TITLE "Morning"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE "Noon"\n    INDEX 01 00:08:00\n  TRACK 03 AUDIO\n    TITLE "Night"\n    INDEX 01 00:16:00\n' > Late.cue
  ./morvake -n -s0 Late.cue </dev/null | python3 -c '
import re, struct, sys
ident = re.search(r"AccurateRip ID (\d+)-(\w+)-(\w+)-(\w+)", sys.stdin.read()).groups()
name = "dBAR-%s-%s-%s-%s.bin" % ident
chunk = struct.pack("<BIII", int(ident[0]), *(int(i, 16) for i in ident[1:]))
for pair in open("LATE.SUMS").read().split():
    v1, s450 = (int(x, 16) for x in pair.split(":"))
    chunk += struct.pack("<BII", 12, v1, s450)
open(name, "wb").write(chunk)
print(name)' > LATE_NAME
  rm LATE.SUMS
  echo
  echo "Made Late.flac and Late.cue: a FLAC rip of another disc, by a drive whose offset was not corrected,"
  echo "and $(cat LATE_NAME), its AccurateRip database file."
  step "Check the rip as it was read: not accurate, and where it would be" \
    "./morvake -n -s0 -v $(cat LATE_NAME) Late.cue"
  code=0
  ./morvake -n -s0 -v "$(cat LATE_NAME)" Late.cue </dev/null || code=$?
  echo
  echo "(exit code $code: the rip is not accurate as it stands)"
  mkdir -p CORRECTED
  step "Write it corrected, as tagged FLAC tracks named by their titles, checked as they are written" \
    "./morvake -f -t -s-588 -v $(cat LATE_NAME) Late.cue CORRECTED"
  code=0
  ./morvake -f -t -s-588 -v "$(cat LATE_NAME)" Late.cue CORRECTED </dev/null || code=$?
  echo
  echo "(exit code $code)"
  step "Check the corrected tracks as they stand, through the sheet written beside them" \
    "./morvake -n -s0 -v $(cat LATE_NAME) CORRECTED"
  code=0
  ./morvake -n -s0 -v "$(cat LATE_NAME)" CORRECTED </dev/null || code=$?
  echo
  echo "(exit code $code)"
else
  echo
  echo "(The flac program is not installed: the FLAC part of the demo is left out.)"
fi
echo
echo "The demo's files are in $OUT"
