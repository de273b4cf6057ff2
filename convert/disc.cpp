/*
 * Turns the audio of a cue sheet's disc into one file a track, as WAV or as bare samples,
 * optionally shifted by a number of bytes. convert_disc parses the sheet, opens and measures its
 * FILEs, lays out the disc and checks the output names before it writes anything. A reader thread
 * then fills a ring of buffers with the shifted audio and sums it, while the main thread writes
 * the chunks out in the same track order. Both sides walk one job list, so they must agree on the
 * chunks of each track. The thread is joined before the sums are printed or the function returns.
 */
#include "convert/disc.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/file_io.h"
#include "common/scan.h"
#include "console/console.h"
#include "console/markup.h"
#include "common/signals.h"
#include "convert/copy.h"
#include "convert/cue.h"
#include "convert/driver.h"
#include "convert/messages.h"
#include "convert/output_file.h"
#include "convert/paths.h"
#include "convert/wav_header.h"

namespace {

// A whole number of sectors, just over 1 MiB at 2352 bytes each.
constexpr int64_t SCAN_CHUNK_BYTES = 446 * SECTOR_BYTES;
// read_sheet takes the whole sheet into memory, so this keeps a large file named by mistake from
// being loaded.
constexpr int64_t MAX_SHEET_BYTES = 1 << 20;
// The reader can be at most this many chunks ahead of the writer; memory in use is this times
// chunk_bytes.
constexpr int BUFFERS = 4;

// The name goes through markup_literal so that its characters are shown as they are and not taken
// as colour marks.
void report_sheet(const std::string& sheet, const std::string& what) {
  print_marked(0x8C, "Cue sheet ~[0x0f]%s~, %s !!~[0x07]\r\n", markup_literal(sheet).c_str(), what.c_str());
}

// One FILE of the sheet, open, with where its audio data begins.
struct DiscFile {
  FileHandle fd;
  // Stays 0 for raw files, whose data is the whole file; for a WAV file it is the size of the
  // header.
  int64_t data_start = 0;
  int64_t data_bytes = 0;
  bool swap = false;  // MOTOROLA: every 16-bit value byte-swapped
};

// Reads the disc's audio (before the shift) at any place.
struct DiscReader {
  // Both pointers are borrowed and must outlive the reader. The scratch buffer below makes a
  // reader usable by one thread at a time: convert_disc uses it first, then leaves it to the
  // reader thread.
  const DiscLayout* layout;
  std::vector<DiscFile>* files;
  std::vector<unsigned char> swapped;  // room for a byte-swapped read
};

// Copies count bytes of the unshifted disc audio, crossing from segment to segment and so from
// FILE to FILE. The range must lie inside the disc, which shifted_bytes sees to; there is no check
// here. On failure the buffer may be partly filled.
bool read_disc(DiscReader* r, int64_t at, unsigned char* buffer, int64_t count, int* failed_file,
               std::string* reason) {
  const std::vector<AudioSegment>& segments = r->layout->segments;
  // The segment that holds `at`: segments are in disc order.
  size_t s = 0;
  while (s + 1 < segments.size() && segments[s + 1].disc_offset <= at) ++s;
  while (count > 0) {
    const AudioSegment& seg = segments[s];
    DiscFile& file = (*r->files)[seg.file];
    int64_t inside = at - seg.disc_offset;
    // Takes what is left of this segment or what is still wanted, whichever is less. After a full
    // segment `at` is the start of the next one, so `inside` is 0 from then on.
    int64_t n = seg.length - inside < count ? seg.length - inside : count;
    int64_t offset = seg.file_offset + inside;  // in the file's data
    bool ok;
    if (!file.swap) {
      ok = read_exact(file.fd.fd, buffer, n, file.data_start + offset, reason);
    } else {
      // Whole 16-bit values, swapped, then the bytes asked for.
      int64_t from = offset & ~int64_t(1);
      // Rounds the end up as the start was rounded down. For offset 5 and n 4 the range becomes
      // [4, 10): six bytes are read, swapped in pairs, and four are copied from the second one on.
      int64_t to = (offset + n + 1) & ~int64_t(1);
      // Data of an odd length has no partner for its last byte. The end is held to the data, and
      // the loop below leaves that byte unswapped.
      if (to > file.data_bytes) to = file.data_bytes;
      r->swapped.resize(static_cast<size_t>(to - from + 1));
      unsigned char* p = r->swapped.data();
      ok = read_exact(file.fd.fd, p, to - from, file.data_start + from, reason);
      for (int64_t i = 0; ok && i + 1 < to - from; i += 2) std::swap(p[i], p[i + 1]);
      if (ok) std::memcpy(buffer, p + (offset - from), static_cast<size_t>(n));
    }
    if (!ok) {
      *failed_file = seg.file;
      return false;
    }
    buffer += n;
    at += n;
    count -= n;
    ++s;
  }
  return true;
}

// The shifted disc's bytes [q, q + n): output byte q is the disc's byte
// q + read_offset, zero where that lies outside the disc.
bool shifted_bytes(DiscReader* r, int64_t read_offset, int64_t q, unsigned char* buffer, int64_t n,
                   int* failed_file, std::string* reason) {
  // The range falls into three parts: zeros before the disc, disc data, zeros after it. With a
  // read_offset of -8, the first 100 bytes are 8 zeros and disc bytes 0 to 91. With +8 on a disc
  // of 1000 bytes, the bytes from 900 on are disc bytes 908 to 999 and 8 zeros.
  int64_t total = r->layout->audio_bytes;
  int64_t from = q + read_offset, to = q + n + read_offset;
  // If the whole range lies before the disc, all n bytes are lead and nothing is left to read.
  int64_t lead = from < 0 ? (to < 0 ? n : -from) : 0;
  std::memset(buffer, 0, static_cast<size_t>(lead));
  int64_t data_from = from + lead;
  int64_t data_to = to < total ? to : total;
  // A range wholly past the end would give a negative count, so it becomes 0 and the last memset
  // fills everything.
  int64_t got = data_to > data_from ? data_to - data_from : 0;
  if (got > 0 && !read_disc(r, data_from, buffer + lead, got, failed_file, reason)) return false;
  std::memset(buffer + lead + got, 0, static_cast<size_t>(n - lead - got));
  return true;
}

// One track file to make: which part of the shifted disc it holds.
struct TrackJob {
  int number = 0;        // 0 for the hidden track before track 1
  // A half-open byte range, from up to but not including to. The shift is not in it: shifted_bytes
  // applies that when it reads.
  int64_t from = 0;      // in the shifted disc's audio
  int64_t to = 0;
  int64_t disc_frames = 0;
  int position = TRACK_MIDDLE;
  std::string name;      // TRACKnn.WAV or TRACKnn.MVK
  std::string path;
  // Filled by the reader thread without a lock, so it may be read only once that thread is joined.
  TrackSums sums;
  bool written = false;  // whole
};

std::string track_name(int number) {
  char text[32];
  // Pads to two digits, which gives the hidden track the name TRACK00.
  std::snprintf(text, sizeof text, "TRACK%02d", number);
  return text;
}

// Opens every FILE and measures its audio data.
bool open_files(const std::string& sheet_name, const CueSheet& sheet, std::vector<DiscFile>* files,
                std::vector<int64_t>* lengths) {
  // Keeps files, lengths and sheet.files in the same order, so one index serves all three. Error
  // messages rely on this when they turn a failed file's index into its path.
  files->resize(sheet.files.size());
  for (size_t i = 0; i < sheet.files.size(); ++i) {
    const CueFile& f = sheet.files[i];
    DiscFile& d = (*files)[i];
    std::string where = "line " + std::to_string(f.line) + ": FILE " + f.name;
    int error_number = 0;
    d.fd.reset(open_input_file(f.path.c_str(), &error_number));
    if (d.fd.fd < 0) {
      // NOT_REGULAR_FILE is a value of its own beside the errno numbers, so it needs its own text.
      report_sheet(sheet_name, where + ": " +
                                   (error_number == NOT_REGULAR_FILE ? "not a regular file" : errno_text(error_number)));
      return false;
    }
    SoundExtent e;
    std::string reason;
    if (!scan_sound_extent(d.fd.fd, &e, &reason)) {
      report_sheet(sheet_name, where + ": " + reason);
      return false;
    }
    if (f.type == CUE_WAVE) {
      // The parser gives CUE_WAVE to FLAC, MP3 and other types as well, so the content decides
      // here whether the file can be used.
      if (e.kind != KIND_WAVE) {
        report_sheet(sheet_name, where + ": not a WAV file");
        return false;
      }
      // The track lengths and the sector arithmetic hold for CD audio alone. A format_tag of 0
      // passes without this check.
      if (e.format.format_tag != 0 && !is_cd_audio(e.format)) {
        report_sheet(sheet_name, where + ": not CD audio (16-bit stereo PCM at 44100 Hz)");
        return false;
      }
      d.data_start = e.header_bytes;
      d.data_bytes = e.data_bytes;
    } else {
      d.data_bytes = e.file_size;
      d.swap = f.type == CUE_MOTOROLA;
    }
    // Advice to the kernel to read further ahead; nothing depends on it, so its result is ignored.
    posix_fadvise(d.fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    lengths->push_back(d.data_bytes);
  }
  return true;
}

// Loads the sheet as raw bytes. Its encoding is left to parse_cue, and the string may hold zero
// bytes when the sheet is UTF-16, so its size counts and not a terminator.
bool read_sheet(const char* name, std::string* text) {
  int error_number = 0;
  FileHandle fd(open_input_file(name, &error_number));
  if (fd.fd < 0) {
    report_unopened_input(name, error_number);
    return false;
  }
  struct stat st;
  if (fstat(fd.fd, &st) != 0 || st.st_size > MAX_SHEET_BYTES) {
    report_sheet(name, "it is too large for a cue sheet");
    return false;
  }
  text->resize(static_cast<size_t>(st.st_size));
  std::string reason;
  if (!read_exact(fd.fd, &(*text)[0], st.st_size, 0, &reason)) {
    report_failure("Can NOT read", name, reason);
    return false;
  }
  return true;
}

// Whether the shifted disc's bytes [from, to) hold a non-zero byte.
bool any_sound(DiscReader* r, int64_t read_offset, int64_t from, int64_t to, bool* sound, int* failed_file,
               std::string* reason) {
  std::vector<unsigned char> buffer(static_cast<size_t>(SCAN_CHUNK_BYTES));
  *sound = false;
  // Stops at the first non-zero byte, so a hidden track with sound near its start costs one chunk.
  // Silence has to be read to the end, and an empty range counts as silent.
  for (int64_t q = from; q < to && !*sound; q += SCAN_CHUNK_BYTES) {
    int64_t n = to - q < SCAN_CHUNK_BYTES ? to - q : SCAN_CHUNK_BYTES;
    if (!shifted_bytes(r, read_offset, q, buffer.data(), n, failed_file, reason)) return false;
    for (int64_t i = 0; i < n && !*sound; ++i) *sound = buffer[static_cast<size_t>(i)] != 0;
  }
  return true;
}

// What one track's writing ended with.
constexpr int TRACK_DONE = 0;
constexpr int TRACK_BROKEN = 1;  // ESC: kept shorter, the run ends
constexpr int TRACK_FAILED = 2;  // reported; the run ends with 1

// One chunk of a track, read (or not) ahead of its write.
struct Chunk {
  // How many bytes of the buffer belong to the track; the last chunk of a track can be shorter
  // than the buffer.
  int64_t bytes = 0;
  bool failed = false;
  int failed_file = 0;
  std::string reason;
};

// Reads the shifted disc for every track to make, in their order, on a
// thread of its own a few chunks ahead of the writes, and sums each chunk
// there while it is still in that thread's cache. A track's sums are whole
// once all its chunks are read; one cut short by ESC or a failure shows none.
struct ReadAhead {
  // Guards the counters and stop. The buffers are filled and written out without it: a slot
  // belongs to the reader until produced passes it, then to the writer until consumed does.
  std::mutex lock;
  std::condition_variable changed;
  std::unique_ptr<unsigned char[]> buffers[BUFFERS];
  Chunk chunks[BUFFERS];
  // Both only grow, and their difference is the number of chunks ready. With produced at 6 and
  // consumed at 3, three are ready, the next is taken from slot 3 and the next read goes to slot
  // 2.
  int64_t produced = 0, consumed = 0;
  bool stop = false;
  // Must be joined before this is destroyed, since destroying a running std::thread ends the
  // program.
  std::thread thread;
};

struct DiscRun {
  const DiscRequest* request;
  const CueSheet* sheet;
  DiscReader reader;
  int64_t read_offset = 0;  // 0 when the run does not shift
  ReadAhead ahead;
  bool wav = true;
  int64_t chunk_bytes = 0;  // the size of each buffer
};

void read_tracks(DiscRun* run, std::vector<TrackJob>* jobs) {
  ReadAhead* r = &run->ahead;
  for (TrackJob& job : *jobs) {
    int64_t total = job.to - job.from;
    for (int64_t done = 0; done < total;) {
      // A chunk never runs over into the next track. A track of 10 sectors with chunks of 4 comes
      // as 4, 4 and 2, which is what lets write_track count its own bytes and stop at the right
      // chunk.
      int64_t n = total - done < run->chunk_bytes ? total - done : run->chunk_bytes;
      int slot;
      {
        std::unique_lock<std::mutex> held(r->lock);
        // Waits while the ring is full. Stop is part of the condition because after ESC or a
        // failure the writer frees no more slots.
        r->changed.wait(held, [r] { return r->stop || r->produced - r->consumed < BUFFERS; });
        if (r->stop) return;
        slot = static_cast<int>(r->produced % BUFFERS);
      }
      Chunk chunk;
      unsigned char* buffer = r->buffers[slot].get();
      chunk.failed = !shifted_bytes(&run->reader, run->read_offset, job.from + done, buffer, n,
                                    &chunk.failed_file, &chunk.reason);
      // Done before the chunk is published, so a track whose last chunk has been written has its
      // sums complete.
      if (!chunk.failed) sums_add(&job.sums, buffer, static_cast<size_t>(n));
      chunk.bytes = n;
      {
        std::lock_guard<std::mutex> held(r->lock);
        // A failed chunk is published too, so the writer gets the good chunks before it first and
        // then learns of the failure in its place.
        r->chunks[slot] = chunk;
        ++r->produced;
        r->changed.notify_all();
      }
      // Nothing more is produced after a failure. The writer must not ask for another chunk, as it
      // would wait forever.
      if (chunk.failed) return;
      done += n;
    }
  }
}

void start_reading(DiscRun* run, std::vector<TrackJob>* jobs) {
  // chunk_bytes has to be set by now, and the buffers must exist before the thread starts to use
  // them.
  for (auto& buffer : run->ahead.buffers) buffer.reset(new unsigned char[run->chunk_bytes]);
  run->ahead.thread = start_thread_without_signals(read_tracks, run, jobs);
}

void stop_reading(DiscRun* run) {
  {
    std::lock_guard<std::mutex> held(run->ahead.lock);
    // Set under the lock so that the reader cannot miss it between testing its condition and going
    // to sleep. A read already under way is finished first, as stop is looked at once a chunk.
    run->ahead.stop = true;
    run->ahead.changed.notify_all();
  }
  if (run->ahead.thread.joinable()) run->ahead.thread.join();
}

// Waits for the next chunk; its bytes are at *buffer until it is given back.
const Chunk* next_chunk(DiscRun* run, unsigned char** buffer) {
  ReadAhead* r = &run->ahead;
  std::unique_lock<std::mutex> held(r->lock);
  r->changed.wait(held, [r] { return r->produced > r->consumed; });
  int slot = static_cast<int>(r->consumed % BUFFERS);
  *buffer = r->buffers[slot].get();
  // The pointer stays good after the lock is released, because the reader cannot reuse the slot
  // before give_back_chunk. Asking twice without giving back returns the same chunk.
  return &r->chunks[slot];
}

void give_back_chunk(DiscRun* run) {
  std::lock_guard<std::mutex> held(run->ahead.lock);
  ++run->ahead.consumed;
  run->ahead.changed.notify_all();
}

// Writes one track from the chunks the reader has ready and commits it when whole. Jobs must be
// written in list order, because the chunks carry no track number. If it returns anything but
// TRACK_DONE, chunks of this track may be left in the ring, so no further track can be written in
// this run.
int write_track(DiscRun* run, TrackJob* job) {
  const DiscRequest& req = *run->request;
  bool counting = !(req.options & (HIDE_BREAK_HINT | HIDE_COUNT));
  print_marked(0x07, "Track ~[0x0f]%02d~  %s ...... ", job->number, markup_literal(job->name).c_str());
  OutputFile out;
  std::string reason;
  int created = output_create(job->path, (req.options & OVERWRITE) != 0, &out, &reason);
  if (created == OUTPUT_EXISTS) {
    print_marked(0x07, "\r\n");
    report_exists(job->path);
    return TRACK_FAILED;
  }
  if (created != OUTPUT_OK) {
    report_failure("Can NOT create", job->path, reason);
    return TRACK_FAILED;
  }
  int64_t total = job->to - job->from;
  unsigned char header[WAV_HEADER_BYTES];
  if (run->wav) {
    make_wav_header(total, header);  // a track is never longer than its disc, which fits
    if (!write_full(out.fd, header, WAV_HEADER_BYTES)) {
      report_failure("Can NOT write", job->path, errno_text(errno));
      return TRACK_FAILED;
    }
  }
  Counter counter;
  counter.column = get_cursor_column();
  // Rounds up, so a partial last sector counts as a block; last_block is counted from 0.
  int64_t blocks = (total + SECTOR_BYTES - 1) / SECTOR_BYTES;
  counter.last_block = blocks - 1;
  int64_t done = 0;
  bool broken = false;
  while (done < total && !broken) {
    unsigned char* buffer = nullptr;
    const Chunk* chunk = next_chunk(run, &buffer);
    int64_t n = chunk->bytes;
    // This slot is not given back: the run ends here and stop_reading wakes the reader.
    if (chunk->failed) {
      if (counting) counter_finish(&counter);
      report_failure("Can NOT read", run->sheet->files[chunk->failed_file].path, chunk->reason);
      return TRACK_FAILED;
    }
    int64_t first_block = done / SECTOR_BYTES;
    int64_t sectors = (n + SECTOR_BYTES - 1) / SECTOR_BYTES;
    for (int64_t k = 0; k < sectors; ++k) {
      // Keys are looked at once a sector, before the chunk is written. Any key but ESC is taken
      // and dropped.
      if (poll_key()) {
        if (counting) counter_finish(&counter);
        if (read_key() == KEY_ESC) {
          // Keeps the sectors of this chunk already counted: ESC before the fourth one, at k = 3,
          // leaves 3 sectors to write. At k = 0 nothing of the chunk is kept.
          n = k * SECTOR_BYTES;
          broken = true;
          break;
        }
      }
      if (counting) counter_step(&counter, first_block + k);
    }
    // A short count means a failed write, and it tells how far the file got.
    int64_t written = write_some(out.fd, buffer, n);
    give_back_chunk(run);
    if (written != n) {
      // Copied at once, since the console output that follows could change errno.
      reason = errno_text(errno);
      // The last block that was written whole: with first_block 40 and 10 sectors written, that is
      // 49.
      if (counting) counter_fail(&counter, first_block + written / SECTOR_BYTES - 1);
      report_failure("Can NOT write", job->path, reason);
      return TRACK_FAILED;
    }
    done += n;
  }
  if (counting) counter_finish(&counter);
  // After ESC a replaced track stays as it was, a new one is kept shorter.
  if (broken && out.replaces) {
    // Kept for the message before the output is handed over to be abandoned.
    std::string temp = out.temp_path;
    if (!output_abandon(&out, &reason)) {
      report_failure("Can NOT remove", temp, reason);
      return TRACK_FAILED;
    }
    print_marked(0x07, "\r\n");
    return TRACK_BROKEN;
  }
  // The header was made for the full length, so a shortened WAV needs a new one for the bytes
  // really written, and it needs it before the commit.
  if (broken && run->wav && !rewrite_wav_header(out.fd, done)) {
    report_failure("Can NOT write", job->path, errno_text(errno));
    return TRACK_FAILED;
  }
  // The name may have been taken since output_create looked, so the commit can still find a file
  // there.
  int committed = output_commit(&out, &reason);
  if (committed == OUTPUT_EXISTS) {
    print_marked(0x07, "\r\n");
    report_exists(job->path);
    return TRACK_FAILED;
  }
  if (committed != OUTPUT_OK) {
    report_failure((req.options & OVERWRITE) ? "Can NOT replace" : "Can NOT create", job->path, reason);
    return TRACK_FAILED;
  }
  print_marked(0x07, "\r\n");
  // A shortened track is left unmarked, which keeps it out of the table of sums: the reader may
  // have summed more or less than was kept.
  if (broken) return TRACK_BROKEN;
  job->written = true;
  return TRACK_DONE;
}

}  // namespace

bool is_cue_sheet(const char* name) {
  size_t n = std::strlen(name);
  // Judges by the last four characters in either case, without opening the file. The name must not
  // be null.
  return n >= 4 && strcasecmp(name + n - 4, ".cue") == 0;
}

void print_sums_heading() {
  print_marked(0x0F, "Track  Start     Length    CRC32     AR v1     AR v2~[0x07]\r\n");
}

void print_sums_row(const char* track, int64_t start_frames, int64_t bytes, const TrackSums& sums) {
  // Rounds a partial sector up, so 2353 bytes show as 2 frames. The column widths below match the
  // heading's.
  int64_t frames = (bytes + SECTOR_BYTES - 1) / SECTOR_BYTES;
  print_marked(0x07, "%-7s%-10s%-10s%08x  %08x  %08x\r\n", track, frames_text(start_frames).c_str(),
               frames_text(frames).c_str(), sums.crc, sums.ar1, sums.ar2);
}

// Returns 1 after a failure that has been reported and 0 otherwise, which includes a run ended
// with ESC and a request with nothing to do.
int convert_disc(const DiscRequest& request) {
  std::string text;
  if (!read_sheet(request.cue, &text)) return 1;
  std::string sheet_name = request.cue;
  size_t slash = sheet_name.rfind('/');
  // Keeps the slash of a sheet in the root folder: "/x.cue" gives "/", "a/x.cue" gives "a" and
  // "x.cue" gives an empty folder.
  std::string folder = slash == std::string::npos ? "" : sheet_name.substr(0, slash == 0 ? 1 : slash);
  CueSheet sheet;
  std::string err;
  if (!parse_cue(text, folder, &sheet, &err)) {
    report_sheet(sheet_name, err);
    return 1;
  }
  std::vector<DiscFile> files;
  std::vector<int64_t> lengths;
  if (!open_files(sheet_name, sheet, &files, &lengths)) return 1;
  DiscLayout layout;
  if (!layout_disc(sheet, lengths, &layout, &err)) {
    report_sheet(sheet_name, err);
    return 1;
  }

  DiscRun run;
  run.request = &request;
  run.sheet = &sheet;
  run.reader = {&layout, &files, {}};
  run.wav = (request.options & DO_CONVERT) != 0;
  int audio_tracks = 0;
  for (const TrackPlace& t : layout.tracks) audio_tracks += t.audio;
  print_marked(0x07, "Cue sheet ~[0x0f]%s~: %d audio track%s of %zu, %s of audio\r\n", markup_literal(sheet_name).c_str(),
               audio_tracks, audio_tracks == 1 ? "" : "s", layout.tracks.size(),
               frames_text((layout.audio_bytes + SECTOR_BYTES - 1) / SECTOR_BYTES).c_str());

  // An offset in the request counts only with DO_SHIFT; any_sound and the reader both get this
  // value, so they see the same shifted disc.
  int64_t read_offset = (request.options & DO_SHIFT) ? request.read_offset : 0;
  run.read_offset = read_offset;
  if (run.wav) print_marked(0x07, "Convert to WAV");
  if (request.options & DO_SHIFT) {
    print_marked(run.wav ? 0x0F : 0x07, run.wav ? " & " : "ONLY ");
    // Reading from further on moves the sound earlier, so a read_offset of 24 is shown as a shift
    // of -24.
    print_marked(0x07, "Shift ~[0x0f]%+ld~ Bytes\r\n", static_cast<long>(-read_offset));
  } else if (run.wav) {
    print_marked(0x07, "\r\n");
  } else {
    return 0;  // neither mode: nothing to do
  }
  int64_t magnitude = read_offset < 0 ? -read_offset : read_offset;
  // A shift as long as the disc is still let through and leaves nothing but zeros.
  if (magnitude > layout.audio_bytes) {
    report_shift_too_large(magnitude, sheet_name, layout.audio_bytes);
    return 1;
  }

  // The files to make, every name checked before anything is written.
  std::string directory = request.directory ? request.directory : folder;
  // Only a folder the caller named is checked; the default is the one the sheet was just read
  // from.
  if (request.directory) {
    struct stat st;
    if (stat(request.directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
      report_failure("Can NOT write into", request.directory, "it is not a directory");
      return 1;
    }
  }
  std::vector<TrackJob> jobs;
  int failed_file = 0;
  bool hidden_sound = false;
  // The shifted audio is searched, since the shift can move sound into or out of this range. A
  // silent gap gets no file. This has to come before start_reading, as it uses the same reader.
  if (layout.hidden_bytes > 0 &&
      !any_sound(&run.reader, read_offset, 0, layout.hidden_bytes, &hidden_sound, &failed_file, &err)) {
    report_failure("Can NOT read", sheet.files[failed_file].path, err);
    return 1;
  }
  if (hidden_sound) {
    TrackJob hidden;
    hidden.number = 0;
    hidden.to = layout.hidden_bytes;
    jobs.push_back(hidden);
  }
  int first_audio = -1, last_audio = -1;
  for (size_t t = 0; t < layout.tracks.size(); ++t) {
    if (!layout.tracks[t].audio) continue;
    if (first_audio < 0) first_audio = static_cast<int>(t);
    last_audio = static_cast<int>(t);
  }
  for (size_t t = 0; t < layout.tracks.size(); ++t) {
    const TrackPlace& place = layout.tracks[t];
    if (!place.audio) continue;
    TrackJob job;
    job.number = place.number;
    job.from = place.audio_start;
    job.to = place.audio_end;
    job.disc_frames = place.disc_frames;
    // First and last are meant among the audio tracks, so track 2 after a data track is first. A
    // lone audio track gets both flags.
    job.position = (static_cast<int>(t) == first_audio ? TRACK_FIRST : 0) |
                   (static_cast<int>(t) == last_audio ? TRACK_LAST : 0);
    jobs.push_back(job);
  }
  for (TrackJob& job : jobs) {
    job.name = track_name(job.number) + (run.wav ? ".WAV" : ".MVK");
    job.path = join_path({directory, track_name(job.number), run.wav ? ".WAV" : ".MVK"});
    struct stat st;
    // lstat looks at a link itself, so even one that points nowhere counts as a name in use.
    if (lstat(job.path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
      report_failure("Can NOT replace", job.path, "it is not a regular file");
      return 1;
    }
    if (!(request.options & OVERWRITE)) {
      report_exists(job.path);
      return 1;
    }
  }

  if (!(request.options & HIDE_BREAK_HINT)) print_marked(0x07, "\r\nHit ~[0x8f][ESC]~ to break\r\n");
  // Whole sectors, so each chunk starts on a sector boundary; write_track relies on that when it
  // turns bytes into block numbers.
  run.chunk_bytes = chunk_sectors(layout.audio_bytes / SECTOR_BYTES) * SECTOR_BYTES;
  // All the sums are set up before the thread starts, because it runs ahead into later tracks
  // while the first is being written.
  for (TrackJob& job : jobs) sums_start(&job.sums, job.position, job.to - job.from);
  start_reading(&run, &jobs);
  int code = 0;
  bool broken = false;
  size_t next_job = 0;
  // Walks the listed tracks and the jobs side by side, so the notes about data tracks appear in
  // their place. With data track 1 and audio track 2, the first round finds no job up to number 1
  // and prints the note; the second writes job 2.
  for (const TrackPlace& place : layout.tracks) {
    // The hidden track comes before the first listed track.
    while (next_job < jobs.size() && jobs[next_job].number <= place.number && !broken && code == 0) {
      TrackJob& job = jobs[next_job++];
      int result = write_track(&run, &job);
      if (result == TRACK_FAILED) code = 1;
      if (result == TRACK_BROKEN) broken = true;
    }
    if (broken || code != 0) break;
    if (!place.audio) print_marked(0x07, "Track ~[0x0f]%02d~ is data: skipped\r\n", place.number);
  }
  // Needed on each way out of the loop, and before the sums are read, as the reader may still be
  // adding to tracks ahead.
  stop_reading(&run);
  if (code != 0) return code;
  if (broken) {
    print_marked(0x0F, "User Break!!~[0x07]\r\n");
  }

  print_marked(0x07, "\r\n");
  print_sums_heading();
  bool all = !broken;
  for (const TrackJob& job : jobs) {
    // After ESC the tracks finished before it are still listed.
    if (!job.written) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%02d", job.number);
    print_sums_row(number, job.disc_frames, job.to - job.from, job.sums);
  }
  // The ID is worked out from the place of every track, so it is shown only when all were written
  // and none is data.
  if (all && !layout.has_data_track) {
    std::vector<int64_t> starts;
    int64_t leadout = 0;
    for (const TrackJob& job : jobs) {
      // The hidden track is not in the disc's list of tracks and has no start to add.
      if (job.number == 0) continue;
      starts.push_back(job.disc_frames);
      // Overwritten each time round, so the end of the last track remains.
      leadout = job.disc_frames + (job.to - job.from + SECTOR_BYTES - 1) / SECTOR_BYTES;
    }
    // Silence after the last track takes disc time but no bytes. A track at frame 225 with 25
    // sectors and a POSTGAP of 10 frames puts the lead-out at 260.
    leadout += layout.tracks[static_cast<size_t>(last_audio)].postgap_frames;
    print_marked(0x07, "AccurateRip ID ~[0x0f]%s~\r\n", accuraterip_id(starts, leadout).c_str());
  }
  print_marked(0x07, "DONE !");
  return 0;
}
