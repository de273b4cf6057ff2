/*
 * Checks how find_sheet_file turns a name from a sheet into a file on disk. One small tree is laid
 * out in a temporary folder and a table of names is looked up in it, each row giving the name it
 * should be found as or the start of the reason for refusal.
 */
#include "convert/sheet_names.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/test_util.h"

TEST(SheetNames, NamesWrittenElsewhere) {
  TempDir dir;
  mkdir(dir.path("Rips").c_str(), 0755);
  write_file(dir.path("Rips/a.bin"), "a");
  write_file(dir.path("one.WAV"), "1");
  write_file(dir.path("b.bin"), "b");
  // These two differ in case alone, so `two.WAV` fits both and must be refused; the row needs a
  // file system that tells case apart.
  write_file(dir.path("Two.wav"), "2");
  write_file(dir.path("TWO.wav"), "2");
  const struct {
    const char* name;
    const char* found;  // "" as written; nullptr refused
    const char* err;
  } cases[] = {
      {"b.bin", "", ""},
      {"Rips\\a.bin", "Rips/a.bin", ""},           // Windows separators
      {"C:\\Rips\\a.bin", "Rips/a.bin", ""},       // and a drive
      {"D:\\Music\\Rips\\b.bin", "b.bin", ""},     // folders that are not here: the last part
      {"C:ONE.wav", "one.WAV", ""},                // another case, one fits
      {"two.WAV", nullptr, "it fits "},            // two fit
      {"none.wav", nullptr, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path, found, err;
    bool ok = find_sheet_file(dir.dir, c.name, &path, &found, &err);
    EXPECT_EQ(c.found != nullptr, ok);
    if (c.found) {
      EXPECT_EQ(c.found, found);
      EXPECT_EQ(dir.dir + "/" + (*c.found ? c.found : c.name), path);
    } else {
      EXPECT_EQ(0u, err.find(c.err)) << err;
    }
  }
}
