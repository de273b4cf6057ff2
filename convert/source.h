// The conversion's source: the disc's audio as one or more FILEs in order
// (raw, byte-swapped MOTOROLA, a WAV file's data, or decoded FLAC or
// WavPack), seen through the
// shift. The one place that knows how the shift moves bytes: output byte q
// is the disc's byte q + read_offset, zero where that lies off the disc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/audio_input.h"
#include "common/failure.h"
#include "convert/cue.h"

// A byte of the shifted audio mended: XORed with `value` as it is read.
struct SourcePatch {
  int64_t at = 0;
  unsigned char value = 0;
};

struct AudioSource {
  std::vector<AudioInput> files;      // each FILE, open
  std::vector<AudioSegment> segments;  // the disc's audio, in disc order
  int64_t audio_bytes = 0;
  int64_t read_offset = 0;
  // -p: the mended bytes, in order of `at`; set before a pass, read-only in it.
  std::vector<SourcePatch> patches;
};

// A disc of one FILE: all of `file`'s data is the disc's audio.
void source_single_file(AudioSource* source, AudioInput file);

// The shifted audio's bytes [q, q + n) into `buffer`. False with `failure`
// (the FILE and the system's reason) set when a read failed.
bool source_read(AudioSource* source, int64_t q, unsigned char* buffer, int64_t n, Failure* failure);

// A pass over the shifted audio in order follows: each decoded FILE is
// decoded on `threads` threads, one FILE after another, as the pass comes to it.
void source_begin_pass(AudioSource* source, int threads);

// Whether a FILE is decoded (its end checks then come at its end).
bool source_decoded(const AudioSource& source);

// The end checks of every FILE, where the reading did not reach its end (a
// shift toward the back leaves the disc's last bytes unread).
bool source_finish(AudioSource* source, Failure* failure);

// Whether the shifted audio's bytes [from, to) hold a non-zero byte.
bool source_any_sound(AudioSource* source, int64_t from, int64_t to, bool* sound, Failure* failure);
