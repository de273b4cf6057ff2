#include "verify/disc_toc.h"

#include <gtest/gtest.h>

namespace {

// A published table of contents of ten audio tracks.
const std::vector<int64_t> PUBLISHED = {0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305};

DiscToc audio_disc(const std::vector<int64_t>& starts, int64_t leadout) {
  DiscToc toc;
  for (size_t i = 0; i < starts.size(); ++i) {
    int64_t end = i + 1 < starts.size() ? starts[i + 1] : leadout;
    toc_add_track(&toc, static_cast<int>(i + 1), true, starts[i], end - starts[i]);
  }
  return toc;
}

TEST(DiscToc, Identifiers) {
  DiscToc enhanced = audio_disc(PUBLISHED, 270185);
  // Its data track of 52066 sectors begins 11400 sectors after the audio's end.
  toc_add_data_session(&enhanced, 11, 52066);
  DiscToc hidden_gap = audio_disc({33, 1033}, 2000);  // a gap before track 1
  struct Case {
    const char* what;
    DiscToc toc;
    const char* id;
    uint32_t freedb;
  } cases[] = {
      // Worked by hand: id1 = 0 + 1000, id2 = 1 * 1 + 1000 * 2, FreeDB: digits of 2 s, 13 s long, 1 track.
      {"one track", audio_disc({0}, 1000), "001-000003e8-000007d1-02000d01", 0x02000d01},
      // The identifier published for it as an audio-only disc.
      {"audio disc", audio_disc(PUBLISHED, 270185), "010-00154c2f-00af4fd4-890e120a", 0x890e120a},
      // The same disc as it is, an Enhanced CD: the identifier its database file is found by.
      {"Enhanced CD", enhanced, "010-00164419-00b9f6e2-9e11600b", 0x9e11600b},
      // A track that starts at sector 33 counts 33 in both sums.
      {"gap before track 1", hidden_gap, "002-00000bfa-00001fa3-08001a02", 0x08001a02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(toc_has_accuraterip_id(c.toc));
    EXPECT_EQ(c.id, accuraterip_id(c.toc));
    EXPECT_EQ(c.freedb, freedb_id(c.toc));
  }
  EXPECT_EQ(281585, enhanced.tracks.back().start);
  EXPECT_EQ(281585 + 52066, enhanced.leadout);
}

TEST(DiscToc, DiscsWithoutAnIdentifier) {
  DiscToc data_first;
  toc_add_track(&data_first, 1, false, 0, 1000);
  toc_add_track(&data_first, 2, true, 1000, 5000);
  DiscToc data_between = audio_disc({0}, 1000);
  toc_add_track(&data_between, 2, false, 1000, 500);
  toc_add_track(&data_between, 3, true, 1500, 500);
  DiscToc data_last_same_session = audio_disc({0}, 1000);
  toc_add_track(&data_last_same_session, 2, false, 1000, 500);
  EXPECT_FALSE(toc_has_accuraterip_id(data_first));
  EXPECT_FALSE(toc_has_accuraterip_id(data_between));
  EXPECT_FALSE(toc_has_accuraterip_id(data_last_same_session));
  EXPECT_FALSE(toc_has_accuraterip_id(DiscToc()));
}

TEST(DiscToc, DatabaseAddress) {
  EXPECT_EQ("http://www.accuraterip.com/accuraterip/4/8/3/dBAR-003-00000384-00000bb9-0c000603.bin",
            accuraterip_address("003-00000384-00000bb9-0c000603"));
}

}  // namespace
