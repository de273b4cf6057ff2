// The plain back end, for output to a file or pipe: no escape sequence at
// all. The current row is held as a line; a line feed writes it, so text
// rewritten in place leaves only its last state.
#pragma once

#include <string>

#include "console/console.h"

class PlainBackend : public ConsoleBackend {
 public:
  explicit PlainBackend(int out_fd);
  void draw_cell(int x, int y, unsigned char ch, int attr) override;
  void scroll_up(int left, int top, int right, int bottom) override;
  void line_feed() override;
  bool poll_key() override;
  KeyCode read_key() override;
  void flush() override;
  // Only the last state of a line is ever written.
  bool redraw_due() override { return false; }
  void close() override;

  KeyReader keys;
  // The system's error number of the first failed write, 0 when none.
  int write_error = 0;

 private:
  void write_out(const char* data, size_t size);
  int fd_;
  std::string line_;  // the current row
  std::string out_;   // finished lines not yet written
};

// Opens the plain back end on standard output. The screen has no useful
// width: a line never wraps.
PlainBackend* plain_open(int* width, int* height, int* x, int* y);

// The screen width that the plain back end reports.
constexpr int PLAIN_WIDTH = 1 << 20;

// Error number of a failed write to standard output, 0 when all went well.
int console_output_error();
