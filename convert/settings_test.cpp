/*
 * Checks the stored settings block: how its marker is found, how its fields lie and how a file
 * holding it is replaced, along with the parser for a typed shift. The search and the replacement
 * work on files in a temporary folder, so the running executable is not touched.
 */
#include "convert/settings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/shift_setup.h"
#include "tests/test_util.h"

namespace {

// Seven characters without a terminating zero, so a string made from it must be given the length.
const char MARKER[7] = {'0', '0', 'T', 'o', 'R', 'e', 'V'};

int64_t find_in(const std::string& bytes) {
  TempDir dir;
  write_file(dir.path("exe"), bytes);
  int fd = open_file(dir.path("exe"));
  int64_t at = find_marker(fd, MARKER);
  close(fd);
  return at;
}

}  // namespace

TEST(Settings, MarkerSearch) {
  const std::string m(MARKER, 7);
  EXPECT_EQ(0, find_in(m + "rest"));
  EXPECT_EQ(5, find_in("abcde" + m));
  // The marker begins in the second piece of 65536 bytes, at its index 4464, so the count must
  // carry on from the first.
  EXPECT_EQ(70000, find_in(std::string(70000, 'x') + m));  // across read pieces
  EXPECT_EQ(-1, find_in("00ToRe"));
  EXPECT_EQ(-1, find_in(""));
  // A '0' just in front hides that occurrence: the byte that broke the match
  // is not tried again as a first character.
  EXPECT_EQ(-1, find_in("0" + m));
  EXPECT_EQ(9, find_in("0" + m + "z" + m));
  // Here the byte that breaks the match is the `x`, so the marker after it is met whole.
  EXPECT_EQ(2, find_in("0x" + m));
}

TEST(Settings, BlockLayout) {
  EXPECT_EQ(16u, sizeof(SettingsBlock));
  EXPECT_EQ(0, std::memcmp(g_settings.marker, MARKER, 7));
  // encode_block writes the fields to these offsets by number; a moved field would be stored in
  // one place and loaded from another.
  EXPECT_EQ(7u, offsetof(SettingsBlock, flags));
  EXPECT_EQ(8u, offsetof(SettingsBlock, shift));
  EXPECT_EQ(12u, offsetof(SettingsBlock, position));
}

// The leading number counts and the text after it is dropped, no digits give 0, and a value beyond
// 32 bits stops at the nearest limit.
TEST(Settings, TypedText) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"-12", -12}, {"", 0}, {"3.7", 3}, {"  +8", 8}, {"-", 0}, {"12a3", 12},
      {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"-2147483648", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, parse_shift_text(c.text)) << c.text;
}

TEST(Settings, PatchedCopyReplacesFile) {
  TempDir dir;
  std::string path = dir.path("exe");
  // The block fills bytes 4 to 19, so the text on both sides must come through unchanged.
  std::string original = "head" + std::string(MARKER, 7) + std::string(9, '\0') + "tail";
  write_file(path, original);
  chmod(path.c_str(), 0751);
  unsigned char block[16];
  std::memcpy(block, MARKER, 7);
  for (int i = 7; i < 16; ++i) block[i] = static_cast<unsigned char>(i);
  std::string error;
  ASSERT_TRUE(replace_with_patched_copy(path, 4, block, 16, &error)) << error;
  std::string expected = original;
  for (int i = 7; i < 16; ++i) expected[static_cast<size_t>(4 + i)] = static_cast<char>(i);
  EXPECT_EQ(expected, read_file(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0751u, st.st_mode & 07777);
  // Where the marker no longer stands, the file is left alone.
  EXPECT_FALSE(replace_with_patched_copy(path, 3, block, 16, &error));
  // Byte 3 is the `d` of "head", where the marker's first `0` is expected.
  EXPECT_EQ("the settings block is not where it was found", error);
  EXPECT_EQ(expected, read_file(path));
}
