// The default shift, stored in a 16-byte block inside the program's own
// executable: found by its marker, asked for on first use or set from the
// command line, and written back by replacing the executable with a
// patched copy (a running executable cannot be opened for writing).
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t SHIFT_SET = 0x01;       // a shift has been stored
constexpr uint8_t POSITION_KNOWN = 0x02;  // `position` is valid

constexpr int SETUP_PROMPT = 0;  // ask for the shift with the line editor
constexpr int SETUP_STORE = 1;   // store the shift the caller gives

// Laid out in the executable file exactly as in memory (little-endian).
struct __attribute__((packed)) SettingsBlock {
  char marker[7];     // identifies the block in the file
  uint8_t flags;      // SHIFT_SET, POSITION_KNOWN
  int32_t shift;      // the stored shift in bytes, as the user entered it
  uint32_t position;  // offset of the block's first byte in the file
};
static_assert(sizeof(SettingsBlock) == 16, "the block is 16 bytes in the file");

// The block as loaded with the program, behind eight zero bytes that keep
// other data from running into its marker.
struct SettingsImage {
  char guard[8];
  SettingsBlock block;
};
extern SettingsImage g_settings_image;
extern SettingsBlock& g_settings;

// Where the executable cannot be replaced by this run, the stored shift is
// this user's own file ($XDG_CONFIG_HOME/morvake/shift) when it exists:
// loads it into g_settings. Called once, before the shift is used.
void load_stored_shift(const char* program);

// Results of setup_shift.
constexpr int SETUP_ESCAPED = 0;
constexpr int SETUP_STORED = 1;
constexpr int SETUP_FAILED = -1;  // the executable could not be read or replaced; a message was shown

// Finds the block in the executable at `program_path` (when its position is
// not known yet), shows the old shift, asks for a new one (prompt mode) or
// takes `new_shift` (store mode), and writes the block back; or, where the
// executable cannot be replaced, writes this user's own file.
int setup_shift(const char* program_path, int mode, int32_t new_shift);

// The running executable's path, as the kernel names it.
std::string program_path();

// Looks for the marker in `fd` from its start, one byte at a time, the way
// the block was always found: after a mismatch the search goes on with the
// next byte. Returns the marker's offset, or -1.
int64_t find_marker(int fd, const char marker[7]);

// Writes a copy of the file at `path` with `bytes` at `position` beside it
// and renames it over the file, keeping its mode and owner. False with `error`
// set when the file cannot be replaced; the file is then unchanged.
bool replace_with_patched_copy(const std::string& path, int64_t position,
                               const unsigned char* bytes, size_t count, std::string* error);

// The typed text read as a signed decimal: blanks skipped, an optional sign,
// digits up to the first other character; no digit gives 0. Clamped to 32 bits.
int32_t parse_shift_text(const char* text);
