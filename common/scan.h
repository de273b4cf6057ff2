// The sound extent scan: whether a file carries a WAV header, and how many
// zero bytes lie before and after its sound. Shared by both programs.
#pragma once

#include <cstdint>
#include <string>

// One CD-audio sector: the block unit of the scan and of the shifted copy.
constexpr int64_t SECTOR_BYTES = 2352;
// The header length assumed for every file that begins with "RIFF".
constexpr int64_t WAV_HEADER_BYTES = 44;

enum ContainerKind : uint8_t {
  KIND_RAW = 0,   // no header; the data begins at offset 0
  KIND_WAVE = 1,  // begins with "RIFF"; a 44-byte header precedes the data
};

// Where the sound lies in a file. All counts in bytes.
struct SoundExtent {
  int64_t file_size = 0;       // length of the whole file
  ContainerKind kind = KIND_RAW;
  int64_t header_bytes = 0;    // 44 for KIND_WAVE, 0 for KIND_RAW
  int64_t nonzero_bytes = 0;   // first to last non-zero data byte, both included
  int64_t leading_zeros = 0;   // zero data bytes before the first non-zero one
  int64_t trailing_zeros = 0;  // zero data bytes after the last non-zero one
};

// Fills every field of `extent` for the open file `fd`, reading one sector
// at a time from the front and, where needed, from the back. Returns false
// with `error` set when the file cannot be measured or read to the extent
// its size promises; the counts are then all 0 but for file_size.
bool scan_sound_extent(int fd, SoundExtent* extent, std::string* error);
