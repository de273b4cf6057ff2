// The conversion's sink: one track file in the format asked for, written
// under a temporary name and then committed, or dropped; after ESC a new
// file is kept with its header fitted to the data it holds.
#pragma once

#include <cstdint>
#include <string>

#include "convert/output_file.h"

// An output format: what a file of it is named, and its header (written
// first, and fitted when the data turns out shorter).
struct OutputFormat {
  const char* extension;
  int64_t header_bytes;
  bool (*write_header)(int fd, int64_t data_bytes);  // false with errno set
  bool (*fit_header)(int fd, int64_t data_bytes);
};

// Every format there is. Adding one is one entry here.
extern const OutputFormat OUTPUT_FORMATS[];
extern const OutputFormat& WAV_FORMAT;  // canonical 44-byte RIFF/WAVE header
extern const OutputFormat& RAW_FORMAT;  // the bare audio, named .MVK

struct TrackSink {
  OutputFile out;
  const OutputFormat* format = nullptr;
  int64_t data_bytes = 0;              // written after the header so far
  const char* failed_step = nullptr;   // after a failure: "Can NOT write", ...
  std::string failed_name;             // and the file it names
};

// Results of sink_open and sink_finish.
constexpr int SINK_OK = 0;       // open; or committed under its name
constexpr int SINK_TAKEN = 1;    // the name is taken (and may not be replaced)
constexpr int SINK_DROPPED = 2;  // after ESC: a replaced file stays as it was
constexpr int SINK_FAILED = 3;   // failed_step, failed_name and `err` say why

// Creates the temporary file for `path`.
int sink_open(TrackSink* sink, const std::string& path, bool may_replace, const OutputFormat& format,
              std::string* err);

// Writes the format's header for `data_bytes` of audio.
int sink_begin(TrackSink* sink, int64_t data_bytes, std::string* err);

// Writes data; returns the bytes written, fewer only on failure (`err` set).
int64_t sink_write(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err);

// sink_write as the engine's JobWrite, `to` the TrackSink.
int64_t sink_job_write(void* to, const unsigned char* data, int64_t count, std::string* err);

// Ends the file: committed when whole; after ESC (`broken`) a replaced file
// is dropped and a new one committed with its header fitted.
int sink_finish(TrackSink* sink, bool broken, std::string* err);
