#include "console/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// A terminal back end whose output is only rendered, never written.
struct TerminalCapture {
  TerminalCapture(int w, int h, int x, int y)
      : backend(-1, w, h, false, false), attached(&backend, w, h, x, y) {}
  std::string take() {
    backend.render();
    std::string s = backend.pending_output();
    backend.pending_output().clear();
    return s;
  }
  TerminalBackend backend;
  ConsoleAttachment attached;
};

}  // namespace

TEST(Terminal, AttributeToSgr) {
  const struct {
    int attr;
    bool no_color;
    const char* sgr;
  } cases[] = {
      {0x07, false, "\x1b[0m"},          // the terminal's own colours
      {0x0F, false, "\x1b[0;1m"},        // bright white: own foreground, bold
      {0x0E, false, "\x1b[0;93m"},       // yellow
      {0x0C, false, "\x1b[0;91m"},       // light red
      {0x01, false, "\x1b[0;34m"},       // PC blue is ANSI 4
      {0x04, false, "\x1b[0;31m"},       // PC red is ANSI 1
      {0x06, false, "\x1b[0;33m"},       // brown
      {0x70, false, "\x1b[0;30;47m"},    // black on grey
      {0x8C, false, "\x1b[0;91;5m"},     // blinking light red
      {0x8F, false, "\x1b[0;1;5m"},
      {0x8C, true, "\x1b[0;5m"},         // NO_COLOR keeps blink, drops colour
      {0x70, true, "\x1b[0;7m"},        // the selection stays visible: reverse video
      {0x1F, true, "\x1b[0;1;7m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attr);
    EXPECT_EQ(c.sgr, sgr_for_attribute(c.attr, c.no_color));
  }
}

TEST(Terminal, SendsOnlyTheLastStateOfRedrawnCells) {
  TerminalCapture t(40, 10, 1, 10);
  for (int i = 0; i < 1000; ++i) {
    move_cursor(21, get_cursor_row());
    console_printf("%d", i);
  }
  EXPECT_EQ("\x1b[10;21H\x1b[0m999\x1b[4 q\x1b[?25h", t.take());
  EXPECT_EQ("", t.take());  // nothing changed since
}

TEST(Terminal, ColoursAndCursorMoves) {
  TerminalCapture t(40, 10, 3, 2);
  set_text_attribute(0x0F);
  put_char('A');
  set_text_attribute(0x07);
  put_char('b');
  put_char(0);
  EXPECT_EQ("\x1b[2;3H\x1b[0;1mA\x1b[0mb \x1b[4 q\x1b[?25h", t.take());
  move_cursor(1, 5);
  EXPECT_EQ("\x1b[5;1H", t.take());
  set_cursor_shape(CURSOR_SOLID);
  EXPECT_EQ("\x1b[2 q", t.take());
  set_cursor_shape(CURSOR_HIDDEN);
  EXPECT_EQ("\x1b[?25l", t.take());
}

TEST(Terminal, ScrollsFullWidthWindowWithIndex) {
  TerminalCapture t(10, 3, 1, 3);
  console_printf("x\n");
  std::string out = t.take();
  EXPECT_NE(std::string::npos, out.find("\x1b[3;1H\x1b[0mx"));
  EXPECT_NE(std::string::npos, out.find("\x1b" "D"));
  EXPECT_EQ(std::string::npos, out.find("\x1b[1;"));  // no scrolling region for the whole screen
}

TEST(Terminal, ScrollsPartOfScreenInsideRegion) {
  TerminalCapture t(10, 6, 1, 1);
  set_text_window(1, 2, 10, 4);
  move_cursor(1, 3);
  console_printf("a\n");
  std::string out = t.take();
  EXPECT_NE(std::string::npos, out.find("\x1b[2;4r"));
  EXPECT_NE(std::string::npos, out.find("\x1b[r"));
}

// A signal that ends the run leaves the shell's prompt a line of its own:
// after a line end nothing more is needed, but a cursor parked at the start
// of the progress line must move off it.
TEST(Terminal, SignalEndLeavesThePromptALineOfItsOwn) {
  const struct {
    const char* what;
    bool park_on_text;
    const char* tail;
  } cases[] = {
      {"after a line end", false, "\x1b[0m\x1b[?25h\x1b[0 q"},
      {"parked on the progress line", true, "\x1b[0m\x1b[?25h\x1b[0 q\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    {
      TerminalBackend backend(fds[1], 40, 10, false, false);
      ConsoleAttachment attached(&backend, 40, 10, 1, 5);
      console_printf("Hit [ESC] to break comparing\n");
      if (c.park_on_text) {
        console_printf("12.5 Pecent(s) Checked");
        move_cursor(1, get_cursor_row());
      }
      backend.flush();
      char drain[4096];
      ASSERT_GT(read(fds[0], drain, sizeof drain), 0);
      backend.on_signal_end();
      ssize_t n = read(fds[0], drain, sizeof drain);
      ASSERT_GT(n, 0);
      EXPECT_EQ(c.tail, std::string(drain, static_cast<size_t>(n)));
    }
    close(fds[0]);
    close(fds[1]);
  }
}
