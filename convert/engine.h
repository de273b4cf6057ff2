// The conversion engine: every track job of a run, a single file being a
// disc of one track, copied from the source to its file in order. Where
// checksums are taken a thread reads and sums the shifted audio a few
// chunks ahead; this one tells its progress at every counted sector (where
// the user may break off), and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/read_ahead.h"
#include "convert/check_ranges.h"
#include "common/threads.h"
#include "verify/checksum.h"
#include "convert/source.h"

// One file to make: which part of the shifted audio it holds, and which of
// its sectors are counted and tested for ESC: those from `lead` on that
// begin within `counted` bytes. What comes before and after them is
// written without a test.
struct TrackJob {
  int number = 0;          // 0 for the hidden track before track 1
  int64_t from = 0, to = 0;
  int64_t lead = 0;
  int64_t counted = 0;
  bool show_counter = true;
  int counter_column = 0;  // 0: where the cursor stands when the job starts
  bool summed = false;     // the checksums are taken while it is read
  TrackSums sums;          // whole once the job has been read to its end
  int64_t disc_frames = 0; // where the track starts on its disc, for the table
  std::string name;        // as the messages show it
  std::string path;
  bool written = false;    // made whole
};

// How a job's copy ended.
struct JobResult {
  int64_t bytes = 0;       // the bytes of the job now in the file
  bool broken = false;     // ESC: the file holds the sectors before it
  bool failed = false;     // the input (on_input) or the output failed: `failure` says why
  bool on_input = false;
  Failure failure;         // its name: the input's (a write's reason alone)
};

// What the engine tells of a copy and asks of its user, so that it draws
// nothing and reads no key itself: a job begins (its counted sectors
// numbered 0 to `last_sector`), a counted sector is about to be written
// (false: the user broke off before it), and the job's copy ends (after a
// failed write, `last_whole` is the last counted sector written whole, or -1).
struct CopyProgress {
  void* context = nullptr;
  void (*begin)(void* context, const TrackJob& job, int64_t last_sector) = nullptr;
  bool (*sector)(void* context, const TrackJob& job, int64_t index) = nullptr;
  void (*end)(void* context, const TrackJob& job, bool write_failed, int64_t last_whole) = nullptr;
};

// The progress for the counted sectors of `job` (`sectors` of them) that
// begin in its bytes [at, at + n): where the user broke off, or -1.
int64_t progress_cut(const CopyProgress& progress, const TrackJob& job, int64_t sectors, int64_t at, int64_t n);

// Which thread takes which parts of the sums: the one that reads (and
// decodes) the source, or the one that writes, whichever has the time.
// Between them they take every part.
struct Engine {
  AudioSource* source = nullptr;
  std::vector<TrackJob>* jobs = nullptr;
  SumParts reader_parts = ALL_SUM_PARTS;  // a plain write: reading costs little, writing much
  SumParts writer_parts = 0;
  int threads = 1;   // the run's thread budget, set by the caller before engine_start
  Crew writer_crew;  // helpers that sum the writer's chunks in ranges
  CopyProgress progress;
  ReadAheadRing ring;
  // A check of a plain source on three threads or more: its chunks read and
  // summed in ranges (all parts but the CTDB pieces, which the engine keeps).
  CheckRangesPtr checks;
};

// The buffer size for a run of `total_bytes`, read `ahead` on the ring's
// thread or not: whole sectors, small for a small run so that it does not
// fault in pages it never fills.
int64_t engine_chunk_bytes(int64_t total_bytes, bool ahead);

// Starts reading every job of `jobs`, in order. The sums are shared out
// between the reading thread and engine_copy_job's: `check_only` (a run
// that writes nothing) gives the CRCs to engine_copy_job; a decoded source
// gives it all of them.
void engine_start(Engine* engine, AudioSource* source, std::vector<TrackJob>* jobs, const CopyProgress& progress,
                  bool check_only = false);

// Copies the next job's bytes through `write` (to `to`), chunk by chunk.
// `write` returns the bytes it wrote, fewer only on failure with *err set.
using JobWrite = int64_t (*)(void* to, const unsigned char* data, int64_t count, std::string* err);
JobResult engine_copy_job(Engine* engine, TrackJob* job, JobWrite write, void* to);

// How many of the first `bytes` of a job's output are the input's data: the
// zeros a shift puts before it (its `lead`) are not counted.
int64_t job_data_bytes(const TrackJob& job, int64_t bytes);

// The JobWrite of a run that writes nothing (it only reads and sums).
int64_t engine_write_nowhere(void* to, const unsigned char* data, int64_t count, std::string* err);

// The sums of `jobs` read again at a further shift of the source, without
// a counter; the result of the job where the reading stopped (ESC, a
// failure), else of the last.
JobResult engine_sums_again(AudioSource* source, std::vector<TrackJob> jobs, int64_t further,
                            const CopyProgress& progress, int threads, std::vector<TrackSums>* sums);

// Stops the reading thread (after the last job, ESC or a failure).
void engine_stop(Engine* engine);
