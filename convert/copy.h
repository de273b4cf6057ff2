// The shift-and-copy engine: copies an input's audio data to the output
// shifted by a number of bytes, zero bytes filling the gap, in sector
// blocks with a progress counter and the Escape break.
#pragma once

#include <cstdint>
#include <string>

#include "common/scan.h"
#include "convert/checksum.h"

// Why a copy could not go on.
struct CopyError {
  bool on_input = false;  // the input failed (else the output)
  std::string reason;
};

// The counter after each block: the index of the block just written and the
// last block's index, drawn from `column` of the cursor's row. A redraw that
// the user could not see before the next one is left out; the last state is
// always drawn.
struct Counter {
  int column = 21;
  int64_t last_block = 0;
  int64_t pending = -1;  // a block whose counter is not drawn yet
  int width = 0;         // columns of the counter on the screen
};
void draw_counter(Counter* c, int64_t block);
void counter_step(Counter* c, int64_t block);
void counter_finish(Counter* c);
// After a failed write: the counter shows `block`, the last one written
// whole, or nothing when there is none.
void counter_fail(Counter* c, int64_t block);

// Sectors moved per read and write for a copy of `sectors`.
int64_t chunk_sectors(int64_t sectors);

// Copies the data part of `input` (per `extent`: file_size and header_bytes)
// to `output` at its current position. read_offset > 0 leaves out that many
// bytes at the front and appends as many zero bytes; read_offset < 0 writes
// that many zero bytes first and leaves out as many at the end. The caller
// has checked |read_offset| <= the data length.
// Returns the bytes written (the data length) after a complete copy, the
// data bytes of the whole blocks copied after an ESC break, and -1 with
// `error` set when a read or write failed.
// With `sums`, the checksums of the data written are added to it.
int64_t copy_shifted(int input, int output, const SoundExtent* extent, int64_t read_offset,
                     CopyError* error, TrackSums* sums = nullptr);
