// Monkey's Audio, ALAC (in MP4), TTA and TAK files read through FFmpeg's
// libavformat and libavcodec (opened with dlopen when the first one is met),
// one row of the decoders each: the audio in its own sample format, exact
// seeks where the format's index gives them, each frame's checksum checked
// by the decoder, and the MD5 of a Monkey's Audio file's header.
#pragma once

#include "common/decoded.h"

extern const DecoderRow APE_IN;
extern const DecoderRow ALAC_IN;
extern const DecoderRow TTA_IN;
extern const DecoderRow TAK_IN;
