#include "console/tty.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "common/clock.h"

namespace {

struct termios g_saved;
bool g_saved_valid = false;
volatile sig_atomic_t g_raw = 0;

// True when standard input is the very terminal that standard output is.
bool stdin_is_output_terminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  struct stat in, out;
  if (fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
  return in.st_rdev == out.st_rdev;
}

// Sets the terminal's settings without being stopped for it: a run that has
// just left the foreground must still be able to give them back.
void set_settings(const struct termios* t) {
  struct sigaction ignore, old;
  sigemptyset(&ignore.sa_mask);
  ignore.sa_flags = 0;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, &old);
  while (tcsetattr(STDOUT_FILENO, TCSANOW, t) != 0 && errno == EINTR) {
  }
  sigaction(SIGTTOU, &old, nullptr);
}

KeySource stdin_source() {
  if (!tty_in_foreground(STDIN_FILENO)) return KEYS_NONE;
  return g_raw && stdin_is_output_terminal() ? KEYS_TERMINAL : KEYS_LINE;
}

}  // namespace

void open_missing_standard_files() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool tty_output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

bool tty_in_foreground(int fd) {
  pid_t foreground = tcgetpgrp(fd);
  // No answer: not our controlling terminal, so no job control can put us
  // in its background.
  return foreground < 0 || foreground == getpgrp();
}

bool tty_raw_on() {
  if (g_raw) return true;
  if (!isatty(STDOUT_FILENO) || !tty_in_foreground(STDOUT_FILENO)) return false;
  struct termios now;
  if (tcgetattr(STDOUT_FILENO, &now) != 0) return false;
  // Saved once: after a stop the shell may hand the terminal back in its
  // own mode, but the mode to restore at the end is the one found at start.
  if (!g_saved_valid) {
    g_saved = now;
    g_saved_valid = true;
  }
  struct termios raw = g_saved;
  // Keys one at a time, not echoed; ISIG stays on so Ctrl-C works, and
  // output processing stays as it was.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // CR stays CR so that Enter is told from Ctrl-J the way a PC sees it.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  set_settings(&raw);
  struct termios check;
  if (tcgetattr(STDOUT_FILENO, &check) != 0 || (check.c_lflag & ICANON)) return false;
  g_raw = 1;
  return true;
}

void tty_raw_off() {
  if (!g_raw) return;
  set_settings(&g_saved);
  g_raw = 0;
}

bool tty_query_cursor(KeyReader* keys, int* x, int* y) {
  if (!g_raw) return false;
  bool from_stdin = stdin_is_output_terminal();
  int in = STDIN_FILENO;
  if (!from_stdin) {
    const char* name = ttyname(STDOUT_FILENO);
    in = name ? open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (in < 0) return false;
  }
  bool found = false;
  const char query[] = "\x1b[6n";
  unsigned char buf[64];
  size_t n = 0;
  if (write(STDOUT_FILENO, query, sizeof query - 1) == sizeof query - 1) {
    int64_t deadline = monotonic_ns() + 100000000;
    while (!found) {
      int64_t left_ms = (deadline - monotonic_ns()) / 1000000;
      if (left_ms <= 0 || n == sizeof buf) break;
      struct pollfd p = {in, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left_ms));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      ssize_t got = read(in, buf + n, sizeof buf - n);
      if (got <= 0) break;
      n += static_cast<size_t>(got);
      // Look for ESC [ row ; col R; bytes around it are keys typed meanwhile.
      for (size_t start = 0; start < n && !found; ++start) {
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
          if (from_stdin) {
            key_reader_push(keys, buf, start);
            key_reader_push(keys, buf + i + 1, n - i - 1);
          }
          *x = col;
          *y = row;
          found = true;
        }
      }
    }
  }
  if (!found && from_stdin) key_reader_push(keys, buf, n);
  if (!from_stdin) close(in);
  return found;
}

void tty_keys_init(KeyReader* keys) {
  key_reader_init(keys, STDIN_FILENO, isatty(STDIN_FILENO) != 0);
  // A pipe or a file is never polled: it belongs to whoever feeds the run
  // (a shell loop), and audio bytes must never be taken for keys.
  keys->pollable = keys->is_terminal;
  if (keys->is_terminal) keys->source_now = stdin_source;
}
