/*
 * Writes one track to a temporary file through a table of function pointers, a row for each
 * format, so the sink_* calls hold no format's own rules. The order is sink_open, sink_begin,
 * sink_write as often as needed, then sink_finish; sink_end may come before it, on another thread.
 * The byte count kept by sink_write is what wav_end later puts in the header of a cut file.
 */
#include "convert/sink.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>

#include "common/file_io.h"
#include "convert/flac_out.h"
#include "convert/wav_header.h"

namespace {

// The system's reason for a step that failed: false.
bool failed(std::string* err) {
  *err = errno_text(errno);
  return false;
}

bool wav_begin(TrackSink* sink, int64_t data_bytes, std::string* err) {
  unsigned char header[WAV_HEADER_BYTES];
  // No system call has failed here, so errno would say nothing of use; EFBIG stands for a size the
  // header refuses.
  if (!make_wav_header(data_bytes, header)) {
    *err = errno_text(EFBIG);
    return false;
  }
  return write_full(sink->out.fd, header, WAV_HEADER_BYTES) || failed(err);
}

int64_t plain_write(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err) {
  int64_t n = write_some(sink->out.fd, data, count);
  if (n != count) failed(err);
  return n;
}

// A whole file keeps the header from wav_begin. A cut one is fitted: planned for 23520 bytes and
// stopped after 9408, its header is rewritten for 9408.
bool wav_end(TrackSink* sink, bool broken, std::string* err) {
  return !broken || rewrite_wav_header(sink->out.fd, sink->data_bytes) || failed(err);
}

bool raw_begin(TrackSink*, int64_t, std::string*) { return true; }
bool raw_end(TrackSink*, bool, std::string*) { return true; }

SinkResult fail(TrackSink* sink, const char* step, const std::string& name) {
  sink->failed_step = step;
  sink->failed_name = name;
  return SINK_FAILED;
}

}  // namespace

const OutputFormat OUTPUT_FORMATS[] = {
    {"WAV", ".WAV", WAV_MAX_DATA_BYTES, WAV_HEADER_BYTES, true, false, wav_begin, plain_write, wav_end, nullptr},
    {"raw", ".MVK", INT64_MAX, 0, true, false, raw_begin, plain_write, raw_end, nullptr},
    {"FLAC", ".FLAC", INT64_MAX, 0, false, true, flac_begin, flac_write, flac_end, flac_discard},
};
// Bound by index, so a new row goes at the end or these three change with it.
const OutputFormat& WAV_FORMAT = OUTPUT_FORMATS[0];
const OutputFormat& RAW_FORMAT = OUTPUT_FORMATS[1];
const OutputFormat& FLAC_FORMAT = OUTPUT_FORMATS[2];


SinkResult sink_open(TrackSink* sink, const std::string& path, bool may_replace, const OutputFormat& format,
              std::string* err) {
  sink->format = &format;
  sink->data_bytes = 0;
  sink->ended = false;
  if (!output_create(path, may_replace, &sink->out, err)) {
    if (sink->out.taken) return SINK_TAKEN;
    struct stat st;
    // The lstat just picks the wording. It looks at a symbolic link itself, so a dangling link
    // still counts as a name in place.
    return fail(sink, lstat(path.c_str(), &st) == 0 ? "Can NOT replace" : "Can NOT create", path);
  }
  return SINK_OK;
}

SinkResult sink_begin(TrackSink* sink, int64_t data_bytes, std::string* err) {
  if (sink->format->begin(sink, data_bytes, err)) return SINK_OK;
  return fail(sink, "Can NOT write", sink->out.path);
}

int64_t sink_write(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err) {
  int64_t n = sink->format->write(sink, data, count, err);
  // Counts what was written even when the write fell short, and keeps a negative result out of the
  // sum.
  if (n > 0) sink->data_bytes += n;
  return n;
}

int64_t sink_job_write(void* to, const unsigned char* data, int64_t count, std::string* err) {
  return sink_write(static_cast<TrackSink*>(to), data, count, err);
}

SinkResult sink_end(TrackSink* sink, bool broken, std::string* err) {
  // Once the format's end has run, a further call does nothing, so sink_finish can follow a
  // sink_end made elsewhere. A cut file that would replace another is not ended, as sink_finish
  // abandons it.
  if (sink->ended || (broken && sink->out.replaces)) return SINK_OK;
  sink->ended = true;
  if (sink->format->end(sink, broken, err)) return SINK_OK;
  return fail(sink, "Can NOT write", sink->out.path);
}

SinkResult sink_finish(TrackSink* sink, bool broken, std::string* err) {
  // Copied before output_commit gets `out`, so the failure message does not depend on what that
  // call leaves there.
  std::string path = sink->out.path;
  if (broken && sink->out.replaces) {
    std::string temp = sink->out.temp_path;
    if (!output_abandon(&sink->out, err)) return fail(sink, "Can NOT remove", temp);
    return SINK_DROPPED;
  }
  if (sink_end(sink, broken, err) != SINK_OK) return SINK_FAILED;
  bool replaces = sink->out.replaces;
  if (!output_commit(&sink->out, err)) {
    if (sink->out.taken) return SINK_TAKEN;
    return fail(sink, replaces ? "Can NOT replace" : "Can NOT create", path);
  }
  return SINK_OK;
}
