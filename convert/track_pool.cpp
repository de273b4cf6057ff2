#include "convert/track_pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/signals.h"
#include "console/markup.h"
#include "convert/report.h"

namespace {

// The chunks in flight come from one pool of buffers of 200 sectors (470
// KB): at most POOL_BUFFERS of them (17 MB), whatever the thread count. A
// track holds at most SLOT_BUFFERS (one it encodes, the others filled ahead
// by the reader), and as many tracks are encoded at once as the pool gives
// two buffers each: their encoders then add about 1 MB each.
constexpr int SLOT_BUFFERS = 3;
constexpr int POOL_BUFFERS = 36;
constexpr int MOST_TRACKS_AT_ONCE = POOL_BUFFERS / 2;
constexpr int64_t SLOT_CHUNK_SECTORS = 200;

enum SlotTrouble { NO_TROUBLE, OPEN_FAILED, READ_FAILED, WRITE_FAILED };

// One track being written. The reader owns `handed` and `headed`, and
// `job` and `writer` until the thread starts (then the thread, until `done`);
// the rest is shared under the pool's lock.
struct Slot {
  TrackJob* job = nullptr;
  std::unique_ptr<TrackWriter> writer{new TrackWriter};
  std::deque<std::pair<int, int64_t>> queue;  // filled buffers of the pool, in order: which, and its bytes
  int held = 0;             // the pool's buffers it holds: queued, or being encoded
  int64_t handed = 0;       // bytes handed to the thread
  bool headed = false;      // its line has been printed
  bool shown_whole = false; // ... and ended with its counter whole (read to its end)
  bool all_handed = false;  // its last byte handed, or cut off by ESC (`cut`)
  bool cut = false;
  bool dropped = false;     // nothing of it is kept: its thread stops
  bool discarded = false;   // dropped for a track before it, which ended the run
  bool done = false;        // its thread has ended (or never began)
  SlotTrouble trouble = NO_TROUBLE;
  SinkResult opened = SINK_OK;
  std::string reason;
  Failure read_failure;
  std::thread thread;
};

struct Pool {
  // Set before the first thread starts, read-only after.
  const TrackPool* run = nullptr;
  int64_t chunk_bytes = 0;
  int at_once = 1;          // tracks encoded at once
  // The reader's alone.
  size_t next_job = 0;
  Slot* shown = nullptr;    // the track whose counter is on the screen
  // Under `lock`: the slots' shared fields, the buffers' free list, and
  // `slots` itself (pushed and popped by the reader; the threads touch only
  // their own slot).
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Slot>> slots;  // in order; the first is the next to commit
  // The buffers, made as they are first needed (each pointer set once,
  // under the lock, before its index is handed to a thread).
  std::unique_ptr<unsigned char[]> buffers[POOL_BUFFERS];
  int made = 0;
  std::vector<int> free_buffers;
  bool closed = false;      // a track ended in trouble or ESC: none is begun after it
};

int64_t job_bytes(const TrackJob& job) { return job.to - job.from; }

// A buffer of the pool for the reader to fill: a free one, or a new one
// while the pool has fewer than POOL_BUFFERS; -1 when none. Under the lock.
int take_buffer(Pool* pool) {
  if (!pool->free_buffers.empty()) {
    int b = pool->free_buffers.back();
    pool->free_buffers.pop_back();
    return b;
  }
  if (pool->made >= POOL_BUFFERS) return -1;
  pool->buffers[pool->made].reset(new unsigned char[static_cast<size_t>(pool->chunk_bytes)]);
  return pool->made++;
}

bool buffer_to_take(const Pool* pool) { return !pool->free_buffers.empty() || pool->made < POOL_BUFFERS; }

// `s` is done with buffer `b`. Under the lock.
void give_back(Pool* pool, Slot* s, int b) {
  pool->free_buffers.push_back(b);
  --s->held;
}
int64_t job_sectors(const TrackJob& job) { return (job.counted + SECTOR_BYTES - 1) / SECTOR_BYTES; }

// A track's thread: begins the file, then sums and encodes what it is
// handed, and ends the file after the last byte (a shorter one after ESC).
void encode_track(Pool* pool, Slot* s) {
  std::string reason;
  bool ok = sink_begin(&s->writer->sink, job_bytes(*s->job), &reason) == SINK_OK;
  std::unique_lock<std::mutex> hold(pool->lock);
  while (ok) {
    pool->changed.wait(hold, [s] { return s->dropped || !s->queue.empty() || s->all_handed; });
    if (s->dropped) break;
    if (s->queue.empty()) {
      hold.unlock();
      ok = sink_end(&s->writer->sink, s->cut, &reason) == SINK_OK;
      hold.lock();
      break;
    }
    std::pair<int, int64_t> piece = s->queue.front();
    s->queue.pop_front();
    hold.unlock();
    const unsigned char* data = pool->buffers[piece.first].get();
    sums_add(&s->job->sums, data, static_cast<size_t>(piece.second), ALL_SUM_PARTS);
    ok = sink_write(&s->writer->sink, data, piece.second, &reason) == piece.second;
    hold.lock();
    give_back(pool, s, piece.first);
    if (ok) s->writer->result.bytes += piece.second;
    pool->changed.notify_all();
  }
  if (!ok && !s->dropped) {
    s->trouble = WRITE_FAILED;
    s->reason = reason;
  }
  // What a track dropped or failed still held goes back to the pool.
  while (!s->queue.empty()) {
    give_back(pool, s, s->queue.front().first);
    s->queue.pop_front();
  }
  s->done = true;
  pool->changed.notify_all();
}

// Creates the next job's temporary file and starts its thread; a file that
// cannot be made ends the run once the tracks before it are committed.
void open_slot(Pool* pool) {
  const TrackPool& run = *pool->run;
  std::unique_ptr<Slot> s(new Slot);
  TrackJob* job = &(*run.jobs)[pool->next_job];
  s->job = job;
  s->writer->path = job->path;
  s->writer->sink.level = run.level;
  s->writer->sink.tags = run.tags[pool->next_job];
  s->writer->sink.picture = run.picture;
  ++pool->next_job;
  sums_start(&job->sums, job->sums.position, job_bytes(*job));
  s->opened = sink_open(&s->writer->sink, job->path, run.may_replace, *run.format, &s->reason);
  if (s->opened != SINK_OK) {
    s->trouble = OPEN_FAILED;
    s->done = s->all_handed = true;
  }
  Slot* started = s.get();
  std::lock_guard<std::mutex> hold(pool->lock);
  if (started->opened != SINK_OK) pool->closed = true;
  pool->slots.push_back(std::move(s));
  if (started->opened == SINK_OK) started->thread = start_thread_without_signals(encode_track, pool, started);
}

bool ended_in_trouble(const Slot& s) { return s.trouble != NO_TROUBLE || s.cut; }

// After the first track that ends in trouble or ESC, every later one is
// dropped and none begun. Under the lock.
void drop_after_trouble(Pool* pool) {
  bool after = false;
  for (auto& s : pool->slots) {
    if (after && !s->discarded) {
      s->dropped = s->discarded = true;
      pool->changed.notify_all();
    }
    after = after || ended_in_trouble(*s);
  }
  if (after) pool->closed = true;
}

// Whether `shown` failed and is the first track, its message said next,
// right after its line. A later track that failed is closed as any other:
// an earlier failure may be said first, and if not its line comes again.
// Under the lock.
bool says_failure_next(const Pool* pool, const Slot* shown) {
  return shown == pool->slots.front().get() && shown->trouble != NO_TROUBLE;
}

bool waits_for_audio(const Slot& s) { return !s.all_handed && !s.done && !s.dropped; }

// The track the reading stands in: the first still waiting for audio.
Slot* reading_track(Pool* pool) {
  for (auto& s : pool->slots)
    if (waits_for_audio(*s)) return s.get();
  return nullptr;
}

// The first track, in order, that waits for audio and may hold one more
// buffer, when the pool has one.
Slot* track_to_fill(Pool* pool) {
  if (!buffer_to_take(pool)) return nullptr;
  for (auto& s : pool->slots)
    if (waits_for_audio(*s) && s->held < SLOT_BUFFERS) return s.get();
  return nullptr;
}

// The tracks whose threads still encode: a thread that has ended its track
// leaves room for the next, while its track waits to be committed in order.
int encoding_tracks(const Pool* pool) {
  int n = 0;
  for (const auto& s : pool->slots) n += !s->done;
  return n;
}

void print_heading(Pool* pool, Slot* s) {
  pool->run->heading(pool->run->context, *s->job);
  s->headed = true;
}

// Ends a track's line that a failed write cut: its counter at the last
// sector written whole (`written` bytes), the failure's message to follow.
void end_failed_line(const CopyProgress& progress, const TrackJob& job, int64_t written) {
  int64_t whole = written / SECTOR_BYTES;
  progress.end(progress.context, job, true, (whole < job_sectors(job) ? whole : job_sectors(job)) - 1);
}

// The line of a track read to its end before the counter came to it: its
// counter whole. False when the user broke off meanwhile.
bool show_whole_line(Pool* pool, Slot* s) {
  const CopyProgress& progress = pool->run->progress;
  int64_t last = job_sectors(*s->job) - 1;
  print_heading(pool, s);
  progress.begin(progress.context, *s->job, last);
  bool going_on = last < 0 || progress.sector(progress.context, *s->job, last);
  progress.end(progress.context, *s->job, false, -1);
  print_marked(0x07, "\r\n");
  s->shown_whole = true;
  return going_on;
}

// The counter follows the track being read: the line of one read to its
// end is closed, those read whole meanwhile shown, and the next one's
// begun (its counter from where it stands). False on the user's break.
bool show_reading(Pool* pool, Slot* reading, bool shown_failed, int64_t shown_written) {
  const CopyProgress& progress = pool->run->progress;
  if (pool->shown == reading) return true;
  if (pool->shown) {
    const TrackJob& job = *pool->shown->job;
    if (shown_failed) {
      end_failed_line(progress, job, shown_written);
    } else {
      progress.end(progress.context, job, false, -1);
      print_marked(0x07, "\r\n");
      pool->shown->shown_whole = true;
    }
  }
  pool->shown = reading;
  bool going_on = true;
  for (size_t k = 0;; ++k) {
    Slot* s = nullptr;
    {
      std::lock_guard<std::mutex> hold(pool->lock);
      if (k < pool->slots.size() && pool->slots[k].get() != reading && pool->slots[k]->trouble == NO_TROUBLE &&
          !pool->slots[k]->discarded)
        s = pool->slots[k].get();
    }
    if (!s) break;
    // After a break the lines are still shown in disc order.
    if (!s->headed) going_on = show_whole_line(pool, s) && going_on;
  }
  if (!reading) return going_on;
  print_heading(pool, reading);
  progress.begin(progress.context, *reading->job, job_sectors(*reading->job) - 1);
  // Read ahead before its turn: the counter starts at the last sector handed.
  if (going_on && reading->handed >= SECTOR_BYTES)
    going_on = progress.sector(progress.context, *reading->job, reading->handed / SECTOR_BYTES - 1);
  return going_on;
}

// Reads the next chunk of `s` into its buffer and hands it over. The key
// test runs at every counted sector of the track being read; a chunk read
// for a later track tests once, at the last sector handed of the track
// being read (ESC there keeps the sectors handed).
void hand_chunk(Pool* pool, Slot* s, int buffer, Slot* reading, bool* broken) {
  const TrackPool& run = *pool->run;
  TrackJob& job = *s->job;
  int64_t n = job_bytes(job) - s->handed < pool->chunk_bytes ? job_bytes(job) - s->handed : pool->chunk_bytes;
  Failure failure;
  bool read = source_read(run.source, job.from + s->handed, pool->buffers[buffer].get(), n, &failure);
  Slot* cut = nullptr;
  if (read && s == reading) {
    int64_t at = progress_cut(run.progress, job, job_sectors(job), s->handed, n);
    if (at >= 0) n = at - s->handed, cut = s;
  } else if (read && reading && reading->handed >= SECTOR_BYTES &&
             !run.progress.sector(run.progress.context, *reading->job, reading->handed / SECTOR_BYTES - 1)) {
    cut = reading;  // after the sectors handed: the counter shows the last of them
  }
  std::lock_guard<std::mutex> hold(pool->lock);
  if (!read) {
    s->trouble = READ_FAILED;
    s->read_failure = failure;
    s->dropped = true;
    pool->closed = true;
    give_back(pool, s, buffer);
    pool->changed.notify_all();
    return;
  }
  if (n > 0) {
    s->queue.emplace_back(buffer, n);
    s->handed += n;
  } else {
    give_back(pool, s, buffer);
  }
  if (cut) {
    cut->cut = cut->all_handed = true;
    pool->closed = true;
    *broken = true;
  }
  if (s->handed == job_bytes(job)) s->all_handed = true;
  pool->changed.notify_all();
}

// The message of a track that ended in trouble, its line first where the
// reading never showed it; its temporary file removed.
void say_trouble(Pool* pool, Slot* s) {
  if (!s->headed) print_heading(pool, s);
  if (s->trouble == WRITE_FAILED && s->shown_whole) {
    // Shown whole as it was read, it failed as it was written: its line
    // again, with the counter at the last sector written whole.
    const CopyProgress& progress = pool->run->progress;
    print_heading(pool, s);
    progress.begin(progress.context, *s->job, job_sectors(*s->job) - 1);
    end_failed_line(progress, *s->job, s->writer->result.bytes);
  }
  TrackSink& sink = s->writer->sink;
  if (s->trouble == OPEN_FAILED) {
    s->writer->line_open = true;  // after its heading
    track_say_trouble(s->writer.get(), s->opened, s->reason);
  } else if (s->trouble == READ_FAILED) {
    report_failure("Can NOT read", s->read_failure.name, s->read_failure.reason);
  } else {
    report_failure(sink.failed_step ? sink.failed_step : "Can NOT write",
                   sink.failed_step ? sink.failed_name : s->writer->path, s->reason);
  }
  std::string temp = sink.out.temp_path, reason;
  if (sink.out.fd >= 0 && !output_abandon(&sink.out, &reason)) report_failure("Can NOT remove", temp, reason);
}

// The first track, its thread ended: committed in order, or said.
TrackOutcome settle_first(Pool* pool) {
  std::unique_ptr<Slot> s = std::move(pool->slots.front());
  pool->slots.pop_front();
  if (s->thread.joinable()) s->thread.join();
  if (s->discarded) return TRACK_DONE;  // its temporary file goes with it
  if (s->trouble != NO_TROUBLE) {
    say_trouble(pool, s.get());
    return TRACK_FAILED;
  }
  s->writer->result.broken = s->cut;
  if (pool->run->hold) {
    // Ended, its file waits for the run's verdict.
    TrackJob* job = s->job;
    pool->run->held->tracks.emplace_back(job, std::move(s->writer));
    return s->cut ? TRACK_BROKEN : TRACK_DONE;
  }
  TrackOutcome outcome = track_commit(s->writer.get(), *s->job, pool->run->held);
  s->job->written = outcome == TRACK_DONE;
  return outcome;
}

// After a failed track: those after it whose lines were shown (read ahead,
// whole) are not kept either, and are named.
void say_dropped(const Pool* pool) {
  std::vector<int> numbers;
  for (const auto& s : pool->slots)
    if (s->headed) numbers.push_back(s->job->number);
  if (numbers.empty()) return;
  bool one = numbers.size() == 1;
  print_marked(0x8C, "%s%s %s read ahead and not kept~[0x07]\r\n", one ? "Track" : "Tracks",
               track_numbers_text(numbers).c_str(), one ? "was" : "were");
}

void stop_all(Pool* pool) {
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    for (auto& s : pool->slots) s->dropped = true;
    pool->changed.notify_all();
  }
  for (auto& s : pool->slots)
    if (s->thread.joinable()) s->thread.join();
  pool->slots.clear();  // their temporary files go with them
}

}  // namespace

int pool_write_tracks(const TrackPool& run) {
  Pool pool;
  pool.run = &run;
  int64_t total = 0;
  for (const TrackJob& job : *run.jobs) total += job_bytes(job);
  pool.chunk_bytes = engine_chunk_bytes(total, true);
  if (pool.chunk_bytes > SLOT_CHUNK_SECTORS * SECTOR_BYTES) pool.chunk_bytes = SLOT_CHUNK_SECTORS * SECTOR_BYTES;
  bool broken = false;
  pool.at_once = run.threads < MOST_TRACKS_AT_ONCE ? run.threads : MOST_TRACKS_AT_ONCE;
  TrackOutcome outcome = TRACK_DONE;
  while (outcome == TRACK_DONE) {
    for (;;) {
      std::unique_lock<std::mutex> hold(pool.lock);
      if (pool.closed || encoding_tracks(&pool) >= pool.at_once || pool.next_job >= run.jobs->size()) break;
      hold.unlock();
      open_slot(&pool);
    }
    std::unique_lock<std::mutex> hold(pool.lock);
    if (pool.slots.empty()) break;
    drop_after_trouble(&pool);
    Slot* reading = reading_track(&pool);
    bool shown_failed = pool.shown && pool.shown != reading && says_failure_next(&pool, pool.shown);
    int64_t shown_written = pool.shown ? pool.shown->writer->result.bytes : 0;
    bool first_done = pool.slots.front()->done;
    Slot* fill = first_done ? nullptr : track_to_fill(&pool);
    if (!first_done && !fill && reading == pool.shown) {
      pool.changed.wait(hold);
      continue;
    }
    int buffer = -1;
    if (fill) {
      buffer = take_buffer(&pool);
      ++fill->held;
    }
    hold.unlock();
    if (!show_reading(&pool, reading, shown_failed, shown_written) && reading) {
      std::lock_guard<std::mutex> held(pool.lock);
      reading->cut = reading->all_handed = true;
      pool.closed = broken = true;
      pool.changed.notify_all();
    }
    if (first_done) outcome = settle_first(&pool);
    if (fill) hand_chunk(&pool, fill, buffer, reading, &broken);
  }
  if (outcome == TRACK_FAILED) say_dropped(&pool);
  stop_all(&pool);
  if (outcome == TRACK_FAILED) return 1;
  return broken || outcome == TRACK_BROKEN ? -1 : 0;
}
