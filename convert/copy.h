// The shift-and-copy engine: copies an input's audio data to the output
// shifted by a number of bytes, zero bytes filling the gap, in sector
// blocks with a progress counter and the Escape break.
#pragma once

#include <cstdint>
#include <string>

#include "common/scan.h"

// Why a copy could not go on.
struct CopyError {
  bool on_input = false;  // the input failed (else the output)
  std::string reason;
};

// Copies the data part of `input` (per `extent`: file_size and header_bytes)
// to `output` at its current position. read_offset > 0 leaves out that many
// bytes at the front and appends as many zero bytes; read_offset < 0 writes
// that many zero bytes first and leaves out as many at the end. The caller
// has checked |read_offset| <= the data length.
// Returns the bytes written (the data length) after a complete copy, the
// data bytes of the whole blocks copied after an ESC break, and -1 with
// `error` set when a read or write failed.
int64_t copy_shifted(int input, int output, const SoundExtent* extent, int64_t read_offset,
                     CopyError* error);
