#include "console/plain.h"

#include <cerrno>
#include <unistd.h>

#include "console/terminal.h"

namespace {

constexpr size_t FLUSH_BYTES = 1 << 16;
int g_output_error = 0;

}  // namespace

int console_output_error() { return g_output_error; }

PlainBackend::PlainBackend(int out_fd) : fd_(out_fd) {
  key_reader_init(&keys, STDIN_FILENO, isatty(STDIN_FILENO));
}

void PlainBackend::draw_cell(int x, int y, unsigned char ch, int attr) {
  (void)y;
  (void)attr;
  if (ch == 0) ch = ' ';
  size_t col = static_cast<size_t>(x - 1);
  if (col < line_.size()) {
    line_[col] = static_cast<char>(ch);
    return;
  }
  if (col > line_.size()) line_.append(col - line_.size(), ' ');
  line_.push_back(static_cast<char>(ch));
}

void PlainBackend::scroll_up(int, int, int, int) {}

void PlainBackend::line_feed() {
  out_ += line_;
  out_.push_back('\n');
  line_.clear();
  if (out_.size() >= FLUSH_BYTES) flush();
}

bool PlainBackend::poll_key() { return key_reader_poll(&keys); }

KeyCode PlainBackend::read_key() { return key_reader_read(&keys); }

void PlainBackend::write_out(const char* data, size_t size) {
  size_t done = 0;
  while (done < size && write_error == 0) {
    ssize_t n = write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_error = n < 0 ? errno : EIO;
      if (g_output_error == 0) g_output_error = write_error;
      break;
    }
    done += static_cast<size_t>(n);
  }
}

void PlainBackend::flush() {
  write_out(out_.data(), out_.size());
  out_.clear();
}

void PlainBackend::close() {
  out_ += line_;
  line_.clear();
  flush();
  stdin_restore();
}

PlainBackend* plain_open(int* width, int* height, int* x, int* y) {
  *width = PLAIN_WIDTH;
  *height = 25;
  *x = 1;
  *y = 25;
  stdin_setup();
  install_signal_handlers(false);
  return new PlainBackend(STDOUT_FILENO);
}
