#!/usr/bin/env python3
"""Writes an AccurateRip database file for test discs, every sum computed here from its
definition (v1, v2 and the sector-450 sum), so that the tests hold morvake's sums against a
second computation.

  make_dbar.py [--pregap SECTORS] [--data-track SECTORS] [--id NNN-ID1-ID2-FREEDB] [-o FILE]
               --chunk KIND:CONF[:CONF...] TRACK_FILE... [--chunk ... TRACK_FILE...]...

  --chunk v1:5 a.raw b.raw   a chunk of v1 sums and sector-450 sums, confidence 5 for every
                             track (or one confidence a track: v1:5:5:0)
  --chunk v2:12 a.raw b.raw  a chunk of v2 sums (sector-450 fields 0)
  TRACK_FILE                 WAV or raw 16-bit stereo PCM, one an audio track in disc order;
                             the first chunk's files give the layout unless --id is given
  --pregap N                 track 1 starts N sectors into the disc
  --data-track N             the disc ends with a data track of N sectors (an Enhanced CD)
  -o FILE                    the output (default: its dBAR name in the current folder)

Prints one line a chunk's track (confidence, sum, sector-450 sum), then the file's name.
Also importable: disc_id(lengths, pregap, data_track) and track_sums(pcm, first, last)."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ctdb import pcm_of  # noqa: E402  (a WAV file's data chunk, or the file as it is)

SECTOR = 2352
SECTOR_SAMPLES = 588
EDGE = 5 * SECTOR_SAMPLES      # the disc's first track counts from sample 2940, its last to n - 2940
SESSION_GAP = 11400            # sectors between an Enhanced CD's audio and its data track


def track_sums(pcm, first, last):
    """(v1, v2, sector-450 sum) of one track: sample m (from 1) weighted by m."""
    n = len(pcm) // 4
    lo = EDGE if first else 1
    hi = n - EDGE if last else n
    try:
        import numpy
        words = numpy.frombuffer(pcm[:4 * n], dtype="<u4").astype(numpy.uint64)
        weights = numpy.arange(1, n + 1, dtype=numpy.uint64)
        chosen = slice(lo - 1, max(lo - 1, hi))
        products = words[chosen] * weights[chosen]
        v1 = int(products.sum(dtype=numpy.uint64)) & 0xFFFFFFFF
        v2 = (int((products & numpy.uint64(0xFFFFFFFF)).sum(dtype=numpy.uint64)) +
              int((products >> numpy.uint64(32)).sum(dtype=numpy.uint64))) & 0xFFFFFFFF
        sector = 0
        if n >= 451 * SECTOR_SAMPLES:
            at = 450 * SECTOR_SAMPLES
            sector = int((words[at:at + SECTOR_SAMPLES] * weights[:SECTOR_SAMPLES]).sum(dtype=numpy.uint64))
        return v1, v2, sector & 0xFFFFFFFF
    except ImportError:
        words = struct.unpack("<%dI" % n, pcm[:4 * n])
        v1 = v2 = 0
        for m in range(lo, hi + 1):
            product = m * words[m - 1]
            v1 += product
            v2 += (product & 0xFFFFFFFF) + (product >> 32)
        sector = 0
        if n >= 451 * SECTOR_SAMPLES:
            at = 450 * SECTOR_SAMPLES
            sector = sum((k + 1) * words[at + k] for k in range(SECTOR_SAMPLES))
        return v1 & 0xFFFFFFFF, v2 & 0xFFFFFFFF, sector & 0xFFFFFFFF


def disc_id(lengths, pregap=0, data_track=0):
    """"NNN-id1-id2-freedb" of a disc of audio tracks of `lengths` sectors."""
    starts = [pregap]
    for length in lengths[:-1]:
        starts.append(starts[-1] + length)
    end = starts[-1] + lengths[-1]
    every = list(starts)
    leadout = end
    if data_track:
        every.append(end + SESSION_GAP)
        leadout = end + SESSION_GAP + data_track
    count = len(lengths)
    id1 = (sum(starts) + leadout) & 0xFFFFFFFF
    id2 = (sum(max(s, 1) * (k + 1) for k, s in enumerate(starts)) + leadout * (count + 1)) & 0xFFFFFFFF
    seconds = [(s + 150) // 75 for s in every]
    digit_sum = sum(sum(int(c) for c in str(s)) for s in seconds)
    freedb = ((digit_sum % 255) << 24) | (((leadout + 150) // 75 - seconds[0]) << 8) | len(every)
    return "%03d-%08x-%08x-%08x" % (count, id1, id2, freedb)


def read_arguments(argv):
    options = {"pregap": 0, "data-track": 0, "id": None, "o": None}
    chunks = []
    at = 0
    while at < len(argv):
        word = argv[at]
        if word == "--chunk":
            kind, *confidences = argv[at + 1].split(":")
            if kind not in ("v1", "v2"):
                sys.exit("a chunk is v1 or v2, not %s" % kind)
            chunks.append({"kind": kind, "confidences": [int(c) for c in confidences] or [1], "files": []})
            at += 2
        elif word in ("--pregap", "--data-track", "--id", "-o") and not chunks:
            options[word.lstrip("-")] = argv[at + 1]
            at += 2
        elif chunks:
            chunks[-1]["files"].append(word)
            at += 1
        else:
            sys.exit("name a --chunk before its track files")
    if not chunks or not all(c["files"] for c in chunks):
        sys.exit("every --chunk needs its track files")
    return options, chunks


def main():
    options, chunks = read_arguments(sys.argv[1:])
    first = [pcm_of(f) for f in chunks[0]["files"]]
    name = options["id"] or disc_id([-(-len(p) // SECTOR) for p in first], int(options["pregap"]),
                                    int(options["data-track"]))
    count, id1, id2, freedb = name.split("-")
    out = bytearray()
    for chunk in chunks:
        files = chunk["files"]
        if len(files) != int(count):
            sys.exit("a chunk has %d tracks, the disc %s" % (len(files), count))
        confidences = chunk["confidences"] * len(files) if len(chunk["confidences"]) == 1 else chunk["confidences"]
        out += struct.pack("<BIII", len(files), int(id1, 16), int(id2, 16), int(freedb, 16))
        for k, path in enumerate(files):
            v1, v2, sector = track_sums(pcm_of(path), k == 0, k == len(files) - 1)
            value, sector = (v1, sector) if chunk["kind"] == "v1" else (v2, 0)
            out += struct.pack("<BII", confidences[k], value, sector)
            print("%s track %02d confidence %d %s %08x sector-450 %08x" %
                  (chunk["kind"], k + 1, confidences[k], chunk["kind"], value, sector))
    path = options["o"] or "dBAR-%s.bin" % name
    with open(path, "wb") as f:
        f.write(out)
    print(path)


if __name__ == "__main__":
    main()
