// The table of the formats decoded here, one row a format (FLAC, WavPack,
// and those FFmpeg's libraries decode):
// what the scan tells a file by, and what a sheet's missing `.wav` is looked
// for under. A new decoder is one file and one row.
#pragma once

#include <cstddef>
#include <string>

#include "common/decoded.h"

extern const DecoderRow* const DECODERS[];
extern const size_t DECODER_COUNT;

// The row of `format` (a SoundExtent's `compressed`), or null.
const DecoderRow* find_decoder(const char* format);

// Whether `format` (a SoundExtent's `compressed`) is one that is decoded here.
bool is_decoded_format(const char* format);

// The row whose marker `head` (`count` bytes of a file from its start, or
// from the end of an ID3 tag: `after_tag`) holds, or null.
const DecoderRow* decoder_of_marker(const unsigned char* head, int count, bool after_tag);

// Whether `compressed` is a row's format whose library cannot be loaded
// here: its reason (and the package that brings it) in `why`.
bool decoder_missing(const char* compressed, std::string* why);
