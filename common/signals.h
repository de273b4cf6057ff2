// The signals that end or stop a run: one list of them, their handlers, the
// clean-up that removes the run's temporary files and gives the terminal
// back, and a hold that keeps them off while a file is committed.
#pragma once

#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

// Fills `set` with the signals that end a run: SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and SIGPIPE.
void ending_signals(sigset_t* set);

// What the console does when a signal ends the run, when the run is stopped
// (SIGTSTP) and when it goes on (SIGCONT). Each runs inside a signal handler,
// so it must be async-signal-safe.
struct SignalHooks {
  void (*on_end)() = nullptr;
  void (*on_stop)() = nullptr;
  void (*on_continue)() = nullptr;
};

// Installs the handlers of the ending signals, SIGTSTP, SIGCONT and
// SIGWINCH, with the console's hooks. Safe to call again.
void signals_install(const SignalHooks& hooks);

// Registers a file that a signal must remove (a temporary file this run made
// and has not committed): `name` in the open folder `folder`, so that it is
// found there even after the folder was renamed. Returns its slot, or -1
// when it cannot be kept (a name too long, or all slots taken: the caller
// then refuses to go on).
int signals_remove_on_end(int folder, const char* name);
// The file of `slot` is committed or gone: a signal leaves it alone.
void signals_forget(int slot);

// What an ending signal says on its way out (after the terminal is given
// back), as "Replaced by this run: 01 02; ..."; empty for nothing. Set
// with the ending signals held off, so that a signal sees it whole.
void signals_say_on_end(const char* text);

// How many times the window size has changed (SIGWINCH) since the start.
int signals_resize_count();

// Holds the ending signals off while it lives: a commit is never cut. A
// signal that came meanwhile ends the run as soon as the hold is released.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_;
};

// Starts a helper thread that takes no signal, so that every signal is
// handled by the main thread, which owns the terminal and the clean-up.
template <class Function, class... Arguments>
std::thread start_thread_without_signals(Function&& function, Arguments&&... arguments) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread thread(std::forward<Function>(function), std::forward<Arguments>(arguments)...);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}
