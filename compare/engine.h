// The block comparison engines of the comparison tool: they read two files
// in step, count the differing byte pairs, let Escape break off, and one of
// them keeps a progress line up to date on the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/audio_input.h"
#include "common/failure.h"

// The comparison's block unit, for both files.
constexpr int64_t COMPARE_BLOCK_BYTES = 10000;

// CompareOptions bits.
constexpr int EXIT_ON_ERROR = 0x01;   // -b: stop at the first differing byte
constexpr int HIDE_INFO = 0x02;       // -sm: no table, no size line, no ESC hint
constexpr int HIDE_PROGRESS = 0x04;   // -sp: no progress line, quiet engine
constexpr int HIDE_ALL = 0x06;        // -sa, -s: both; also hides banner and closing lines
constexpr int FIND_OFFSET = 0x10;     // -a: find the shift between the files first
constexpr int SHOW_HELP = 0x80;       // -?, any unknown option


// Both engines read each file on from where audio_input_seek put it. They
// return the number of byte pairs compared (tested_bytes) and
// add every differing pair to *difference_count. A read failure returns -1
// with `error` set; the counts up to then are not a result. `threads`: the
// run's thread budget (a long comparison is split over them).
int64_t compare_with_progress(AudioInput* file1, AudioInput* file2, int64_t common_bytes,
                              int64_t* difference_count, int options, Failure* error, int threads = 1);
int64_t compare_quiet(AudioInput* file1, AudioInput* file2, int64_t common_bytes,
                      int64_t* difference_count, int options, Failure* error, int threads = 1);

