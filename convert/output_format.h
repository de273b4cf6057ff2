// What an output format is to the sink that writes a track file in it: a
// row of steps, and the track file those steps write into. The formats'
// own units (flac_out) take these; the table of formats is the sink's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/output_file.h"

struct TrackSink;

// A front cover embedded in each track: a JPEG or PNG file's bytes.
struct Picture {
  std::string mime;  // "image/jpeg", "image/png"
  std::string data;
};

// An output format: what a file of it is named, how much audio it holds,
// and how it writes: begin (a header for `data_bytes` of audio), write the
// audio, end (`broken`: after ESC, fitted to the audio it holds). Each step
// is false, or writes fewer bytes, only on failure, with the reason in `err`.
struct OutputFormat {
  const char* name;
  const char* extension;
  int64_t max_data_bytes;
  int64_t header_bytes;  // a file's bytes besides its audio, where they are known before
  bool size_known;       // a file's size follows from its audio (not for a compressed one)
  bool costly;           // writing takes far longer than reading: a disc's tracks are written on threads
  bool (*begin)(TrackSink* sink, int64_t data_bytes, std::string* err);
  int64_t (*write)(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err);
  bool (*end)(TrackSink* sink, bool broken, std::string* err);
  void (*discard)(TrackSink* sink);  // frees what begin made, where end did not come; may be null
};

struct TrackSink {
  OutputFile out;
  const OutputFormat* format = nullptr;
  int64_t data_bytes = 0;              // audio written so far
  const char* failed_step = nullptr;   // after a failure: "Can NOT write", ...
  std::string failed_name;             // and the file it names
  int level = 5;                       // a compressing format's level
  std::vector<std::string> tags;       // "NAME=value": for a format that carries them
  const Picture* picture = nullptr;    // the front cover, for a format that carries one
  void* state = nullptr;               // what the format keeps while it writes
  bool ended = false;                  // sink_end has been done: sink_finish only commits
  TrackSink() = default;
  TrackSink(const TrackSink&) = delete;
  TrackSink& operator=(const TrackSink&) = delete;
  ~TrackSink() {
    if (state && format && format->discard) format->discard(this);
  }
};
