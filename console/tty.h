// The terminal device: whether standard output is a terminal that this run
// owns (it is in the terminal's foreground process group), its settings
// saved and non-canonical mode switched on and off, the cursor query, and
// which input keys may be read from.
#pragma once

#include "console/keys.h"

// Opens /dev/null on standard input, output and error where they are
// closed, so that no file the run opens can take their place.
void open_missing_standard_files();

// True when standard output is a terminal.
bool tty_output_is_terminal();

// True when this run is in the foreground of the terminal on `fd` (or the
// terminal has no job control for it to be outside of).
bool tty_in_foreground(int fd);

// Puts the terminal that standard output is in non-canonical mode without
// echo, when the run owns it; the settings found are saved once. True when
// the terminal is (now) in that mode.
bool tty_raw_on();
// Gives the terminal its saved settings back, if they were changed.
// Async-signal-safe.
void tty_raw_off();

// Asks the terminal on standard output where its cursor is (1-based); the
// answer is read from standard input when that is the same terminal, else
// from the terminal opened by its name. Keys typed meanwhile go to `keys`.
// False when no answer came within 100 ms.
bool tty_query_cursor(KeyReader* keys, int* x, int* y);

// Sets up `keys` on standard input: polled only when it is a terminal and
// the run is in its foreground, read whatever it is.
void tty_keys_init(KeyReader* keys);
