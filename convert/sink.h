// The conversion's sink: one track file in the format asked for, written
// under a temporary name and then committed, or dropped; after ESC a new
// file is kept with its header fitted to the data it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/output_file.h"
#include "convert/output_format.h"

// Every format there is. Adding one is one row here; the planners take
// whichever row the run asks for.
extern const OutputFormat OUTPUT_FORMATS[];
extern const OutputFormat& WAV_FORMAT;  // canonical 44-byte RIFF/WAVE header
extern const OutputFormat& RAW_FORMAT;  // the bare audio, named .MVK
extern const OutputFormat& FLAC_FORMAT; // FLAC, by libFLAC's encoder


// Results of sink_open, sink_begin and sink_finish.
enum SinkResult {
  SINK_OK,       // open; or committed under its name
  SINK_TAKEN,    // the name is taken (and may not be replaced)
  SINK_DROPPED,  // after ESC: a replaced file stays as it was
  SINK_FAILED,   // failed_step, failed_name and `err` say why
};

// Creates the temporary file for `path`.
SinkResult sink_open(TrackSink* sink, const std::string& path, bool may_replace, const OutputFormat& format,
              std::string* err);

// Writes the format's header for `data_bytes` of audio.
SinkResult sink_begin(TrackSink* sink, int64_t data_bytes, std::string* err);

// Writes data; returns the bytes written, fewer only on failure (`err` set).
int64_t sink_write(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err);

// sink_write as the engine's JobWrite, `to` the TrackSink.
int64_t sink_job_write(void* to, const unsigned char* data, int64_t count, std::string* err);

// The format's end of the file, without committing it (a thread of its own
// may take it; sink_finish then commits): after ESC a file that replaces
// another is left to be dropped.
SinkResult sink_end(TrackSink* sink, bool broken, std::string* err);

// Ends the file: committed when whole; after ESC (`broken`) a replaced file
// is dropped and a new one committed with its header fitted.
SinkResult sink_finish(TrackSink* sink, bool broken, std::string* err);
