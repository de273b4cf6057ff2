/*
 * The table tests write byte strings to a temporary file, scan it and compare the extent. The
 * first table holds raw data and RIFF files without a WAVE mark, for which a 44-byte header is
 * assumed; the second builds real chunks with le32, chunk, fmt and riff, so that the walk to
 * `data` is followed. Its expected offsets are sums of the pieces' sizes and depend on what those
 * builders emit. Two more tests scan a file with offsets past 32 bits and a directory.
 */
#include "common/scan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/test_util.h"

namespace {

struct ScanCase {
  const char* what;
  std::string bytes;
  ContainerKind kind;
  int64_t leading, nonzero, trailing;
};

std::string zeros(size_t n) { return std::string(n, '\0'); }

std::string with_byte(size_t length, size_t at, char value = 7) {
  std::string s = zeros(length);
  s[at] = value;
  return s;
}

// Scans a file holding `bytes`; false (with the reason shown) when the scan fails.
testing::AssertionResult scan_bytes(const TempDir& dir, const std::string& bytes, SoundExtent* e) {
  write_file(dir.path("f"), bytes);
  int fd = open_file(dir.path("f"));
  std::string error;
  bool ok = scan_sound_extent(fd, e, &error);
  close(fd);
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << error;
}

// 44 bytes without "WAVE" at offset 8, whatever the filler, so walk_chunks gives up and
// scan_container assumes the canonical header.
std::string riff_header(char filler = 0) {
  std::string h = "RIFF" + std::string(40, filler);
  return h;
}

}  // namespace

TEST(Scan, Cases) {
  // For the byte at 100 in 3000, first_nonzero skips twelve 8-byte words to 96, then four single
  // bytes; the backward scan stops at that same byte, leaving 3000 - 101 = 2899 trailing zeros.
  // Where only the last byte is set, the backward scan is not run at all.
  const ScanCase cases[] = {
      {"empty file", "", KIND_RAW, 0, 0, 0},
      {"three bytes RIF", "RIF", KIND_RAW, 0, 3, 0},
      {"one zero byte", zeros(1), KIND_RAW, 1, 0, 0},
      {"lower-case riff", "riff" + zeros(40) + "x", KIND_RAW, 0, 45, 0},
      {"RIFX", "RIFX" + zeros(10), KIND_RAW, 0, 4, 10},
      {"header only", riff_header(), KIND_WAVE, 0, 0, 0},
      {"5000 zeros", zeros(5000), KIND_RAW, 5000, 0, 0},
      {"two blocks of zeros", zeros(2 * 2352), KIND_RAW, 4704, 0, 0},
      {"3000 with byte at 100", with_byte(3000, 100), KIND_RAW, 100, 1, 3000 - 101},
      {"only the last byte", with_byte(7000, 6999), KIND_RAW, 6999, 1, 0},
      {"only the first byte", with_byte(7000, 0), KIND_RAW, 0, 1, 6999},
      {"byte on a block boundary", with_byte(6000, 2352), KIND_RAW, 2352, 1, 6000 - 2353},
      {"trailing run over blocks", "\x01" + zeros(5 * 2352 + 17), KIND_RAW, 0, 1, 5 * 2352 + 17},
      {"sound at both ends", "\x01" + zeros(9000) + "\x02", KIND_RAW, 0, 9002, 0},
      {"wave with sound", riff_header() + zeros(10) + "ab" + zeros(5000), KIND_WAVE, 10, 2, 5000},
      {"header bytes never count", riff_header('\x55') + zeros(300), KIND_WAVE, 300, 0, 0},
      {"longer header counts as data", riff_header() + "LIST" + zeros(3000), KIND_WAVE, 0, 4, 3000},
      {"short RIFF file", "RIFF" + zeros(10), KIND_WAVE, 0, 0, 0},
  };
  TempDir dir;
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    SoundExtent e;
    ASSERT_TRUE(scan_bytes(dir, c.bytes, &e));
    EXPECT_EQ(static_cast<int64_t>(c.bytes.size()), e.file_size);
    EXPECT_EQ(c.kind, e.kind);
    // Holds for the 14-byte RIFF file too: its header offset lies past its end, and it has no
    // data.
    EXPECT_EQ(c.kind == KIND_WAVE ? 44 : 0, e.header_bytes);
    EXPECT_EQ(c.leading, e.leading_zeros);
    EXPECT_EQ(c.nonzero, e.nonzero_bytes);
    EXPECT_EQ(c.trailing, e.trailing_zeros);
  }
}

TEST(Scan, FileOverFourGigabytes) {
  TempDir dir;
  int fd = open_file(dir.path("big"), true);
  const int64_t size = 5LL << 30;
  ASSERT_EQ(1, pwrite(fd, "\x09", 1, 100));
  // Past 2^32 (4294967296), so an offset cut to 32 bits would give wrong counts.
  ASSERT_EQ(1, pwrite(fd, "\x09", 1, 4500000000LL));
  // The added part reads as zeros: 5368709120 - 4500000001 = 868709119 trailing ones.
  ASSERT_EQ(0, ftruncate(fd, size));
  SoundExtent e;
  std::string error;
  ASSERT_TRUE(scan_sound_extent(fd, &e, &error)) << error;
  close(fd);
  EXPECT_EQ(size, e.file_size);
  EXPECT_EQ(100, e.leading_zeros);
  EXPECT_EQ(4500000000LL - 100 + 1, e.nonzero_bytes);
  EXPECT_EQ(size - 4500000001LL, e.trailing_zeros);
}

TEST(Scan, DirectoryCannotBeRead) {
  TempDir dir;
  int fd = open_file(dir.dir);
  ASSERT_GE(fd, 0);
  SoundExtent e;
  std::string error;
  // A directory reports a size but cannot be read.
  bool ok = scan_sound_extent(fd, &e, &error);
  close(fd);
  // Were the reported size 0, the scan would have no bytes to ask for and need not fail.
  if (e.file_size > 0) {
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
  }
}

namespace {

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  // The low byte goes first whatever the host's order: 44100 (0xAC44) becomes 44 AC 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string chunk(const char* id, const std::string& payload, uint32_t size_field = UINT32_MAX) {
  std::string c = std::string(id, 4) + le32(size_field == UINT32_MAX ? payload.size() : size_field);
  c += payload;
  // The pad byte is not counted in the size field: "abc" says 3 but takes 8 + 3 + 1 = 12 bytes,
  // the step walk_chunks makes.
  if (payload.size() & 1) c += '\0';
  return c;
}

// A `fmt ` payload: tag, channels, rate, bits (and the extensible sub-format's tag).
std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int sub_tag = -1) {
  // Two 16-bit fields share one le32, the earlier in the low half: tag 1 with 2 channels gives 01
  // 00 02 00. The plain payload is 16 bytes, the extensible one 40, with its sub-format at 16 + 4
  // + 4 = 24, where walk_chunks looks for the real tag.
  std::string f = le32(tag | channels << 16) + le32(rate) + le32(rate * channels * bits / 8) +
                  le32((channels * bits / 8) | bits << 16);
  // Extensible: size, valid bits, channel mask, then the sub-format whose first two bytes are the tag.
  if (sub_tag >= 0) f += le32(22 | bits << 16) + le32(3) + le32(sub_tag) + std::string(12, 'x');
  return f;
}

// The walk does not use the RIFF size field, so cases may append bytes after this string without
// correcting it.
std::string riff(const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }

const std::string CD_FMT = fmt(1, 2, 44100, 16);

}  // namespace

TEST(Scan, RiffChunksLeadToTheData) {
  const std::string audio = zeros(8) + "\x05\x06" + zeros(6);
  // In "no data chunk" the `LIST` payload starts at 12 + 24 + 8 = 44, so the assumed header ends
  // right before "abcd": 4 + 16 data bytes, of which 4 + 8 + 2 = 14 run from first to last
  // non-zero. The format read on the way is dropped with the failed walk, hence not CD audio.
  const struct {
    const char* what;
    std::string bytes;
    int64_t header, data, leading, nonzero;
    bool cd;
  } cases[] = {
      {"canonical", riff(chunk("fmt ", CD_FMT) + chunk("data", audio)), 44, 16, 8, 2, true},
      {"LIST before data", riff(chunk("fmt ", CD_FMT) + chunk("LIST", "INFOISFT" + le32(14) + "Lavf60.16.100") +
                                chunk("data", audio)),
       44 + 8 + 26, 16, 8, 2, true},
      {"odd chunk is padded", riff(chunk("fmt ", CD_FMT) + chunk("junk", "abc") + chunk("data", audio)),
       44 + 12, 16, 8, 2, true},
      {"bytes after the data are not audio",
       riff(chunk("fmt ", CD_FMT) + chunk("data", audio) + chunk("LIST", "INFOtail")), 44, 16, 8, 2, true},
      {"data size past the end is cut", riff(chunk("fmt ", CD_FMT)) + "data" + le32(1000) + audio, 44, 16, 8,
       2, true},
      {"mono 24-bit 48 kHz", riff(chunk("fmt ", fmt(1, 1, 48000, 24)) + chunk("data", audio)), 44, 16, 8, 2,
       false},
      {"float", riff(chunk("fmt ", fmt(3, 2, 44100, 16)) + chunk("data", audio)), 44, 16, 8, 2, false},
      {"extensible PCM", riff(chunk("fmt ", fmt(0xFFFE, 2, 44100, 16, 1)) + chunk("data", audio)), 44 + 24, 16,
       8, 2, true},
      // No data chunk to be found: the canonical header, the rest is data.
      {"no data chunk", riff(chunk("fmt ", CD_FMT) + chunk("LIST", "abcd")) + audio, 44, 4 + 16, 0, 4 + 10,
       false},
      {"not WAVE", "RIFF" + le32(100) + "AVI " + zeros(40), 44, 8, 8, 0, false},
      {"chunk runs past the end", riff(chunk("fmt ", CD_FMT)) + "LIST" + le32(5000) + audio, 44, 16, 8, 2,
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SoundExtent e;
    ASSERT_TRUE(scan_bytes(dir, c.bytes, &e));
    EXPECT_EQ(KIND_WAVE, e.kind);
    EXPECT_EQ(c.header, e.header_bytes);
    EXPECT_EQ(c.data, e.data_bytes);
    EXPECT_EQ(c.leading, e.leading_zeros);
    EXPECT_EQ(c.nonzero, e.nonzero_bytes);
    EXPECT_EQ(c.data - c.leading - c.nonzero, e.trailing_zeros);
    EXPECT_EQ(c.cd, is_cd_audio(e.format));
  }
}
