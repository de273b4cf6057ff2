/*
 * Checks split_path and join_path on literal paths, with no file system involved. The split cases
 * mix both separators, leading blanks, colons and dots in odd places; the join cases cover
 * separators and dots that are present, absent or not needed.
 */
#include "convert/paths.h"

#include <gtest/gtest.h>

TEST(Paths, Split) {
  const struct {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
  } cases[] = {
      {"D:\\CD\\TRACK1.BIN", "D:\\CD\\", "TRACK1", ".BIN"},  // no drive: "D:" is a name
      {"/home/me/track.bin", "/home/me/", "track", ".bin"},
      {"  track.tar.bin", "", "track.tar", ".bin"},
      {"C:\\OUT\\", "C:\\OUT\\", "", ""},
      {"C:", "", "C:", ""},
      {"c:x.bin", "", "c:x", ".bin"},
      {"dir/..", "dir/..", "", ""},
      {".", ".", "", ""},
      {"a.very.long.name.with.many.points", "", "a.very.long.name.with.many", ".points"},
      {"/data/.hidden", "/data/", ".hidden", ""},
      {"noext", "", "noext", ""},
      {"dir.d/file", "dir.d/", "file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts p = split_path(c.path);
    EXPECT_EQ(c.directory, p.directory);
    EXPECT_EQ(c.name, p.name);
    EXPECT_EQ(c.extension, p.extension);
  }
}

TEST(Paths, Join) {
  EXPECT_EQ("C:\\OUT\\TRACK1.WAV", join_path({"C:\\OUT\\", "TRACK1", ".WAV"}));
  // "d:" is an ordinary directory name, so it gets a '/' like "out" does.
  EXPECT_EQ("d:/t.WAV", join_path({"d:", "t", ".WAV"}));
  EXPECT_EQ("out/t.WAV", join_path({"out", "t", "WAV"}));
  EXPECT_EQ("t.MVK", join_path({"", "t", ".MVK"}));
  EXPECT_EQ("../t", join_path({"..", "t", ""}));
  // A 300-character directory and a 100-character name must come through whole, with nothing cut
  // to a fixed length.
  std::string long_dir(300, 'd');
  EXPECT_EQ(long_dir + "/" + std::string(100, 'n') + ".WAV",
            join_path({long_dir, std::string(100, 'n'), ".WAV"}));
}
