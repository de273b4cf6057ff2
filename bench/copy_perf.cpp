// Benchmark driver: copies an image through the conversion engine as a
// single file's job, its counter on the console as the conversion tool
// shows it. Usage: copy_perf IN OUT SHIFT
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/file_io.h"
#include "common/scan.h"
#include "console/console.h"
#include "console/console_open.h"
#include "console/markup.h"
#include "convert/engine.h"
#include "convert/progress.h"
#include "convert/plan_file.h"

namespace {

// The sink main hands to engine_copy_job, with fd pointing at main's own int descriptor. When
// write_some returns anything but count, err takes the errno text and that count goes back
// unchanged.
int64_t write_fd(void* fd, const unsigned char* data, int64_t count, std::string* err) {
  int64_t n = write_some(*static_cast<int*>(fd), data, count);
  if (n != count) *err = errno_text(errno);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: copy_perf IN OUT SHIFT\n");
    return 2;
  }
  AudioInput file;
  file.fd.reset(open(argv[1], O_RDONLY));
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file.fd.fd < 0 || out < 0) {
    perror("open");
    return 1;
  }
  SoundExtent extent;
  std::string error;
  if (!scan_sound_extent(file.fd.fd, &extent, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  file.data_start = extent.header_bytes;
  file.data_bytes = extent.data_bytes;
  AudioSource source;
  // The file is moved into source here, so the lines below use extent and source, not file.
  source_single_file(&source, std::move(file));
  source.read_offset = atol(argv[3]);
  // read_offset must be set before this line, because the job is planned with the same shift the
  // source carries.
  std::vector<TrackJob> jobs(1, plan_file_job(extent.data_bytes, source.read_offset));
  console_open();
  print_marked(0x07, "Now Writing ...... ");
  Engine engine;
  ConsoleProgress progress;
  engine_start(&engine, &source, &jobs, console_progress(&progress));
  JobResult result = engine_copy_job(&engine, &jobs[0], write_fd, &out);
  engine_stop(&engine);
  print_marked(0x07, "\r\nConvert ~[0x0f]%ld~ Datas !\r\n", static_cast<long>(result.bytes));
  console_close();
  // close comes first in the test, so it runs even after a failed job. Its result counts because a
  // system may report a write error only at close.
  return close(out) == 0 && !result.failed ? 0 : 1;
}
