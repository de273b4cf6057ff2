#include "convert/plan_file.h"

#include <cstdio>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "common/file_io.h"
#include "common/scan.h"
#include "console/markup.h"
#include "convert/engine.h"
#include "convert/paths.h"
#include "convert/progress.h"
#include "convert/report.h"
#include "convert/track_writer.h"
#include "convert/wav_header.h"

namespace {

// The input's own extension where it is `extension` in another case
// (t.wav for ".WAV"): the output is then the input itself.
std::string new_extension(const PathParts& input, const char* extension) {
  return strcasecmp(input.extension.c_str(), extension) == 0 ? input.extension : extension;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Output name from the input, the output argument, the modes and the format.
std::string output_name(const std::string& input, const char* output_arg, bool convert,
                        const OutputFormat& format) {
  PathParts in = split_path(input);
  if (output_arg) {
    PathParts out = split_path(output_arg);
    if (is_directory(output_arg)) {
      out.directory = output_arg;
      out.name.clear();
      out.extension.clear();
    }
    if (!out.name.empty() || !out.extension.empty()) return output_arg;
    PathParts joined = {out.directory, in.name, convert ? new_extension(in, format.extension) : in.extension};
    return join_path(joined);
  }
  in.extension = new_extension(in, format.extension);
  return join_path(in);
}

// What one file's run works with.
struct FileRun {
  ConvertRequest request;
  SoundExtent extent;
  AudioSource source;
  std::string output;
  const OutputFormat* format = &RAW_FORMAT;
};

// How a step of the run ended: go on, or end the run with its exit code.
enum Step { STEP_GO_ON, STEP_DONE, STEP_FAILED };

int exit_code(Step step) { return step == STEP_FAILED ? 1 : 0; }

// Refuses a WAV (or decoded) input that is not CD audio, and audio too long
// for the output's format; chooses that format.
bool is_cd_audio_input(FileRun* r, bool decoded) {
  const SoundExtent& e = r->extent;
  const char* input = r->request.input;
  if (e.rf64) {
    print_marked(0x8C,
                 "File ~[0x0f]%s~ is an RF64 file (a WAV file for more than 4 GiB), which is not CD "
                 "audio !!~[0x07]\r\n",
                 markup_literal(input).c_str());
    return false;
  }
  if ((e.kind == KIND_WAVE || decoded) && !is_cd_audio(e.format)) {
    print_marked(0x8C,
                 "File ~[0x0f]%s~ is not CD audio (%s; 16-bit stereo PCM at 44100 Hz is "
                 "needed) !!~[0x07]\r\n",
                 markup_literal(input).c_str(), format_words(e.format).c_str());
    return false;
  }
  bool header = (r->request.options & DO_CONVERT) || e.kind == KIND_WAVE || decoded;
  r->format = !header ? &RAW_FORMAT : r->request.flac_level >= 0 ? &FLAC_FORMAT : &WAV_FORMAT;
  if (e.data_bytes <= r->format->max_data_bytes) return true;
  print_marked(0x8C, "File ~[0x0f]%s~ is too large for a %s file (%ld Bytes, at most %ld) !!~[0x07]\r\n",
               markup_literal(input).c_str(), r->format->name, static_cast<long>(e.data_bytes),
               static_cast<long>(r->format->max_data_bytes));
  return false;
}

// Opens and scans the input and refuses audio that is not CD audio or too
// long for a WAV file.
Step examine_input(FileRun* r) {
  const char* input = r->request.input;
  AudioInput file;
  Failure failure;
  if (!audio_input_open(input, &file, &failure)) {
    if (failure.error_number != 0)
      report_unopened_input(input, failure.error_number);
    else
      report_failure("Can NOT read", input, failure.reason);
    return STEP_FAILED;
  }
  r->extent = file.extent;
  const SoundExtent& e = r->extent;
  if (e.kind == KIND_WAVE && e.file_size < WAV_HEADER_BYTES) {
    report_failure("Can NOT read", input, "it begins like a WAV file but is shorter than its header");
    return STEP_FAILED;
  }
  // FLAC and WavPack are decoded; their audio is then the file's data, as a WAV file's is.
  bool decoded = audio_input_decoded(file);
  if (decoded) {
    r->extent.header_bytes = 0;
    r->extent.data_bytes = file.data_bytes;
  } else if (e.compressed) {
    print_marked(0x8C,
                 "File ~[0x0f]%s~ is %s audio, which MORVAKE does not read: %s !!~[0x07]\r\n",
                 markup_literal(input).c_str(), e.compressed, markup_literal(decode_first_advice(input, e.compressed)).c_str());
    return STEP_FAILED;
  }
  if (!is_cd_audio_input(r, decoded)) return STEP_FAILED;
  source_single_file(&r->source, std::move(file));
  return STEP_GO_ON;
}

// Shows the mode, or ends a run with nothing to do; refuses a shift that
// the data cannot hold.
Step decide_shift(FileRun* r) {
  int& options = r->request.options;
  if (options & CHECK_ONLY) {
    report_check_mode(r->request.read_offset);
    options |= DO_SHIFT;
  }
  if ((options & DO_CONVERT) && r->extent.kind != KIND_RAW && !(options & CHECK_ONLY)) {
    print_marked(0x0C, "Input file is already .WAV format !!~[0x07]\r\n");
    options &= ~DO_CONVERT;
  }
  if (!(options & CHECK_ONLY))
    report_mode((options & DO_CONVERT) != 0, (options & DO_SHIFT) != 0, r->request.read_offset, false,
                r->request.flac_level >= 0 ? FLAC_FORMAT.name : WAV_FORMAT.name);
  if (!(options & DO_SHIFT)) r->request.read_offset = 0;
  if (!(options & (DO_SHIFT | DO_CONVERT))) return STEP_DONE;  // neither mode: nothing to do
  int64_t magnitude = r->request.read_offset < 0 ? -r->request.read_offset : r->request.read_offset;
  if (magnitude > r->extent.data_bytes) {
    report_shift_too_large(magnitude, r->request.input, r->extent.data_bytes);
    return STEP_FAILED;
  }
  r->source.read_offset = r->request.read_offset;
  return STEP_GO_ON;
}

// Names the output and creates its temporary file; an existing one is kept
// unless it may be replaced.
Step create_output(FileRun* r, TrackWriter* writer) {
  writer->level = r->request.flac_level;
  r->output = output_name(r->request.input, r->request.output, (r->request.options & DO_CONVERT) != 0,
                          *r->format);
  bool overwrite = (r->request.options & OVERWRITE) != 0;
  if (!track_name_free(r->output, overwrite)) return STEP_FAILED;
  return track_open(writer, r->output, overwrite, *r->format) == TRACK_DONE ? STEP_GO_ON : STEP_FAILED;
}

// The closing lines: the checksum row of a whole copy where it is asked for, and DONE.
int say_done(const TrackJob& job, const JobResult& result) {
  if (job.summed && !result.broken) {
    print_marked(0x07, "\r\n\r\n");
    print_sums_heading();
    print_sums_row("01", 0, result.bytes, job.sums);
    print_marked(0x07, "DONE !");
    return 0;
  }
  print_marked(0x07, "\r\nDONE !");
  return 0;
}

// Says how the copy ended, and ends the output so.
int finish_output(FileRun* r, TrackWriter* writer, const TrackJob& job) {
  const JobResult& result = writer->result;
  int options = r->request.options;
  // After a break only the data copied is counted, not the shift's zeros before it.
  int64_t count = result.broken ? job_data_bytes(job, result.bytes) : result.bytes;
  if (!(options & (HIDE_BREAK_HINT | HIDE_COUNT)))
    print_marked(0x07, "\r\nConvert ~[0x0f]%ld~ Datas !", static_cast<long>(count));
  if (result.broken) print_marked(0x0F, "\r\nUser Break!!");
  if (track_finish(writer) == TRACK_FAILED) return 1;
  return say_done(job, result);
}

// -n: the file is read, shifted and summed; nothing is written.
int check_file(FileRun* r, std::vector<TrackJob>* jobs) {
  int options = r->request.options;
  if (!(options & HIDE_BREAK_HINT)) print_marked(0x07, "\r\nHit ~[0x8f][ESC]~ to break\r\n");
  print_marked(0x07, "Now Reading ...... ");
  Engine engine;
  engine.threads = r->request.threads;
  ConsoleProgress progress;
  engine_start(&engine, &r->source, jobs, console_progress(&progress), true);
  JobResult result = engine_copy_job(&engine, &(*jobs)[0], engine_write_nowhere, nullptr);
  engine_stop(&engine);
  if (result.failed) {
    report_failure("Can NOT read", result.failure.name, result.failure.reason);
    return 1;
  }
  int64_t count = result.broken ? job_data_bytes((*jobs)[0], result.bytes) : result.bytes;
  if (!(options & (HIDE_BREAK_HINT | HIDE_COUNT)))
    print_marked(0x07, "\r\nRead ~[0x0f]%ld~ Datas !", static_cast<long>(count));
  if (result.broken) print_marked(0x0F, "\r\nUser Break!!");
  return say_done((*jobs)[0], result);
}

}  // namespace

TrackJob plan_file_job(int64_t data_bytes, int64_t read_offset) {
  int64_t magnitude = read_offset < 0 ? -read_offset : read_offset;
  TrackJob job;
  job.number = 1;
  job.to = data_bytes;
  job.lead = read_offset < 0 ? magnitude : 0;
  job.counted = (data_bytes - magnitude) / SECTOR_BYTES * SECTOR_BYTES;
  job.counter_column = 21;
  return job;
}

int convert_file(ConvertRequest request) {
  if (request.options & (VERIFY | FETCH)) {
    report_failure("Can NOT check against", request.database ? request.database : "the databases",
                   "the check takes the disc's cue sheet, not one file");
    return 1;
  }
  FileRun r;
  r.request = request;
  Step step;
  if ((step = examine_input(&r)) != STEP_GO_ON) return exit_code(step);
  if ((step = decide_shift(&r)) != STEP_GO_ON) return exit_code(step);
  std::vector<TrackJob> jobs(1, plan_file_job(r.extent.data_bytes, r.request.read_offset));
  jobs[0].summed = (r.request.options & CHECKSUMS) != 0;
  jobs[0].sums.position = r.request.track_position;
  if (r.request.options & CHECK_ONLY) return check_file(&r, &jobs);
  TrackWriter writer;
  if ((step = create_output(&r, &writer)) != STEP_GO_ON) return exit_code(step);
  if (!(r.request.options & HIDE_BREAK_HINT)) print_marked(0x07, "\r\nHit ~[0x8f][ESC]~ to break\r\n");
  print_marked(0x07, "Now Writing ...... ");
  writer.line_open = true;
  if (track_begin(&writer, r.extent.data_bytes) != TRACK_DONE) return 1;
  Engine engine;
  engine.threads = r.request.threads;
  ConsoleProgress progress;
  engine_start(&engine, &r.source, &jobs, console_progress(&progress));
  TrackOutcome copied = track_copy(&writer, &engine, &jobs[0]);
  engine_stop(&engine);
  if (copied == TRACK_FAILED) return 1;
  // A decoded input's end checks pass before its output is kept (a shift
  // toward the back leaves its last bytes unread).
  std::string reason;
  if (copied == TRACK_DONE && !audio_input_finish(&r.source.files[0], &reason)) {
    report_failure("Can NOT read", r.source.files[0].name, reason);
    return 1;
  }
  r.source.files.clear();  // the input is closed before the output is named
  return finish_output(&r, &writer, jobs[0]);
}
