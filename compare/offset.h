// Finding the shift between two rips of the same audio: a few windows of
// file 1 that carry real information are looked for, byte for byte, in
// file 2 within the search range, and the shift they agree on wins.
#pragma once

#include <cstdint>

#include "compare/engine.h"

// The search range when -a gives no number: ten sectors either way.
constexpr int64_t DEFAULT_SEARCH_BYTES = 23520;

// The audio data of one open input: `length` bytes; its sound (the
// non-zero stretch) lies at data positions [sound_from, sound_to).
struct AudioPart {
  AudioInput* input;
  int64_t length;
  int64_t sound_from;
  int64_t sound_to;
};

struct OffsetResult {
  bool found = false;
  int64_t shift = 0;  // byte i of file 1's data is byte i + shift of file 2's
  int windows = 0;    // windows with real information that were looked for
  int votes = 0;      // those found at `shift` and nowhere else
};

// Looks for the shift within [-range, range]. A shift is found only when
// at least two windows agree on it and clearly more than on any other.
// False with `error` set when a read failed.
bool find_offset(const AudioPart& one, const AudioPart& two, int64_t range, OffsetResult* result,
                 Failure* error);

// The non-zero bytes of `part` between data positions `from` and `to`.
// -1 with `error` set when a read failed.
int64_t count_nonzero(const AudioPart& part, int64_t from, int64_t to, Failure* error);

// Whether a window of sample frames carries real information: half of its
// frames different, so that it is neither silence, nor a lone click, nor a
// pattern that repeats within it. (A pattern that repeats over a longer
// period is found more than once in file 2, and does not count either.)
bool window_is_informative(const unsigned char* bytes, int64_t count);
