// The 44-byte RIFF/WAVE header written in front of converted CD audio:
// 16-bit little-endian stereo PCM at 44100 Hz, sized from the input.
#pragma once

#include <cstdint>

#include "common/scan.h"

// The header's variable fields; the format fields are fixed.
struct WavHeader {
  uint32_t riff_length;  // the whole output less the first 8 bytes
  uint32_t data_length;  // the audio data that follows the header
};

// The largest input whose header lengths still fit their 32-bit fields.
constexpr int64_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFLL - 36;

// Builds the header for a raw input of `file_size` bytes. False when the
// size does not fit the header's 32-bit fields.
bool build_wav_header(int64_t file_size, WavHeader* header);

// The header's bytes in file order.
void encode_wav_header(const WavHeader& header, unsigned char bytes[WAV_HEADER_BYTES]);

// The bytes of the header for `data_bytes` of audio. False when the size
// does not fit the header's 32-bit fields.
bool make_wav_header(int64_t data_bytes, unsigned char bytes[WAV_HEADER_BYTES]);

// Writes the header for `data_bytes` over the first bytes of `fd`, as a
// partial output kept after ESC needs. False with errno set on failure.
bool rewrite_wav_header(int fd, int64_t data_bytes);
