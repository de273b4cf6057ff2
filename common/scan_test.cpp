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

std::string riff_header(char filler = 0) {
  std::string h = "RIFF" + std::string(40, filler);
  return h;
}

}  // namespace

TEST(Scan, Cases) {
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
    write_file(dir.path("f"), c.bytes);
    int fd = open_file(dir.path("f"));
    SoundExtent e;
    std::string error;
    ASSERT_TRUE(scan_sound_extent(fd, &e, &error)) << error;
    close(fd);
    EXPECT_EQ(static_cast<int64_t>(c.bytes.size()), e.file_size);
    EXPECT_EQ(c.kind, e.kind);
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
  ASSERT_EQ(1, pwrite(fd, "\x09", 1, 4500000000LL));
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
  if (e.file_size > 0) {
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
  }
}
