#include "convert/sink.h"

#include <cerrno>
#include <sys/stat.h>

#include "common/file_io.h"
#include "convert/wav_header.h"

namespace {

bool write_wav_header(int fd, int64_t data_bytes) {
  unsigned char header[WAV_HEADER_BYTES];
  if (!make_wav_header(data_bytes, header)) {
    errno = EFBIG;
    return false;
  }
  return write_full(fd, header, WAV_HEADER_BYTES);
}

bool no_header(int, int64_t) { return true; }

int fail(TrackSink* sink, const char* step, const std::string& name) {
  sink->failed_step = step;
  sink->failed_name = name;
  return SINK_FAILED;
}

}  // namespace

const OutputFormat OUTPUT_FORMATS[] = {
    {".WAV", WAV_HEADER_BYTES, write_wav_header, rewrite_wav_header},
    {".MVK", 0, no_header, no_header},
};
const OutputFormat& WAV_FORMAT = OUTPUT_FORMATS[0];
const OutputFormat& RAW_FORMAT = OUTPUT_FORMATS[1];

int sink_open(TrackSink* sink, const std::string& path, bool may_replace, const OutputFormat& format,
              std::string* err) {
  sink->format = &format;
  sink->data_bytes = 0;
  if (!output_create(path, may_replace, &sink->out, err)) {
    if (sink->out.taken) return SINK_TAKEN;
    struct stat st;
    return fail(sink, lstat(path.c_str(), &st) == 0 ? "Can NOT replace" : "Can NOT create", path);
  }
  return SINK_OK;
}

int sink_begin(TrackSink* sink, int64_t data_bytes, std::string* err) {
  if (sink->format->write_header(sink->out.fd, data_bytes)) return SINK_OK;
  *err = errno_text(errno);
  return fail(sink, "Can NOT write", sink->out.path);
}

int64_t sink_write(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err) {
  int64_t n = write_some(sink->out.fd, data, count);
  if (n > 0) sink->data_bytes += n;
  if (n != count) *err = errno_text(errno);
  return n;
}

int64_t sink_job_write(void* to, const unsigned char* data, int64_t count, std::string* err) {
  return sink_write(static_cast<TrackSink*>(to), data, count, err);
}

int sink_finish(TrackSink* sink, bool broken, std::string* err) {
  std::string path = sink->out.path;
  if (broken && sink->out.replaces) {
    std::string temp = sink->out.temp_path;
    if (!output_abandon(&sink->out, err)) return fail(sink, "Can NOT remove", temp);
    return SINK_DROPPED;
  }
  if (broken && !sink->format->fit_header(sink->out.fd, sink->data_bytes)) {
    *err = errno_text(errno);
    return fail(sink, "Can NOT write", path);
  }
  bool replaces = sink->out.replaces;
  if (!output_commit(&sink->out, err)) {
    if (sink->out.taken) return SINK_TAKEN;
    return fail(sink, replaces ? "Can NOT replace" : "Can NOT create", path);
  }
  return SINK_OK;
}
