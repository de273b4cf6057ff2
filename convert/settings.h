// The default shift, stored in a 16-byte block inside the program's own
// executable: found by its marker and written back by replacing the
// executable with a patched copy (a running executable cannot be opened
// for writing). Nothing here prints; the shift dialogue tells the user.
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t SHIFT_SET = 0x01;       // a shift has been stored
constexpr uint8_t POSITION_KNOWN = 0x02;  // `position` is valid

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

// The executable can be replaced by this run: it and its directory are
// writable. False with the reason otherwise.
bool can_replace(const std::string& path, std::string* reason);

// Finds the block in the executable at `path` where its position is not
// known yet, and notes the position in it; false when it is not there.
bool locate_block(const std::string& path);

// Writes the loaded block into the executable at its position, the ending
// signals held off meanwhile. False with the reason.
bool write_block(const std::string& path, std::string* err);

// Flushes a directory's entries, so that a rename in it outlives a crash.
void sync_directory(const std::string& path);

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
