/*
 * Drives real files through the engine into a sink and reads back what lands on disk. file_run
 * does the whole course, from opening the input to sink_finish, with a scripted console to press
 * ESC at a chosen point. The tests vary the format, the read offset and whether the name already
 * exists, then check the header's sizes against the bytes in the file.
 */
#include "convert/sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "common/scan.h"
#include "console/scripted.h"
#include "convert/engine.h"
#include "convert/plan_file.h"
#include "convert/progress.h"
#include "tests/test_util.h"

namespace {

uint32_t le32_at(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down, as the header keeps its lowest byte first; the cast stops
  // bytes above 127 from being sign-extended.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// A single file's run through the engine into a sink at `path`, ESC coming
// at the key test of counted sector `escape_at` (-1: none). Returns what
// sink_finish said.
int file_run(const std::string& in, const std::string& path, int64_t read_offset, int escape_at,
             const OutputFormat& format, bool may_replace, JobResult* result) {
  AudioSource source;
  AudioInput file;
  file.fd.reset(open_file(in));
  file.data_bytes = lseek(file.fd.fd, 0, SEEK_END);
  source_single_file(&source, std::move(file));
  source.read_offset = read_offset;
  ScriptedConsole con;
  if (escape_at >= 0) con.keys = {{KEY_ESC, escape_at}};
  ScriptedAttachment attached(&con);
  TrackSink sink;
  std::string err;
  EXPECT_EQ(SINK_OK, sink_open(&sink, path, may_replace, format, &err)) << err;
  EXPECT_EQ(SINK_OK, sink_begin(&sink, source.audio_bytes, &err)) << err;
  std::vector<TrackJob> jobs(1, plan_file_job(source.audio_bytes, read_offset));
  Engine engine;
  ConsoleProgress progress;
  engine_start(&engine, &source, &jobs, console_progress(&progress));
  *result = engine_copy_job(&engine, &jobs[0], sink_job_write, &sink);
  engine_stop(&engine);
  return sink_finish(&sink, result->broken, &err);
}

}  // namespace

TEST(Sink, WholeFilesNewAndReplacing) {
  TempDir dir;
  // The 10 bytes past four sectors check that a last part sector is kept: 9418 bytes of audio make
  // a WAV of 9462.
  const std::string data = nonzero_bytes(4 * 2352 + 10);
  write_file(dir.path("in"), data);
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) write_file(dir.path("out.WAV"), "old");
    JobResult r;
    EXPECT_EQ(SINK_OK, file_run(dir.path("in"), dir.path("out.WAV"), 0, -1, WAV_FORMAT, true, &r));
    std::string out = read_file(dir.path("out.WAV"));
    ASSERT_EQ(44 + data.size(), out.size());
    EXPECT_EQ(data.size(), le32_at(out, 40));
    // The size at byte 4 leaves out itself and the four bytes before it, so it is the file's
    // length less 8, or 36 more than the audio.
    EXPECT_EQ(36 + data.size(), le32_at(out, 4));
    EXPECT_TRUE(out.substr(44) == data);
  }
  JobResult r;
  EXPECT_EQ(SINK_OK, file_run(dir.path("in"), dir.path("out.MVK"), 0, -1, RAW_FORMAT, false, &r));
  EXPECT_TRUE(read_file(dir.path("out.MVK")) == data);  // no header
}

TEST(Sink, EscapeKeepsANewFileWithItsHeaderFittedAndDropsAReplacingOne) {
  TempDir dir;
  const std::string data = nonzero_bytes(10 * 2352 + 300);
  write_file(dir.path("in"), data);
  // The header's sizes are the bytes the file holds, leading zeros of a
  // negative read offset among them.
  for (int64_t read_offset : {int64_t(0), int64_t(100), int64_t(-100), int64_t(-2352 - 7)}) {
    SCOPED_TRACE(read_offset);
    std::string path = dir.path("new" + std::to_string(read_offset) + ".WAV");
    JobResult r;
    EXPECT_EQ(SINK_OK, file_run(dir.path("in"), path, read_offset, 3, WAV_FORMAT, false, &r));
    EXPECT_TRUE(r.broken);
    std::string out = read_file(path);
    int64_t lead = read_offset < 0 ? -read_offset : 0;
    // ESC at counted sector 3 leaves three sectors, 7056 bytes, after the lead: at an offset of
    // -100 that is 7156 bytes of audio in a file of 7200. A positive offset adds no lead.
    EXPECT_EQ(lead + 3 * 2352, r.bytes);
    ASSERT_EQ(static_cast<size_t>(44 + r.bytes), out.size());
    EXPECT_EQ(out.size() - 44, le32_at(out, 40));
    EXPECT_EQ(out.size() - 8, le32_at(out, 4));
  }
  write_file(dir.path("old.WAV"), "old");
  JobResult r;
  // The name is taken here, so the broken file is dropped and the old contents must survive.
  EXPECT_EQ(SINK_DROPPED, file_run(dir.path("in"), dir.path("old.WAV"), 100, 3, WAV_FORMAT, true, &r));
  EXPECT_EQ("old", read_file(dir.path("old.WAV")));
}
