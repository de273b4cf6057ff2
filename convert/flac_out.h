// FLAC output: the track's PCM encoded by libFLAC's stream encoder into the
// sink's file, STREAMINFO finished with the audio's MD5 and exact length;
// after ESC the file is finished as a valid shorter one.
#pragma once

#include <cstdint>
#include <string>

struct TrackSink;

bool flac_begin(TrackSink* sink, int64_t data_bytes, std::string* err);
int64_t flac_write(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err);
bool flac_end(TrackSink* sink, bool broken, std::string* err);
void flac_discard(TrackSink* sink);
