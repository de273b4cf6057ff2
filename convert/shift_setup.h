// The stored shift's dialogue: asked for on first use or with -i, set from
// the command line, shown, and stored in the executable or, where that
// cannot be replaced, in this user's own file; what went wrong is told here.
#pragma once

#include <cstdint>
#include <string>

enum SetupMode {
  SETUP_PROMPT,  // ask for the shift with the line editor
  SETUP_STORE,   // store the shift the caller gives
};

enum SetupResult {
  SETUP_ESCAPED,
  SETUP_STORED,
  SETUP_FAILED,  // nowhere to store it; a message was shown
};

// The stored shift as a run sees it.
struct StoredShift {
  bool set = false;  // a shift has been stored (else this is the first use)
  int32_t shift = 0;
};

// The stored shift: the executable's own block, or, where the executable
// cannot be replaced by this run, this user's own file when it exists.
// Called once, before the shift is used.
StoredShift load_stored_shift(const char* program);

// Shows the old shift, asks for a new one (prompt mode) or takes
// `new_shift` (store mode), and stores it; `stored` follows.
SetupResult setup_shift(const char* program_path, SetupMode mode, int32_t new_shift, StoredShift* stored);

// The typed text read as a signed decimal: blanks skipped, an optional sign,
// digits up to the first other character; no digit gives 0. Clamped to 32 bits.
int32_t parse_shift_text(const char* text);
