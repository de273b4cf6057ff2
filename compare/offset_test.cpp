/*
 * Checks the search for the shift between two files on made-up data whose true shift is known. The
 * search and counting tests write both strings to temporary files and describe them as parts whose
 * sound fills the whole file, while the window test passes bytes directly.
 */
#include "compare/offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <unistd.h>

#include "tests/test_util.h"

namespace {

// Stereo frames of a sine of `period` frames, at `amplitude`.
std::string tone(size_t frames, double period, int amplitude) {
  std::string s(frames * 4, '\0');
  for (size_t i = 0; i < frames; ++i) {
    // Both channels get the same sample, so two frames differ exactly when their samples do. The
    // amplitude must fit in 16 bits.
    int16_t v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * i / period)));
    std::memcpy(&s[i * 4], &v, 2);
    std::memcpy(&s[i * 4 + 2], &v, 2);
  }
  return s;
}

// File 2's data is file 1's moved by `shift` bytes, zeros filling the gap.
std::string shifted(const std::string& data, int64_t shift) {
  // The length stays the same: what moves past one end is lost. The shift must not be larger than
  // the data.
  size_t n = static_cast<size_t>(shift < 0 ? -shift : shift);
  if (shift >= 0) return std::string(n, '\0') + data.substr(0, data.size() - n);
  return data.substr(n) + std::string(n, '\0');
}

// The parts point at the inputs of the same object, so they are valid only as long as it lives.
struct Pair {
  TempDir dir;
  AudioInput in1, in2;
  AudioPart one, two;
  Pair(const std::string& a, const std::string& b) {
    write_file(dir.path("1"), a);
    write_file(dir.path("2"), b);
    in1.fd.reset(open_file(dir.path("1")));
    in1.name = "1";
    in2.fd.reset(open_file(dir.path("2")));
    in2.name = "2";
    int64_t n1 = static_cast<int64_t>(a.size()), n2 = static_cast<int64_t>(b.size());
    in1.data_bytes = n1;
    in2.data_bytes = n2;
    one = {&in1, n1, 0, n1};
    two = {&in2, n2, 0, n2};
  }
};

}  // namespace

// Each case is 1024 frames, so 512 different ones are needed. The click has two, and the 100-frame
// tone repeats long before reaching that.
TEST(Offset, WhatCountsAsInformation) {
  std::string click(4096, '\0');
  click[2000] = 9;
  const struct {
    const char* what;
    std::string bytes;
    bool informative;
  } cases[] = {
      {"silence", std::string(4096, '\0'), false},
      {"a lone click", click, false},
      {"a constant", std::string(4096, '\x33'), false},
      {"a tone of 100 frames", tone(1024, 100, 20000), false},
      {"noise", nonzero_bytes(4096, 3), true},
      {"a quiet tone that does not repeat", tone(1024, 1023.7, 3000), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.informative, window_is_informative(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                   static_cast<int64_t>(c.bytes.size())))
        << c.what;
}

TEST(Offset, FoundDespiteDamage) {
  // Every 20000th byte of file 2 is damaged: most windows are not found,
  // the rest still agree.
  std::string a = nonzero_bytes(400000, 5);
  // The first place tried, 399744 * 32 / 63 = 203044, is found at 201868 in file 2, between the
  // damaged bytes at 200000 and 220000, and votes for -1176.
  std::string b = shifted(a, -1176);
  for (size_t i = 0; i < b.size(); i += 20000) b[i] ^= 0x40;
  Pair p(a, b);
  OffsetResult r;
  Failure e;
  ASSERT_TRUE(find_offset(p.one, p.two, DEFAULT_SEARCH_BYTES, &r, &e)) << e.reason;
  EXPECT_TRUE(r.found);
  EXPECT_EQ(-1176, r.shift);
  EXPECT_GE(r.votes, 2);
}

TEST(Offset, LargeRangeReadInPieces) {
  // A range larger than one piece of file 2: the match lies in a later piece.
  std::string a = nonzero_bytes(3000000, 6);
  // The shift is odd, so the match does not fall on a frame boundary. Windows starting after
  // 1499743 have lost their match off the end and cast no vote; the one at 1476064 is found in the
  // third piece.
  Pair p(a, shifted(a, 1500001));
  OffsetResult r;
  Failure e;
  ASSERT_TRUE(find_offset(p.one, p.two, 2000000, &r, &e)) << e.reason;
  EXPECT_TRUE(r.found);
  EXPECT_EQ(1500001, r.shift);
}

TEST(Offset, NonZeroCount) {
  std::string a(100000, '\0');
  a[5] = 1;
  a[70000] = 2;
  a[99999] = 3;
  Pair p(a, a);
  Failure e;
  EXPECT_EQ(3, count_nonzero(p.one, 0, 100000, &e));
  // The end is exclusive and the start skips offset 5, leaving only offset 70000, which falls in
  // the second 65536-byte read.
  EXPECT_EQ(1, count_nonzero(p.one, 6, 99999, &e));
  EXPECT_EQ(0, count_nonzero(p.one, 6, 6, &e));
}
