#include "verify/accuraterip.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// A chunk for the disc 002-00000100-00000200-03000302 with two entries.
std::string chunk(int conf1, uint32_t crc1, int conf2, uint32_t crc2) {
  return std::string(1, '\2') + le32(0x100) + le32(0x200) + le32(0x03000302) + std::string(1, static_cast<char>(conf1)) +
         le32(crc1) + le32(0) + std::string(1, static_cast<char>(conf2)) + le32(crc2) + le32(0);
}

const char DISC[] = "002-00000100-00000200-03000302";

}  // namespace

TEST(AccurateRip, FilesRefusedWithTheReason) {
  TempDir dir;
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;  // nullptr: read and for this disc
  } cases[] = {
      {"two chunks", chunk(5, 1, 5, 2) + chunk(3, 7, 0, 8), nullptr},
      {"empty", "", "it is empty"},
      {"a web page saved for it", "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head><title>404 Not Found",
       "it is a web page, not a database file: the download failed, or the disc is not in the database"},
      {"a page without a doctype", "\n\n<HTML>\r\n<body>Not here</body></HTML>" + std::string(2000, ' '),
       "it is a web page, not a database file: the download failed, or the disc is not in the database"},
      {"cut inside a chunk", chunk(5, 1, 5, 2).substr(0, 20), "it is cut short in the chunk that starts at byte 0"},
      {"a chunk of no tracks", chunk(5, 1, 5, 2) + std::string(13, '\0'), "the chunk that starts at byte 31 has no tracks"},
      {"cut in the second chunk", chunk(5, 1, 5, 2) + chunk(5, 1, 5, 2).substr(0, 13), "it is cut short in the chunk that starts at byte 31"},
      {"another disc", std::string(1, '\1') + le32(9) + le32(9) + le32(9) + std::string(9, '\0'),
       "it is for another disc (001-00000009-00000009-00000009, this one is 002-00000100-00000200-03000302)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.path("db"), c.bytes);
    std::vector<ArChunk> chunks;
    std::string err;
    bool ok = ar_read(dir.path("db"), &chunks, &err) && ar_for_disc(chunks, DISC, &err);
    EXPECT_EQ(c.reason == nullptr, ok);
    if (c.reason) {
      EXPECT_EQ(c.reason, err);
    }
  }
}

// A track is accurate when its v1 or v2 is an entry of confidence above 0
// for it in any chunk; its confidence sums the matching entries.
TEST(AccurateRip, MatchesSumTheirConfidence) {
  TempDir dir;
  write_file(dir.path("db"), chunk(3, 0x11, 9, 0x22) + chunk(9, 0x1111, 0, 0x2222) + chunk(4, 0x99, 2, 0x22));
  std::vector<ArChunk> chunks;
  std::string err;
  ASSERT_TRUE(ar_read(dir.path("db"), &chunks, &err)) << err;
  const struct {
    size_t track;
    uint32_t v1, v2;
    const char* text;
  } cases[] = {
      {0, 0x11, 0x1111, "v1+v2 (3+9/16)"},  // v1 in the first chunk, v2 in the second; 16 in all
      {0, 0x11, 0x5555, "v1 (3/16)"},
      {1, 0x22, 0x7777, "v1 (11/11)"},  // the same sum in two chunks
      {1, 0x2222, 0x2222, "no match (0/11)"},  // confidence 0 does not count
      {1, 0x3333, 0x4444, "no match (0/11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, ar_match_text(ar_match(chunks, c.track, c.v1, c.v2)));
  }
}
