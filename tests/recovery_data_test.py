"""The tests' own generator of CTDB recovery data (tests/make_parity.py), held
to the published values: codewords 0-3 of disc "0 9801" with npar 16, made
from the legacy seeded generator's byte stream."""
import base64
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_parity import LegacyRandom, recovery_file, recovery_values  # noqa: E402

PUBLISHED = ("DP5e7sS+kHjtAEb/o599As2tA3puoW+wuWA5hT1cZxCBRs0bU7Ow3jyLb97/pW1Yjt6H3pph7zKa+hFsT6Wct1r7IciaQ8QUhvzxCof3sJEnJ"
             "ZERL/LnLGrfbjkmdw6wZ0PJjSD5cmwGKFvLpslT/OYwc5M3fbmmFmVDJWRvQdE=")


class RecoveryData(unittest.TestCase):
    def test_the_published_values(self):
        random = LegacyRandom(2423)
        random.bytes(32 * 588 * 4)
        pcm = random.bytes(9801 * 2352)
        values = recovery_values(pcm, 16, codewords=range(4))
        published = struct.unpack("<64H", base64.b64decode(PUBLISHED))
        self.assertEqual(list(published), [values[i][j] for i in range(16) for j in range(4)])
        self.assertEqual([0xfe0c, 0x00ed, 0xadcd, 0x60b9], [values[i][0] for i in range(4)])

    def test_fewer_values_are_the_first_of_more(self):
        pcm = LegacyRandom(7).bytes(40 * 2352)
        whole = recovery_file(recovery_values(pcm, 16))
        self.assertEqual(16 * 23520, len(whole))
        for npar in (4, 8):
            self.assertEqual(whole[:npar * 23520], recovery_file(recovery_values(pcm, npar)))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
