// The conversion's sink: one track file in the format asked for, written
// under a temporary name and then committed, or dropped; after ESC a new
// file is kept with its header fitted to the data it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/output_file.h"

struct TrackSink;

// An output format: what a file of it is named, how much audio it holds,
// and how it writes: begin (a header for `data_bytes` of audio), write the
// audio, end (`broken`: after ESC, fitted to the audio it holds). Each step
// is false, or writes fewer bytes, only on failure, with errno set.
struct OutputFormat {
  const char* name;
  const char* extension;
  int64_t max_data_bytes;
  int64_t header_bytes;  // a file's bytes besides its audio, where they are known before
  bool size_known;       // a file's size follows from its audio (not for a compressed one)
  bool costly;           // writing takes far longer than reading: a disc's tracks are written on threads
  bool (*begin)(TrackSink* sink, int64_t data_bytes);
  int64_t (*write)(TrackSink* sink, const unsigned char* data, int64_t count);
  bool (*end)(TrackSink* sink, bool broken);
  void (*discard)(TrackSink* sink);  // frees what begin made, where end did not come; may be null
};

// Every format there is. Adding one is one row here; the planners take
// whichever row the run asks for.
extern const OutputFormat OUTPUT_FORMATS[];
extern const OutputFormat& WAV_FORMAT;  // canonical 44-byte RIFF/WAVE header
extern const OutputFormat& RAW_FORMAT;  // the bare audio, named .MVK
extern const OutputFormat& FLAC_FORMAT; // FLAC, by libFLAC's encoder

struct TrackSink {
  OutputFile out;
  const OutputFormat* format = nullptr;
  int64_t data_bytes = 0;              // audio written so far
  const char* failed_step = nullptr;   // after a failure: "Can NOT write", ...
  std::string failed_name;             // and the file it names
  int level = 5;                       // a compressing format's level
  std::vector<std::string> tags;       // "NAME=value": for a format that carries them
  void* state = nullptr;               // what the format keeps while it writes
  bool ended = false;                  // sink_end has been done: sink_finish only commits
  TrackSink() = default;
  TrackSink(const TrackSink&) = delete;
  TrackSink& operator=(const TrackSink&) = delete;
  ~TrackSink();
};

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
