#include "verify/ctdb_check.h"

#include <random>
#include <zlib.h>

#include <gtest/gtest.h>

namespace {

// A disc of random audio, its tracks summed in uneven pieces as a pass
// hands them over.
struct Disc {
  std::vector<unsigned char> audio;
  std::vector<int64_t> starts;  // bytes; the end last
  std::vector<TrackSums> sums;
};

Disc make_disc(const std::vector<int64_t>& samples, unsigned seed) {
  Disc d;
  std::mt19937 random(seed);
  int64_t total = 0;
  for (int64_t n : samples) {
    d.starts.push_back(total * 4);
    total += n;
  }
  d.starts.push_back(total * 4);
  d.audio.resize(static_cast<size_t>(total * 4));
  for (auto& b : d.audio) b = static_cast<unsigned char>(random());
  d.sums.resize(samples.size());
  for (size_t t = 0; t < samples.size(); ++t) {
    int position = (t == 0 ? TRACK_FIRST : 0) | (t + 1 == samples.size() ? TRACK_LAST : 0);
    d.sums[t].ctdb.wanted = true;
    sums_start(&d.sums[t], position, samples[t] * 4);
    for (int64_t at = d.starts[t]; at < d.starts[t + 1];) {
      int64_t n = std::min<int64_t>(static_cast<int64_t>(random() % 70000) + 1, d.starts[t + 1] - at);
      sums_add(&d.sums[t], d.audio.data() + at, static_cast<size_t>(n));
      at += n;
    }
  }
  return d;
}

// The CRC as defined: track t from its start to the next's, moved by
// `shift` samples, the first track without the disc's first 5880 samples,
// the last without its last 5880 and the total's remainder of 5880.
uint32_t defined_crc(const Disc& d, size_t t, int64_t shift, int bytes_on = 0) {
  int64_t total = d.starts.back() / 4;
  int64_t from = d.starts[t] / 4 + (t == 0 ? 5880 : 0);
  int64_t to = d.starts[t + 1] / 4 - (t + 2 == d.starts.size() ? 5880 + total % 5880 : 0);
  from += shift;
  to += shift;
  return static_cast<uint32_t>(crc32(0, d.audio.data() + 4 * from + bytes_on, static_cast<uInt>(4 * (to - from))));
}

}  // namespace

TEST(CtdbCheck, TrackCrcsAtAnyShiftFromThePieces) {
  // Long tracks, a short one (kept whole), a last track whose length leaves
  // a remainder of 5880.
  Disc d = make_disc({40000, 30001, 9000, 25000, 52345}, 5);
  std::vector<const TrackSums*> tracks;
  for (const TrackSums& s : d.sums) tracks.push_back(&s);
  for (int64_t shift : {0, -30, 667, -5880, 5880, 1, -1}) {
    for (size_t t = 0; t < tracks.size(); ++t) {
      uint32_t crc = 0;
      ASSERT_TRUE(ctdb_track_crc(tracks, t, shift, &crc)) << t << " at " << shift;
      EXPECT_EQ(defined_crc(d, t, shift), crc) << "track " << t << " at " << shift;
    }
  }
  // Moved on byte by byte over every shift: the same CRCs.
  for (size_t t = 0; t < tracks.size(); ++t) {
    std::vector<uint32_t> all;
    ASSERT_TRUE(ctdb_track_crcs(tracks, t, &all)) << t;
    ASSERT_EQ(2u * 5880 + 1, all.size());
    for (int64_t shift : {-5880, -5879, -30, 0, 1, 667, 5880})
      EXPECT_EQ(defined_crc(d, t, shift), all[static_cast<size_t>(shift + 5880)]) << t << " at " << shift;
  }
  // A run whose shift tore the samples: each shift some bytes further, the
  // whole samples of the audio's own start; the last shift has none.
  for (int bytes_on : {1, 2, 3}) {
    std::vector<uint32_t> all;
    ASSERT_TRUE(ctdb_track_crcs(tracks, 2, &all, bytes_on));
    ASSERT_EQ(2u * 5880, all.size());
    for (int64_t shift : {-5880, -1, 0, 667, 5879})
      EXPECT_EQ(defined_crc(d, 2, shift, bytes_on), all[static_cast<size_t>(shift + 5880)]) << bytes_on << " at " << shift;
  }
  uint32_t crc = 0;
  EXPECT_FALSE(ctdb_track_crc(tracks, 0, 5881, &crc));
  EXPECT_FALSE(ctdb_track_crc(tracks, 4, -5881, &crc));
}

// Confidences as large as a response may give (nine digits each) are summed
// without overflow, in the column and in the verdict.
TEST(CtdbCheck, LargeConfidencesAreSummedWhole) {
  Disc d = make_disc({30000, 20000, 30000}, 4);
  std::vector<TrackSums*> sums;
  for (TrackSums& s : d.sums) sums.push_back(&s);
  std::vector<const TrackSums*> tracks(sums.begin(), sums.end());
  std::string crcs;
  for (size_t t = 0; t < 3; ++t) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x ", defined_crc(d, t, 0));
    crcs += hex;
  }
  crcs.pop_back();
  std::string entry = "<entry confidence=\"999999999\" crc32=\"00000000\" trackcrcs=\"" + crcs + "\"/>";
  std::string text = "<ctdb>" + entry + entry + entry + "</ctdb>";
  CtdbCheck check;
  Failure failure;
  ASSERT_TRUE(ctdb_check_open(&check, "answer.xml", text, sums, {1, 2, 3}, &failure)) << failure.reason;
  for (size_t t = 0; t < 3; ++t) EXPECT_EQ("2999999997/2999999997", ctdb_check_column(&check, t));
  Verdict verdict;
  ctdb_check_tally(check, &verdict);
  EXPECT_EQ(FINDING_ACCURATE, verdict.finding);
  EXPECT_EQ(2999999997, verdict.low);
  EXPECT_EQ(2999999997, verdict.total);
}
