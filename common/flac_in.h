// FLAC files read through libFLAC's stream decoder, as one row of the
// decoders: its header, its frames in order, a seek by its seek table (or
// decoding on where the table is wrong), and the MD5 of a whole pass.
#pragma once

#include "common/decoded.h"

extern const DecoderRow FLAC_IN;
