/*
 * Feeds tables of argument lists to parse_number_option and parse_command_line and compares what
 * each one stores. Two helpers put a program name in front of a row and build the argv array; two
 * more turn null names and the step list into text that a table can spell out. The parser only
 * records what it reads, so no row stores a shift or converts a file. Each row runs under a trace
 * of its arguments, and its EXPECT checks let the remaining rows run after a mismatch.
 */
#include "convert/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  int result;
  int32_t value;
};

// Parses the number of the option argv[1] with what follows as further arguments.
Parsed parse(std::vector<std::string> args) {
  // Takes index 0, so the option under test stands at argv[1]. Inserting moves the strings, so the
  // pointers below are gathered only afterwards.
  args.insert(args.begin(), "morvake");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  // The preset shows whether the parser wrote at all: it stores a value only on success, so a
  // refused number must leave -777 behind.
  Parsed p{0, -777};
  // Start 2 skips the dash and the letter. For "-s588" the text begins at '5' and the result is 0;
  // for "-s" a terminator stands there, so the next argument is read and the result is 1.
  p.result = parse_number_option(static_cast<int>(argv.size()), argv.data(), 1, 2, &p.value);
  return p;
}

}  // namespace

// Two passes decide these rows. The first accepts digits and signs up to '.', 'L' or 'l' and wants
// at least one digit, so "-s5x" is refused. The second takes one sign and then digits up to the
// first other character, so "-s3-4" gives 3 and "-s--5" gives 0.
TEST(ParseNumberOption, Table) {
  const struct {
    std::vector<std::string> args;
    int result;
    int32_t value;  // -777: not written
  } cases[] = {
      {{"-s588"}, 0, 588},
      {{"-s-588"}, 0, -588},
      {{"-s12L"}, 0, 12},
      {{"-s12l"}, 0, 12},
      {{"-s1.5"}, 0, 1},
      {{"-s+7"}, 0, 7},
      {{"-s3-4"}, 0, 3},
      {{"-s--5"}, 0, 0},
      {{"-s+-5"}, 0, 0},
      {{"-s4294967297"}, 0, 1},           // wraps modulo 2^32
      {{"-s2147483648"}, 0, INT32_MIN},
      {{"-s", "300", "IN.BIN"}, 1, 300},
      {{"-s", "1.BIN"}, 1, 1},
      {{"-s"}, -1, -777},                 // no next argument
      {{"-s", "IN.BIN"}, -1, -777},       // the name is no number and is not taken
      {{"-sx"}, -1, -777},
      {{"-s-"}, -1, -777},
      {{"-sL"}, -1, -777},
      {{"-s5x"}, -1, -777},
      {{"-s."}, -1, -777},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Parsed p = parse(c.args);
    EXPECT_EQ(c.result, p.result);
    EXPECT_EQ(c.value, p.value);
  }
}

namespace {

CommandLine read_line(std::vector<std::string> args) {
  args.insert(args.begin(), "morvake");
  static std::vector<std::vector<std::string>> kept;  // the names point into these
  // A growing outer vector moves the inner ones without moving their strings, so names held by an
  // earlier CommandLine stay valid.
  kept.push_back(args);
  std::vector<char*> argv;
  for (std::string& a : kept.back()) argv.push_back(&a[0]);
  CommandLine line;
  parse_command_line(static_cast<int>(argv.size()), argv.data(), &line);
  return line;
}

// A std::string must not be built from a null pointer, so an unset name becomes "-", which the
// tables use for "not given".
std::string text(const char* name) { return name ? name : "-"; }

// The steps as "S588 A B": store 588, ask, bad -s.
std::string steps_text(const CommandLine& line) {
  std::string out;
  for (const ShiftStep& s : line.steps) {
    if (!out.empty()) out += ' ';
    // R keeps the number in samples, as the parser does: "-r+147" gives "R147", and the scaling to
    // 588 bytes comes only when the steps are carried out.
    out += s.kind == STEP_STORE           ? "S" + std::to_string(s.value)
           : s.kind == STEP_STORE_SAMPLES ? "R" + std::to_string(s.value)
           : s.kind == STEP_ASK           ? "A"
                                          : "B";
  }
  return out;
}

}  // namespace

TEST(ParseCommandLine, Table) {
  constexpr int DEFAULT = DO_SHIFT | DO_CONVERT;
  const struct {
    std::vector<std::string> args;
    // Compared as a whole, so a flag set by accident fails the row as well as a missing one.
    int options;
    const char* input;
    const char* output;
    // The first -v file only; later ones go to database2, so three -v options still leave "a"
    // here.
    const char* database;
    // A bad shift number is not counted as mistaken: it shows as the step B instead, and ends the
    // reading.
    bool usage, mistaken, shift_given;
    // The number as typed; run_shift changes its sign later, so "-s-588" is still -588 here.
    int32_t shift;
    // For -r the limit is INT32_MAX / 4 = 536870911 samples; one more would be 2^31 bytes, hence
    // B.
    const char* steps;
  } cases[] = {
      {{"in.bin"}, DEFAULT, "in.bin", "-", "-", false, false, false, 0, ""},
      {{"in.bin", "out.wav", "third"}, DEFAULT, "in.bin", "out.wav", "-", false, true, false, 0, ""},
      {{"-s-588", "in.bin"}, DEFAULT, "in.bin", "-", "-", false, false, true, -588, ""},
      {{"-s", "300", "in.bin"}, DEFAULT, "in.bin", "-", "-", false, false, true, 300, ""},
      {{"-s1", "-s2", "x"}, DEFAULT, "x", "-", "-", false, false, true, 2, ""},
      // A bad -s ends the reading: what follows is not taken.
      {{"-i5", "-sx", "in.bin"}, DEFAULT, "-", "-", "-", false, false, false, 0, "S5 B"},
      {{"-i588", "-i", "-i", "7"}, DEFAULT, "-", "-", "-", false, false, false, 0, "S588 A S7"},
      {{"-os", "-ow", "x"}, 0, "x", "-", "-", false, false, false, 0, ""},
      {{"-ow", "-oa", "x"}, DEFAULT, "x", "-", "-", false, false, false, 0, ""},
      {{"-o", "-w", "x"}, DEFAULT | HIDE_BREAK_HINT | HIDE_COUNT | OVERWRITE, "x", "-", "-", false, false, false, 0, ""},
      {{"-n", "-vdb.bin", "d.cue"}, DEFAULT | CHECK_ONLY | VERIFY, "d.cue", "-", "db.bin", false, false, false, 0, ""},
      {{"-v", "db.bin", "d.cue"}, DEFAULT | VERIFY, "d.cue", "-", "db.bin", false, false, false, 0, ""},
      {{"d.cue", "-v"}, DEFAULT, "d.cue", "-", "-", false, true, false, 0, ""},
      {{"-v", "a", "-v", "b", "-v", "c", "d.cue"}, DEFAULT | VERIFY, "d.cue", "-", "a", false, true, false, 0, ""},
      {{"-n", "-d", "d.cue"}, DEFAULT | CHECK_ONLY | FETCH, "d.cue", "-", "-", false, false, false, 0, ""},
      {{"-dn", "d.cue"}, DEFAULT | FETCH, "d.cue", "-", "-", false, true, false, 0, ""},
      {{"-cx", "x"}, DEFAULT | CHECKSUMS, "x", "-", "-", false, true, false, 0, ""},
      {{"-?", "-q"}, DEFAULT, "-", "-", "-", true, true, false, 0, ""},
      {{"-", "x"}, DEFAULT, "x", "-", "-", false, true, false, 0, ""},
      {{"-r+147"}, DEFAULT, "-", "-", "-", false, false, false, 0, "R147"},
      {{"-r", "-667", "x"}, DEFAULT, "x", "-", "-", false, false, false, 0, "R-667"},
      {{"-r", "x"}, DEFAULT, "-", "-", "-", false, false, false, 0, "B"},
      {{"-r536870912"}, DEFAULT, "-", "-", "-", false, false, false, 0, "B"},  // more bytes than a shift holds
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    CommandLine line = read_line(c.args);
    EXPECT_EQ(c.options, line.request.options);
    // Both sides are strings, so the characters are compared and not the pointers.
    EXPECT_EQ(std::string(c.input), text(line.request.input));
    EXPECT_EQ(std::string(c.output), text(line.request.output));
    EXPECT_EQ(std::string(c.database), text(line.request.database));
    EXPECT_EQ(c.usage, line.usage_requested);
    EXPECT_EQ(c.mistaken, line.mistaken);
    EXPECT_EQ(c.shift_given, line.shift_given);
    EXPECT_EQ(c.shift, line.shift);
    EXPECT_EQ(std::string(c.steps), steps_text(line));
  }
}

TEST(ParseCommandLine, ChecksumPositions) {
  const struct {
    const char* option;
    int position;
  } cases[] = {{"-c", TRACK_MIDDLE}, {"-c1", TRACK_FIRST}, {"-cl", TRACK_LAST}, {"-CO", TRACK_ONLY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    CommandLine line = read_line({c.option, "x.wav"});
    EXPECT_EQ(c.position, line.request.track_position);
    EXPECT_TRUE(line.request.options & CHECKSUMS);
    EXPECT_FALSE(line.mistaken);
  }
}

// Letters joined in one argument: what follows an option's own letters is
// ignored, unless it is an option letter itself; after -n and -c nothing may
// follow.
TEST(ParseCommandLine, JoinedLetters) {
  // take_flag says how many characters an option used, and check_joined judges the one after them.
  // "-osw" uses three and leaves 'w', an option letter, so it is mistaken; "-ox" uses two and
  // leaves 'x', which is ignored.
  const struct {
    const char* option;
    bool mistaken;
  } cases[] = {
      {"-wx", false}, {"-w", false},   {"-wn", true},  {"-wN", true},  {"-ws", true},  {"-wi", true},
      {"-w?", true},  {"-ox", false},  {"-oax", false}, {"-osw", true}, {"-OWn", true}, {"-on", true},
      {"-ov", true},  {"-nv", true},   {"-nx", true},  {"-n", false},  {"-cn", true},  {"-c1x", true},
      {"-co", false}, {"-col", true},  {"-?n", false}, {"-vn", false},  // -v takes the rest as its file
      {"-f", false},  {"-f0", false},  {"-f8", false}, {"-f9", true},  {"-fn", true},  {"-f5w", true},
      {"-wf", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    CommandLine line = read_line({c.option, "x.bin"});
    EXPECT_EQ(c.mistaken, line.mistaken);
  }
}
