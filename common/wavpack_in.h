// WavPack files read through libwavpack (opened with dlopen when the first
// one is met), as one row of the decoders: lossless files only, each
// block's checksum checked as it is unpacked.
#pragma once

#include "common/decoded.h"

extern const DecoderRow WAVPACK_IN;
