#include "console/plain.h"

#include <cerrno>
#include <unistd.h>

#include "console/tty.h"
#include "common/clock.h"
#include "common/file_io.h"

namespace {

// Finished lines are written at most this often while they keep coming.
constexpr int64_t WRITE_INTERVAL_NS = 33000000;
constexpr size_t FLUSH_BYTES = 1 << 16;

}  // namespace

PlainBackend::PlainBackend(int out_fd) : fd_(out_fd) {
  tty_keys_init(&keys);
  last_write_ns_ = monotonic_ns() - WRITE_INTERVAL_NS;
}

void PlainBackend::draw_cell(int x, int y, const Glyph& glyph, int attr) {
  (void)y;
  (void)attr;
  size_t col = static_cast<size_t>(x - 1);
  line_busy_ = 1;
  if (col >= line_.size()) line_.resize(col + 1);
  place_glyph(line_.data(), static_cast<int>(line_.size()), static_cast<int>(col), glyph, [](int) {});
  line_busy_ = 0;
}

// The current row's text joins the finished lines.
void PlainBackend::line_into_out() {
  out_busy_ = 1;
  append_glyphs(&out_, line_.data(), line_.size());
  out_busy_ = 0;
}

void PlainBackend::scroll_up(int, int, int, int) {}

void PlainBackend::line_feed() {
  line_into_out();
  out_busy_ = 1;
  out_.push_back('\n');
  out_busy_ = 0;
  line_busy_ = 1;
  line_.clear();
  line_busy_ = 0;
  flush_if_due();
}

void PlainBackend::flush_if_due() {
  if (out_.empty()) return;
  if (out_.size() >= FLUSH_BYTES || monotonic_ns() - last_write_ns_ >= WRITE_INTERVAL_NS) flush();
}

bool PlainBackend::poll_key() {
  // The long loops poll once per block: lines that waited get written.
  flush_if_due();
  return key_reader_poll(&keys);
}

KeyCode PlainBackend::read_key() {
  flush();
  return key_reader_read(&keys);
}

void PlainBackend::write_out(const char* data, size_t size) {
  if (write_error_ != 0) return;
  if (write_some(fd_, data, static_cast<int64_t>(size)) != static_cast<int64_t>(size)) write_error_ = errno;
}

void PlainBackend::flush() {
  out_busy_ = 1;
  write_out(out_.data(), out_.size());
  out_.clear();
  out_busy_ = 0;
  last_write_ns_ = monotonic_ns();
}

int PlainBackend::close() {
  // An unfinished line is ended, so that `while read` gets it too.
  line_into_out();
  out_busy_ = 1;
  if (!line_.empty()) out_ += '\n';
  out_busy_ = 0;
  line_busy_ = 1;
  line_.clear();
  line_busy_ = 0;
  flush();
  return write_error_;
}

void PlainBackend::on_signal_end() {
  // What the run has shown so far reaches the log.
  if (!out_busy_ && !out_.empty()) write_out(out_.data(), out_.size());
  if (!line_busy_ && !line_.empty()) {
    // Written from a buffer of its own: nothing is allocated in a handler.
    char buffer[512];
    size_t n = 0;
    for (const Cell& c : line_) {
      if (n + c.glyph.length > sizeof buffer) {
        write_out(buffer, n);
        n = 0;
      }
      for (int i = 0; i < c.glyph.length; ++i) buffer[n++] = c.glyph.bytes[i];
    }
    write_out(buffer, n);
    write_out("\n", 1);
  }
}

PlainBackend* plain_open(int* width, int* height, int* x, int* y) {
  *width = PLAIN_WIDTH;
  *height = 25;
  *x = 1;
  *y = 25;
  return new PlainBackend(STDOUT_FILENO);
}
