#include "convert/track_pool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/cd_audio.h"
#include "common/file_io.h"
#include "convert/sink.h"
#include "tests/test_util.h"

namespace {

// A disc of tracks of `sectors` each, in one raw image, and its jobs: each
// track's file in `dir`, a WAV file (its bytes are easy to tell).
struct PoolDisc {
  TempDir dir;
  std::string audio;
  AudioSource source;
  std::vector<TrackJob> jobs;
  HeldTracks held;
  std::vector<std::string> events;  // headings and counters, in order
  int stop_track = -1;              // ESC at this track's first key test from sector `stop_sector` on
  int64_t stop_sector = -1;
};

void make_disc(PoolDisc* d, const std::vector<int64_t>& sectors) {
  int64_t total = 0;
  for (int64_t s : sectors) total += s * SECTOR_BYTES;
  d->audio = nonzero_bytes(static_cast<size_t>(total), 7);
  write_file(d->dir.path("disc.bin"), d->audio);
  AudioInput file;
  file.fd.reset(open_file(d->dir.path("disc.bin")));
  file.name = "disc.bin";
  file.data_bytes = total;
  source_single_file(&d->source, std::move(file));
  int64_t at = 0;
  for (size_t t = 0; t < sectors.size(); ++t) {
    TrackJob job;
    job.number = static_cast<int>(t + 1);
    job.from = at;
    job.to = at + sectors[t] * SECTOR_BYTES;
    job.counted = job.to - job.from;
    job.summed = true;
    job.path = d->dir.path("TRACK0" + std::to_string(t + 1) + ".WAV");
    d->jobs.push_back(job);
    at = job.to;
  }
}

CopyProgress recording(PoolDisc* d) {
  CopyProgress p;
  p.context = d;
  p.begin = [](void*, const TrackJob&, int64_t) {};
  p.sector = [](void* c, const TrackJob& job, int64_t k) {
    PoolDisc* disc = static_cast<PoolDisc*>(c);
    return !(job.number == disc->stop_track && k >= disc->stop_sector);
  };
  p.end = [](void*, const TrackJob&, bool, int64_t) {};
  return p;
}

// A format of the bare audio whose writes fail, for a track tagged
// "FAIL_AFTER=n", once it holds n bytes.
bool bare_begin(TrackSink*, int64_t, std::string*) { return true; }
bool bare_end(TrackSink*, bool, std::string*) { return true; }
int64_t failing_write(TrackSink* sink, const unsigned char* data, int64_t count, std::string* err) {
  for (const std::string& tag : sink->tags) {
    if (tag.rfind("FAIL_AFTER=", 0) != 0 || sink->data_bytes < std::stoll(tag.substr(11))) continue;
    *err = "Input/output error";
    return 0;
  }
  return write_full(sink->out.fd, data, count) ? count : 0;
}
const OutputFormat FAILING_FORMAT = {"bare", ".RAW", INT64_MAX, 0,  true, true,
                                     bare_begin, failing_write, bare_end, nullptr};

int write_on(PoolDisc* d, int threads, const OutputFormat& format = WAV_FORMAT,
             std::vector<std::vector<std::string>> tags = {}, std::string* said = nullptr) {
  TrackPool pool;
  pool.source = &d->source;
  pool.jobs = &d->jobs;
  pool.format = &format;
  pool.tags = tags;
  pool.tags.resize(d->jobs.size());
  pool.threads = threads;
  pool.progress = recording(d);
  pool.heading = [](void* c, const TrackJob& job) {
    static_cast<PoolDisc*>(c)->events.push_back("track " + std::to_string(job.number));
  };
  pool.context = d;
  pool.held = &d->held;
  PlainCapture capture;  // the messages of a failure
  int code = pool_write_tracks(pool);
  if (said) *said = capture.finish();
  return code;
}

std::string track_audio(const PoolDisc& d, size_t t) {
  return d.audio.substr(static_cast<size_t>(d.jobs[t].from), static_cast<size_t>(d.jobs[t].to - d.jobs[t].from));
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> temporary_files(const TempDir& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.dir.c_str());
  while (dirent* e = readdir(d))
    if (std::string(e->d_name).rfind("MORVAKE.TMP", 0) == 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

const std::vector<int64_t> LENGTHS = {400, 20, 650, 10, 300, 45};

}  // namespace

// Short tracks behind long ones, on any thread count: every file whole, its
// sums those of its audio, the tracks headed in disc order.
TEST(TrackPool, EveryTrackWholeAndInOrder) {
  for (int threads : {2, 3, 8, 64}) {
    SCOPED_TRACE(threads);
    PoolDisc d;
    make_disc(&d, LENGTHS);
    ASSERT_EQ(0, write_on(&d, threads));
    std::vector<std::string> headings;
    for (size_t t = 0; t < d.jobs.size(); ++t) {
      headings.push_back("track " + std::to_string(t + 1));
      std::string file = read_file(d.jobs[t].path);
      ASSERT_EQ(track_audio(d, t), file.substr(44)) << t;
      TrackSums sums;
      sums_start(&sums, TRACK_MIDDLE, static_cast<int64_t>(track_audio(d, t).size()));
      sums_add(&sums, reinterpret_cast<const unsigned char*>(track_audio(d, t).data()), track_audio(d, t).size(),
               ALL_SUM_PARTS);
      EXPECT_EQ(sums.crc, d.jobs[t].sums.crc) << t;
      EXPECT_EQ(sums.ar2, d.jobs[t].sums.ar2) << t;
      EXPECT_TRUE(d.jobs[t].written);
    }
    EXPECT_EQ(headings, d.events);
    EXPECT_TRUE(temporary_files(d.dir).empty());
  }
}

// What ESC leaves: whole tracks, then at most one kept shorter (whole
// sectors of its audio), then none; every heading in disc order.
void expect_broken_off(const PoolDisc& d, size_t first_kept_short) {
  size_t t = 0;
  for (; t < d.jobs.size() && exists(d.jobs[t].path); ++t) {
    std::string kept = read_file(d.jobs[t].path).substr(44);
    EXPECT_EQ(track_audio(d, t).substr(0, kept.size()), kept) << t;
    EXPECT_EQ(0u, kept.size() % SECTOR_BYTES) << t;
    if (kept.size() < track_audio(d, t).size()) {
      EXPECT_GE(t, first_kept_short);
      ++t;
      break;
    }
  }
  for (; t < d.jobs.size(); ++t) EXPECT_FALSE(exists(d.jobs[t].path)) << t;
  for (size_t k = 1; k < d.events.size(); ++k) EXPECT_LT(d.events[k - 1], d.events[k]);
  EXPECT_TRUE(temporary_files(d.dir).empty());
}

// ESC in track 1, which is read from the start: it is kept with the sectors
// before the key, and no track after it.
TEST(TrackPool, EscapeInTheFirstTrackKeepsItShorterAndNothingAfter) {
  for (int threads : {2, 4, 16}) {
    SCOPED_TRACE(threads);
    PoolDisc d;
    make_disc(&d, LENGTHS);
    d.stop_track = 1;
    d.stop_sector = 100;
    EXPECT_EQ(-1, write_on(&d, threads));
    EXPECT_EQ(track_audio(d, 0).substr(0, 100 * SECTOR_BYTES), read_file(d.jobs[0].path).substr(44));
    expect_broken_off(d, 0);
  }
}

// A track whose write fails: the tracks after it that were read ahead and
// shown whole are named as not kept, and none of them is.
TEST(TrackPool, TracksReadAheadOfAFailedOneAreNamed) {
  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    PoolDisc d;
    make_disc(&d, {400, 300, 200, 10, 10, 10});
    for (TrackJob& job : d.jobs) job.path.replace(job.path.size() - 4, 4, ".RAW");
    std::vector<std::vector<std::string>> tags(d.jobs.size());
    tags[2] = {"FAIL_AFTER=" + std::to_string(150 * SECTOR_BYTES)};  // late in it: the reader is past it
    std::string said;
    EXPECT_EQ(1, write_on(&d, threads, FAILING_FORMAT, tags, &said));
    EXPECT_NE(std::string::npos, said.find("Input/output error")) << said;
    std::string shown_after;
    for (const std::string& e : d.events)
      if (e > "track 3") shown_after += " 0" + e.substr(6);
    if (shown_after.empty()) {
      EXPECT_EQ(std::string::npos, said.find("read ahead and not kept")) << said;
    } else {
      bool one = shown_after.size() == 3;
      EXPECT_NE(std::string::npos, said.find(std::string(one ? "Track" : "Tracks") + shown_after +
                                             (one ? " was" : " were") + " read ahead and not kept"))
          << said;
    }
    for (size_t t = 2; t < d.jobs.size(); ++t) EXPECT_FALSE(exists(d.jobs[t].path)) << t;
    EXPECT_TRUE(temporary_files(d.dir).empty());
  }
}

// ESC at the first sector of track 1: nothing of it was written, so no
// file of it (nor any after it) is kept.
TEST(TrackPool, ATrackBrokenOffBeforeItsAudioIsNotKept) {
  PoolDisc d;
  make_disc(&d, LENGTHS);
  d.stop_track = 1;
  d.stop_sector = 0;
  EXPECT_EQ(-1, write_on(&d, 4));
  for (const TrackJob& job : d.jobs) EXPECT_FALSE(exists(job.path)) << job.number;
  EXPECT_TRUE(temporary_files(d.dir).empty());
}

// ESC in track 3, tested where its counter stands (a track read ahead before
// its turn, from its last sector handed; one read whole before the counter
// came to it breaks off the track then being read): the tracks before the
// one broken off whole, it shorter, none after it.
TEST(TrackPool, EscapeLaterKeepsWholeTracksThenOneShorter) {
  for (int threads : {2, 4, 16}) {
    SCOPED_TRACE(threads);
    PoolDisc d;
    make_disc(&d, LENGTHS);
    d.stop_track = 3;
    d.stop_sector = 250;
    int code = write_on(&d, threads);
    EXPECT_TRUE(code == -1 || code == 0) << code;  // 0: every track was read before the key
    EXPECT_EQ(track_audio(d, 0), read_file(d.jobs[0].path).substr(44));
    EXPECT_EQ(track_audio(d, 1), read_file(d.jobs[1].path).substr(44));
    expect_broken_off(d, 2);
  }
}

// A track whose file cannot be made ends the run: the tracks before it
// whole, nothing of it or after it.
TEST(TrackPool, AFailingTrackLeavesTheTracksBeforeItWhole) {
  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    PoolDisc d;
    make_disc(&d, LENGTHS);
    d.jobs[3].path = d.dir.path("no such folder/TRACK04.WAV");
    EXPECT_EQ(1, write_on(&d, threads));
    for (size_t t = 0; t < 3; ++t) EXPECT_EQ(track_audio(d, t), read_file(d.jobs[t].path).substr(44)) << t;
    for (size_t t = 3; t < d.jobs.size(); ++t) {
      EXPECT_FALSE(exists(d.jobs[t].path)) << t;
      EXPECT_FALSE(d.jobs[t].written) << t;
    }
    EXPECT_TRUE(temporary_files(d.dir).empty());
  }
}
