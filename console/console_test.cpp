#include "console/console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "console/plain.h"
#include "console/scripted.h"
#include "tests/test_util.h"

namespace {

void put_text(const std::string& s) {
  for (char c : s) put_char(c);
}

}  // namespace

TEST(Console, DrawsWithAttributeAndAdvances) {
  ScriptedConsole s(10, 4);
  ScriptedAttachment attached(&s, 3, 2);
  set_text_attribute(0x1E);
  put_text("ab");
  EXPECT_EQ('a', s.cell(3, 2).ch);
  EXPECT_EQ(0x1E, s.cell(3, 2).attr);
  EXPECT_EQ('b', s.cell(4, 2).ch);
  EXPECT_EQ(5, get_cursor_column());
  EXPECT_EQ(2, get_cursor_row());
}

TEST(Console, ControlCharacters) {
  ScriptedConsole s(10, 4);
  ScriptedAttachment attached(&s, 1, 1);
  put_text("abc\b");
  EXPECT_EQ(3, get_cursor_column());
  EXPECT_EQ("abc       ", s.row(1));  // BS erases nothing
  put_text("\n");
  EXPECT_EQ(3, get_cursor_column());  // LF keeps the column
  EXPECT_EQ(2, get_cursor_row());
  put_text("\r");
  EXPECT_EQ(1, get_cursor_column());
  put_text("\b\b");
  EXPECT_EQ(1, get_cursor_column());  // never past the left edge
  put_text("\a");
  EXPECT_EQ(1, get_cursor_column());
  EXPECT_EQ(std::vector<int>{800}, s.tones);
  EXPECT_EQ("          ", s.row(2));
  put_text("\t");
  EXPECT_EQ('\t', s.cell(1, 2).ch);  // TAB is drawn like any other byte
}

TEST(Console, WrapsAndScrollsAtWindowEdges) {
  ScriptedConsole s(5, 3);
  ScriptedAttachment attached(&s, 1, 1);
  put_text("abcdefg");
  EXPECT_EQ("abcde", s.row(1));
  EXPECT_EQ("fg   ", s.row(2));
  EXPECT_EQ(3, get_cursor_column());
  EXPECT_EQ(2, get_cursor_row());
  put_text("hijklmn");
  EXPECT_EQ("klmn ", s.row(3));
  EXPECT_EQ(5, get_cursor_column());
  put_text("o");  // the window's last cell: the window scrolls at once
  EXPECT_EQ("fghij", s.row(1));
  EXPECT_EQ("klmno", s.row(2));
  EXPECT_EQ("     ", s.row(3));
  EXPECT_EQ(1, get_cursor_column());
  EXPECT_EQ(3, get_cursor_row());
  put_text("\n");  // LF on the bottom row scrolls
  EXPECT_EQ("klmno", s.row(1));
  EXPECT_EQ(3, get_cursor_row());
}

TEST(Console, WrapStepZeroInLastCell) {
  ScriptedConsole s(5, 3);
  ScriptedAttachment attached(&s, 5, 3);
  set_wrap_step(0);
  put_char('z');
  EXPECT_EQ('z', s.cell(5, 3).ch);
  EXPECT_EQ(1, get_cursor_column());  // back to the left edge of the same row
  EXPECT_EQ(3, get_cursor_row());
  EXPECT_EQ("     ", s.row(2));     // nothing scrolled
  set_wrap_step(1);
  move_cursor(5, 3);
  put_char('y');
  EXPECT_EQ("    y", s.row(2));     // with wrap_step 1 it scrolls
}

TEST(Console, MoveCursorOutsideWindowIgnored) {
  ScriptedConsole s(20, 10);
  ScriptedAttachment attached(&s, 1, 1);
  set_text_window(5, 3, 10, 6);
  move_cursor(2, 2);
  EXPECT_EQ(2, get_cursor_column());
  const int bad[][2] = {{0, 1}, {1, 0}, {7, 1}, {1, 5}, {-1, 2}};
  for (const auto& b : bad) {
    move_cursor(b[0], b[1]);
    EXPECT_EQ(2, get_cursor_column());
    EXPECT_EQ(2, get_cursor_row());
  }
  move_cursor(5, 4);
  put_char('q');
  EXPECT_EQ('q', s.cell(9, 6).ch);  // window coordinates are relative
}

TEST(Console, SetTextWindowBounds) {
  ScriptedConsole s(20, 10);
  ScriptedAttachment attached(&s, 4, 4);
  const int bad[][4] = {{0, 1, 5, 5}, {6, 1, 5, 5}, {1, 1, 21, 5}, {1, 0, 5, 5},
                        {1, 6, 5, 5}, {1, 1, 5, 11}};
  for (const auto& b : bad) {
    set_text_window(b[0], b[1], b[2], b[3]);
    TextInfo t;
    get_text_info(&t);
    EXPECT_EQ(1, t.win_left);
    EXPECT_EQ(20, t.win_right);
    EXPECT_EQ(4, t.cursor_x);  // an ignored call leaves the cursor too
  }
  set_text_window(3, 2, 3, 2);  // one cell is a valid window
  TextInfo t;
  get_text_info(&t);
  EXPECT_EQ(3, t.win_left);
  EXPECT_EQ(2, t.win_top);
  EXPECT_EQ(3, t.win_right);
  EXPECT_EQ(2, t.win_bottom);
  EXPECT_EQ(1, t.cursor_x);
  EXPECT_EQ(1, t.cursor_y);
  EXPECT_EQ(20, t.screen_width);
  EXPECT_EQ(10, t.screen_height);
}

TEST(Console, ScrollingStaysInsideWindow) {
  ScriptedConsole s(8, 4);
  ScriptedAttachment attached(&s, 1, 1);
  set_wrap_step(0);
  for (int y = 1; y <= 4; ++y) {
    move_cursor(1, y);
    put_text("########");
  }
  set_wrap_step(1);
  set_text_window(3, 2, 5, 3);
  put_text("abcdefghi");
  EXPECT_EQ("########", s.row(1));
  EXPECT_EQ("##ghi###", s.row(2));  // scrolled twice, each time at once
  EXPECT_EQ("##   ###", s.row(3));
  EXPECT_EQ("########", s.row(4));
  EXPECT_EQ(1, get_cursor_column());
  EXPECT_EQ(2, get_cursor_row());
}

TEST(Console, WriteTurnsLineFeedIntoCrLf) {
  ScriptedConsole s(20, 5);
  ScriptedAttachment attached(&s, 5, 1);
  console_printf("ab\ncd %ld", 42L);
  EXPECT_EQ("    ab              ", s.row(1));
  EXPECT_EQ("cd 42               ", s.row(2));
}

TEST(Console, ScriptedKeysPollAndRead) {
  ScriptedConsole s;
  ScriptedAttachment attached(&s);
  s.keys.push_back({KEY_ENTER, 2});
  EXPECT_FALSE(poll_key());
  EXPECT_FALSE(poll_key());
  EXPECT_TRUE(poll_key());
  EXPECT_TRUE(poll_key());
  EXPECT_EQ(KEY_ENTER, read_key());
  EXPECT_FALSE(poll_key());
  EXPECT_EQ(KEY_ESC, read_key());
}

// The plain back end, writing into a pipe.

TEST(Plain, ProgressRewrittenInPlaceLeavesLastState) {
  PlainCapture cap;
  console_printf("0.0 Pecent(s) Checked   No Error Until Now !");
  for (int i = 1; i <= 200; ++i) {
    move_cursor(1, get_cursor_row());
    console_printf("%1.1f Pecent(s) Checked", i * 0.5);
  }
  console_printf("\nTest 5 Datas !");
  // The last line is ended, so that a reader of lines gets it too.
  EXPECT_EQ("100.0 Pecent(s) Checked No Error Until Now !\nTest 5 Datas !\n", cap.finish());
}

TEST(Plain, LineRules) {
  PlainCapture cap;
  set_text_attribute(0x8C);
  for (char c : std::string("abc\ndef\r\nxy   \r\n")) put_char(c);
  move_cursor(4, get_cursor_row());  // past the end: blanks fill the gap
  put_char('z');
  put_char(0);                       // NUL is a blank
  put_char('\a');                    // a tone, never a character
  move_cursor(2, 3);                 // another row keeps the line
  put_char('q');
  EXPECT_EQ("abc\n   def\nxy   \n q z \n", cap.finish());
}

TEST(Plain, LongLineNeverWraps) {
  PlainCapture cap;
  std::string long_name(5000, 'n');
  console_printf("File [%s] is NOT Exist! ", long_name.c_str());
  EXPECT_EQ("File [" + long_name + "] is NOT Exist! \n", cap.finish());
}
