// The sound extent scan: whether a file carries a WAV header, and how many
// zero bytes lie before and after its sound. Shared by both programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/cd_audio.h"
#include "common/wave_format.h"

// The canonical header: what every output carries, and what is assumed for
// a RIFF file whose chunks cannot be walked to its data.
constexpr int64_t WAV_HEADER_BYTES = 44;

enum ContainerKind : uint8_t {
  KIND_RAW = 0,   // no header; the data begins at offset 0
  KIND_WAVE = 1,  // begins with "RIFF"; its chunks lead to the data
};

// Where the sound lies in a file. All counts in bytes.
struct SoundExtent {
  int64_t file_size = 0;       // length of the whole file
  ContainerKind kind = KIND_RAW;
  int64_t header_bytes = 0;    // where the audio data begins: 0 for KIND_RAW
  int64_t data_bytes = 0;      // the audio data; bytes after it are not audio
  WaveFormat format;           // KIND_WAVE with a `fmt ` chunk before the data
  bool rf64 = false;           // begins with "RF64": a WAV file over 4 GiB, taken as raw
  const char* compressed = nullptr;  // "FLAC", "WavPack", ... where the file says it is one (else raw)
  int64_t nonzero_bytes = 0;   // first to last non-zero data byte, both included
  int64_t leading_zeros = 0;   // zero data bytes before the first non-zero one
  int64_t trailing_zeros = 0;  // zero data bytes after the last non-zero one
};

// Fills every field of `extent` for the open file `fd`, reading one sector
// at a time from the front and, where needed, from the back. Returns false
// with `error` set when the file cannot be measured or read to the extent
// its size promises; the counts are then all 0 but for file_size.
bool scan_sound_extent(int fd, SoundExtent* extent, std::string* error);


// Only what the file is and where its data lies (the zero counts left 0):
// all a copy needs, read from the file's first bytes and chunk headers.
bool scan_container(int fd, SoundExtent* extent, std::string* error);
// The zero counts of an extent that scan_container filled for `fd`.
bool scan_file_zeros(int fd, SoundExtent* extent, std::string* error);

// Reads `count` bytes of the data at `at` into the buffer; false with the reason.
using ExtentRead = std::function<bool(unsigned char* buffer, int64_t count, int64_t at, std::string* reason)>;
// The zero bytes before and after the sound of `extent`'s data_bytes, read
// through `read` (offsets within the data): any audio, decoded or not.
bool scan_zeros(const ExtentRead& read, SoundExtent* extent, std::string* error);
