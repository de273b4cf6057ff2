#include "verify/ar_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/cd_audio.h"
#include "tests/test_util.h"

namespace {

// The sector-450 sum as it is defined: k * v over one sector's samples,
// k from 1, modulo 2^32.
uint32_t brute_sum(const uint32_t* w) {
  uint32_t sum = 0;
  // Multiplies all 588 samples afresh on each call, sharing no step with the sliding form it is
  // compared with. The unsigned arithmetic wraps, which gives the modulo.
  for (uint32_t k = 1; k <= SAMPLES_PER_SECTOR; ++k) sum += k * w[k - 1];
  return sum;
}

// A run's shifted audio held in memory: zeros off its ends; a read that
// touches `fail_at` fails.
struct MemoryAudio {
  std::vector<unsigned char> bytes;
  int64_t fail_at = -1;
};

bool read_memory(void* context, int64_t q, unsigned char* buffer, int64_t n, Failure* failure) {
  MemoryAudio* m = static_cast<MemoryAudio*>(context);
  if (m->fail_at >= q && m->fail_at < q + n) {
    failure->name = "disc.bin";
    failure->reason = "Input/output error";
    return false;
  }
  for (int64_t i = 0; i < n; ++i) {
    int64_t at = q + i;
    buffer[i] = at >= 0 && at < static_cast<int64_t>(m->bytes.size()) ? m->bytes[static_cast<size_t>(at)] : 0;
  }
  return true;
}

ShiftedAudio view(MemoryAudio* m) {
  ShiftedAudio audio;
  audio.context = m;
  audio.read = read_memory;
  return audio;
}

// Long enough for the search, which needs 451 sectors, yet shorter than its window: 10 sectors
// past sector 450 end at 461, so the last track's window runs one sector off the disc and into
// zeros.
constexpr int64_t TRACK_SECTORS = 460;

// A disc of `tracks` tracks of noise, each TRACK_SECTORS long.
MemoryAudio noise_disc(int tracks, std::vector<ArTrack>* list) {
  MemoryAudio m;
  std::mt19937 random(7);
  m.bytes.resize(static_cast<size_t>(tracks * TRACK_SECTORS * SECTOR_BYTES));
  for (unsigned char& b : m.bytes) b = static_cast<unsigned char>(random());
  for (int t = 0; t < tracks; ++t)
    list->push_back({t + 1, t * TRACK_SECTORS * SECTOR_BYTES, (t + 1) * TRACK_SECTORS * SECTOR_BYTES, 0});
  return m;
}

// The sector-450 sum of the track where the audio stands `further` samples on.
uint32_t sum_at(const MemoryAudio& m, const ArTrack& track, int64_t further) {
  std::vector<uint32_t> w(SAMPLES_PER_SECTOR);
  int64_t from = track.from + 450 * SECTOR_BYTES + further * SAMPLE_BYTES;
  for (int64_t k = 0; k < SAMPLES_PER_SECTOR; ++k) {
    int64_t at = from + k * SAMPLE_BYTES;
    w[static_cast<size_t>(k)] =
        at >= 0 && at + 4 <= static_cast<int64_t>(m.bytes.size()) ? le32(&m.bytes[static_cast<size_t>(at)]) : 0;
  }
  return brute_sum(w.data());
}

// One pressing: each track's (confidence, crc, crc450).
ArChunk pressing(const std::vector<ArEntry>& entries) {
  ArChunk c;
  c.tracks = static_cast<int>(entries.size());
  c.entries = entries;
  return c;
}

}  // namespace

TEST(SectorSums, SlidingSumsAreTheDefinedSums) {
  std::mt19937 random(3);
  // 588 samples give one sum, 589 the first sliding step, 600 a dozen of them, and the last count
  // is the search's full window: 12348 samples, 11761 sums for the shifts -5880 to +5880.
  for (size_t count : {588u, 589u, 600u, 2 * 5880u + 588u}) {
    SCOPED_TRACE(count);
    std::vector<uint32_t> w(count);
    for (uint32_t& v : w) v = static_cast<uint32_t>(random());
    std::vector<uint32_t> sums;
    sector450_sums(w.data(), w.size(), &sums);
    ASSERT_EQ(count - 587, sums.size());
    for (size_t d = 0; d < sums.size(); ++d) ASSERT_EQ(brute_sum(&w[d]), sums[d]) << d;
  }
  std::vector<uint32_t> sums{1};
  sector450_sums(nullptr, 0, &sums);
  EXPECT_TRUE(sums.empty());
}

TEST(ShiftSearch, FindsTheShiftTheDatabaseSumsPointTo) {
  std::vector<ArTrack> tracks;
  MemoryAudio disc = noise_disc(3, &tracks);
  const struct {
    const char* what;
    int64_t further;       // samples
    // The case at the edge knows only two tracks: at +5880 the third track's sector 450 would
    // start at the disc's end, so its samples are all zeros, its sum is 0, and a 0 in the database
    // counts as no checksum.
    int known;             // tracks whose sector-450 sum the database has
    bool one_wrong;        // one of two known tracks disagrees
    ShiftSearch expected;
  } cases[] = {
      {"-30 samples", -30, 3, false, SHIFT_FOUND},
      {"+667 samples", 667, 3, false, SHIFT_FOUND},
      {"the edge of the range", 5880, 2, false, SHIFT_FOUND},
      {"one known track", 102, 1, false, SHIFT_FOUND},
      {"two known tracks that disagree", 102, 2, true, SHIFT_NOT_FOUND},
      {"beyond the range", 5881, 3, false, SHIFT_NOT_FOUND},
      {"no sums known", 30, 0, false, SHIFT_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ArEntry> entries;
    for (size_t t = 0; t < tracks.size(); ++t) {
      bool known = static_cast<int>(t) < c.known;
      // The wrong track points three samples further, to 105 instead of 102, so each of the two
      // shifts gets one vote where two are needed.
      uint32_t crc450 = known ? sum_at(disc, tracks[t], c.further + (c.one_wrong && t == 1 ? 3 : 0)) : 0;
      entries.push_back({5, 0x1234, crc450});
    }
    int64_t further = 0;
    Failure failure;
    EXPECT_EQ(c.expected, find_database_shift(view(&disc), tracks, {pressing(entries)}, &further, &failure));
    if (c.expected == SHIFT_FOUND) {
      EXPECT_EQ(c.further * SAMPLE_BYTES, further);
    }
  }
}

TEST(ShiftSearch, AReadFailureIsNamed) {
  std::vector<ArTrack> tracks;
  MemoryAudio disc = noise_disc(1, &tracks);
  // This byte lies inside the window read for the track. The database below has to know a
  // sector-450 sum for it, as a track without one is skipped before any read and the result would
  // be SHIFT_NOT_FOUND.
  disc.fail_at = 450 * SECTOR_BYTES;
  int64_t further = 0;
  Failure failure;
  EXPECT_EQ(SHIFT_READ_FAILED,
            find_database_shift(view(&disc), tracks, {pressing({{5, 1, sum_at(disc, tracks[0], 0)}})}, &further, &failure));
  EXPECT_EQ("disc.bin", failure.name);
  EXPECT_EQ("Input/output error", failure.reason);
}

namespace {

struct VerdictRun {
  Verdict verdict;
  bool searched = false;  // false: the search could not read
};

// The second reading: the sums given, or, where they are empty, a failed read.
SumsAgain sums_again(void* context, int64_t, std::vector<TrackSums>* sums, Failure* failure) {
  *sums = *static_cast<std::vector<TrackSums>*>(context);
  // The further shift asked for is ignored, so the sums count for whatever shift the search found;
  // the offset in the printed line is what shows that it was the right one.
  if (!sums->empty()) return SUMS_WHOLE;
  failure->name = "rip.bin";
  failure->reason = "Input/output error";
  return SUMS_FAILED;
}

// Checks two tracks with v2 sums `ar2` against a database whose sector-450
// sums (`crc450`: 0 none, 1 at -30 samples, 2 at the rip's own shift) let
// the search find -30 samples, where the tracks have the sums `shifted`.
VerdictRun verdict_of(const std::vector<uint32_t>& ar2, const std::vector<uint32_t>& crc450_shifted,
                      std::vector<TrackSums> shifted, bool read_fails = false) {
  std::vector<ArTrack> tracks;
  MemoryAudio disc = noise_disc(2, &tracks);
  if (read_fails) disc.fail_at = 450 * SECTOR_BYTES;
  ArCheck check;
  check.file = "dBAR-002.bin";
  check.tracks = tracks;
  std::vector<ArEntry> entries;
  for (size_t t = 0; t < tracks.size(); ++t)
    entries.push_back({t == 0 ? 3 : 9, 0xA0 + static_cast<uint32_t>(t),
                       crc450_shifted[t] == 0 ? 0 : sum_at(disc, tracks[t], crc450_shifted[t] == 1 ? -30 : 0)});
  check.database = {pressing(entries)};
  for (uint32_t v : ar2) {
    TrackSums s;
    s.ar1 = 0x1;
    s.ar2 = v;
    ar_check_column(&check, s);
  }
  SumsAtShift again;
  again.context = &shifted;
  again.sums_at = sums_again;
  Failure failure;
  VerdictRun r;
  ar_check_tally(check, &r.verdict);
  r.searched = ar_check_search(&check, view(&disc), again, &r.verdict, &failure);
  return r;
}

TrackSums with_v2(uint32_t v) {
  TrackSums s;
  s.ar2 = v;
  return s;
}

}  // namespace

TEST(Verdict, FindingsAndExitCodes) {
  const struct {
    const char* what;
    std::vector<uint32_t> ar2, crc450;
    std::vector<TrackSums> shifted;
    bool read_fails;
    bool searched;
    VerdictFinding finding;
    int accurate;
    std::vector<int> missing;
    std::vector<int> not_there;  // of the shift found, where one is
    int code;
  } cases[] = {
      {"accurate", {0xA0, 0xA1}, {0, 0}, {}, false, true, FINDING_ACCURATE, 2, {}, {}, 0},
      {"one track not, no sector-450 sums to search with", {0xA0, 0x55}, {0, 0}, {}, false, true, FINDING_NO_SUMS, 1,
       {2}, {}, 2},
      {"one track damaged", {0xA0, 0x55}, {2, 2}, {}, false, true, FINDING_DAMAGED, 1, {2}, {}, 2},
      {"both damaged, or another disc", {0x55, 0x56}, {2, 2}, {}, false, true, FINDING_DIFFERS, 0, {1, 2}, {}, 2},
      {"shifted", {0x55, 0x56}, {1, 1}, {with_v2(0xA0), with_v2(0xA1)}, false, true, FINDING_SHIFTED, 0, {1, 2}, {},
       2},
      {"shifted, one track damaged", {0x55, 0x56}, {1, 1}, {with_v2(0xA0), with_v2(0x77)}, false, true,
       FINDING_SHIFTED, 0, {1, 2}, {2}, 2},
      {"the shift found but no track there", {0x55, 0x56}, {1, 1}, {with_v2(0x1), with_v2(0x2)}, false, true,
       FINDING_DIFFERS, 0, {1, 2}, {}, 2},
      {"the search cannot read", {0x55, 0xA1}, {1, 1}, {with_v2(0xA0)}, true, false, FINDING_UNSEARCHED, 1, {1}, {},
       1},
      {"the second reading fails", {0x55, 0x56}, {1, 1}, {}, false, false, FINDING_UNSEARCHED, 0, {1, 2}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerdictRun r = verdict_of(c.ar2, c.crc450, c.shifted, c.read_fails);
    EXPECT_EQ(c.searched, r.searched);
    EXPECT_EQ(c.finding, r.verdict.finding);
    EXPECT_EQ(2, r.verdict.tracks);
    EXPECT_EQ(c.accurate, r.verdict.accurate);
    EXPECT_EQ(c.missing, r.verdict.missing);
    EXPECT_EQ(c.code, r.searched ? verdicts_exit_code({r.verdict}) : 1);
    if (c.finding == FINDING_ACCURATE) {
      EXPECT_EQ(3, r.verdict.low);
      EXPECT_EQ(9, r.verdict.high);
      EXPECT_EQ(9, r.verdict.total);
    }
    if (c.finding == FINDING_DAMAGED) {
      EXPECT_EQ(c.missing, r.verdict.damaged);
    }
    if (c.finding != FINDING_SHIFTED) {
      EXPECT_TRUE(r.verdict.shifts.empty());
      continue;
    }
    // The rip is read 30 samples early: the audio moves by +30 samples.
    ASSERT_EQ(1u, r.verdict.shifts.size());
    EXPECT_EQ(-120, r.verdict.shifts[0].further);
    EXPECT_EQ(c.not_there, r.verdict.shifts[0].missing);
    EXPECT_EQ(1, r.verdict.shifts[0].pressings);
  }
}

TEST(Verdict, DatabaseFileHeldAgainstTheDisc) {
  TempDir dir;
  DiscToc data_first;
  toc_add_track(&data_first, 1, false, 0, 1000);
  toc_add_track(&data_first, 2, true, 1000, 1000);
  DiscToc audio;
  toc_add_track(&audio, 1, true, 0, 1000);
  // One track, three ids of 0x09090909 and a nine-byte entry of zeros. The audio disc runs from 0
  // to 1000, so its first id is 0 + 1000 = 0x3e8 and its second 1 * 1 + 1000 * 2 = 0x7d1, a start
  // of 0 counting as 1.
  write_file(dir.path("db"), std::string(1, '\1') + std::string(12, '\x09') + std::string(9, '\0'));
  ArCheck check;
  Failure failure;
  EXPECT_FALSE(ar_check_open(&check, dir.path("db"), read_file(dir.path("db")), &data_first, {}, &failure));
  EXPECT_EQ(dir.path("db"), failure.name);
  EXPECT_EQ("this disc has no AccurateRip identifier (a data track first)", failure.reason);
  EXPECT_FALSE(ar_check_open(&check, dir.path("db"), read_file(dir.path("db")), &audio, {}, &failure));
  EXPECT_EQ("it is for another disc (001-09090909-09090909-09090909, this one is 001-000003e8-000007d1-02000d01)",
            failure.reason);
}

// A sheet that lists only an Enhanced CD's audio tracks: the data track is
// solved from the database file's first disc id and held to the others.
TEST(Verdict, EnhancedCdSolvedFromTheDiscId) {
  const std::vector<int64_t> starts = {0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305};
  auto audio_only = [&] {
    DiscToc toc;
    for (size_t i = 0; i < starts.size(); ++i)
      toc_add_track(&toc, static_cast<int>(i + 1), true, starts[i], (i + 1 < starts.size() ? starts[i + 1] : 270185) - starts[i]);
    return toc;
  };
  auto chunk = [](uint32_t id1, uint32_t id2, uint32_t freedb) {
    ArChunk c;
    c.tracks = 10;
    c.id1 = id1;
    c.id2 = id2;
    c.freedb = freedb;
    return c;
  };
  DiscToc toc = audio_only();
  // The first id is the sum of the audio tracks' starts, 1125574, and the lead-out. 0x00164419 is
  // 1459225, which leaves a lead-out of 333651. The data track starts 11400 sectors after the
  // audio's end at 270185, so at 281585, and is 52066 long.
  ASSERT_TRUE(solve_data_track(chunk(0x00164419, 0x00b9f6e2, 0x9e11600b), &toc));
  ASSERT_EQ(11u, toc.tracks.size());
  EXPECT_EQ(52066, toc.tracks.back().length);
  EXPECT_EQ(281585, toc.tracks.back().start);
  // The identifier still counts ten audio tracks, while the FreeDB id's last byte, 0x0b, counts
  // eleven with the data track.
  EXPECT_EQ("010-00164419-00b9f6e2-9e11600b", accuraterip_id(toc));
  // Ids of another disc, or that only the first id fits, solve nothing.
  for (ArChunk other : {chunk(0x00164419, 0x00b9f6e3, 0x9e11600b), chunk(0x00164419, 0x00b9f6e2, 0x9e11600c),
                        chunk(0x00154c2f, 0x00af4fd4, 0x890e120a), chunk(0x00000100, 0x00000200, 0x03000302)}) {
    // A fresh table each time, since a rejected chunk has to leave it unchanged. The third chunk's
    // first id gives a lead-out of 270185, the audio's own end, with no room for a data track; the
    // fourth's, 256, is less than the starts alone.
    DiscToc again = audio_only();
    EXPECT_FALSE(solve_data_track(other, &again));
    EXPECT_EQ(10u, again.tracks.size());
  }
}

// A database file of more pressings than the search looks at, each at a
// shift of its own: only those of the highest confidence are looked for,
// and the verdict says how many were left.
TEST(Verdict, TheSearchIsBoundedToThePressingsOfHighestConfidence) {
  std::vector<ArTrack> tracks;
  MemoryAudio disc = noise_disc(2, &tracks);
  ArCheck check;
  check.file = "dBAR-002.bin";
  check.tracks = tracks;
  const int pressings = AR_MOST_SEARCHED + 5;
  for (int p = 0; p < pressings; ++p) {
    std::vector<ArEntry> entries;
    for (size_t t = 0; t < tracks.size(); ++t)
      entries.push_back({p + 1, 0xA0 + static_cast<uint32_t>(t), sum_at(disc, tracks[t], -(p + 1))});
    check.database.push_back(pressing(entries));
  }
  for (int k = 0; k < 2; ++k) {
    TrackSums s;
    s.ar2 = 0x55;  // accurate nowhere: the search runs
    ar_check_column(&check, s);
  }
  std::vector<TrackSums> none;
  SumsAtShift again;
  again.context = &none;
  again.sums_at = [](void*, int64_t, std::vector<TrackSums>* sums, Failure*) {
    sums->assign(2, TrackSums());
    return SUMS_WHOLE;
  };
  Verdict verdict;
  Failure failure;
  ar_check_tally(check, &verdict);
  ASSERT_TRUE(ar_check_search(&check, view(&disc), again, &verdict, &failure));
  EXPECT_EQ(5, verdict.unsearched);
  EXPECT_EQ(AR_MOST_SEARCHED, verdict.most_searched);
  // The pressings searched are those of confidence 6 and up: their shifts, and no other.
  ASSERT_EQ(static_cast<size_t>(AR_MOST_SEARCHED), check.shifted.pressings.size() - 5);
  for (int p = 0; p < pressings; ++p)
    EXPECT_EQ(p < 5 ? 0 : -4 * (p + 1), check.shifted.pressings[static_cast<size_t>(p)]) << p;
}
