#include "convert/engine.h"

#include "common/decode_ranges.h"
#include "common/scan.h"
#include "common/threads.h"

namespace {

// Sectors moved per read and write; the key test and the counter still act
// on every counted sector.
constexpr int64_t MAX_SECTORS_PER_CHUNK = READ_CHUNK_SECTORS;
// Read ahead on the ring's thread, four chunks of at most this many (under
// 4 MiB in all): large enough that the thread's hand-overs cost nothing.
constexpr int64_t MAX_SECTORS_AHEAD = 400;
constexpr int64_t MIN_SECTORS_PER_CHUNK = 32;

// Fills the ring with every job's bytes, chunk by chunk, summing each chunk
// here while it is in this thread's cache.
struct JobReader {
  Engine* engine;
  int64_t chunk_bytes;
  size_t job = 0;
  int64_t done = 0;  // bytes of the job read so far
};

bool read_next_chunk(JobReader* r, unsigned char* buffer, RingPiece* piece) {
  std::vector<TrackJob>& jobs = *r->engine->jobs;
  while (r->job < jobs.size() && r->done >= jobs[r->job].to - jobs[r->job].from) {
    ++r->job;
    r->done = 0;
  }
  if (r->job >= jobs.size()) return false;
  TrackJob& job = jobs[r->job];
  int64_t left = job.to - job.from - r->done;
  int64_t n = left < r->chunk_bytes ? left : r->chunk_bytes;
  if (!source_read(r->engine->source, job.from + r->done, buffer, n, &piece->failure)) {
    piece->failed = true;
    return false;
  }
  if (job.summed && r->engine->reader_parts)
    sums_add(&job.sums, buffer, static_cast<size_t>(n), r->engine->reader_parts);
  piece->bytes = n;
  r->done += n;
  return true;
}

// The last counted sector that `written` bytes of the job hold whole, or -1.
int64_t last_whole_sector(const TrackJob* job, int64_t written, int64_t sectors) {
  if (written < job->lead) return -1;
  int64_t whole = (written - job->lead) / SECTOR_BYTES;
  return (whole < sectors ? whole : sectors) - 1;
}

// A decoded source leaves every sum to the writing thread: its chunks are
// summed in ranges by a few helpers, from the cores left beside the decoders
// (at most 8), the MD5, the reader and the writer. A plain source's reading
// and writing threads share the parts and keep up with the reads: ranges
// there only cost the hand-over.
void start_crew(Engine* engine, int threads) {
  constexpr int MOST_HELPERS = 3;
  int helpers = threads - (threads < MOST_DECODERS ? threads : MOST_DECODERS) - 3;
  if (helpers > MOST_HELPERS) helpers = MOST_HELPERS;
  if (helpers > 0) crew_start(&engine->writer_crew, helpers);
}

// The parts a check of a plain source sums in ranges: all but the CTDB
// pieces, which the engine keeps in order.
constexpr SumParts RANGED_PARTS = ALL_SUM_PARTS & ~sum_part(SUM_CTDB);

// A check of a plain source: every job's chunks, read and summed in ranges
// on workers (all the threads but the engine's, at most 8).
void start_check_ranges(Engine* engine, int64_t chunk) {
  constexpr int MOST_WORKERS = 8;
  std::vector<CheckChunk> chunks;
  for (const TrackJob& job : *engine->jobs) {
    for (int64_t at = 0; at < job.to - job.from; at += chunk) {
      CheckChunk c;
      c.from = job.from + at;
      c.bytes = job.to - job.from - at < chunk ? job.to - job.from - at : chunk;
      c.offset = at;
      c.summed = job.summed;
      c.start = job.sums;
      chunks.push_back(c);
    }
  }
  int workers = engine->threads - 1 < MOST_WORKERS ? engine->threads - 1 : MOST_WORKERS;
  engine->checks = check_ranges_start(engine->source, std::move(chunks), RANGED_PARTS, workers);
}

// The next chunk of the pass, in order: from the check's ranges (with its
// sums as a range of its job) or from the ring. False after a failure.
struct Chunk {
  const unsigned char* bytes = nullptr;
  int64_t n = 0;
  const TrackSums* part = nullptr;
};

bool next_chunk(Engine* engine, Chunk* chunk, Failure* failure) {
  if (engine->checks) {
    const CheckedChunk* c = check_ranges_next(engine->checks.get());
    if (!c || c->failed) {
      *failure = c ? c->failure : Failure{"", "the reading was stopped"};
      return false;
    }
    *chunk = {c->bytes.data(), static_cast<int64_t>(c->bytes.size()), &c->part};
    return true;
  }
  unsigned char* buffer = nullptr;
  const RingPiece* piece = ring_next(&engine->ring, &buffer);
  if (!piece || piece->failed) {
    *failure = piece ? piece->failure : Failure{"", "the source ended early"};
    return false;
  }
  *chunk = {buffer, piece->bytes, nullptr};
  return true;
}

// The writer's sums of `n` bytes of the chunk: a check's part joined to its
// job's (one cut by ESC summed here, to the cut), else the writer's parts.
void sum_chunk(Engine* engine, TrackJob* job, const Chunk& chunk, int64_t n, bool cut) {
  if (!job->summed) return;
  size_t count = static_cast<size_t>(n);
  if (!chunk.part) {
    if (engine->writer_parts)
      sums_add_dealt(&job->sums, chunk.bytes, count, engine->writer_parts, &engine->writer_crew);
    return;
  }
  if (cut)
    sums_add(&job->sums, chunk.bytes, count, RANGED_PARTS);
  else
    sums_join(&job->sums, *chunk.part, RANGED_PARTS);
  sums_add(&job->sums, chunk.bytes, count, sum_part(SUM_CTDB));
}

}  // namespace

int64_t progress_cut(const CopyProgress& progress, const TrackJob& job, int64_t sectors, int64_t at, int64_t n) {
  int64_t k = at <= job.lead ? 0 : (at - job.lead + SECTOR_BYTES - 1) / SECTOR_BYTES;
  for (; k < sectors; ++k) {
    int64_t start = job.lead + k * SECTOR_BYTES;
    if (start >= at + n) break;
    if (!progress.sector(progress.context, job, k)) return start;
  }
  return -1;
}

int64_t engine_chunk_bytes(int64_t total_bytes, bool ahead) {
  // A buffer's first use costs a page fault a page: a small run goes
  // through small buffers used many times, a large one in large pieces.
  int64_t chunk = total_bytes / SECTOR_BYTES / 16;
  int64_t most = ahead ? MAX_SECTORS_AHEAD : MAX_SECTORS_PER_CHUNK;
  if (chunk < MIN_SECTORS_PER_CHUNK) chunk = MIN_SECTORS_PER_CHUNK;
  if (chunk > most) chunk = most;
  return chunk * SECTOR_BYTES;
}

void engine_start(Engine* engine, AudioSource* source, std::vector<TrackJob>* jobs, const CopyProgress& progress,
                  bool check_only) {
  engine->source = source;
  engine->progress = progress;
  engine->jobs = jobs;
  int64_t total = 0;
  bool summed = false;
  for (TrackJob& job : *jobs) {
    total += job.to - job.from;
    if (job.summed) sums_start(&job.sums, job.sums.position, job.to - job.from);
    summed = summed || job.summed;
  }
  // Sums are taken, and FLAC or WavPack decoded, on a thread of their own,
  // ahead of the writes, while each chunk is in that thread's cache; a plain
  // copy reads as it writes.
  bool decoded = source_decoded(*source);
  int threads = engine->threads;
  if (decoded) source_begin_pass(source, threads);
  // A check's read is a plain copy, so the costly parts go to the copying
  // thread; a decoded source leaves its reading thread to the decoder.
  engine->reader_parts = ALL_SUM_PARTS;
  if (decoded) engine->reader_parts = 0;
  if (check_only && !decoded) {
    engine->reader_parts = 0;
    for (int p = 0; p < SUM_PART_COUNT; ++p)
      if (SUM_PARTS[p].on_reader_in_check) engine->reader_parts |= sum_part(p);
  }
  engine->writer_parts = ALL_SUM_PARTS & ~engine->reader_parts;
  if (summed && decoded) start_crew(engine, threads);
  bool ahead = summed || decoded;
  int64_t chunk = engine_chunk_bytes(total, ahead);
  if (check_only && summed && check_ranges_apply(*source, threads)) {
    start_check_ranges(engine, chunk);
    return;
  }
  JobReader reader{engine, chunk};
  ring_start(&engine->ring, chunk, [reader](unsigned char* buffer, RingPiece* piece) mutable {
    return read_next_chunk(&reader, buffer, piece);
  }, !ahead);
}

JobResult engine_copy_job(Engine* engine, TrackJob* job, JobWrite write, void* to) {
  JobResult result;
  int64_t total = job->to - job->from;
  int64_t sectors = (job->counted + SECTOR_BYTES - 1) / SECTOR_BYTES;
  const CopyProgress& progress = engine->progress;
  progress.begin(progress.context, *job, sectors - 1);
  while (result.bytes < total) {
    Chunk chunk;
    if (!next_chunk(engine, &chunk, &result.failure)) {
      progress.end(progress.context, *job, false, -1);
      result.failed = result.on_input = true;
      return result;
    }
    int64_t n = chunk.n;
    int64_t cut = progress_cut(progress, *job, sectors, result.bytes, n);
    if (cut >= 0) {
      n = cut - result.bytes;
      result.broken = true;
    }
    sum_chunk(engine, job, chunk, n, result.broken);
    int64_t written = write(to, chunk.bytes, n, &result.failure.reason);
    if (written != n) {
      progress.end(progress.context, *job, true, last_whole_sector(job, result.bytes + written, sectors));
      result.failed = true;
      result.bytes += written;
      return result;
    }
    result.bytes += n;
    if (result.broken) break;
  }
  progress.end(progress.context, *job, false, -1);
  return result;
}

int64_t job_data_bytes(const TrackJob& job, int64_t bytes) { return bytes > job.lead ? bytes - job.lead : 0; }

int64_t engine_write_nowhere(void*, const unsigned char*, int64_t count, std::string*) { return count; }

void engine_stop(Engine* engine) {
  engine->checks.reset();
  ring_stop(&engine->ring);
  crew_stop(&engine->writer_crew);
}

JobResult engine_sums_again(AudioSource* source, std::vector<TrackJob> jobs, int64_t further,
                            const CopyProgress& progress, int threads, std::vector<TrackSums>* sums) {
  for (TrackJob& job : jobs) {
    job.show_counter = false;
    job.summed = true;
  }
  source->read_offset += further;
  Engine engine;
  engine.threads = threads;
  engine_start(&engine, source, &jobs, progress, true);
  JobResult r;
  sums->clear();
  for (TrackJob& job : jobs) {
    r = engine_copy_job(&engine, &job, engine_write_nowhere, nullptr);
    if (r.failed || r.broken) break;
    sums->push_back(job.sums);
  }
  engine_stop(&engine);
  source->read_offset -= further;
  return r;
}
