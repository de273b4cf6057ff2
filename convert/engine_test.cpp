#include "convert/engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/scan.h"
#include "console/markup.h"
#include "console/scripted.h"
#include "console/terminal.h"
#include "convert/plan_file.h"
#include "convert/progress.h"
#include "tests/test_util.h"

namespace {

// Why a copy could not go on.
struct CopyError {
  bool on_input = false;
  std::string reason;
};

int64_t write_fd(void* fd, const unsigned char* data, int64_t count, std::string* err) {
  int64_t n = write_some(*static_cast<int*>(fd), data, count);
  if (n != count) *err = errno_text(errno);
  return n;
}

// A single file's copy through the engine, as morvake runs it: the data of
// `input` (per `extent`) to `output`, shifted by `read_offset`. Returns the
// bytes the output holds, or -1 with `error` set.
int64_t copy_shifted(int input, int output, const SoundExtent* extent, int64_t read_offset,
                     CopyError* error) {
  AudioSource source;
  AudioInput file;
  file.fd.reset(dup(input));
  file.name = "in";
  file.data_start = extent->header_bytes;
  file.data_bytes = extent->data_bytes;
  source_single_file(&source, std::move(file));
  source.read_offset = read_offset;
  std::vector<TrackJob> jobs(1, plan_file_job(extent->data_bytes, read_offset));
  Engine engine;
  ConsoleProgress progress;
  engine_start(&engine, &source, &jobs, console_progress(&progress));
  JobResult r = engine_copy_job(&engine, &jobs[0], write_fd, &output);
  engine_stop(&engine);
  if (!r.failed) return r.bytes;
  error->on_input = r.on_input;
  error->reason = r.failure.reason;
  return -1;
}

// A scripted console that keeps the progress row as it stands at each key test.
struct CopyConsole : ScriptedConsole {
  CopyConsole() : ScriptedConsole(80, 5) {}
  bool poll_key() override {
    states.push_back(row(2).substr(0, 40));
    return ScriptedConsole::poll_key();
  }
  std::vector<std::string> states;
};

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct CopyRun {
  int64_t result;
  std::string output;
  std::string row;                  // the progress row at the end
  std::vector<std::string> states;  // the row at each key test
  CopyError error;
  int reads;
};

// Copies `input` (a raw image, or a WAV file when `header` is set) with `shift`.
CopyRun copy(const std::string& input, int64_t shift, std::vector<ScriptedKey> keys = {},
             int64_t header = 0, const std::string& output_path = "") {
  TempDir dir;
  write_file(dir.path("in"), input);
  int in = open_file(dir.path("in"));
  std::string out_path = output_path.empty() ? dir.path("out") : output_path;
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  SoundExtent e;
  e.file_size = static_cast<int64_t>(input.size());
  e.header_bytes = header;
  e.data_bytes = e.file_size - header;
  e.kind = header ? KIND_WAVE : KIND_RAW;
  CopyConsole con;
  con.keys = keys;
  ScriptedAttachment attached(&con, 1, 2);
  print_marked(0x07, "Now Writing ...... ");
  CopyRun r;
  r.result = copy_shifted(in, out, &e, shift, &r.error);
  close(in);
  close(out);
  r.output = output_path.empty() ? read_file(out_path) : "";
  r.row = trimmed(con.row(2));
  for (const std::string& s : con.states) r.states.push_back(trimmed(s));
  r.reads = con.reads;
  return r;
}

// An input file of `data` and an output file, open, for a test that sets up
// its own console.
struct CopyFiles {
  explicit CopyFiles(const std::string& data) {
    write_file(dir.path("in"), data);
    in = open_file(dir.path("in"));
    out = open_file(dir.path("out"), true);
    extent.file_size = static_cast<int64_t>(data.size());
    extent.data_bytes = extent.file_size;
  }
  ~CopyFiles() {
    close(in);
    close(out);
  }
  TempDir dir;
  int in, out;
  SoundExtent extent;
};

}  // namespace

TEST(Copy, ShiftsAndZeroFill) {
  const std::string data = nonzero_bytes(3 * 2352 + 500);
  const int64_t n = static_cast<int64_t>(data.size());
  const struct {
    int64_t shift;
    std::string expected;
  } cases[] = {
      {0, data},
      {100, data.substr(100) + std::string(100, '\0')},
      {-100, std::string(100, '\0') + data.substr(0, data.size() - 100)},
      {2352, data.substr(2352) + std::string(2352, '\0')},
      {-5000, std::string(5000, '\0') + data.substr(0, data.size() - 5000)},
      {n, std::string(data.size(), '\0')},
      {-n, std::string(data.size(), '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    CopyRun r = copy(data, c.shift);
    EXPECT_EQ(n, r.result);
    EXPECT_TRUE(r.output == c.expected);
  }
}

TEST(Copy, WaveInputSkipsItsHeader) {
  const std::string data = nonzero_bytes(2352 + 10);
  const std::string header = "RIFF" + std::string(40, 'h');
  CopyRun r = copy(header + data, 6, {}, 44);
  EXPECT_EQ(static_cast<int64_t>(data.size()), r.result);
  EXPECT_TRUE(r.output == data.substr(6) + std::string(6, '\0'));
}

// The counter runs over the whole sectors of the data the shift keeps; the
// shift's zeros and a remainder are written without it (and without a key
// test when no sector is counted).
TEST(Copy, CounterOverTheWholeSectorsKept) {
  const struct {
    size_t size;
    int64_t shift;
    size_t tests;      // key tests made
    const char* row;   // the row at the end
    const char* first; // the row at the second key test, if any
  } cases[] = {
      {2000, -300, 0, "Now Writing ......", nullptr},
      {4 * 2352, 0, 4, "Now Writing ......  3 / 3", "Now Writing ......  0 / 3"},
      {10 * 2352 + 100, -100, 10, "Now Writing ......  9 / 9", "Now Writing ......  0 / 9"},
      {3 * 2352, 588, 2, "Now Writing ......  1 / 1", "Now Writing ......  0 / 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = nonzero_bytes(c.size);
    // An ESC waits from the start: only a key test would take it.
    CopyRun r = copy(data, c.shift, {{KEY_ESC, c.tests == 0 ? 0 : 1000}});
    EXPECT_EQ(static_cast<int64_t>(c.size), r.result);
    std::string expected = c.shift < 0 ? std::string(static_cast<size_t>(-c.shift), '\0') + data.substr(0, c.size + c.shift)
                                       : data.substr(static_cast<size_t>(c.shift)) + std::string(static_cast<size_t>(c.shift), '\0');
    EXPECT_TRUE(r.output == expected);
    EXPECT_EQ(c.tests, r.states.size());
    if (!r.states.empty()) {
      EXPECT_EQ("Now Writing ......", r.states[0]);
    }
    if (c.first && r.states.size() > 1) {
      EXPECT_EQ(c.first, r.states[1]);
    }
    EXPECT_EQ(c.row, r.row);
    EXPECT_EQ(0, r.reads);
  }
}

TEST(Copy, CounterAttributes) {
  CopyFiles f(nonzero_bytes(12 * 2352));
  ScriptedConsole con(80, 3);
  ScriptedAttachment attached(&con, 1, 1);
  print_marked(0x07, "Now Writing ...... ");
  CopyError err;
  EXPECT_EQ(12 * 2352, copy_shifted(f.in, f.out, &f.extent, 0, &err));
  EXPECT_EQ("Now Writing ......  11 / 11", con.row(1).substr(0, 27));
  const int expected[] = {0x07, 0x0F, 0x0F, 0x07, 0x07, 0x07, 0x0E, 0x0E};
  for (int x = 20; x <= 27; ++x) EXPECT_EQ(expected[x - 20], con.cell(x, 1).attr) << x;
  TextInfo t;
  get_text_info(&t);
  EXPECT_EQ(0x07, t.attribute);  // the lone tilde leaves grey behind
}

TEST(Copy, EscapeBeforeFirstBlock) {
  const std::string data = nonzero_bytes(5 * 2352);
  CopyRun r = copy(data, -40, {{KEY_ESC, 0}});
  // The leading zeros are already written, and counted among the bytes kept.
  EXPECT_EQ(40, r.result);
  EXPECT_TRUE(r.output == std::string(40, '\0'));
  EXPECT_EQ("Now Writing ......", r.row);
}

TEST(Copy, EscapeLaterKeepsWholeBlocksOnly) {
  const std::string data = nonzero_bytes(600 * 2352 + 7);  // more than one read chunk
  CopyRun r = copy(data, 0, {{0x1E61, 3}, {KEY_ESC, 500}});
  // 'a' is taken at block 3 and ignored; ESC arrives at block 504.
  EXPECT_EQ(504 * 2352, r.result);
  EXPECT_TRUE(r.output == data.substr(0, 504 * 2352));
  EXPECT_EQ("Now Writing ......  503 / 599", r.row);
  EXPECT_EQ(2, r.reads);
}

TEST(Copy, InputShorterThanItsSize) {
  CopyFiles f(nonzero_bytes(3000));
  f.extent.data_bytes = 5000;  // the size promised more than the file holds
  ScriptedConsole con;
  ScriptedAttachment attached(&con);
  CopyError err;
  EXPECT_EQ(-1, copy_shifted(f.in, f.out, &f.extent, 0, &err));
  EXPECT_TRUE(err.on_input);
  EXPECT_EQ("the file is shorter than its size said", err.reason);
}

TEST(Copy, FullDiskIsAnError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  CopyRun r = copy(nonzero_bytes(3 * 2352), 10, {}, 0, "/dev/full");
  EXPECT_EQ(-1, r.result);
  EXPECT_FALSE(r.error.on_input);
  EXPECT_EQ("No space left on device", r.error.reason);
}

TEST(Copy, CounterAfterAFullDiskShowsTheLastBlockWritten) {
  // A file-size limit stops the write in the middle of a chunk.
  const struct {
    int64_t limit;
    const char* row;
  } cases[] = {
      {4 * 2352 + 100, "Now Writing ......  3 / 9"},
      {1 * 2352, "Now Writing ......  0 / 9"},
      {100, "Now Writing ......"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    struct rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = static_cast<rlim_t>(c.limit);
    CopyFiles f(nonzero_bytes(10 * 2352));
    ScriptedConsole con(80, 3);
    ScriptedAttachment attached(&con, 1, 1);
    print_marked(0x07, "Now Writing ...... ");
    CopyError err;
    setrlimit(RLIMIT_FSIZE, &limited);
    int64_t result = copy_shifted(f.in, f.out, &f.extent, 0, &err);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(-1, result);
    EXPECT_EQ("File too large", err.reason);
    EXPECT_EQ(c.row, trimmed(con.row(1)));
  }
}

TEST(Copy, TerminalShowsTheLastCounter) {
  // Redraws that no one could see are left out on a terminal; the last one is not.
  CopyFiles f(nonzero_bytes(50 * 2352));
  TerminalBackend t(-1, 80, 5, false, false);
  ConsoleAttachment attached(&t, 80, 5, 1, 1);
  print_marked(0x07, "Now Writing ...... ");
  CopyError err;
  EXPECT_EQ(50 * 2352, copy_shifted(f.in, f.out, &f.extent, 0, &err));
  t.render();
  EXPECT_NE(std::string::npos, t.pending_output().find("\x1b[1;21H\x1b[0;1m49\x1b[0m / \x1b[0;93m49"))
      << t.pending_output();
}

namespace {

// A CopyProgress that writes down what the engine tells it, and breaks off
// before sector `stop_at`.
// A source of one plain file of `bytes`, named "in" in the messages.
void plain_source(AudioSource* source, const std::string& path, int64_t bytes) {
  AudioInput file;
  file.fd.reset(open_file(path));
  file.name = "in";
  file.data_bytes = bytes;
  source_single_file(source, std::move(file));
}

struct Recorder {
  std::vector<std::string> events;
  int64_t stop_at = -1;
};

CopyProgress recording(Recorder* recorder) {
  CopyProgress p;
  p.context = recorder;
  p.begin = [](void* c, const TrackJob&, int64_t last) {
    static_cast<Recorder*>(c)->events.push_back("begin " + std::to_string(last));
  };
  p.sector = [](void* c, const TrackJob&, int64_t k) {
    Recorder* r = static_cast<Recorder*>(c);
    if (k == r->stop_at) return false;
    r->events.push_back(std::to_string(k));
    return true;
  };
  p.end = [](void* c, const TrackJob&, bool failed, int64_t last_whole) {
    static_cast<Recorder*>(c)->events.push_back(failed ? "failed " + std::to_string(last_whole) : "end");
  };
  return p;
}

std::string joined(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& e : events) out += (out.empty() ? "" : ",") + e;
  return out;
}

struct Sink {
  std::string bytes;
  int64_t room = INT64_MAX;  // a write past this fails
};

int64_t write_to_sink(void* to, const unsigned char* data, int64_t count, std::string* err) {
  Sink* s = static_cast<Sink*>(to);
  int64_t n = count < s->room ? count : s->room;
  s->bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  s->room -= n;
  if (n < count) *err = "no room";
  return n;
}

}  // namespace

// The engine tells its progress through the interface alone: every counted
// sector in order, the user's break before a sector keeping the sectors
// before it, a failed write naming the last sector written whole.
TEST(Copy, ProgressThroughItsInterface) {
  const struct {
    const char* what;
    int64_t shift;
    int64_t stop_at;
    int64_t room;
    const char* events;
    int64_t bytes;
    int64_t data_bytes;  // of them the input's data, not the shift's zeros
  } cases[] = {
      {"whole", 0, -1, INT64_MAX, "begin 3,0,1,2,3,end", 4 * 2352, 4 * 2352},
      {"break before sector 2", 0, 2, INT64_MAX, "begin 3,0,1,end", 2 * 2352, 2 * 2352},
      {"break before the first", -100, 0, INT64_MAX, "begin 2,end", 100, 0},
      {"break after the zeros", -100, 1, INT64_MAX, "begin 2,0,end", 100 + 2352, 2352},
      {"write fails in sector 2", 0, -1, 2 * 2352 + 10, "begin 3,0,1,2,3,failed 1", 2 * 2352 + 10, 2 * 2352 + 10},
  };
  TempDir dir;
  const std::string data = nonzero_bytes(4 * 2352);
  write_file(dir.path("in"), data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AudioSource source;
    plain_source(&source, dir.path("in"), static_cast<int64_t>(data.size()));
    source.read_offset = c.shift;
    std::vector<TrackJob> jobs(1, plan_file_job(static_cast<int64_t>(data.size()), c.shift));
    Recorder recorder;
    recorder.stop_at = c.stop_at;
    Sink sink;
    sink.room = c.room;
    Engine engine;
    engine_start(&engine, &source, &jobs, recording(&recorder));
    JobResult r = engine_copy_job(&engine, &jobs[0], write_to_sink, &sink);
    engine_stop(&engine);
    EXPECT_EQ(c.events, joined(recorder.events));
    EXPECT_EQ(c.bytes, r.bytes);
    EXPECT_EQ(c.data_bytes, job_data_bytes(jobs[0], r.bytes));
    EXPECT_EQ(c.stop_at >= 0, r.broken);
    EXPECT_EQ(c.room != INT64_MAX, r.failed);
  }
}

// A second reading that cannot read to its end says so, with the sums of
// the tracks it read whole before.
TEST(Copy, SumsReadAgainTellAFailure) {
  TempDir dir;
  const std::string data = nonzero_bytes(3 * 2352);
  write_file(dir.path("in"), data);
  AudioSource source;
  AudioInput file;
  file.fd.reset(open_file(dir.path("in")));
  file.name = "in";
  file.data_bytes = 4 * 2352;  // a sector more than the file holds
  source_single_file(&source, std::move(file));
  std::vector<TrackJob> jobs(2);
  jobs[0].to = 2 * 2352;
  jobs[1].from = 2 * 2352;
  jobs[1].to = 4 * 2352;
  Recorder recorder;
  std::vector<TrackSums> sums;
  JobResult r = engine_sums_again(&source, jobs, 0, recording(&recorder), 1, &sums);
  EXPECT_TRUE(r.failed);
  EXPECT_TRUE(r.on_input);
  EXPECT_EQ("in", r.failure.name);
  EXPECT_EQ("the file is shorter than its size said", r.failure.reason);
  EXPECT_EQ(1u, sums.size());
  EXPECT_EQ(0, source.read_offset);
}

// A check of a plain source in ranges on several threads: the sums of every
// track, the counter's events and a break are those of one thread.
TEST(Copy, ACheckInRangesSumsAsOneThread) {
  TempDir dir;
  const std::string data = nonzero_bytes(3000 * 2352 + 1000, 11);
  write_file(dir.path("in"), data);
  auto check = [&](int threads, int64_t stop_at, std::vector<TrackSums>* sums, std::string* events) {
    AudioSource source;
    plain_source(&source, dir.path("in"), static_cast<int64_t>(data.size()));
    source.read_offset = -588 * 4 * 3;
    std::vector<TrackJob> jobs(3);
    const int64_t ends[] = {0, 700 * 2352, 2100 * 2352 + 17, static_cast<int64_t>(data.size())};
    for (size_t t = 0; t < 3; ++t) {
      jobs[t].number = static_cast<int>(t + 1);
      jobs[t].from = ends[t];
      jobs[t].to = ends[t + 1];
      jobs[t].counted = jobs[t].to - jobs[t].from;
      jobs[t].summed = true;
      jobs[t].sums.position = t == 0 ? TRACK_FIRST : t == 2 ? TRACK_LAST : TRACK_MIDDLE;
      jobs[t].sums.ctdb.wanted = true;
    }
    Recorder recorder;
    recorder.stop_at = stop_at;
    Engine engine;
    engine.threads = threads;
    engine_start(&engine, &source, &jobs, recording(&recorder), true);
    for (TrackJob& job : jobs) {
      JobResult r = engine_copy_job(&engine, &job, engine_write_nowhere, nullptr);
      EXPECT_FALSE(r.failed);
      if (r.broken) break;
      sums->push_back(job.sums);
    }
    engine_stop(&engine);
    *events = joined(recorder.events);
  };
  for (int64_t stop_at : {int64_t(-1), int64_t(1234)}) {
    SCOPED_TRACE(stop_at);
    std::vector<TrackSums> one, many;
    std::string one_events, many_events;
    check(1, stop_at, &one, &one_events);
    check(6, stop_at, &many, &many_events);
    EXPECT_EQ(one_events, many_events);
    ASSERT_EQ(one.size(), many.size());
    ASSERT_EQ(stop_at < 0 ? 3u : 1u, one.size());
    for (size_t t = 0; t < one.size(); ++t) {
      EXPECT_EQ(one[t].crc, many[t].crc) << t;
      EXPECT_EQ(one[t].crc_nonzero, many[t].crc_nonzero) << t;
      EXPECT_EQ(one[t].ar1, many[t].ar1) << t;
      EXPECT_EQ(one[t].ar2, many[t].ar2) << t;
      EXPECT_EQ(one[t].ctdb.head, many[t].ctdb.head) << t;
      EXPECT_EQ(one[t].ctdb.tail, many[t].ctdb.tail) << t;
      EXPECT_EQ(ctdb_core_crc(one[t].ctdb, one[t].samples * 4), ctdb_core_crc(many[t].ctdb, many[t].samples * 4));
    }
  }
}
