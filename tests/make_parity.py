#!/usr/bin/env python3
"""Writes CTDB recovery data for test discs, every value computed here from its
definition (GF(2^16) with x^16 + x^12 + x^3 + x + 1, alpha = x; codeword j the
words 11760 + j + k * 11760 of the disc, k = 0 the highest degree; S_i(j) the
codeword's polynomial at alpha^i, stored index-major as 16-bit little-endian
values), so that the tests hold morvake's values against a second computation.

  make_parity.py [--npar 4|8|16] -o FILE DISC_FILE...

  DISC_FILE   WAV or raw 16-bit stereo PCM: the disc's audio from track 1's
              INDEX 01 on, in order (several files are joined)

Prints the base64 of codeword 0's values (an entry's `syndrome`).
Also importable: recovery_values(pcm, npar, codewords=None), LegacyRandom
(the seeded generator the published vectors are made with)."""
import base64
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_ctdb import pcm_of  # noqa: E402

STRIDE = 11760
POLY = 0x1100B
ORDER = 65535

EXP = [0] * (2 * ORDER)
LOG = [0] * 65536
_x = 1
for _e in range(ORDER):
    EXP[_e] = EXP[_e + ORDER] = _x
    LOG[_x] = _e
    _x <<= 1
    if _x & 0x10000:
        _x ^= POLY


def recovery_values(pcm, npar, codewords=None):
    """values[i][j] for i < npar and each codeword j (all, or those of `codewords`)."""
    words = struct.unpack("<%dH" % (len(pcm) // 2), pcm[:len(pcm) // 2 * 2])
    length = len(words) // STRIDE - 2
    if length < 1:
        raise ValueError("the disc is too short for recovery data")
    columns = list(range(STRIDE)) if codewords is None else list(codewords)
    values = [[0] * len(columns) for _ in range(npar)]
    for i in range(npar):
        row = values[i]
        for k in range(length):
            base = STRIDE * (k + 1)
            for c, j in enumerate(columns):
                v = row[c]
                row[c] = (EXP[LOG[v] + i] if v else 0) ^ words[base + j]
    return values


def recovery_file(values):
    return b"".join(struct.pack("<%dH" % len(row), *row) for row in values)


class LegacyRandom:
    """Knuth's subtractive generator as the .NET Framework's System.Random."""
    MBIG, MSEED = 2147483647, 161803398

    def __init__(self, seed):
        a = [0] * 56
        mj = self.MSEED - abs(seed)
        a[55] = mj
        mk = 1
        for i in range(1, 55):
            ii = (21 * i) % 55
            a[ii] = mk
            mk = mj - mk
            if mk < 0:
                mk += self.MBIG
            mj = a[ii]
        for _ in range(4):
            for i in range(1, 56):
                a[i] -= a[1 + (i + 30) % 55]
                if a[i] < 0:
                    a[i] += self.MBIG
        self.a, self.inext, self.inextp = a, 0, 21

    def draw(self):
        self.inext = 1 if self.inext >= 55 else self.inext + 1
        self.inextp = 1 if self.inextp >= 55 else self.inextp + 1
        r = self.a[self.inext] - self.a[self.inextp]
        if r == self.MBIG:
            r -= 1
        if r < 0:
            r += self.MBIG
        self.a[self.inext] = r
        return r

    def next(self, low, high):
        return int(self.draw() * (1.0 / self.MBIG) * (high - low)) + low

    def bytes(self, n):
        """n draws, a byte each: the generator's NextBytes."""
        a, inext, inextp, mbig = self.a, self.inext, self.inextp, self.MBIG
        out = bytearray(n)
        for k in range(n):
            inext = 1 if inext >= 55 else inext + 1
            inextp = 1 if inextp >= 55 else inextp + 1
            r = a[inext] - a[inextp]
            if r == mbig:
                r -= 1
            if r < 0:
                r += mbig
            a[inext] = r
            out[k] = r & 0xFF
        self.inext, self.inextp = inext, inextp
        return bytes(out)


def main():
    argv, out, npar, files = sys.argv[1:], None, 16, []
    i = 0
    while i < len(argv):
        if argv[i] == "-o":
            out, i = argv[i + 1], i + 2
        elif argv[i] == "--npar":
            npar, i = int(argv[i + 1]), i + 2
        else:
            files.append(argv[i])
            i += 1
    if not out or not files or npar not in (4, 8, 16):
        sys.exit(__doc__)
    pcm = b"".join(pcm_of(f) for f in files)
    values = recovery_values(pcm, npar)
    with open(out, "wb") as f:
        f.write(recovery_file(values))
    print(base64.b64encode(struct.pack("<%dH" % npar, *(values[i][0] for i in range(npar)))).decode())


if __name__ == "__main__":
    main()
