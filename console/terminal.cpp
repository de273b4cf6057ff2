// Escape sequences this back end emits, and nothing else:
//   CSI n;m H     move the cursor to row n, column m
//   CSI 0;...m    SGR: colours, bold (bright white), blink
//   CSI t;b r     set the scrolling region (reset with CSI r)
//   ESC D         index: scroll the region up one line at its bottom row
//   CSI ? 25 l/h  hide / show the cursor
//   CSI n SP q    cursor shape: 2 block, 4 underline, 0 the terminal's default
//   CSI 6 n       ask the cursor's place (answer CSI row;col R)
//   CSI 10;n ] / CSI 11;n ]   bell pitch and length, on the Linux console only
//   BEL           a tone
#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/keys.h"

namespace {

// Output is written at most this often while the program is busy.
constexpr int64_t FLUSH_INTERVAL_NS = 33000000;
// Output is also written once this much has gathered.
constexpr size_t FLUSH_BYTES = 1 << 16;

struct termios g_saved_termios;
volatile sig_atomic_t g_termios_changed = 0;
volatile sig_atomic_t g_terminal_output = 0;
void (*g_signal_cleanup)() = nullptr;

// The signals that end a run tidily. A closed output pipe is among them: it
// ends the run as it would anyway, but with the terminal restored.
const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

const char RESET_SEQUENCE[] = "\x1b[0m\x1b[?25h\x1b[0 q";

void on_signal(int sig) {
  if (g_signal_cleanup) g_signal_cleanup();
  if (g_terminal_output) {
    ssize_t ignored = write(STDOUT_FILENO, RESET_SEQUENCE, sizeof RESET_SEQUENCE - 1);
    (void)ignored;
  }
  if (g_termios_changed) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  _exit(128 + sig);
}

}  // namespace

void stdin_setup() {
  if (g_termios_changed || !isatty(STDIN_FILENO)) return;
  // A run in the background leaves the terminal to the foreground job.
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground >= 0 && foreground != getpgrp()) return;
  if (tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return;
  struct termios raw = g_saved_termios;
  // Keys one at a time, not echoed; ISIG stays on so Ctrl-C works, and
  // output processing stays as it was.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // CR stays CR so that Enter is told from Ctrl-J the way a PC sees it.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Ignore SIGTTOU so that a background run does not stop here.
  void (*old)(int) = signal(SIGTTOU, SIG_IGN);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_termios_changed = 1;
  signal(SIGTTOU, old);
}

void stdin_restore() {
  if (!g_termios_changed) return;
  void (*old)(int) = signal(SIGTTOU, SIG_IGN);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  signal(SIGTTOU, old);
  g_termios_changed = 0;
}

void ending_signals(sigset_t* set) {
  sigemptyset(set);
  for (int sig : ENDING_SIGNALS) sigaddset(set, sig);
}

void console_set_signal_cleanup(void (*cleanup)()) { g_signal_cleanup = cleanup; }

void install_signal_handlers(bool terminal_output) {
  g_terminal_output = terminal_output ? 1 : 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  ending_signals(&sa.sa_mask);
  for (int sig : ENDING_SIGNALS) sigaction(sig, &sa, nullptr);
}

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
  }
  if (attribute & 0x80) s += ";5";
  s += "m";
  return s;
}

TerminalBackend::TerminalBackend(int out_fd, int width, int height, bool no_color,
                                 bool linux_console)
    : fd_(out_fd), width_(width), height_(height), no_color_(no_color),
      linux_console_(linux_console) {
  TerminalCell unknown = {' ', 0x07, false};
  cur_.assign(static_cast<size_t>(width * height), unknown);
  shown_ = cur_;
  dirty_min_.assign(static_cast<size_t>(height + 1), -1);
  dirty_max_.assign(static_cast<size_t>(height + 1), -1);
  key_reader_init(&keys, STDIN_FILENO, isatty(STDIN_FILENO));
  last_flush_ns_ = monotonic_ns();
}

void TerminalBackend::mark(int x, int y) {
  int& lo = dirty_min_[static_cast<size_t>(y)];
  int& hi = dirty_max_[static_cast<size_t>(y)];
  if (lo < 0 || x < lo) lo = x;
  if (x > hi) hi = x;
}

void TerminalBackend::draw_cell(int x, int y, unsigned char ch, int attr) {
  if (x < 1 || y < 1 || x > width_ || y > height_) return;
  // Control characters (TAB among them) and NUL show as blanks.
  if (ch < 0x20 || ch == 0x7F) ch = ' ';
  TerminalCell& cell = cur_[static_cast<size_t>((y - 1) * width_ + (x - 1))];
  cell.ch = ch;
  cell.attr = static_cast<unsigned char>(attr);
  cell.known = true;
  mark(x, y);
  if ((++draws_ & 63) == 0) maybe_flush();
}

void TerminalBackend::emit_move(int x, int y) {
  if (x == term_x_ && y == term_y_) return;
  char buf[32];
  int n = snprintf(buf, sizeof buf, "\x1b[%d;%dH", y, x);
  out_.append(buf, static_cast<size_t>(n));
  term_x_ = x;
  term_y_ = y;
}

void TerminalBackend::emit_attr(int attr) {
  if (attr == term_attr_) return;
  out_ += sgr_for_attribute(attr, no_color_);
  term_attr_ = attr;
}

void TerminalBackend::render() {
  for (int y = 1; y <= height_; ++y) {
    int lo = dirty_min_[static_cast<size_t>(y)];
    if (lo < 0) continue;
    int hi = dirty_max_[static_cast<size_t>(y)];
    for (int x = lo; x <= hi; ++x) {
      size_t i = static_cast<size_t>((y - 1) * width_ + (x - 1));
      if (!cur_[i].known || !(cur_[i] != shown_[i])) continue;
      emit_move(x, y);
      emit_attr(cur_[i].attr);
      out_.push_back(static_cast<char>(cur_[i].ch));
      shown_[i] = cur_[i];
      // Past the last column the terminal's cursor place is its own business.
      term_x_ = x < width_ ? x + 1 : 0;
    }
    dirty_min_[static_cast<size_t>(y)] = -1;
    dirty_max_[static_cast<size_t>(y)] = -1;
  }
  const Console* c = console_state();
  if (shape_wanted_ != CURSOR_HIDDEN) {
    emit_move(c->win_left + c->cursor_x - 1, c->win_top + c->cursor_y - 1);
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

void TerminalBackend::flush() {
  render();
  if (!out_.empty()) {
    size_t done = 0;
    while (done < out_.size()) {
      ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the terminal has gone; nothing more can be shown
      done += static_cast<size_t>(n);
    }
    out_.clear();
  }
  last_flush_ns_ = monotonic_ns();
}

bool TerminalBackend::redraw_due() {
  return monotonic_ns() - last_flush_ns_ >= FLUSH_INTERVAL_NS;
}

void TerminalBackend::maybe_flush() {
  if (out_.size() >= FLUSH_BYTES || redraw_due()) flush();
}

void TerminalBackend::scroll_up(int left, int top, int right, int bottom) {
  TerminalCell blank = {' ', 0x07, true};
  if (left == 1 && right == width_) {
    // A full-width window: let the terminal scroll, so that its own text
    // above moves with ours.
    render();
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
  // A narrower window: move our own cells and redraw them.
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

void TerminalBackend::close() {
  // Leave the cursor where the program left it, visible, in the terminal's
  // own shape and colours.
  render();
  out_ += RESET_SEQUENCE;
  term_attr_ = -1;
  flush();
  stdin_restore();
}

namespace {

// Asks the terminal where its cursor is; false when no answer comes in 100 ms.
bool query_cursor(TerminalBackend* t, int* x, int* y) {
  if (!isatty(STDIN_FILENO)) return false;
  const char query[] = "\x1b[6n";
  if (write(STDOUT_FILENO, query, sizeof query - 1) != sizeof query - 1) return false;
  unsigned char buf[64];
  size_t n = 0;
  int64_t deadline = monotonic_ns() + 100000000;
  for (;;) {
    int64_t left_ms = (deadline - monotonic_ns()) / 1000000;
    if (left_ms <= 0) break;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left_ms));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t got = read(STDIN_FILENO, buf + n, sizeof buf - n);
    if (got <= 0) break;
    n += static_cast<size_t>(got);
    // Look for ESC [ row ; col R; bytes around it are keys typed meanwhile.
    for (size_t start = 0; start < n; ++start) {
      if (buf[start] != 0x1B || start + 1 >= n || buf[start + 1] != '[') continue;
      size_t i = start + 2;
      int row = 0, col = 0;
      bool semi = false;
      while (i < n && ((buf[i] >= '0' && buf[i] <= '9') || buf[i] == ';')) {
        if (buf[i] == ';') semi = true;
        else if (semi) col = col * 10 + (buf[i] - '0');
        else row = row * 10 + (buf[i] - '0');
        ++i;
      }
      if (i < n && buf[i] == 'R' && semi) {
        key_reader_push(&t->keys, buf, start);
        key_reader_push(&t->keys, buf + i + 1, n - i - 1);
        *x = col;
        *y = row;
        return true;
      }
    }
    if (n == sizeof buf) break;
  }
  key_reader_push(&t->keys, buf, n);
  return false;
}

}  // namespace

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
  stdin_setup();
  install_signal_handlers(true);
  TerminalBackend* t = new TerminalBackend(STDOUT_FILENO, *width, *height,
                                           no_color && *no_color, linux_console);
  *x = 1;
  *y = *height;
  int qx, qy;
  if (query_cursor(t, &qx, &qy)) {
    *x = qx;
    *y = qy;
  }
  return t;
}
