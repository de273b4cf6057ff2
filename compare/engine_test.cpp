/*
 * Runs the two comparison engines on pairs of temporary files and checks the return value, the
 * difference count and what the console row shows. Most cases go through run(), which builds a new
 * file pair and scripted console, writes the starting line, calls one engine and collects the
 * results. Cases that need their own console or failure details set these up themselves. The
 * expected rows depend on that starting line, because a progress text covers only the cells it
 * writes and the rest of the old text stays.
 */
#include "compare/engine.h"
#include "compare/block_diff.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "console/scripted.h"
#include "tests/test_util.h"

namespace {

// A scripted console that also keeps each state of its first row in which a
// progress line was rewritten from column 1.
struct RecordingConsole : ScriptedConsole {
  RecordingConsole() : ScriptedConsole(80, 5) {}
  void draw_cell(int x, int y, const Glyph& ch, int attr) override {
    // The snapshot is taken before the cell changes, so it holds the line as the previous redraw
    // left it. The last state therefore never gets into history and has to be read from the row
    // afterwards.
    if (x == 1 && y == 1) history.push_back(row(1));
    ScriptedConsole::draw_cell(x, y, ch, attr);
  }
  std::vector<std::string> history;
};

// The error text ends in two blanks, which the expected strings leave out.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The inputs are declared after the directory, so they are destroyed before it. The names "a" and
// "b" are what a Failure reports, which lets a test tell which file failed.
struct Pair {
  Pair(const std::string& a, const std::string& b) {
    write_file(dir.path("a"), a);
    write_file(dir.path("b"), b);
    s1.fd.reset(open_file(dir.path("a")));
    s1.name = "a";
    s2.fd.reset(open_file(dir.path("b")));
    s2.name = "b";
  }
  TempDir dir;
  AudioInput s1, s2;
};

struct EngineRun {
  int64_t tested;
  int64_t differences;
  std::string line;                 // the progress row at the end
  std::vector<std::string> history; // each earlier state of it
  int polls;
};

// `common` is passed on unchecked against the file sizes, as the engines take it from their
// caller. The history is cleared after the starting line, so that it holds only what the engine's
// own redraws replaced.
EngineRun run(const std::string& a, const std::string& b, int64_t common, int options,
              std::vector<ScriptedKey> keys = {}, bool progress = true) {
  Pair p(a, b);
  RecordingConsole con;
  con.keys = keys;
  ScriptedAttachment attached(&con, 1, 1);
  console_printf("%1.1f Pecent(s) Checked   No Error Until Now !", 0.0);
  con.history.clear();
  int64_t count = 0;
  Failure err;
  int64_t tested = progress ? compare_with_progress(&p.s1, &p.s2, common, &count, options, &err)
                            : compare_quiet(&p.s1, &p.s2, common, &count, options, &err);
  EngineRun r{tested, count, trimmed(con.row(1)), {}, con.polls};
  for (const std::string& h : con.history) r.history.push_back(trimmed(h));
  // The first snapshot is the starting line, taken as the first redraw began, so it is dropped. A
  // run without a redraw has no snapshot, and then the range to erase must be empty.
  r.history.erase(r.history.begin(), r.history.begin() + (r.history.empty() ? 0 : 1));
  return r;
}

const char START[] = "0.0 Pecent(s) Checked   No Error Until Now !";

}  // namespace

// A common length of 0 returns before any block is fetched or any key polled, so the starting line
// stays.
TEST(Engine, NothingToCompare) {
  EngineRun r = run("", "", 0, 0);
  EXPECT_EQ(0, r.tested);
  EXPECT_EQ(0, r.differences);
  EXPECT_EQ(START, r.line);
  EXPECT_EQ(0, r.polls);
}

TEST(Engine, LessThanOneBlockHasNoKeyTest) {
  std::string a = nonzero_bytes(9999);
  // Escape is waiting from the first poll on, but a lone remainder block makes no key test, so it
  // is not seen. The line is redrawn with 0.0 and the same length, which gives the starting line
  // again.
  EngineRun r = run(a, a, 9999, 0, {{KEY_ESC, 0}});
  EXPECT_EQ(9999, r.tested);
  EXPECT_EQ(0, r.polls);
  EXPECT_EQ(START, r.line);
}

TEST(Engine, ProgressTwoBlocks) {
  std::string a = nonzero_bytes(20000);
  EngineRun r = run(a, a, 20000, 0);
  EXPECT_EQ(20000, r.tested);
  // "50.0" makes the text 22 characters instead of 21, so it covers one of the three blanks before
  // "No Error". "100.0" covers two and leaves one.
  EXPECT_EQ(std::vector<std::string>{"50.0 Pecent(s) Checked  No Error Until Now !"}, r.history);
  EXPECT_EQ("100.0 Pecent(s) Checked No Error Until Now !", r.line);
}

TEST(Engine, ProgressTwoAndAHalfBlocks) {
  std::string a = nonzero_bytes(25000);
  EngineRun r = run(a, a, 25000, 0);
  EXPECT_EQ(25000, r.tested);
  std::vector<std::string> expected = {"40.0 Pecent(s) Checked  No Error Until Now !",
                                       "80.0 Pecent(s) Checked  No Error Until Now !"};
  EXPECT_EQ(expected, r.history);
  // Each full block adds 1000000 / 25000 = 40. The remainder block is compared and redraws the
  // line but adds nothing, so the line ends at 80.0.
  EXPECT_EQ("80.0 Pecent(s) Checked  No Error Until Now !", r.line);
}

// The count stops at 1 even where a block holds more differences, and tested includes the
// differing pair itself. A difference at offset 10000 gives 10001 tested pairs, and 1 / 10001 is
// shown as 0.01 %.
TEST(Engine, ExitOnError) {
  const struct {
    const char* what;
    int64_t length;
    std::vector<size_t> differ;  // offsets of the differing pairs
    int64_t tested;
    const char* line;
  } cases[] = {
      {"first pair", 30000, {0, 5}, 1, "33.3 Pecent(s) Checked  Find 100.00 % Error !!"},
      {"first pair of the second block", 30000, {10000}, 10001,
       "66.7 Pecent(s) Checked  Find 0.01 % Error !!"},
      {"in the remainder", 10500, {10200}, 10201, "95.2 Pecent(s) Checked  Find 0.01 % Error !!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string a = nonzero_bytes(static_cast<size_t>(c.length)), b = a;
    for (size_t at : c.differ) b[at] ^= 1;
    EngineRun r = run(a, b, c.length, EXIT_ON_ERROR);
    EXPECT_EQ(c.tested, r.tested);
    EXPECT_EQ(1, r.differences);
    EXPECT_EQ(c.line, r.line);
  }
}

TEST(Engine, ErrorTextOnlyWhenCountChanges) {
  std::string a = nonzero_bytes(40000), b = a;
  b[1] ^= 1;
  b[2] ^= 1;
  b[9999] ^= 1;
  EngineRun r = run(a, b, 40000, 0);
  EXPECT_EQ(40000, r.tested);
  EXPECT_EQ(3, r.differences);
  // 3 of 10000 pairs give 0.03 %. The count does not change after the first block, so the figure
  // is not worked out again; over 40000 pairs it would read 0.01.
  EXPECT_EQ("25.0 Pecent(s) Checked  Find 0.03 % Error !!", r.history[0]);
  EXPECT_EQ("50.0 Pecent(s) Checked  Find 0.03 % Error !!", r.history[1]);
  // The old error text stays behind each new percentage.
  EXPECT_EQ("100.0 Pecent(s) Checked Find 0.03 % Error !!", r.line);
}

// Both files go on for five differing bytes after the 15000 compared, and these must not be
// counted.
TEST(Engine, DifferencesCountedPastTheCommonLengthNever) {
  std::string a = nonzero_bytes(15000), b = a;
  b += "extra";
  a += "EXTRA";
  EngineRun r = run(a, b, 15000, 0, {}, false);
  EXPECT_EQ(15000, r.tested);
  EXPECT_EQ(0, r.differences);
}

TEST(Engine, EscapeBeforeFirstBlock) {
  std::string a = nonzero_bytes(30000), b = nonzero_bytes(30000, 2);
  // The key test comes after the block is fetched but before it is compared. Escape there returns
  // 0 pairs, a valid result and not the -1 of a failure, although the two files differ.
  EngineRun r = run(a, b, 30000, 0, {{KEY_ESC, 0}});
  EXPECT_EQ(0, r.tested);
  EXPECT_EQ(0, r.differences);
  EXPECT_EQ(START, r.line);
}

TEST(Engine, EscapeLaterAndOtherKeysConsumed) {
  std::string a = nonzero_bytes(100000);
  for (bool progress : {true, false}) {
    EngineRun r = run(a, a, 100000, 0, {{0x1E61, 1}, {KEY_ESC, 2}}, progress);
    // 'a' arrives at the second block's test, ESC at the fifth.
    EXPECT_EQ(4 * COMPARE_BLOCK_BYTES, r.tested);
    EXPECT_EQ(5, r.polls);
  }
}

TEST(Engine, ProgressLineAfterEveryBlock) {
  // 3001 blocks: the percentage changes only every few blocks; after each
  // block the line must read exactly what printing it would give.
  const int64_t blocks = 3001;
  std::string a = nonzero_bytes(static_cast<size_t>(blocks * 10000));
  struct PerBlock : ScriptedConsole {
    PerBlock() : ScriptedConsole(80, 3) {}
    // The engine polls once per full block, before it writes that block's progress. So states[0]
    // is the starting line and states[i] the line after i blocks; the state after the last block
    // has to be added once the engine has returned.
    bool poll_key() override {
      states.push_back(row(1));
      return ScriptedConsole::poll_key();
    }
    std::vector<std::string> states;
  } con;
  Pair p(a, a);
  ScriptedAttachment attached(&con, 1, 1);
  console_printf("%1.1f Pecent(s) Checked   No Error Until Now !", 0.0);
  int64_t count = 0;
  Failure err;
  ASSERT_EQ(blocks * 10000, compare_with_progress(&p.s1, &p.s2, blocks * 10000, &count, 0, &err));
  con.states.push_back(con.row(1));
  ASSERT_EQ(static_cast<size_t>(blocks + 1), con.states.size());
  double percent = 0.0;
  const std::string tail = "   No Error Until Now !";
  for (int64_t i = 1; i <= blocks; ++i) {
    // The percentage is summed step by step as the engine does it, so that both carry the same
    // floating-point error and round alike.
    percent += 1000000.0 / static_cast<double>(blocks * 10000);
    char text[64];
    int n = snprintf(text, sizeof text, "%1.1f Pecent(s) Checked", percent);
    // 21 is the length of the text with "0.0"; each further character covers one blank of the
    // tail.
    std::string expected = std::string(text) + tail.substr(static_cast<size_t>(n - 21));
    ASSERT_EQ(expected, trimmed(con.states[static_cast<size_t>(i)])) << i;
  }
}

TEST(Engine, ErrorTextBehindAnUnchangedPercentage) {
  // Block 1501 of 3001 shows the same 50.0 as block 1500: the error text
  // still goes right behind it.
  const int64_t blocks = 3001;
  std::string a = nonzero_bytes(static_cast<size_t>(blocks * 10000)), b = a;
  // Counted from 0, this block brings the percentage to 1502 / 3001, or 50.04998, still shown as
  // 50.0. One difference in 15010008 pairs rounds to 0.00 %.
  b[1501 * 10000 + 7] ^= 1;
  EngineRun r = run(a, b, blocks * 10000, EXIT_ON_ERROR);
  EXPECT_EQ(1501 * 10000 + 8, r.tested);
  EXPECT_EQ("50.0 Pecent(s) Checked  Find 0.00 % Error !!", r.line);
}

TEST(Engine, QuietEngineShowsNothing) {
  std::string a = nonzero_bytes(25000), b = a;
  // Offset 20000 is the first byte of the remainder block, so the quiet engine must count there
  // too.
  b[20000] ^= 4;
  EngineRun r = run(a, b, 25000, 0, {}, false);
  EXPECT_EQ(25000, r.tested);
  EXPECT_EQ(1, r.differences);
  EXPECT_EQ(START, r.line);
}

TEST(Engine, ShortFileIsAnError) {
  std::string a = nonzero_bytes(25000);
  Pair p(a, a.substr(0, 12000));
  ScriptedConsole con;
  ScriptedAttachment attached(&con);
  int64_t count = 0;
  Failure err;
  // For so small a pair a read is one block of 10000 bytes. The second read of "b" gets only 2000,
  // while "a" still delivers its block, so the error must name "b".
  EXPECT_EQ(-1, compare_quiet(&p.s1, &p.s2, 25000, &count, 0, &err));
  EXPECT_EQ("b", err.name);
  EXPECT_EQ("the file is shorter than its size said", err.reason);
}

TEST(Engine, CountDifferencesMatchesByteLoop) {
  std::string a = nonzero_bytes(20000, 3), b = nonzero_bytes(20000, 4);
  // With every third byte made equal, byte 0 never differs. Lengths 0 and 1 therefore both expect
  // a count of 0 and a first difference of -1.
  for (size_t i = 0; i < 20000; i += 3) b[i] = a[i];
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 999u, 8160u, 8161u, 10000u, 20000u}) {
    int64_t expected = 0;
    int64_t first = -1;
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) {
        ++expected;
        if (first < 0) first = static_cast<int64_t>(i);
      }
    }
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.data());
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b.data());
    EXPECT_EQ(expected, count_differences(pa, pb, n)) << n;
    EXPECT_EQ(first, first_difference(pa, pb, n)) << n;
  }
}

namespace {

// A console on which only some redraws are due, by a fixed pseudo-random
// pattern (never: as on a pipe; always: as in every other test).
struct SometimesDue : ScriptedConsole {
  SometimesDue(int every) : ScriptedConsole(80, 3), every_(every) {}
  void draw_cell(int x, int y, const Glyph& ch, int attr) override {
    // How far the row was ever written: a log keeps its trailing blanks.
    if (y == 1 && x > extent) extent = x;
    ScriptedConsole::draw_cell(x, y, ch, attr);
  }
  bool redraw_due() override {
    // Zero means never due, and must be caught here because the remainder below would divide by
    // zero. With 1 the test always holds; larger values make about one call in that many due, in
    // the same order for each console.
    if (every_ == 0) return false;
    seed_ = seed_ * 1103515245u + 12345u;
    return (seed_ >> 16) % static_cast<unsigned>(every_) == 0;
  }
  int every_;
  unsigned seed_ = 7;
  int extent = 0;
};

struct Shown {
  std::string row;
  int column;
  int64_t tested;
};

// The row is cut at the furthest column written, not trimmed, so blanks left at its end count in
// the comparison. The cursor column shows whether the last write ended behind the percentage or
// behind the error text.
Shown shown_with(int every, const std::string& a, const std::string& b, int64_t common,
                 int options) {
  Pair p(a, b);
  SometimesDue con(every);
  ScriptedAttachment attached(&con, 1, 1);
  console_printf("%1.1f Pecent(s) Checked   No Error Until Now !", 0.0);
  int64_t count = 0;
  Failure err;
  int64_t tested = compare_with_progress(&p.s1, &p.s2, common, &count, options, &err);
  return {con.row(1).substr(0, static_cast<size_t>(con.extent)), get_cursor_column(), tested};
}

}  // namespace

TEST(Engine, SkippedRedrawsLeaveTheSameLine) {
  // Differences whose share falls from 100 % below 10 % and rises again,
  // differences only now and then, and a percentage that passes 10.0: the
  // texts change their lengths while redraws are left out.
  const int64_t blocks = 1200;
  const size_t size = static_cast<size_t>(blocks * 10000 + 4321);
  std::string a = nonzero_bytes(size, 5);
  std::vector<std::string> seconds;
  std::string falling = a;
  for (size_t i = 0; i < 20000; ++i) falling[i] ^= 1;
  for (size_t i = 200000; i < 3000000; i += 97) falling[i] ^= 2;
  seconds.push_back(falling);
  std::string sparse = a;
  // About one block in nine gets a difference, so most writes are a percentage alone, with the
  // older error text left standing behind it.
  for (size_t i = 5; i < size; i += 9 * 10000 + 13) sparse[i] ^= 8;
  seconds.push_back(sparse);
  std::string last_only = a;
  last_only[size - 1] ^= 1;
  seconds.push_back(last_only);
  seconds.push_back(nonzero_bytes(size, 6));
  // A share that swings across 10 % from block to block (1049 and 949
  // differing bytes in turn): the error text grows and shrinks by a blank.
  std::string swinging = a;
  for (size_t block = 0; block < 100; ++block)
    for (size_t i = 0; i < (block % 2 ? 949u : 1049u); ++i) swinging[block * 10000 + i * 9] ^= 1;
  seconds.push_back(swinging);
  for (size_t k = 0; k < seconds.size(); ++k) {
    for (int options : {0, EXIT_ON_ERROR}) {
      SCOPED_TRACE(testing::Message() << "pair " << k << " options " << options);
      Shown every = shown_with(1, a, seconds[k], static_cast<int64_t>(size), options);
      // With 0, only the redraws forced by a change of text length and the final one are left.
      // Row, cursor and result must still match the run that draws each write.
      for (int due : {0, 3, 50}) {
        Shown some = shown_with(due, a, seconds[k], static_cast<int64_t>(size), options);
        EXPECT_EQ(every.row, some.row) << due;
        EXPECT_EQ(every.column, some.column) << due;
        EXPECT_EQ(every.tested, some.tested) << due;
      }
    }
  }
}

TEST(Engine, LongComparisonReadsFileTwoAheadInTheSameOrder) {
  // Long enough that file 2 is read on a second thread.
  const size_t n = 12 * 1000 * 1000 + 4321;
  std::string a = nonzero_bytes(n, 3);
  std::string b = a;
  // The differences lie in the first block, at the last byte of a 500000-byte piece and at the
  // last byte of the remainder, so a block lost or swapped at a piece's edge would show in the
  // results.
  for (size_t at : {size_t(17), size_t(4999999), n - 1}) b[at] ^= 0x10;
  const struct {
    const char* what;
    int options;
    int64_t tested, count;
  } cases[] = {
      {"every pair", 0, static_cast<int64_t>(n), 3},
      {"-b stops at the first", EXIT_ON_ERROR, 18, 1},
  };
  for (const auto& c : cases) {
    Pair p(a, b);
    ScriptedConsole con;
    ScriptedAttachment attached(&con);
    int64_t count = 0;
    Failure e;
    EXPECT_EQ(c.tested, compare_quiet(&p.s1, &p.s2, static_cast<int64_t>(n), &count, c.options, &e)) << c.what;
    EXPECT_EQ(c.count, count) << c.what;
  }
  // File 2 ends before the length its size promised (it shrank during the
  // run): its name and the reason, wherever in a piece it ends, also where
  // the last short piece still holds whole blocks.
  for (size_t length : {size_t(7000000), size_t(7250000), size_t(7255000)}) {
    SCOPED_TRACE(length);
    // In pieces of 500000 bytes, 7000000 ends exactly after 14 pieces, 7250000 leaves 25 whole
    // blocks in the last one and 7255000 leaves 25 and a half. Whole blocks are still handed out;
    // the failure comes where the next one is due.
    Pair p(a, b.substr(0, length));
    ScriptedConsole con;
    ScriptedAttachment attached(&con);
    int64_t count = 0;
    Failure e;
    EXPECT_EQ(-1, compare_quiet(&p.s1, &p.s2, static_cast<int64_t>(n), &count, 0, &e));
    EXPECT_EQ("b", e.name);
    EXPECT_EQ("the file is shorter than its size said", e.reason);
  }
}
