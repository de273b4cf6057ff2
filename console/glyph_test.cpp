#include "console/glyph.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/scripted.h"
#include "console/terminal.h"
#include "tests/test_util.h"

TEST(Glyph, ColumnsOfText) {
  const struct {
    const char* text;
    int columns;
  } cases[] = {
      {"Track 02", 8},
      {"Caf\xC3\xA9 M\xC3\xBCller - Se\xC3\xB1" "ales", 21},  // precomposed accents: one column each
      {"Cafe\xCC\x81", 4},                                   // e + combining acute: one column
      {"\xE6\x9D\xB1\xE4\xBA\xAC", 4},                       // two CJK characters, two columns each
      {"\xF0\x9F\x8E\xB5!", 3},                              // an emoji (wide), then '!'
      {"\xE9t\xE9", 3},                                      // Latin-1 bytes: no UTF-8, a column each
      {"\xC0\xAF", 2},                                       // an overlong '/': two bytes of no UTF-8
      {"\xED\xA0\x80", 3},                                   // a surrogate: no UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.columns, text_columns(c.text, std::string(c.text).size()));
  }
}

// The console counts a character's columns, as the terminal does: what
// follows a name stands where the terminal shows it.
TEST(Glyph, ConsoleCountsCharactersNotBytes) {
  ScriptedConsole screen(20, 5);
  ScriptedAttachment attached(&screen);
  console_printf("M\xC3\xBCller|");
  EXPECT_EQ(8, get_cursor_column());
  EXPECT_EQ("M\xC3\xBCller|" + std::string(13, ' '), screen.row(1));
  move_cursor(1, 2);
  console_printf("\xE6\x9D\xB1\xE4\xBA\xAC|");  // two wide characters
  EXPECT_EQ(6, get_cursor_column());
  EXPECT_EQ('|', screen.cell(5, 2).ch);
  move_cursor(1, 3);
  console_printf("Cafe\xCC\x81|");  // a mark joins the letter before it
  EXPECT_EQ(6, get_cursor_column());
  EXPECT_EQ("e\xCC\x81", std::string(screen.cell(4, 3).glyph.bytes, screen.cell(4, 3).glyph.length));
  // Half of a wide character drawn over: the other half is blank.
  move_cursor(2, 2);
  console_printf("x");
  EXPECT_EQ(" x\xE4\xBA\xAC|", screen.row(2).substr(0, 6));
}

TEST(Glyph, WideCharacterAtTheEdgeGoesToTheNextRow) {
  ScriptedConsole screen(5, 3);
  ScriptedAttachment attached(&screen);
  console_printf("abcd\xE6\x9D\xB1");
  EXPECT_EQ(2, get_cursor_row());
  EXPECT_EQ(3, get_cursor_column());
  EXPECT_EQ("abcd ", screen.row(1));
  EXPECT_EQ("\xE6\x9D\xB1   ", screen.row(2));
}

TEST(Glyph, TerminalSendsACharacterWholeAndMovesByItsColumns) {
  TerminalBackend backend(-1, 40, 5, false, false);
  ConsoleAttachment attached(&backend, 40, 5, 1, 5);
  console_printf("M\xC3\xBCller \xE6\x9D\xB1 6874");
  backend.render();
  std::string sent = backend.pending_output();
  backend.pending_output().clear();
  // One run of text: no cursor move inside the name, none split a character.
  EXPECT_NE(std::string::npos, sent.find("M\xC3\xBCller \xE6\x9D\xB1 6874")) << sent;
  // A counter redrawn after the name lands in the column the terminal shows it in.
  move_cursor(11, 5);
  console_printf("6875");
  backend.render();
  EXPECT_EQ("\x1b[5;14H5", backend.pending_output().substr(0, 8)) << backend.pending_output();
}

TEST(Glyph, PipeGetsTheBytesOfEachCharacterOnce) {
  PlainCapture pipe;
  console_printf("Se\xC3\xB1" "al 10");
  move_cursor(7, get_cursor_row());
  console_printf("12\n");
  EXPECT_EQ("Se\xC3\xB1" "al 12\n", pipe.finish());
}
