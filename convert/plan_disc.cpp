#include "convert/plan_disc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

#include "common/file_io.h"
#include "common/scan.h"
#include "console/markup.h"
#include "convert/accuraterip.h"
#include "convert/ar_search.h"
#include "convert/cue.h"
#include "convert/engine.h"
#include "convert/paths.h"
#include "convert/report.h"
#include "convert/sheet_names.h"
#include "convert/sink.h"
#include "convert/wav_header.h"

namespace {

constexpr int64_t MAX_SHEET_BYTES = 1 << 20;

// What one disc's run works with.
struct DiscRun {
  const ConvertRequest* request;
  std::string sheet_name, folder;
  CueSheet sheet;
  DiscLayout layout;
  AudioSource source;
  const OutputFormat* format = &WAV_FORMAT;
  std::vector<TrackJob> jobs;
  std::vector<ArChunk> database;  // -v: the AccurateRip database file's chunks
  std::vector<std::string> notes; // each FILE found under another name than the sheet's
  // -n -v: the AccurateRip sums at the shift the database's sector-450 sums
  // point to, taken in the same pass as those at the run's own shift.
  struct {
    bool active = false;
    int64_t further = 0;            // the further read offset, bytes
    std::vector<int64_t> from, to;  // each audio track at that shift, in the run's window
    std::vector<TrackSums> sums;
    size_t job = 0;                 // the job being copied, and its bytes so far
    int64_t done = 0;
  } shifted;
};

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

// Opens one FILE of the sheet and measures its audio data; false with the
// reason in `err`. A name the sheet wrote otherwise is found as `found`.
bool open_file(const std::string& folder, const CueFile& f, SourceFile* d, std::string* found, std::string* err) {
  std::string path;
  if (!find_sheet_file(folder, f.name, &path, found, err)) return false;
  int error_number = 0;
  d->fd.reset(open_input_file(path.c_str(), &error_number));
  if (d->fd.fd < 0) {
    *err = error_number == NOT_REGULAR_FILE ? "not a regular file" : errno_text(error_number);
    return false;
  }
  SoundExtent e;
  if (!scan_container(d->fd.fd, &e, err)) return false;
  d->name = path;
  if (is_decoded_format(e.compressed)) {
    // FLAC or WavPack, whatever the sheet's type says: its decoded audio is the data.
    if (!decoded_open(&d->decoded, d->fd.fd, e.compressed, err)) return false;
    if (!is_cd_audio(d->decoded.wave)) {
      *err = std::string("not CD audio (") + e.compressed + ", " + format_words(d->decoded.wave) +
             "; 16-bit stereo PCM at 44100 Hz is needed)";
      return false;
    }
    d->data_bytes = d->decoded.bytes;
    return true;
  }
  if (e.compressed) {
    *err = std::string("it is ") + e.compressed + " audio, which is not read: " + decode_first_advice(path);
    return false;
  }
  if (f.type == CUE_WAVE) {
    if (e.kind != KIND_WAVE) {
      *err = e.rf64 ? "an RF64 file (a WAV file for more than 4 GiB), not CD audio" : "not a WAV file";
      return false;
    }
    if (!is_cd_audio(e.format)) {
      *err = "not CD audio (16-bit stereo PCM at 44100 Hz)";
      return false;
    }
    d->data_start = e.header_bytes;
    d->data_bytes = e.data_bytes;
  } else {
    d->data_bytes = e.file_size;
    d->swap = f.type == CUE_MOTOROLA;
  }
  posix_fadvise(d->fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

// Reads and parses the sheet, opens its FILEs and lays the disc out.
bool read_disc(DiscRun* run) {
  std::string text, err;
  if (!read_sheet(run->request->input, &text)) return false;
  run->sheet_name = run->request->input;
  size_t slash = run->sheet_name.rfind('/');
  run->folder = slash == std::string::npos ? "" : run->sheet_name.substr(0, slash == 0 ? 1 : slash);
  if (!parse_cue(text, run->folder, &run->sheet, &err)) {
    report_sheet(run->sheet_name, err);
    return false;
  }
  std::vector<int64_t> lengths;
  run->source.files.resize(run->sheet.files.size());
  for (size_t i = 0; i < run->sheet.files.size(); ++i) {
    const CueFile& f = run->sheet.files[i];
    std::string found;
    if (!open_file(run->folder, f, &run->source.files[i], &found, &err)) {
      report_sheet(run->sheet_name, "line " + std::to_string(f.line) + ": FILE " + f.name + ": " + err);
      return false;
    }
    lengths.push_back(run->source.files[i].data_bytes);
    if (!found.empty()) run->notes.push_back("FILE \"" + f.name + "\" is " + found);
  }
  if (!layout_disc(run->sheet, lengths, &run->layout, &err)) {
    report_sheet(run->sheet_name, err);
    return false;
  }
  bool any_audio = false;
  for (const TrackPlace& t : run->layout.tracks) any_audio = any_audio || t.audio;
  if (!any_audio) {
    report_sheet(run->sheet_name, "it has no audio track");
    return false;
  }
  run->source.segments = run->layout.segments;
  for (const auto& pad : run->layout.padded)
    run->notes.push_back("FILE \"" + run->sheet.files[static_cast<size_t>(pad.first)].name +
                         "\" ends inside a sector: " + std::to_string(pad.second) + " zero bytes added");
  run->source.audio_bytes = run->layout.audio_bytes;
  return true;
}

// The disc's line and the mode; false when the run has nothing to do or
// the shift is larger than the disc.
bool show_disc(DiscRun* run, int* code) {
  const ConvertRequest& req = *run->request;
  const DiscLayout& layout = run->layout;
  int audio_tracks = 0;
  for (const TrackPlace& t : layout.tracks) audio_tracks += t.audio;
  print_marked(0x07, "Cue sheet ~[0x0f]%s~: %d audio track%s of %zu, %s of audio\r\n",
               markup_literal(run->sheet_name).c_str(), audio_tracks, audio_tracks == 1 ? "" : "s",
               layout.tracks.size(), frames_text((layout.audio_bytes + SECTOR_BYTES - 1) / SECTOR_BYTES).c_str());
  for (const std::string& note : run->notes) print_marked(0x07, "%s\r\n", markup_literal(note).c_str());
  bool convert = (req.options & DO_CONVERT) != 0, shift = (req.options & DO_SHIFT) != 0;
  run->format = convert ? &WAV_FORMAT : &RAW_FORMAT;
  run->source.read_offset = shift ? req.read_offset : 0;
  *code = 0;
  if (req.options & CHECK_ONLY) {
    report_check_mode(run->source.read_offset);
  } else {
    report_mode(convert, shift, run->source.read_offset, true);
    if (!convert && !shift) return false;  // neither mode: nothing to do
  }
  int64_t magnitude = run->source.read_offset < 0 ? -run->source.read_offset : run->source.read_offset;
  if (magnitude > layout.audio_bytes) {
    report_shift_too_large(magnitude, run->sheet_name, layout.audio_bytes);
    *code = 1;
    return false;
  }
  return true;
}

std::string track_name(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "TRACK%02d", number);
  return text;
}

// One job per audio track, from its INDEX 01 to the next audio track's,
// and one for the hidden track where the audio before track 1 has sound.
bool plan_jobs(DiscRun* run) {
  const DiscLayout& layout = run->layout;
  bool hidden_sound = false;
  std::string name, err;
  if (layout.hidden_bytes > 0 && !source_any_sound(&run->source, 0, layout.hidden_bytes, &hidden_sound, &name, &err)) {
    report_failure("Can NOT read", name, err);
    return false;
  }
  if (hidden_sound) {
    TrackJob hidden;
    hidden.to = layout.hidden_bytes;
    run->jobs.push_back(hidden);
  }
  size_t first = run->jobs.size();
  for (const TrackPlace& place : layout.tracks) {
    if (!place.audio) continue;
    TrackJob job;
    job.number = place.number;
    job.from = place.audio_start;
    job.to = place.audio_end;
    job.disc_frames = place.disc_frames;
    run->jobs.push_back(job);
  }
  bool counting = !(run->request->options & (HIDE_BREAK_HINT | HIDE_COUNT));
  for (size_t j = 0; j < run->jobs.size(); ++j) {
    TrackJob& job = run->jobs[j];
    job.counted = job.to - job.from;
    job.show_counter = counting;
    job.summed = true;
    job.sums.position = (j == first ? TRACK_FIRST : 0) | (j + 1 == run->jobs.size() ? TRACK_LAST : 0);
    job.name = track_name(job.number) + run->format->extension;
    // A check writes nothing, so only a written track is held to a WAV file's size.
    bool written = !(run->request->options & CHECK_ONLY);
    if (written && run->format == &WAV_FORMAT && job.to - job.from > WAV_MAX_DATA_BYTES) {
      print_marked(0x8C, "Track ~[0x0f]%02d~ of ~[0x0f]%s~ is too large for a WAV file (%ld Bytes, at most %ld) !!~[0x07]\r\n",
                   job.number, markup_literal(run->sheet_name).c_str(), static_cast<long>(job.to - job.from),
                   static_cast<long>(WAV_MAX_DATA_BYTES));
      return false;
    }
  }
  return true;
}

bool check_directory(const DiscRun* run) {
  const char* directory = run->request->output;
  struct stat st;
  if (!directory) return true;
  if (stat(directory, &st) != 0) {
    report_failure("Can NOT write into", directory, errno == ENOENT ? "it does not exist" : errno_text(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  report_failure("Can NOT write into", directory, "it is not a directory");
  return false;
}

// Holds the output directory for the whole run (flock on the directory
// itself), so that two runs never mix their tracks in one folder; a second
// run does not wait but says so.
bool lock_directory(const DiscRun* run, FileHandle* lock) {
  std::string directory = run->request->output ? run->request->output : run->folder;
  if (directory.empty()) directory = ".";
  lock->reset(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock->fd < 0) {
    report_failure("Can NOT write into", directory, errno_text(errno));
    return false;
  }
  if (flock(lock->fd, LOCK_EX | LOCK_NB) == 0) return true;
  report_failure("Can NOT write into", directory,
                 errno == EWOULDBLOCK ? "another run of MORVAKE is writing a disc there" : errno_text(errno));
  return false;
}

// Every track's name is checked before anything is written.
bool check_names(DiscRun* run) {
  const char* directory = run->request->output;
  for (TrackJob& job : run->jobs) {
    job.path = join_path({directory ? directory : run->folder, track_name(job.number), run->format->extension});
    struct stat st;
    if (lstat(job.path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
      report_failure("Can NOT replace", job.path, "it is not a regular file");
      return false;
    }
    if (!(run->request->options & OVERWRITE)) {
      report_exists(job.path);
      return false;
    }
  }
  return true;
}

// What one track's writing ended with.
constexpr int TRACK_DONE = 0;
constexpr int TRACK_BROKEN = 1;  // ESC: kept shorter (or left as it was), the run ends
constexpr int TRACK_FAILED = 2;  // reported; the run ends with 1

// Reports a sink step that did not come to SINK_OK.
int sink_trouble(const TrackSink& sink, int result, const std::string& path, const std::string& reason) {
  if (result == SINK_TAKEN) {
    print_marked(0x07, "\r\n");
    report_exists(path);
  } else {
    report_failure(sink.failed_step, sink.failed_name, reason);
  }
  return TRACK_FAILED;
}

// Adds the window's bytes [at, at + n) to the shifted tracks they belong to.
void feed_shifted(DiscRun* run, int64_t at, const unsigned char* data, int64_t n) {
  auto& c = run->shifted;
  for (size_t k = 0; k < c.from.size(); ++k) {
    int64_t a = at > c.from[k] ? at : c.from[k], b = at + n < c.to[k] ? at + n : c.to[k];
    if (a < b) sums_add_ar(&c.sums[k], data + (a - at), static_cast<size_t>(b - a));
  }
}

// A check's "write": the bytes also go to the shifted tracks' sums.
int64_t write_checked(void* to, const unsigned char* data, int64_t count, std::string*) {
  DiscRun* run = static_cast<DiscRun*>(to);
  feed_shifted(run, run->jobs[run->shifted.job].from + run->shifted.done, data, count);
  run->shifted.done += count;
  return count;
}

// The parts of the shifted tracks that lie outside what the pass reads:
// before its first byte, or after its last.
bool feed_outside(DiscRun* run, bool before, std::string* name, std::string* err) {
  auto& c = run->shifted;
  int64_t start = run->jobs.front().from, end = run->jobs.back().to;
  int64_t from = before ? (c.from.front() < start ? c.from.front() : start) : end;
  int64_t to = before ? start : (c.to.back() > end ? c.to.back() : end);
  if (to <= from) return true;
  std::vector<unsigned char> bytes(static_cast<size_t>(to - from));
  if (!source_read(&run->source, from, bytes.data(), to - from, name, err)) return false;
  feed_shifted(run, from, bytes.data(), to - from);
  return true;
}

// -n -v: looks for the database's shift before the pass, so that the pass
// takes the sums there too and no second pass is needed.
bool plan_shifted_check(DiscRun* run) {
  auto& c = run->shifted;
  std::string name, err;
  if (!find_database_shift(&run->source, run->jobs, run->database, &c.further, &name, &err)) {
    if (err.empty()) return true;
    report_failure("Can NOT read", name, err);
    return false;
  }
  c.active = true;
  for (const TrackJob& job : run->jobs) {
    if (job.number == 0) continue;
    c.from.push_back(job.from + c.further);
    c.to.push_back(job.to + c.further);
    TrackSums sums;
    sums_start(&sums, job.sums.position, job.to - job.from);
    c.sums.push_back(sums);
  }
  return feed_outside(run, true, &name, &err) || (report_failure("Can NOT read", name, err), false);
}

// -n: the track is read, shifted and summed, and written nowhere.
int check_track(DiscRun* run, Engine* engine, TrackJob* job) {
  print_marked(0x07, "Track ~[0x0f]%02d~  ...... ", job->number);
  run->shifted.job = static_cast<size_t>(job - run->jobs.data());
  run->shifted.done = 0;
  JobResult result = run->shifted.active ? engine_copy_job(engine, job, write_checked, run)
                                         : engine_copy_job(engine, job, engine_write_nowhere, nullptr);
  if (result.failed) {
    report_failure("Can NOT read", result.name, result.reason);
    return TRACK_FAILED;
  }
  print_marked(0x07, "\r\n");
  if (result.broken) return TRACK_BROKEN;
  job->written = true;
  return TRACK_DONE;
}

int write_track(DiscRun* run, Engine* engine, TrackJob* job) {
  if (run->request->options & CHECK_ONLY) return check_track(run, engine, job);
  print_marked(0x07, "Track ~[0x0f]%02d~  %s ...... ", job->number, markup_literal(job->name).c_str());
  TrackSink sink;
  std::string reason;
  int64_t total = job->to - job->from;
  int step = sink_open(&sink, job->path, (run->request->options & OVERWRITE) != 0, *run->format, &reason);
  if (step == SINK_OK) step = sink_begin(&sink, total, &reason);
  if (step != SINK_OK) return sink_trouble(sink, step, job->path, reason);
  JobResult result = engine_copy_job(engine, job, sink_job_write, &sink);
  if (result.failed) {
    report_failure(result.on_input ? "Can NOT read" : "Can NOT write", result.on_input ? result.name : job->path,
                   result.reason);
    return TRACK_FAILED;
  }
  step = sink_finish(&sink, result.broken, &reason);
  if (step == SINK_TAKEN || step == SINK_FAILED) return sink_trouble(sink, step, job->path, reason);
  print_marked(0x07, "\r\n");
  if (result.broken) return TRACK_BROKEN;
  job->written = true;
  return TRACK_DONE;
}

// Writes the tracks in the sheet's order, the data tracks said as skipped;
// 0, 1 after a failure, or TRACK_BROKEN's -1 after ESC.
int write_tracks(DiscRun* run) {
  Engine engine;
  engine_start(&engine, &run->source, &run->jobs, (run->request->options & CHECK_ONLY) != 0);
  int code = 0;
  bool broken = false;
  size_t next = 0;
  for (const TrackPlace& place : run->layout.tracks) {
    // The hidden track comes before the first listed track.
    while (next < run->jobs.size() && run->jobs[next].number <= place.number && !broken && code == 0) {
      int result = write_track(run, &engine, &run->jobs[next++]);
      if (result == TRACK_FAILED) code = 1;
      if (result == TRACK_BROKEN) broken = true;
    }
    if (broken || code != 0) break;
    if (!place.audio) print_marked(0x07, "Track ~[0x0f]%02d~ is data: skipped\r\n", place.number);
  }
  engine_stop(&engine);
  if (code == 0 && !broken && run->shifted.active) {
    std::string name, err;
    if (!feed_outside(run, false, &name, &err)) {
      report_failure("Can NOT read", name, err);
      return 1;
    }
  }
  return code != 0 ? code : broken ? -1 : 0;
}

// The disc's AccurateRip identifier; false for a disc that has none (its
// first track is data, or data tracks stand among the audio ones).
bool disc_identifier(const DiscRun* run, std::string* id) {
  const std::vector<TrackPlace>& tracks = run->layout.tracks;
  // An audio disc, or an Enhanced CD (its one data track last).
  bool enhanced = !tracks.back().audio;
  for (size_t t = 0; t + 1 < tracks.size(); ++t) enhanced = enhanced && tracks[t].audio;
  if (run->layout.has_data_track && !enhanced) return false;
  std::vector<int64_t> starts;
  int64_t leadout = 0;
  int last_audio = 0;
  for (const TrackJob& job : run->jobs) {
    if (job.number == 0) continue;
    starts.push_back(job.disc_frames);
    leadout = job.disc_frames + (job.to - job.from + SECTOR_BYTES - 1) / SECTOR_BYTES;
  }
  for (size_t t = 0; t < tracks.size(); ++t)
    if (tracks[t].audio) last_audio = static_cast<int>(t);
  leadout += tracks[static_cast<size_t>(last_audio)].postgap_frames;
  int64_t data_start = -1;
  if (enhanced) {
    data_start = leadout + SESSION_GAP_FRAMES;
    leadout = data_start + tracks.back().data_frames;
  }
  *id = accuraterip_id(starts, leadout, data_start);
  return true;
}

// -v: the database file, read and checked against this disc before any output.
bool read_database(DiscRun* run) {
  std::string id, err;
  const char* file = run->request->database;
  if (!disc_identifier(run, &id)) {
    report_failure("Can NOT check against", file, "this disc has no AccurateRip identifier (a data track first)");
    return false;
  }
  if (!ar_read(file, &run->database, &err) || !ar_for_disc(run->database, id, &err)) {
    report_failure("Can NOT check against", file, err);
    return false;
  }
  return true;
}

// " 03 07": the numbers of tracks, for a line that names them.
void add_track_number(std::string* list, int number) {
  char text[8];
  std::snprintf(text, sizeof text, " %02d", number);
  *list += text;
}

// The verdict over the audio tracks; true when every one is accurate.
bool print_verdict(const std::vector<ArMatch>& matches, const std::vector<int>& numbers) {
  int accurate = 0, low = 0, high = 0;
  std::string missing;
  for (size_t i = 0; i < matches.size(); ++i) {
    const ArMatch& m = matches[i];
    if (m.kind == 0) {
      add_track_number(&missing, numbers[i]);
      continue;
    }
    low = accurate == 0 || m.confidence < low ? m.confidence : low;
    high = m.confidence > high ? m.confidence : high;
    ++accurate;
  }
  int total = static_cast<int>(matches.size());
  if (accurate == total)
    print_marked(0x07, "AccurateRip: ~[0x0f]accurate~, %d of %d tracks (confidence %d to %d)\r\n", accurate, total,
                 low, high);
  else
    print_marked(0x8C, "AccurateRip: %d of %d tracks accurate; not:%s~[0x07]\r\n", accurate, total,
                 missing.c_str());
  return accurate == total;
}

// The checksum table, the AccurateRip identifier of a whole disc and, with
// -v, each track's match and the verdict. False when a track is not accurate.
bool print_table(const DiscRun* run, bool all) {
  bool verify = (run->request->options & VERIFY) != 0;
  std::vector<ArMatch> matches;
  std::vector<int> numbers;
  print_marked(0x07, "\r\n");
  print_sums_heading(verify);
  size_t audio_index = 0;
  for (const TrackJob& job : run->jobs) {
    if (!job.written) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%02d", job.number);
    std::string verdict;
    if (verify && job.number > 0) {
      ArMatch m = ar_match(run->database, audio_index++, job.sums.ar1, job.sums.ar2);
      matches.push_back(m);
      numbers.push_back(job.number);
      verdict = ar_match_text(m);
    }
    print_sums_row(number, job.disc_frames, job.to - job.from, job.sums, verify ? verdict.c_str() : nullptr);
  }
  std::string id;
  if (!all || !disc_identifier(run, &id)) return true;
  print_marked(0x07, "AccurateRip ID ~[0x0f]%s~\r\n", id.c_str());
  print_marked(0x07, "Database file: %s\r\n", accuraterip_address(id).c_str());
  std::string freedb = id.substr(id.rfind('-') + 1);
  if (!run->sheet.discid.empty() && strcasecmp(run->sheet.discid.c_str(), freedb.c_str()) != 0)
    print_marked(0x8C, "REM DISCID %s of the sheet is not %s: the disc may have tracks the sheet leaves out "
                       "(an Enhanced CD's data track)~[0x07]\r\n", markup_literal(run->sheet.discid).c_str(), freedb.c_str());
  return !verify || print_verdict(matches, numbers);
}

// The audio tracks' sums at the source's present shift, read again for it;
// fewer than the tracks where the reading stopped.
std::vector<TrackSums> sums_at_shift(DiscRun* run) {
  std::vector<TrackJob> jobs;
  for (const TrackJob& job : run->jobs) {
    if (job.number == 0) continue;
    TrackJob again = job;
    again.show_counter = false;
    again.summed = true;
    jobs.push_back(again);
  }
  Engine engine;
  engine_start(&engine, &run->source, &jobs, true);
  std::vector<TrackSums> sums;
  for (TrackJob& job : jobs) {
    JobResult r = engine_copy_job(&engine, &job, engine_write_nowhere, nullptr);
    if (r.failed || r.broken) break;
    sums.push_back(job.sums);
  }
  engine_stop(&engine);
  return sums;
}

// How many of the audio tracks with `sums` match the database, and the
// numbers of those that do not.
int count_matches(const DiscRun* run, const std::vector<TrackSums>& sums, std::string* missing) {
  int matching = 0;
  size_t k = 0;
  for (const TrackJob& job : run->jobs) {
    if (job.number == 0) continue;
    if (k >= sums.size()) break;
    const TrackSums& t = sums[k];
    if (ar_match(run->database, k++, t.ar1, t.ar2).kind != 0)
      ++matching;
    else
      add_track_number(missing, job.number);
  }
  return matching;
}

void say_no_shift_matches() {
  print_marked(0x8C, "AccurateRip: no shift within +/-%ld Samples matches: the rip differs from the "
                     "database~[0x07]\r\n", static_cast<long>(AR_SEARCH_SAMPLES));
}

// Not accurate at the run's shift: is the rip only shifted? Looks for the
// shift at which the database's sector-450 checksums match, then checks
// the whole tracks there (taken in the pass already by a check with -n,
// else read again). False after a read failure.
bool search_shift(DiscRun* run) {
  int64_t further = 0;
  std::string name, err, missing;
  int64_t run_offset = run->source.read_offset;
  if (!find_database_shift(&run->source, run->jobs, run->database, &further, &name, &err)) {
    if (!err.empty()) {
      report_failure("Can NOT read", name, err);
      return false;
    }
    say_no_shift_matches();
    return true;
  }
  std::vector<TrackSums> sums;
  if (run->shifted.active && run->shifted.further == further) {
    sums = run->shifted.sums;
  } else {
    run->source.read_offset = run_offset + further;
    sums = sums_at_shift(run);
    run->source.read_offset = run_offset;
  }
  if (count_matches(run, sums, &missing) == 0) {
    say_no_shift_matches();
    return true;
  }
  // The movement is the read offset's opposite; the command gives the whole correction.
  print_marked(0x07, "AccurateRip: matches when moved a further ~[0x0f]%+ld~ Bytes (%+ld Samples): morvake -s%+ld %s%s\r\n",
               static_cast<long>(-further), static_cast<long>(-further / 4), static_cast<long>(-(run_offset + further)),
               markup_literal(shell_quoted(run->sheet_name)).c_str(),
               missing.empty() ? "" : ("; not there:" + missing).c_str());
  return true;
}

}  // namespace

bool is_cue_sheet(const char* name) {
  size_t n = std::strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".cue") == 0;
}

int convert_disc(const ConvertRequest& request) {
  DiscRun run;
  run.request = &request;
  if (!read_disc(&run)) return 1;
  int code = 0;
  if (!show_disc(&run, &code)) return code;
  FileHandle lock;
  bool writes = !(request.options & CHECK_ONLY);
  if (writes && (!check_directory(&run) || !lock_directory(&run, &lock))) return 1;
  if (!plan_jobs(&run) || (writes && !check_names(&run))) return 1;
  if ((request.options & VERIFY) && !read_database(&run)) return 1;
  if ((request.options & VERIFY) && (request.options & CHECK_ONLY) && !plan_shifted_check(&run)) return 1;
  if (!(request.options & HIDE_BREAK_HINT)) print_marked(0x07, "\r\nHit ~[0x8f][ESC]~ to break\r\n");
  code = write_tracks(&run);
  if (code > 0) return code;
  if (code < 0) print_marked(0x0F, "User Break!!~[0x07]\r\n");
  bool accurate = print_table(&run, code == 0);
  if (!accurate && !search_shift(&run)) return 1;
  print_marked(0x07, "DONE !");
  return accurate ? 0 : 255;
}
