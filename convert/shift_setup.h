// The stored shift's dialogue: asked for on first use or with -i, set from
// the command line, shown, and stored in the executable or, where that
// cannot be replaced, in this user's own file; what went wrong is told here.
#pragma once

#include <cstdint>
#include <string>

constexpr int SETUP_PROMPT = 0;  // ask for the shift with the line editor
constexpr int SETUP_STORE = 1;   // store the shift the caller gives

// Results of setup_shift.
constexpr int SETUP_ESCAPED = 0;
constexpr int SETUP_STORED = 1;
constexpr int SETUP_FAILED = -1;  // nowhere to store it; a message was shown

// Where the executable cannot be replaced by this run, the stored shift is
// this user's own file when it exists: loads it into g_settings. Called
// once, before the shift is used.
void load_stored_shift(const char* program);

// Shows the old shift, asks for a new one (prompt mode) or takes
// `new_shift` (store mode), and stores it.
int setup_shift(const char* program_path, int mode, int32_t new_shift);

// The typed text read as a signed decimal: blanks skipped, an optional sign,
// digits up to the first other character; no digit gives 0. Clamped to 32 bits.
int32_t parse_shift_text(const char* text);
