#include "verify/checksum.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>

#include <cstring>

#include "common/threads.h"
#include "tests/test_util.h"

namespace {

// The AccurateRip sums straight from their definition, one sample at a time.
void reference_sums(const std::string& data, int position, uint32_t* v1, uint32_t* v2) {
  int64_t samples = static_cast<int64_t>(data.size() / 4);
  *v1 = *v2 = 0;
  for (int64_t m = 1; m <= samples; ++m) {
    if ((position & TRACK_FIRST) && m < 2940) continue;
    if ((position & TRACK_LAST) && m > samples - 2940) continue;
    uint32_t v;
    std::memcpy(&v, data.data() + 4 * (m - 1), 4);
    uint64_t p = static_cast<uint64_t>(m) * v;
    *v1 += static_cast<uint32_t>(p);
    *v2 += static_cast<uint32_t>(p) + static_cast<uint32_t>(p >> 32);
  }
}

TrackSums summed(const std::string& data, int position, size_t piece) {
  TrackSums s;
  sums_start(&s, position, static_cast<int64_t>(data.size()));
  for (size_t at = 0; at < data.size(); at += piece)
    sums_add(&s, reinterpret_cast<const unsigned char*>(data.data()) + at, std::min(piece, data.size() - at));
  return s;
}

}  // namespace

TEST(Checksum, CrcCheckValue) {
  // The CRC-32 of "123456789" is the algorithm's published check value.
  EXPECT_EQ(0xCBF43926u, summed("123456789", TRACK_MIDDLE, 4).crc);
  EXPECT_EQ(0u, summed("", TRACK_MIDDLE, 4).crc);
}

TEST(Checksum, AccurateRipAtEveryPositionInAnyPieces) {
  const std::string data = nonzero_bytes(20 * 2352 + 8, 4);
  const int positions[] = {TRACK_MIDDLE, TRACK_FIRST, TRACK_LAST, TRACK_ONLY};
  const size_t pieces[] = {data.size(), 2352, 4, 1, 7, 1000003};
  for (int position : positions) {
    uint32_t v1, v2;
    reference_sums(data, position, &v1, &v2);
    for (size_t piece : pieces) {
      TrackSums s = summed(data, position, piece);
      EXPECT_EQ(v1, s.ar1) << position << " " << piece;
      EXPECT_EQ(v2, s.ar2) << position << " " << piece;
      EXPECT_EQ(summed(data, position, data.size()).crc, s.crc);
    }
  }
}

TEST(Checksum, ShortTracksLeaveOutWhatTheLimitsSay) {
  // A first track shorter than five sectors has nothing that counts.
  const std::string data = nonzero_bytes(2 * 2352, 6);
  TrackSums s = summed(data, TRACK_FIRST, 100);
  EXPECT_EQ(0u, s.ar1);
  EXPECT_EQ(0u, s.ar2);
  EXPECT_NE(0u, summed(data, TRACK_MIDDLE, 100).ar1);
}

// The CRC-32 with every zero 16-bit value left out, however the bytes come
// in pieces (a value cut between two), against the plain CRC-32 of the
// bytes kept.
TEST(Checksum, CrcWithoutZeroValues) {
  std::string data = nonzero_bytes(5000, 7);
  for (size_t at : {size_t(0), size_t(2), size_t(100), size_t(102), size_t(4998)}) data[at] = data[at + 1] = 0;
  data.replace(1000, 3000, std::string(3000, '\0'));  // a silence longer than a vector
  data[2001] = 5;                                      // one value in it that is not zero
  for (size_t at = 6000; at < 9000; at += 4) data.append("\0\0\1\0", 4);  // a dithered silence: many runs
  std::string kept;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    if (data[i] != 0 || data[i + 1] != 0) kept.append(data, i, 2);
  uint32_t expected = libdeflate_crc32(0, kept.data(), kept.size());
  for (size_t piece : {data.size(), size_t(4096), size_t(33), size_t(7), size_t(1)}) {
    SCOPED_TRACE(piece);
    TrackSums sums;
    sums_start(&sums, TRACK_MIDDLE, static_cast<int64_t>(data.size()));
    for (size_t at = 0; at < data.size(); at += piece) {
      size_t n = std::min(piece, data.size() - at);
      sums_add(&sums, reinterpret_cast<const unsigned char*>(data.data() + at), n);
    }
    EXPECT_EQ(expected, sums.crc_nonzero);
    EXPECT_EQ(libdeflate_crc32(0, data.data(), data.size()), sums.crc);
  }
}

namespace {

// The sums as the checks read them: both CRCs, both AccurateRip sums, and
// the CTDB pieces (the kept bytes and the CRC between them).
std::string sums_seen(const TrackSums& s, int64_t total) {
  char text[160];
  std::snprintf(text, sizeof text, "crc %08x nz %08x ar %08x %08x core %08x head %zu tail %zu", s.crc,
                s.crc_nonzero, s.ar1, s.ar2, ctdb_core_crc(s.ctdb, total), s.ctdb.head.size(), s.ctdb.tail.size());
  return text + std::string(s.ctdb.head.begin(), s.ctdb.head.end()) +
         std::string(s.ctdb.tail.begin(), s.ctdb.tail.end());
}

}  // namespace

// Sums dealt to a crew in ranges, and the parts split between two threads
// as the engine splits them, are the sums of one thread: at every place on
// the disc, in buffers of any size (a value cut between two), with the
// CTDB marks in any range, and with silences (zero values) cut by a range.
TEST(Checksum, DealtInRangesAsOnOneThread) {
  std::string music = nonzero_bytes(3 * 1024 * 1024 + 2352 * 3 + 2, 11);
  for (size_t at = 100000; at < 700000; at += 2) music[at] = music[at + 1] = 0;
  for (size_t at = 1500000; at < 1600000; at += 8) music[at] = music[at + 1] = 0;
  const std::string lengths[] = {music, music.substr(0, 600 * 1024), music.substr(0, 5880 * 4 * 3)};
  Crew crew;
  crew_start(&crew, 3);
  for (const std::string& data : lengths) {
    int64_t total = static_cast<int64_t>(data.size());
    for (int position : {TRACK_MIDDLE, TRACK_FIRST, TRACK_LAST, TRACK_ONLY}) {
      TrackSums one;
      one.ctdb.wanted = true;
      sums_start(&one, position, total);
      sums_add(&one, reinterpret_cast<const unsigned char*>(data.data()), data.size());
      for (size_t piece : {size_t(940800), size_t(131072 * 3 + 6), size_t(1000003), data.size()}) {
        SCOPED_TRACE(testing::Message() << data.size() << " " << position << " " << piece);
        TrackSums dealt, split;
        dealt.ctdb.wanted = split.ctdb.wanted = true;
        sums_start(&dealt, position, total);
        sums_start(&split, position, total);
        for (size_t at = 0; at < data.size(); at += piece) {
          size_t n = std::min(piece, data.size() - at);
          const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data() + at);
          sums_add_dealt(&dealt, p, n, ALL_SUM_PARTS, &crew);
          sums_add_dealt(&split, p, n, sum_part(SUM_ACCURATERIP), &crew);
          sums_add_dealt(&split, p, n, sum_part(SUM_CRCS) | sum_part(SUM_CTDB), &crew);
        }
        EXPECT_EQ(sums_seen(one, total), sums_seen(dealt, total));
        EXPECT_EQ(sums_seen(one, total), sums_seen(split, total));
      }
    }
  }
  crew_stop(&crew);
}
