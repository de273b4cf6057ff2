// Compressed audio that a library decodes, FLAC (libFLAC) and WavPack
// (libwavpack): read as the 16-bit stereo PCM bytes it holds, from any byte
// on. Reading goes forward frame by frame; another place costs a seek.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/scan.h"

struct Decoder;  // the library's state
struct DecoderClose {
  void operator()(Decoder* decoder) const;
};

struct DecodedAudio {
  const char* format = nullptr;  // "FLAC" or "WavPack"
  WaveFormat wave;               // what the file holds, as a WAV's `fmt ` chunk would say it
  int64_t bytes = 0;             // the audio as 16-bit stereo PCM, as long as the header says
  std::unique_ptr<Decoder, DecoderClose> decoder;
};

// Whether `format` (a SoundExtent's `compressed`) is one that is decoded here.
bool is_decoded_format(const char* format);

// Opens `format`'s decoder on `fd`, which the caller keeps open while the
// audio is read. False with `err` set when the file cannot be decoded, does
// not say how long its audio is, or holds less or more than that. A format
// other than 16-bit stereo at 44100 Hz is opened: `wave` says what it is.
bool decoded_open(DecodedAudio* audio, int fd, const char* format, std::string* err);

// The audio's bytes [offset, offset + n), within `bytes`, into `buffer`.
// False with `err` set (the decoder's reason: a damaged frame or block, a
// failed MD5 check once a FLAC file was decoded whole).
bool decoded_read(DecodedAudio* audio, int64_t offset, unsigned char* buffer, int64_t n, std::string* err);
