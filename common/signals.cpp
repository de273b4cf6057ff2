#include "common/signals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

// A closed output pipe is among them: it ends the run as it would anyway,
// but with the terminal restored and the temporary files gone.
const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Temporary files a signal removes. A slot is in use when its first byte
// is not NUL; the name is written before the flag byte is set.
constexpr int REMOVE_SLOTS = 128;  // every track of a disc may wait uncommitted (99 at most)
constexpr size_t REMOVE_NAME_BYTES = NAME_MAX + 1;
char g_remove[REMOVE_SLOTS][REMOVE_NAME_BYTES];
int g_remove_folder[REMOVE_SLOTS];  // the folder the name is in, open
volatile sig_atomic_t g_remove_used[REMOVE_SLOTS];

SignalHooks g_hooks;
char g_last_words[1024];
volatile sig_atomic_t g_last_words_bytes = 0;
volatile sig_atomic_t g_resizes = 0;
bool g_installed = false;

void on_ending_signal(int sig) {
  for (int i = 0; i < REMOVE_SLOTS; ++i)
    if (g_remove_used[i]) unlinkat(g_remove_folder[i], g_remove[i], 0);
  if (g_hooks.on_end) g_hooks.on_end();
  for (ssize_t done = 0, n; done < g_last_words_bytes; done += n)
    if ((n = write(STDOUT_FILENO, g_last_words + done, static_cast<size_t>(g_last_words_bytes - done))) <= 0) break;
  _exit(128 + sig);
}

void on_stop_signal(int sig) {
  int saved_errno = errno;
  if (g_hooks.on_stop) g_hooks.on_stop();
  // Stop for real: the default action, with this signal let through.
  signal(sig, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(sig);
  // Here the run goes on (SIGCONT).
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
  if (g_hooks.on_continue) g_hooks.on_continue();
  errno = saved_errno;
}

void on_continue_signal(int) {
  int saved_errno = errno;
  if (g_hooks.on_continue) g_hooks.on_continue();
  errno = saved_errno;
}

void on_resize_signal(int) { g_resizes = g_resizes + 1; }

}  // namespace

void ending_signals(sigset_t* set) {
  sigemptyset(set);
  for (int sig : ENDING_SIGNALS) sigaddset(set, sig);
}

void signals_install(const SignalHooks& hooks) {
  g_hooks = hooks;
  if (g_installed) return;
  g_installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_ending_signal;
  ending_signals(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGTSTP);
  sigaddset(&sa.sa_mask, SIGCONT);
  for (int sig : ENDING_SIGNALS) sigaction(sig, &sa, nullptr);

  // While stopping or going on, an ending signal waits for the terminal to
  // be in a known state.
  std::memset(&sa, 0, sizeof sa);
  ending_signals(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_stop_signal;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = on_continue_signal;
  sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = on_resize_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
}

int signals_remove_on_end(int folder, const char* name) {
  size_t length = std::strlen(name);
  // A name that does not fit is not kept: a cut one could name another file.
  if (length == 0 || length >= REMOVE_NAME_BYTES || std::strchr(name, '/')) return -1;
  for (int i = 0; i < REMOVE_SLOTS; ++i) {
    if (g_remove_used[i]) continue;
    std::memcpy(g_remove[i], name, length + 1);
    g_remove_folder[i] = folder;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the name before the flag
    g_remove_used[i] = 1;
    return i;
  }
  return -1;
}

void signals_forget(int slot) {
  if (slot >= 0 && slot < REMOVE_SLOTS) g_remove_used[slot] = 0;
}

void signals_say_on_end(const char* text) {
  SignalHold hold;
  size_t n = std::strlen(text);
  if (n > sizeof g_last_words) n = sizeof g_last_words;
  g_last_words_bytes = 0;
  std::memcpy(g_last_words, text, n);
  g_last_words_bytes = static_cast<sig_atomic_t>(n);
}

int signals_resize_count() { return g_resizes; }

SignalHold::SignalHold() {
  sigset_t ending;
  ending_signals(&ending);
  sigprocmask(SIG_BLOCK, &ending, &previous_);
}

SignalHold::~SignalHold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
