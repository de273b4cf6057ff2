/*
 * Exercises the output file's life on a real file system: the tests create an output, then commit
 * it, abandon it or let its owner go, and look at the names, modes and contents left behind.
 * make() runs create, write and commit in one go and folds the result into MADE, TAKEN or FAILED;
 * a test that must interfere between two steps calls them itself. A leftover temporary file shows
 * up because the directory is listed afterwards.
 */
#include "convert/output_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/file_io.h"
#include "tests/test_util.h"

namespace {

// Sorted, since readdir promises no order and the callers compare the result with a literal list.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a symbolic link reports its own type and a test can tell a kept link from a
// regular file put in its place. The type bits stay in: a plain file may give S_IFREG | 0604.
mode_t mode_of(const std::string& path) {
  struct stat st;
  lstat(path.c_str(), &st);
  return st.st_mode;
}

// The umask can only be read by setting it, so it is cleared for a moment and put straight back.
// With a umask of 022 the result is 0666 & ~022 = 0644.
mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// How a step of the output's life ended.
constexpr int MADE = 0;
constexpr int TAKEN = 1;   // the name is taken and may not be replaced
constexpr int FAILED = 2;  // the reason is in `err`

// `taken` counts only when the step failed.
int outcome(bool ok, const OutputFile& out) { return ok ? MADE : out.taken ? TAKEN : FAILED; }

// Creates, writes `text` and commits; the result of the step that ended it.
int make(const std::string& path, bool may_replace, const std::string& text, std::string* err) {
  OutputFile out;
  if (!output_create(path, may_replace, &out, err)) return outcome(false, out);
  EXPECT_TRUE(write_full(out.fd, text.data(), static_cast<int64_t>(text.size())));
  // `out` goes in by reference, so outcome() reads `taken` after the commit has had its chance to
  // set it.
  return outcome(output_commit(&out, err), out);
}

}  // namespace

TEST(OutputFile, NewFileGetsTheUsualMode) {
  TempDir dir;
  std::string err;
  ASSERT_EQ(MADE, make(dir.path("out"), false, "data", &err)) << err;
  EXPECT_EQ("data", read_file(dir.path("out")));
  EXPECT_EQ(S_IFREG | new_file_mode(), mode_of(dir.path("out")));
  EXPECT_EQ(std::vector<std::string>{"out"}, names_in(dir.dir));
}

TEST(OutputFile, ExistingNames) {
  // The first word of `what` chooses what is put at the output's name; "dangling link" therefore
  // takes the dangling branch and not the link one. An empty reason also checks that a successful
  // run leaves `err` alone.
  const struct {
    const char* what;
    bool may_replace;
    int result;
    const char* reason;
  } cases[] = {
      {"file, no replace", false, TAKEN, "it exists"},
      {"file, replace", true, MADE, ""},
      {"link, no replace", false, TAKEN, "it exists"},
      {"link, replace", true, MADE, ""},
      {"dangling link, replace", true, MADE, ""},
      {"fifo, replace", true, FAILED, "it is not a regular file"},
      {"fifo, no replace", false, FAILED, "it is not a regular file"},
      {"directory, replace", true, FAILED, "it is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string what = c.what;
    std::string out = dir.path("out");
    write_file(dir.path("target"), "target");
    // Under a umask of 022 a new file gets 0644, so a mode wrongly borrowed from the link's target
    // would show as 0640.
    chmod(dir.path("target").c_str(), 0640);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (what.rfind("file", 0) == 0) {
      write_file(out, "old");
      chmod(out.c_str(), 0604);
    }
    if (what.rfind("link", 0) == 0) {
      ASSERT_EQ(0, symlink("target", out.c_str()));
    }
    if (what.rfind("dangling", 0) == 0) {
      ASSERT_EQ(0, symlink("nowhere", out.c_str()));
    }
    if (what.rfind("fifo", 0) == 0) {
      ASSERT_EQ(0, mkfifo(out.c_str(), 0644));
    }
    if (what.rfind("directory", 0) == 0) {
      ASSERT_EQ(0, mkdir(out.c_str(), 0755));
    }
    // Taken before the run, so that a refusal can be shown to leave the type and mode of what
    // stood there unchanged.
    mode_t before = mode_of(out);
    std::string err;
    EXPECT_EQ(c.result, make(out, c.may_replace, "new", &err));
    EXPECT_EQ(c.reason, err);
    // A link is replaced itself; what it pointed to is never written.
    EXPECT_EQ("target", read_file(dir.path("target")));
    if (c.result == MADE) {
      EXPECT_EQ("new", read_file(out));
      // Only the regular file lends its mode; an output that replaces a link gets a new file's.
      mode_t expected = what.rfind("file", 0) == 0 ? S_IFREG | 0604 : S_IFREG | new_file_mode();
      EXPECT_EQ(expected, mode_of(out));
    } else {
      EXPECT_EQ(before, mode_of(out));
    }
    // "target" is in the directory as well, so the names are searched for the prefix instead of
    // being compared with a whole list.
    for (const std::string& n : names_in(dir.dir)) EXPECT_EQ(std::string::npos, n.find(TEMP_PREFIX)) << n;
  }
}

TEST(OutputFile, DevicesAreNeverReplaced) {
  OutputFile out;
  std::string err;
  EXPECT_FALSE(output_create("/dev/null", true, &out, &err));
  // The refusal comes from the kind of file, not from a taken name: may_replace was given and did
  // not help.
  EXPECT_FALSE(out.taken);
  EXPECT_EQ("it is not a regular file", err);
  struct stat st;
  ASSERT_EQ(0, stat("/dev/null", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputFile, NameTakenMeanwhileIsKept) {
  TempDir dir;
  std::string out = dir.path("out");
  OutputFile file;
  std::string err;
  ASSERT_TRUE(output_create(out, false, &file, &err));
  ASSERT_TRUE(write_full(file.fd, "mine", 4));
  // The name was free at creation, so the commit is the first step that can notice this file.
  write_file(out, "another run's");
  EXPECT_FALSE(output_commit(&file, &err));
  EXPECT_TRUE(file.taken);
  EXPECT_EQ("another run's", read_file(out));
  // Besides keeping the other file, the failed commit has removed its own temporary one.
  EXPECT_EQ(std::vector<std::string>{"out"}, names_in(dir.dir));
}

TEST(OutputFile, AbandonTouchesNothingElse) {
  TempDir dir;
  std::string out = dir.path("out");
  write_file(out, "old");
  {
    OutputFile file;
    std::string err;
    ASSERT_TRUE(output_create(out, true, &file, &err));
    ASSERT_TRUE(write_full(file.fd, "new", 3));
    // The old output and the temporary file beside it.
    EXPECT_EQ(2u, names_in(dir.dir).size());
    EXPECT_TRUE(output_abandon(&file, &err));
    EXPECT_EQ(std::vector<std::string>{"out"}, names_in(dir.dir));
    // An abandoned OutputFile can be used for a new creation. This one is left open on purpose, so
    // that the end of the block runs the destructor on it.
    ASSERT_TRUE(output_create(out, true, &file, &err));
    // Neither committed nor abandoned: it goes with its owner.
  }
  EXPECT_EQ("old", read_file(out));
  EXPECT_EQ(std::vector<std::string>{"out"}, names_in(dir.dir));
}

TEST(OutputFile, OwnerAndGroupKeptByRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  std::string out = dir.path("out");
  write_file(out, "old");
  ASSERT_EQ(0, chown(out.c_str(), 65534, 65534));
  // The mode is set after the owner because chown may clear the set-user-ID bit. An output that
  // copies both has to keep the same order, or 04755 would come out as 0755.
  ASSERT_EQ(0, chmod(out.c_str(), 04755));
  std::string err;
  ASSERT_EQ(MADE, make(out, true, "new", &err)) << err;
  struct stat st;
  ASSERT_EQ(0, stat(out.c_str(), &st));
  EXPECT_EQ(65534u, st.st_uid);
  EXPECT_EQ(65534u, st.st_gid);
  EXPECT_EQ(04755u, st.st_mode & 07777);
}

TEST(OutputFile, TemporaryFileInTheOutputsOwnDirectory) {
  const struct {
    const char* path;
    // Only '/' separates here: "d\x.WAV" lies in ".", whereas split_path would cut it at the
    // backslash. The result has no trailing '/', except for the root itself.
    const char* directory;
  } cases[] = {{"x.WAV", "."}, {"c:x.WAV", "."}, {"a/b:c/x.WAV", "a/b:c"}, {"/x", "/"}, {"d\\x.WAV", "."}};
  for (const auto& c : cases) EXPECT_EQ(c.directory, real_directory(c.path)) << c.path;
}

// Every step goes through the folder opened at the start: a folder renamed
// meanwhile still gets the file, or loses its temporary file, and nothing is
// left behind under either name.
TEST(OutputFile, FolderRenamedDuringTheRun) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abandon");
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.path("a").c_str(), 0755));
    OutputFile out;
    std::string err;
    ASSERT_TRUE(output_create(dir.path("a/x.WAV"), false, &out, &err)) << err;
    ASSERT_TRUE(write_full(out.fd, "new", 3));
    // From here on "a" no longer exists, so a step that went by the full path would fail.
    ASSERT_EQ(0, rename(dir.path("a").c_str(), dir.path("b").c_str()));
    if (commit) {
      ASSERT_TRUE(output_commit(&out, &err)) << err;
      EXPECT_EQ("new", read_file(dir.path("b/x.WAV")));
    } else {
      ASSERT_TRUE(output_abandon(&out, &err)) << err;
    }
    DIR* d = opendir(dir.path("b").c_str());
    ASSERT_NE(nullptr, d);
    std::vector<std::string> names;
    // Dot names are skipped, but the temporary file's name does not begin with a dot, so one left
    // behind would still be listed.
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    EXPECT_EQ(commit ? std::vector<std::string>{"x.WAV"} : std::vector<std::string>{}, names);
  }
}
