#include "console/console_open.h"

#include <cstdlib>
#include <string>

#include "common/signals.h"
#include "console/console.h"
#include "console/plain.h"
#include "console/terminal.h"
#include "console/tty.h"

namespace {

ConsoleBackend* g_owned = nullptr;  // the back end console_open made
bool g_owned_is_terminal = false;

// The signal hooks: the back end writes what it can, the terminal gets its
// settings back (and again when the run goes on in the foreground).
void end_on_signal() {
  if (g_owned) g_owned->on_signal_end();
  tty_raw_off();
}

void stop_on_signal() {
  if (g_owned) g_owned->on_stop();
  tty_raw_off();
}

void continue_on_signal() {
  if (!g_owned || !g_owned_is_terminal) return;
  tty_raw_on();
  g_owned->on_continue();
}

void close_at_exit() { console_close(); }

}  // namespace

void console_open() {
  if (console_backend()) return;
  open_missing_standard_files();
  const char* term = getenv("TERM");
  bool dumb = term && std::string(term) == "dumb";
  int width = 80, height = 25, x = 1, y = 25;
  SignalHooks hooks;
  hooks.on_end = end_on_signal;
  hooks.on_stop = stop_on_signal;
  hooks.on_continue = continue_on_signal;
  // Installed before the terminal is set up, so that no signal can leave it
  // changed.
  signals_install(hooks);
  if (tty_output_is_terminal() && !dumb) {
    g_owned_is_terminal = true;
    g_owned = terminal_open(&width, &height, &x, &y);
  } else {
    g_owned = plain_open(&width, &height, &x, &y);
  }
  console_attach(g_owned, width, height, x, y);
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(close_at_exit);
  }
}

int console_close() {
  if (!console_backend()) return 0;
  int error = console_backend()->close();
  {
    // A signal from here on finds the back end gone and the terminal back.
    SignalHold hold;
    tty_raw_off();
    console_detach();
    ConsoleBackend* owned = g_owned;
    g_owned = nullptr;
    delete owned;
  }
  return error;
}

