/*
 * Prints marked text through an attached back end and compares what arrived. An in-memory screen
 * gives characters and attributes cell by cell, the terminal back end its queued escape sequences,
 * and a pipe the bytes of plain output. Printing goes to the attached back end, so each test
 * attaches its own before it prints.
 */
#include "console/markup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "console/plain.h"
#include "console/scripted.h"
#include "console/terminal.h"

namespace {

// Printed cells of row 1 as (character, attribute) pairs, up to the cursor.
struct Printed {
  std::string text;
  std::vector<int> attrs;
  int attribute_after;
};

// Prints `text` as the formatted result (through "%s", so that its tildes are markup).
Printed print(int attribute, const std::string& text) {
  ScriptedConsole s(80, 3);
  ScriptedAttachment attached(&s, 1, 1);
  // No case expects 0x55, so a call that failed to set the attribute would show, even with empty
  // text.
  set_text_attribute(0x55);
  print_marked(attribute, "%s", text.c_str());
  Printed p;
  for (int x = 1; x < get_cursor_column(); ++x) {
    p.text.push_back(static_cast<char>(s.cell(x, 1).ch));
    p.attrs.push_back(s.cell(x, 1).attr);
  }
  TextInfo t;
  get_text_info(&t);
  p.attribute_after = t.attribute;
  return p;
}

std::vector<int> attrs(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> v;
  for (auto r : runs) v.insert(v.end(), static_cast<size_t>(r.first), r.second);
  return v;
}

}  // namespace

TEST(Markup, Forms) {
  const struct {
    const char* what;
    const char* text;
    int call;
    const char* shown;
    std::vector<int> attrs;
    int after;
  } cases[] = {
      {"hex then lone tilde", "~[0x0f]1.2~ x", 0x07, "1.2 x", attrs({{3, 0x0F}, {2, 0x07}}), 0x07},
      {"capital X, three digits", "~[0X1F0]ab", 0x07, "ab", attrs({{2, 0xF0}}), 0xF0},
      {"no hex digit", "~[0x]ab", 0x07, "ab", attrs({{2, 0x00}}), 0x00},
      {"hex ended by Z", "~[0x0fZab", 0x07, "Zab", attrs({{3, 0x0F}}), 0x0F},
      {"hex ended by new markup", "~[0x0e~[0x0c]a", 0x07, "a", attrs({{1, 0x0C}}), 0x0C},
      {"decimal 15", "~[15]a", 0x07, "a", attrs({{1, 0x0F}}), 0x0F},
      {"decimal 015", "~[015]a", 0x07, "a", attrs({{1, 0x0F}}), 0x0F},
      {"decimal 271", "~[271]a", 0x07, "a", attrs({{1, 0x0F}}), 0x0F},
      {"decimal 7x", "~[7xa", 0x0C, "xa", attrs({{2, 0x07}}), 0x07},
      {"bracket and letters", "~[abc]", 0x0C, "abc]", attrs({{4, 0x0C}}), 0x0C},
      {"bracket at the end", "ab~[", 0x0C, "ab", attrs({{2, 0x0C}}), 0x0C},
      {"doubled tilde", "a~~b", 0x0E, "a~b", attrs({{3, 0x0E}}), 0x0E},
      {"trailing tilde", "~[0x0f]ab~", 0x07, "ab", attrs({{2, 0x0F}}), 0x07},
      {"only the low byte of the call attribute", "a", 0x18F, "a", attrs({{1, 0x8F}}), 0x8F},
      {"empty text still sets the call attribute", "", 0x0C, "", {}, 0x0C},
  };
  // Where the digits stop without a "]", the next character is parsed afresh: "~[7xa" sets 7 and
  // prints "xa". Large numbers keep their low byte: 271 - 256 = 15, and 0x1F0 gives 0xF0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Printed p = print(c.call, c.text);
    EXPECT_EQ(c.shown, p.text);
    EXPECT_EQ(c.attrs, p.attrs);
    // The cells cannot show a markup after the last character: "~[0x0f]ab~" leaves both at 0x0F
    // but ends at 0x07.
    EXPECT_EQ(c.after, p.attribute_after);
  }
}

TEST(Markup, ExistMessage) {
  ScriptedConsole s(80, 3);
  ScriptedAttachment attached(&s, 1, 1);
  int n = print_marked(0x8C, "File ~[0x8e]%s~ exist !!~[0x07]\r\n", "A.WAV");
  // 5 + 7 + 5 + 1 + 9 + 7 + 2: text, markup and CR LF all count, though only 19 cells are drawn.
  EXPECT_EQ(36, n);
  EXPECT_EQ("File A.WAV exist !!", s.row(1).substr(0, 19));
  std::vector<int> expected = attrs({{5, 0x8C}, {5, 0x8E}, {9, 0x8C}});
  for (int x = 1; x <= 19; ++x) EXPECT_EQ(expected[static_cast<size_t>(x - 1)], s.cell(x, 1).attr) << x;
  EXPECT_EQ(1, get_cursor_column());
  EXPECT_EQ(2, get_cursor_row());
  TextInfo t;
  get_text_info(&t);
  EXPECT_EQ(0x07, t.attribute);
}

// The name is formatted in before the markup is parsed, so its tilde vanishes and switches "1.BIN"
// back to 0x07. markup_literal doubles the tildes of a name that must show as it is.
TEST(Markup, TildeInArgumentActsAsMarkup) {
  ScriptedConsole s(80, 3);
  ScriptedAttachment attached(&s, 1, 1);
  print_marked(0x07, "[~[0x0f]%s~]", "A~1.BIN");
  EXPECT_EQ("[A1.BIN]", s.row(1).substr(0, 8));
  std::vector<int> expected = attrs({{1, 0x07}, {1, 0x0F}, {6, 0x07}});
  for (int x = 1; x <= 8; ++x) EXPECT_EQ(expected[static_cast<size_t>(x - 1)], s.cell(x, 1).attr) << x;
}

TEST(Markup, LongTextPrintedWhole) {
  ScriptedConsole s(80, 25);
  ScriptedAttachment attached(&s, 1, 1);
  std::string name(400, 'p');
  int n = print_marked(0x07, "File [~[0x0f]%s~]", name.c_str());
  EXPECT_EQ(static_cast<int>(name.size()) + 15, n);
  // 407 characters shown: five full rows and seven more.
  EXPECT_EQ(8, get_cursor_column());
  EXPECT_EQ(6, get_cursor_row());
  EXPECT_EQ(']', s.cell(7, 6).ch);
}

TEST(Markup, TerminalBackEndSendsColours) {
  TerminalBackend t(-1, 80, 10, false, false);
  ConsoleAttachment attached(&t, 80, 10, 1, 1);
  print_marked(0x8C, "File ~[0x8e]%s~ exist !!~[0x07]\r\n", "A.WAV");
  // render only queues the bytes; flush would also write them and empty the queue.
  t.render();
  // 0x8C is colour 12 with the blink bit: 90 + ANSI[4] = 91, then 5. The closing 0x07 sends no
  // colour sequence, as no cell is drawn with it.
  EXPECT_EQ("\x1b[1;1H\x1b[0;91;5mFile \x1b[0;93;5mA.WAV\x1b[0;91;5m exist !!"
            "\x1b[2;1H\x1b[4 q\x1b[?25h",
            t.pending_output());
}

TEST(Markup, PlainBackEndDropsMarkup) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  PlainBackend* p = new PlainBackend(fds[1]);
  ConsoleAttachment attached(p, PLAIN_WIDTH, 25, 1, 25);
  print_marked(0x07, "Usage:    MORVAKE [-<Command> ...] ~[0x0e]<InputFile>~ [<OutputFile>]");
  print_marked(0x8C, "\r\nFile ~[0x8e]%s~ exist !!~[0x07]\r\n", "A~~B.WAV");
  // Writes the lines still batched, so it has to come before the read.
  p->close();
  delete p;
  // With the write end closed, reading an empty pipe returns at once instead of waiting.
  close(fds[1]);
  char buf[512];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_EQ("Usage:    MORVAKE [-<Command> ...] <InputFile> [<OutputFile>]\nFile A~B.WAV exist !!\n",
            std::string(buf, static_cast<size_t>(n)));
}
