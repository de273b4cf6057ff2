#!/usr/bin/env python3
"""Writes a CTDB lookup response for test discs, computing every track's CRC itself from the
definitions: a track's CRC is the plain CRC-32 of its PCM from its INDEX 01 to the next track's,
except that the first audio track leaves out the disc's first 5880 samples and the last leaves
out the disc's last 5880 samples plus (total samples mod 5880); the disc's crc32 is the CRC-32
of the whole audio less those same two ends.

  make_ctdb.py [-o FILE] [--toc TOC] --entry CONF TRACK_FILE... [--entry CONF TRACK_FILE...]...

  --entry 5 a.raw b.raw   an entry of confidence 5 whose CRCs are those of these track files
                          (raw 16-bit stereo PCM or WAV, one per audio track in disc order)
  --toc TOC               the entries' toc attribute (default: made from the first entry's files)
  -o FILE                 the output (default: standard output)

Also importable: response(entries, toc, syndromes) with entries as (confidence, [pcm of each track])."""
import base64
import struct
import sys
import zlib

EDGE = 5880  # samples


def pcm_of(path):
    data = open(path, "rb").read()
    if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
        pos = 12
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
            if cid == b"data":
                return data[pos + 8:pos + 8 + size]
            pos += 8 + size + (size & 1)
    return data


def track_crcs(tracks):
    """(each track's CRC, the disc's CRC) of the tracks' PCM, in disc order."""
    total = sum(len(t) // 4 for t in tracks)
    disc = b"".join(tracks)
    crcs, start = [], 0
    for i, t in enumerate(tracks):
        a, b = start, start + len(t) // 4
        if i == 0:
            a += EDGE
        if i == len(tracks) - 1:
            b -= EDGE + total % EDGE
        crcs.append(zlib.crc32(disc[4 * a:4 * b]) & 0xFFFFFFFF)
        start += len(t) // 4
    whole = zlib.crc32(disc[4 * EDGE:4 * (total - EDGE - total % EDGE)]) & 0xFFFFFFFF
    return crcs, whole


def toc_of(tracks):
    starts, at = [], 0
    for t in tracks:
        starts.append(at)
        at += -(-len(t) // 2352)
    return ":".join(str(s) for s in starts + [at])


def response(entries, toc=None, syndromes=None, metadata=()):
    """An answer of `entries` (confidence, tracks), entry n numbered 1000 + n;
    `syndromes`, where given, the base64 syndrome of each (None: none), whose
    recovery data is at /parity/<id>; `metadata`: <metadata> elements, as text."""
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#" xmlns:ext="http://db.cuetools.net/ns/ext-1.0#">']
    for n, (confidence, tracks) in enumerate(entries):
        crcs, whole = track_crcs(tracks)
        syndrome = syndromes[n] if syndromes else None
        parity = ('hasparity="/parity/%d" syndrome="%s"' % (1000 + n, syndrome)) if syndrome else 'hasparity="false"'
        lines.append(' <entry confidence="%d" crc32="%08x" id="%d" npar="%d" stride="5880" toc="%s" '
                     'trackcrcs="%s" %s/>'
                     % (confidence, whole, 1000 + n, len(base64.b64decode(syndrome)) // 2 if syndrome else 8,
                        toc or toc_of(tracks), " ".join("%08x" % c for c in crcs), parity))
    lines += list(metadata)
    lines.append("</ctdb>")
    return ("\n".join(lines) + "\n").encode()


def main():
    argv, out, toc, entries = sys.argv[1:], None, None, []
    i = 0
    while i < len(argv):
        if argv[i] == "-o":
            out, i = argv[i + 1], i + 2
        elif argv[i] == "--toc":
            toc, i = argv[i + 1], i + 2
        elif argv[i] == "--entry":
            entries.append((int(argv[i + 1]), []))
            i += 2
        elif entries:
            entries[-1][1].append(pcm_of(argv[i]))
            i += 1
        else:
            sys.exit("name an --entry before its track files")
    text = response(entries, toc)
    if out:
        open(out, "wb").write(text)
    else:
        sys.stdout.buffer.write(text)


if __name__ == "__main__":
    main()
