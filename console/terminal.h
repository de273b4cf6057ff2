// The terminal back end: cells kept in a shadow screen and sent as SGR
// colours and CSI cursor moves at most about 30 times a second, keys from
// standard input. The terminal device itself belongs to console/tty.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "console/console.h"

// One cell of the shadow screen.
struct TerminalCell {
  Glyph glyph;
  unsigned char attr = 0x07;
  bool known = false;  // false until the program has drawn it: the terminal's own text
  bool operator!=(const TerminalCell& o) const {
    return glyph != o.glyph || attr != o.attr || known != o.known;
  }
};

class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend(int out_fd, int width, int height, bool no_color, bool linux_console);
  void draw_cell(int x, int y, const Glyph& glyph, int attr) override;
  void scroll_up(int left, int top, int right, int bottom) override;
  void take_new_place(int* width, int* height, int* row) override;
  void line_feed() override;
  void line_wrapped(int y) override;
  void set_cursor_shape(int shape) override;
  bool poll_key() override;
  KeyCode read_key() override;
  void start_tone(int hertz) override;
  void flush() override;
  bool redraw_due() override;
  int close() override;
  void on_signal_end() override;
  void on_stop() override;
  void on_continue() override;

  // Renders pending changes into the output bytes (for tests: nothing is written).
  void render();
  // Output bytes rendered but not yet written.
  std::string& pending_output() { return out_; }
  KeyReader keys;

 private:
  void maybe_flush();
  void emit_move(int x, int y);
  void emit_cell(int x, int y);
  bool wrap_pending_at(int y) const;
  void emit_attr(int attr);
  void mark(int x, int y);
  // A shadow screen of this size that holds nothing known yet.
  void clear_shadow(int width, int height);
  void forget_what_is_shown();
  void read_real_size();
  bool on_blank_line_start() const;
  void reanchor(bool new_line);
  std::string row_text(int y) const;

  int fd_;
  int width_, height_;      // the shadow screen: the console's screen
  int real_width_, real_height_;  // the terminal's size now; cells outside are not sent
  int resizes_seen_ = 0;
  bool no_color_;           // NO_COLOR: no colour sequences
  bool linux_console_;      // TERM=linux: tone pitch and length can be set
  std::vector<TerminalCell> cur_;    // what the program has drawn
  std::vector<TerminalCell> shown_;  // what the terminal shows
  std::vector<int> dirty_min_, dirty_max_;  // changed columns per row, -1 for none
  std::vector<char> wrapped_;  // per row: its text went on in the next row
  std::string out_;
  // The terminal's cursor; 0 when unknown; term_x_ one past the last column
  // after a character written there (the terminal wraps at the next one).
  int term_x_ = 0, term_y_ = 0;
  int term_attr_ = -1;           // attribute in force on the terminal; -1 unknown
  int shape_wanted_ = CURSOR_NORMAL, shape_shown_ = -1;
  int64_t last_flush_ns_ = 0;
  unsigned draws_ = 0;
  int tone_hz_ = 0;
  int write_error_ = 0;          // errno of the first failed write
  // Whether the terminal's cursor stood at the start of an empty line after
  // the last write, for a signal that ends the run: the shell's prompt may
  // then be written there.
  volatile sig_atomic_t at_line_start_ = 1;
  volatile sig_atomic_t continued_ = 0;  // the run was stopped and goes on
  volatile sig_atomic_t stopped_ = 0;    // ... and it was stopped by Ctrl-Z (SIGTSTP)
  bool background_ = false;              // drawing nothing in place: not the terminal's foreground
  int anchor_row_ = 1;                   // the row the console's cursor now stands on
};

// Opens the terminal back end on standard output: reads the window size,
// sets the terminal up when the run owns it, and then asks the cursor's
// place (else the cursor is taken to stand on the bottom row).
TerminalBackend* terminal_open(int* width, int* height, int* x, int* y);

// The SGR sequence that shows a PC text attribute.
std::string sgr_for_attribute(int attribute, bool no_color);
