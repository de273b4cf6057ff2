// The plain back end, for output to a file or pipe: no escape sequence at
// all. The current row is held as a line; a line feed finishes it, so text
// rewritten in place leaves only its last state. Finished lines are written
// at once, batched to about 30 writes a second.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "console/console.h"

class PlainBackend : public ConsoleBackend {
 public:
  explicit PlainBackend(int out_fd);
  void draw_cell(int x, int y, const Glyph& glyph, int attr) override;
  void scroll_up(int left, int top, int right, int bottom) override;
  void line_feed() override;
  bool poll_key() override;
  KeyCode read_key() override;
  void flush() override;
  // Only the last state of a line is ever written.
  bool redraw_due() override { return false; }
  int close() override;
  void on_signal_end() override;

  KeyReader keys;

 private:
  void write_out(const char* data, size_t size);
  void line_into_out();
  void flush_if_due();
  int fd_;
  int write_error_ = 0;  // errno of the first failed write
  // The current row, a cell a column (a wide character's tail a cell of
  // no bytes).
  struct Cell {
    Glyph glyph;
  };
  std::vector<Cell> line_;
  std::string out_;      // finished lines not yet written
  int64_t last_write_ns_ = 0;
  // Set while line_ / out_ change, so that a signal handler never writes
  // from a string that is being moved.
  volatile sig_atomic_t line_busy_ = 0;
  volatile sig_atomic_t out_busy_ = 0;
};

// Opens the plain back end on standard output. The screen has no useful
// width: a line never wraps.
PlainBackend* plain_open(int* width, int* height, int* x, int* y);

// The screen width that the plain back end reports.
constexpr int PLAIN_WIDTH = 1 << 20;
