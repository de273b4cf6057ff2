// One audio input, opened the same way by both tools: a regular file, told
// by its content (raw, WAV, or a format a decoder row reads), the kernel
// told it is read in order, its audio read at any byte or on from a place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/decode_ranges.h"
#include "common/decoded.h"
#include "common/failure.h"
#include "common/file_io.h"
#include "common/scan.h"

struct AudioInput {
  FileHandle fd;
  std::string name;       // as messages name it
  SoundExtent extent;     // a decoded file's: its format, and its data the decoded audio
  DecodedAudio decoded;   // format set for a file a decoder row reads
  DecodePass pass;        // a whole pass over it, decoded in ranges
  int64_t data_start = 0; // where its audio lies: after a WAV header, 0 for raw or decoded audio
  int64_t data_bytes = 0;
  bool swap = false;      // raw big-endian (a cue sheet's MOTOROLA): every 16-bit value swapped
  int64_t position = 0;   // where audio_input_read_on goes on
  std::vector<unsigned char> swapped;  // room for a swapped read
};

// Opens and scans `path` and opens its decoder where one reads it. Compressed
// audio that no row reads, or whose row's library is missing here, is opened
// as it is (extent.compressed set, no decoder): the caller decides. False with `failure` set: its
// `error_number` where the file itself could not be opened (an errno, or
// NOT_REGULAR_FILE), else the reason it cannot be read or decoded.
bool audio_input_open(const char* path, AudioInput* input, Failure* failure);
// The two halves of audio_input_open: the file opened, then its content told.
bool audio_input_open_file(const char* path, AudioInput* input, Failure* failure);
bool audio_input_examine(AudioInput* input, Failure* failure);

// Whether the input is a decoded one.
inline bool audio_input_decoded(const AudioInput& input) { return input.decoded.format != nullptr; }

// The audio's bytes [at, at + n) from data_start on, into `buffer`. False
// with `err` set (the system's or the decoder's reason).
bool audio_input_read(AudioInput* input, int64_t at, unsigned char* buffer, int64_t n, std::string* err);

// Before anything made from the input is kept: a decoded input's end
// checks, reading it to its end where the run did not. False with `err` set.
bool audio_input_finish(AudioInput* input, std::string* err);

// A whole pass over the audio follows, in order: a decoded input is then
// decoded on `threads` threads where that gains.
void audio_input_begin_pass(AudioInput* input, int threads);

// The zero bytes before and after the audio's sound, into `extent` (for a
// decoded input, its size the audio's, as if it had no header).
bool audio_input_scan_zeros(AudioInput* input, SoundExtent* extent, std::string* err);

// Puts the next audio_input_read_on at audio byte `at`.
bool audio_input_seek(AudioInput* input, int64_t at, std::string* err);
// Reads on: `want` bytes, fewer only at the end of a plain file; -1 on failure.
int64_t audio_input_read_on(AudioInput* input, unsigned char* buffer, int64_t want, std::string* err);
