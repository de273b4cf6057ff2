// Escape sequences this back end emits, and nothing else:
//   CSI n;m H     move the cursor to row n, column m
//   CSI 0;...m    SGR: colours, bold (bright white), blink; reverse video under NO_COLOR
//   CSI t;b r     set the scrolling region (reset with CSI r)
//   ESC D         index: scroll the region up one line at its bottom row
//   CSI ? 25 l/h  hide / show the cursor
//   CSI n SP q    cursor shape: 2 block, 4 underline, 0 the terminal's default
//   CSI 6 n       ask the cursor's place (sent by console/tty at the start)
//   CSI 10;n ] / CSI 11;n ]   bell pitch and length, on the Linux console only
//   BEL           a tone
//   CR LF         at the end, when the cursor is not in the first column
#include "common/clock.h"
#include "common/file_io.h"
#include "console/terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/keys.h"
#include "common/signals.h"
#include "console/tty.h"

namespace {

// Output is written at most this often while the program is busy.
constexpr int64_t FLUSH_INTERVAL_NS = 33000000;
// Output is also written once this much has gathered.
constexpr size_t FLUSH_BYTES = 1 << 16;

const char RESET_SEQUENCE[] = "\x1b[0m\x1b[?25h\x1b[0 q";

// Safe in a signal handler. A failed write means the terminal has gone:
// nothing more can be shown, and the first error is kept.
void write_all(int fd, const char* data, size_t size, int* error) {
  if (write_some(fd, data, static_cast<int64_t>(size)) != static_cast<int64_t>(size) && error &&
      *error == 0)
    *error = errno;
}

}  // namespace

std::string sgr_for_attribute(int attribute, bool no_color) {
  // PC colour numbers 0-7 to ANSI colour numbers.
  static const int ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  std::string s = "\x1b[0";
  if (fg == 15) s += ";1";  // bright white: the terminal's foreground in bold
  if (!no_color) {
    if (fg < 7)
      s += ";" + std::to_string(30 + ANSI[fg]);
    else if (fg > 7 && fg < 15)
      s += ";" + std::to_string(90 + ANSI[fg - 8]);
    if (bg != 0) s += ";" + std::to_string(40 + ANSI[bg]);
  } else if (bg != 0) {
    s += ";7";  // without colours a background (the selection) shows as reverse video
  }
  if (attribute & 0x80) s += ";5";
  s += "m";
  return s;
}

TerminalBackend::TerminalBackend(int out_fd, int width, int height, bool no_color,
                                 bool linux_console)
    : fd_(out_fd), width_(width), height_(height), real_width_(width), real_height_(height),
      no_color_(no_color), linux_console_(linux_console) {
  clear_shadow(width, height);
  tty_keys_init(&keys);
  resizes_seen_ = signals_resize_count();
  last_flush_ns_ = monotonic_ns();
}

void TerminalBackend::clear_shadow(int width, int height) {
  width_ = width;
  height_ = height;
  TerminalCell unknown = {glyph_of_byte(' '), 0x07, false};
  cur_.assign(static_cast<size_t>(width * height), unknown);
  shown_ = cur_;
  dirty_min_.assign(static_cast<size_t>(height + 1), -1);
  dirty_max_.assign(static_cast<size_t>(height + 1), -1);
  wrapped_.assign(static_cast<size_t>(height + 1), 0);
}

void TerminalBackend::forget_what_is_shown() {
  TerminalCell unknown = {glyph_of_byte(' '), 0x07, false};
  shown_.assign(shown_.size(), unknown);
  term_x_ = term_y_ = 0;
  term_attr_ = -1;
  shape_shown_ = -1;
}

void TerminalBackend::read_real_size() {
  resizes_seen_ = signals_resize_count();
  struct winsize ws;
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    real_width_ = ws.ws_col;
    real_height_ = ws.ws_row;
  }
}

// The terminal has moved the run's text: a resize that rewrapped it, or a
// return to the foreground after the shell wrote below it. What it shows is
// forgotten, the cursor is asked for again, and the console goes on from
// the row the cursor now stands on; `new_line` starts a line of its own
// below it first.
void TerminalBackend::reanchor(bool new_line) {
  read_real_size();
  int qx = 0, qy = 0;
  bool asked = tty_raw_on() && tty_query_cursor(&keys, &qx, &qy);
  const Console* c = console;
  int old_row = c ? c->win_top + c->cursor_y - 1 : real_height_;
  // The line the cursor is on, drawn again at its new place: the terminal
  // may have cut or rewrapped it.
  std::vector<TerminalCell> line;
  for (int x = 1; x <= width_ && old_row >= 1 && old_row <= height_; ++x)
    line.push_back(cur_[static_cast<size_t>((old_row - 1) * width_ + (x - 1))]);
  int row = asked ? qy : old_row;
  std::string moves;
  if (new_line && (!asked || qx != 1)) {
    moves += "\r\n";
    row = asked ? row + 1 : real_height_;
  }
  clear_shadow(real_width_, real_height_);
  forget_what_is_shown();
  anchor_row_ = row < 1 ? 1 : (row > height_ ? height_ : row);
  // What the terminal rewrapped below that line goes, so that it joins
  // nothing when the window widens again.
  char erase[32];
  std::snprintf(erase, sizeof erase, "\x1b[%d;1H\x1b[0m\x1b[J", anchor_row_);
  moves += erase;
  write_all(fd_, moves.data(), moves.size(), &write_error_);
  for (size_t i = 0; i < line.size() && static_cast<int>(i) < width_; ++i) {
    if (!line[i].known) continue;
    cur_[static_cast<size_t>((anchor_row_ - 1) * width_) + i] = line[i];
    shown_[static_cast<size_t>((anchor_row_ - 1) * width_) + i] = TerminalCell{glyph_of_byte(' '), 0x07, true};
    mark(static_cast<int>(i) + 1, anchor_row_);
  }
  place_changed = 1;
}

void TerminalBackend::take_new_place(int* width, int* height, int* row) {
  *width = width_;
  *height = height_;
  *row = anchor_row_;
}

std::string TerminalBackend::row_text(int y) const {
  std::string text;
  if (y < 1 || y > height_) return text;
  append_glyphs(&text, &cur_[static_cast<size_t>((y - 1) * width_)], static_cast<size_t>(width_));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// In the background a finished line is written as it is, never drawn in
// place: the shell's prompt and what the user types are left alone.
void TerminalBackend::line_feed() {
  if (!console || tty_in_foreground(fd_)) return;
  background_ = true;
  std::string line = row_text(console->win_top + console->cursor_y - 1) + "\r\n";
  write_all(fd_, line.data(), line.size(), &write_error_);
}

void TerminalBackend::line_wrapped(int y) {
  if (y >= 1 && y <= height_) wrapped_[static_cast<size_t>(y)] = 1;
}

// The terminal stands past the last column of row y, which goes on in the
// next: the next character it is sent starts that row, wrapped by itself.
bool TerminalBackend::wrap_pending_at(int y) const {
  return term_x_ == width_ + 1 && term_y_ == y && y >= 1 && y <= height_ && wrapped_[static_cast<size_t>(y)] &&
         real_width_ == width_ && real_height_ == height_;
}

void TerminalBackend::mark(int x, int y) {
  int& lo = dirty_min_[static_cast<size_t>(y)];
  int& hi = dirty_max_[static_cast<size_t>(y)];
  if (lo < 0 || x < lo) lo = x;
  if (x > hi) hi = x;
}

void TerminalBackend::draw_cell(int x, int y, const Glyph& glyph, int attr) {
  // Until the console has taken its new place, its cells are for the old one.
  if (place_changed) return;
  if (x < 1 || y < 1 || x > width_ || y > height_) return;
  // Control characters (TAB among them) and NUL show as blanks.
  unsigned char first = static_cast<unsigned char>(glyph.bytes[0]);
  bool control = glyph.length == 1 && (first < 0x20 || first == 0x7F);
  TerminalCell* row = &cur_[static_cast<size_t>((y - 1) * width_)];
  place_glyph(row, width_, x - 1, control ? glyph_of_byte(' ') : glyph, [&](int i) {
    row[i].known = true;
    mark(i + 1, y);
  });
  TerminalCell& cell = row[x - 1];
  cell.attr = static_cast<unsigned char>(attr);
  cell.known = true;
  mark(x, y);
  if ((++draws_ & 63) == 0) maybe_flush();
}

void TerminalBackend::emit_move(int x, int y) {
  if (x == term_x_ && y == term_y_) return;
  if (x == 1 && y > 1 && wrap_pending_at(y - 1)) return;
  char buf[32];
  int n = snprintf(buf, sizeof buf, "\x1b[%d;%dH", y, x);
  out_.append(buf, static_cast<size_t>(n));
  term_x_ = x;
  term_y_ = y;
}

// Sends the cell (x, y) as the program drew it; a wide character's tail
// goes with its first half.
void TerminalBackend::emit_cell(int x, int y) {
  size_t i = static_cast<size_t>((y - 1) * width_ + (x - 1));
  shown_[i] = cur_[i];
  if (cur_[i].glyph.length == 0) return;
  emit_move(x, y);
  emit_attr(cur_[i].attr);
  out_.append(cur_[i].glyph.bytes, cur_[i].glyph.length);
  int columns = x < width_ && cur_[i + 1].glyph.length == 0 ? 2 : 1;
  if (wrap_pending_at(y - 1) && x == 1) term_y_ = y;
  // Past the last column: the terminal wraps at the next character, where
  // it is the size the program draws for; else its place is its own business.
  term_x_ = x + columns <= width_ ? x + columns : (real_width_ == width_ ? width_ + 1 : 0);
}

void TerminalBackend::emit_attr(int attr) {
  if (attr == term_attr_) return;
  out_ += sgr_for_attribute(attr, no_color_);
  term_attr_ = attr;
}

void TerminalBackend::render() {
  if (!tty_in_foreground(fd_)) {
    background_ = true;  // nothing is drawn in place; line_feed writes finished lines
    out_.clear();
    return;
  }
  bool was_stopped = false;
  if (continued_) {
    // Stopped and gone on: the shell has used the terminal meanwhile.
    continued_ = 0;
    was_stopped = stopped_ != 0;
    stopped_ = 0;
    forget_what_is_shown();
  }
  if (background_ || was_stopped) {
    // Back in the foreground: on from a new line below what the shell wrote.
    background_ = false;
    reanchor(true);
    return;
  }
  if (signals_resize_count() != resizes_seen_) {
    reanchor(false);
    return;
  }
  for (int y = 1; y <= height_; ++y) {
    int lo = dirty_min_[static_cast<size_t>(y)];
    if (lo < 0) continue;
    int hi = dirty_max_[static_cast<size_t>(y)];
    for (int x = lo; x <= hi; ++x) {
      size_t i = static_cast<size_t>((y - 1) * width_ + (x - 1));
      if (!cur_[i].known || !(cur_[i] != shown_[i])) continue;
      // Narrowed since: the terminal would pile these on its last column.
      if (x > real_width_ || y > real_height_) continue;
      emit_cell(x, y);
      // A row that goes on in the next is wrapped by the terminal: the next
      // row's first character follows at once, not after a cursor move.
      if (wrap_pending_at(y) && y < height_ && cur_[static_cast<size_t>(y * width_)].known) emit_cell(1, y + 1);
    }
    dirty_min_[static_cast<size_t>(y)] = -1;
    dirty_max_[static_cast<size_t>(y)] = -1;
  }
  const Console* c = console;
  if (shape_wanted_ != CURSOR_HIDDEN && c) {
    int x = c->win_left + c->cursor_x - 1, y = c->win_top + c->cursor_y - 1;
    if (x <= real_width_ && y <= real_height_) emit_move(x, y);
  }
  if (shape_wanted_ != shape_shown_) {
    if (shape_wanted_ == CURSOR_HIDDEN) {
      out_ += "\x1b[?25l";
    } else {
      out_ += shape_wanted_ == CURSOR_SOLID ? "\x1b[2 q" : "\x1b[4 q";
      if (shape_shown_ == CURSOR_HIDDEN || shape_shown_ < 0) out_ += "\x1b[?25h";
    }
    shape_shown_ = shape_wanted_;
  }
}

// The cursor in the first column of a row that shows nothing: a line ended.
// Parked at the start of a drawn line (the progress line) is not.
bool TerminalBackend::on_blank_line_start() const {
  if (term_x_ != 1 || term_y_ < 1 || term_y_ > height_) return false;
  for (int x = 1; x <= width_; ++x)
    if (glyph_first(shown_[static_cast<size_t>((term_y_ - 1) * width_ + (x - 1))].glyph) != ' ') return false;
  return true;
}

void TerminalBackend::flush() {
  render();
  // Stopped (Ctrl-Z) while this was rendered: it was drawn for a screen the
  // shell has changed since, and goes; the next render starts anew.
  while (continued_) {
    out_.clear();
    render();
  }
  if (!out_.empty()) {
    write_all(fd_, out_.data(), out_.size(), &write_error_);
    out_.clear();
  }
  at_line_start_ = on_blank_line_start();
  last_flush_ns_ = monotonic_ns();
}

bool TerminalBackend::redraw_due() {
  return monotonic_ns() - last_flush_ns_ >= FLUSH_INTERVAL_NS;
}

void TerminalBackend::maybe_flush() {
  if (out_.size() >= FLUSH_BYTES || redraw_due()) flush();
}

void TerminalBackend::scroll_up(int left, int top, int right, int bottom) {
  TerminalCell blank = {glyph_of_byte(' '), 0x07, true};
  if (background_) {
    // Nothing drawn in place: the shadow screen alone moves up.
    if (bottom > height_) bottom = height_;
    for (int y = top; y < bottom; ++y)
      for (int x = 1; x <= width_; ++x) cur_[static_cast<size_t>((y - 1) * width_ + (x - 1))] = cur_[static_cast<size_t>(y * width_ + (x - 1))];
    for (int x = 1; x <= width_; ++x) cur_[static_cast<size_t>((bottom - 1) * width_ + (x - 1))] = blank;
    return;
  }
  if (left == 1 && right == width_) {
    // A full-width window: let the terminal scroll, so that its own text
    // above moves with ours.
    render();
    if (top == 1 && bottom == height_ && wrap_pending_at(bottom)) {
      // The bottom row goes on in the next: the terminal wraps and scrolls
      // by itself at the next character, a blank of the new row.
      emit_attr(0x07);
      out_ += ' ';
      term_x_ = 2;
      term_y_ = bottom;
    } else {
      if (top != 1 || bottom != height_) {
        char buf[32];
        int n = snprintf(buf, sizeof buf, "\x1b[%d;%dr", top, bottom);
        out_.append(buf, static_cast<size_t>(n));
        term_x_ = term_y_ = 0;
      }
      emit_attr(0x07);
      emit_move(1, bottom);
      out_ += "\x1b" "D";
      if (top != 1 || bottom != height_) out_ += "\x1b[r";
      term_x_ = term_y_ = 0;
    }
    for (int y = top; y < bottom; ++y) wrapped_[static_cast<size_t>(y)] = wrapped_[static_cast<size_t>(y + 1)];
    wrapped_[static_cast<size_t>(bottom)] = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = 1; x <= width_; ++x) {
        size_t to = static_cast<size_t>((y - 1) * width_ + (x - 1));
        cur_[to] = cur_[to + static_cast<size_t>(width_)];
        shown_[to] = shown_[to + static_cast<size_t>(width_)];
      }
    }
    for (int x = 1; x <= width_; ++x) {
      size_t i = static_cast<size_t>((bottom - 1) * width_ + (x - 1));
      cur_[i] = blank;
      shown_[i] = blank;
    }
    maybe_flush();
    return;
  }
  // A narrower window: move our own cells and redraw them (within the
  // shadow screen, which a new size may have made smaller meanwhile).
  if (right > width_) right = width_;
  if (bottom > height_) bottom = height_;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      size_t to = static_cast<size_t>((y - 1) * width_ + (x - 1));
      cur_[to] = y < bottom ? cur_[to + static_cast<size_t>(width_)] : blank;
      cur_[to].known = true;
      mark(x, y);
    }
  }
}

void TerminalBackend::set_cursor_shape(int shape) { shape_wanted_ = shape; }

bool TerminalBackend::poll_key() { return key_reader_poll(&keys); }

KeyCode TerminalBackend::read_key() {
  flush();
  return key_reader_read(&keys);
}

void TerminalBackend::start_tone(int hertz) {
  if (linux_console_ && hertz != tone_hz_) {
    char buf[48];
    int n = snprintf(buf, sizeof buf, "\x1b[10;%d]\x1b[11;50]", hertz);
    out_.append(buf, static_cast<size_t>(n));
    tone_hz_ = hertz;
  }
  out_ += "\a";
}

int TerminalBackend::close() {
  if (!tty_in_foreground(fd_)) {
    // In the background: the unfinished line as a finished one.
    std::string line = console ? row_text(console->win_top + console->cursor_y - 1) : std::string();
    if (!line.empty()) line += "\r\n";
    write_all(fd_, line.data(), line.size(), &write_error_);
    return write_error_;
  }
  // Leave the cursor where the program left it, visible, in the terminal's
  // own shape and colours, and the shell's prompt on a line of its own.
  render();
  if (console) {
    int x = console->win_left + console->cursor_x - 1, y = console->win_top + console->cursor_y - 1;
    if (x <= real_width_ && y <= real_height_) emit_move(x, y);
  }
  out_ += RESET_SEQUENCE;
  term_attr_ = -1;
  if (!on_blank_line_start()) out_ += "\r\n";
  write_all(fd_, out_.data(), out_.size(), &write_error_);
  out_.clear();
  return write_error_;
}

void TerminalBackend::on_signal_end() {
  write_all(fd_, RESET_SEQUENCE, sizeof RESET_SEQUENCE - 1, nullptr);
  if (!at_line_start_) write_all(fd_, "\r\n", 2, nullptr);
}

void TerminalBackend::on_stop() {
  write_all(fd_, RESET_SEQUENCE, sizeof RESET_SEQUENCE - 1, nullptr);
  stopped_ = 1;
}

void TerminalBackend::on_continue() { continued_ = 1; }

TerminalBackend* terminal_open(int* width, int* height, int* x, int* y) {
  struct winsize ws;
  *width = 80;
  *height = 25;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *width = ws.ws_col;
    *height = ws.ws_row;
  }
  const char* no_color = getenv("NO_COLOR");
  const char* term = getenv("TERM");
  bool linux_console = term && std::strcmp(term, "linux") == 0;
  TerminalBackend* t = new TerminalBackend(STDOUT_FILENO, *width, *height,
                                           no_color && *no_color, linux_console);
  *x = 1;
  *y = *height;
  // Only a terminal this run owns is asked: in the background, or with the
  // terminal in another program's hands, the answer would go astray.
  int qx, qy;
  if (tty_raw_on() && tty_query_cursor(&t->keys, &qx, &qy)) {
    *x = qx;
    *y = qy;
  }
  return t;
}
