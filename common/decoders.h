// The table of the formats decoded here, one row a format (FLAC, WavPack):
// what the scan tells a file by, and what a sheet's missing `.wav` is looked
// for under. A new decoder is one file and one row.
#pragma once

#include <cstddef>

#include "common/decoded.h"

extern const DecoderRow* const DECODERS[];
extern const size_t DECODER_COUNT;

// The row of `format` (a SoundExtent's `compressed`), or null.
const DecoderRow* find_decoder(const char* format);

// Whether `format` (a SoundExtent's `compressed`) is one that is decoded here.
bool is_decoded_format(const char* format);

// The row whose marker `head` (four bytes) is, or null; `after_tag`: the
// bytes follow an ID3 tag.
const DecoderRow* decoder_of_marker(const unsigned char* head, bool after_tag);
