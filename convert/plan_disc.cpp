#include "convert/plan_disc.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/file_io.h"
#include "console/markup.h"
#include "convert/disc_apply.h"
#include "convert/disc_check.h"
#include "convert/disc_input.h"
#include "convert/disc_log.h"
#include "convert/disc_mend.h"
#include "convert/disc_run.h"
#include "convert/disc_tracks.h"
#include "convert/disc_folder.h"
#include "convert/engine.h"
#include "convert/paths.h"
#include "convert/progress.h"
#include "convert/report.h"
#include "convert/sheet_out.h"
#include "convert/track_writer.h"
#include "convert/check_report.h"

namespace {

// The disc's line and the mode; false when the run has nothing to do or
// the shift is larger than the disc.
bool show_disc(DiscRun* run, int* code) {
  const ConvertRequest& req = *run->request;
  const DiscLayout& layout = run->disc.layout;
  report_disc(run->disc);
  bool convert = (req.options & DO_CONVERT) != 0, shift = (req.options & DO_SHIFT) != 0;
  // Without conversion the tracks stay raw; with it, a negative flac_level means WAV and zero or
  // more means FLAC.
  run->format = !convert ? &RAW_FORMAT : req.flac_level >= 0 ? &FLAC_FORMAT : &WAV_FORMAT;
  run->disc.source.read_offset = shift ? req.read_offset : 0;
  *code = 0;
  if (req.options & CHECK_ONLY) {
    report_check_mode(run->disc.source.read_offset);
  } else {
    report_mode(convert, shift, run->disc.source.read_offset, true, run->format->name);
    // Returns with the code still 0, so doing nothing counts as success. A check-only run needs
    // neither mode and goes on.
    if (!convert && !shift) return false;  // neither mode: nothing to do
  }
  int64_t magnitude = run->disc.source.read_offset < 0 ? -run->disc.source.read_offset : run->disc.source.read_offset;
  // A shift as long as the whole audio is still accepted, in either direction; one byte more is
  // refused.
  if (magnitude > layout.audio_bytes) {
    report_shift_too_large(magnitude, run->disc.sheet_name, layout.audio_bytes);
    *code = 1;
    return false;
  }
  return true;
}

std::string track_name(const DiscRun* run, int number, bool* shortened = nullptr) {
  return track_file_name(run->disc, number, run->request->titles, std::strlen(run->format->extension), shortened);
}

// One job per audio track, from its INDEX 01 to the next audio track's,
// and one for the hidden track where the audio before track 1 has sound.
bool plan_jobs(DiscRun* run) {
  const DiscLayout& layout = run->disc.layout;
  bool hidden_sound = false;
  Failure failure;
  if (layout.hidden_bytes > 0 && !source_any_sound(&run->disc.source, 0, layout.hidden_bytes, &hidden_sound, &failure)) {
    report_failure("Can NOT read", failure.name, failure.reason);
    return false;
  }
  run->jobs = layout_jobs(layout, hidden_sound);
  bool counting = !(run->request->options & (HIDE_BREAK_HINT | HIDE_COUNT));
  for (size_t j = 0; j < run->jobs.size(); ++j) {
    TrackJob& job = run->jobs[j];
    job.counted = job.to - job.from;
    job.show_counter = counting;
    job.summed = true;
    // A check writes nothing, so only a written track is held to a WAV file's size.
    bool written = !(run->request->options & CHECK_ONLY);
    if (written && job.to - job.from > run->format->max_data_bytes) {
      print_marked(0x8C, "Track ~[0x0f]%02d~ of ~[0x0f]%s~ is too large for a %s file (%ld Bytes, at most %ld) !!~[0x07]\r\n",
                   job.number, markup_literal(run->disc.sheet_name).c_str(), run->format->name,
                   static_cast<long>(job.to - job.from), static_cast<long>(run->format->max_data_bytes));
      return false;
    }
  }
  return true;
}

// Every track's name (from the sheet, or the CTDB's metadata) is checked
// before anything is written, and the room the tracks need.
bool check_names(DiscRun* run) {
  const char* folder = run->request->output ? run->request->output : run->disc.folder.c_str();
  for (TrackJob& job : run->jobs) {
    bool shortened = false;
    std::string name = track_name(run, job.number, &shortened);
    job.name = name + run->format->extension;
    job.path = join_path({folder, name, run->format->extension});
    if (shortened)
      print_marked(0x07, "Track ~[0x0f]%02d~'s title is too long for a file name: its name is cut to 255 bytes\r\n",
                   job.number);
  }
  run->sheet_path = join_path({folder, TRACKS_SHEET, ""});
  run->log_path = join_path({folder, TRACKS_LOG, ""});
  bool cover = !run->cover.data.empty();
  if (cover) run->cover_path = join_path({folder, run->cover.mime == "image/png" ? "cover.png" : "cover.jpg", ""});
  bool may_replace = (run->request->options & OVERWRITE) != 0;
  return check_track_files(run->jobs, *run->format, may_replace, run->request->output, run->disc.folder) &&
         track_name_free(run->sheet_path, may_replace) && track_name_free(run->log_path, may_replace) &&
         (!cover || track_name_free(run->cover_path, may_replace));
}












// The checksum table and the AccurateRip identifier of a whole disc, with
// -v each track's match in its column.
void print_table(DiscRun* run, bool all) {
  std::vector<std::string> headings = check_headings(run);
  print_marked(0x07, "\r\n");
  print_sums_heading(headings);
  for (const TrackJob& job : run->jobs) {
    if (!job.written) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%02d", job.number);
    std::string columns = check_columns(run, job);
    print_sums_row(number, job.disc_frames, job.to - job.from, job.sums,
                   headings.empty() ? nullptr : columns.c_str());
  }
  if (!all) return;
  report_disc_ids(run->disc.toc, run->disc.sheet.discid, run->request->places);
}



// After ESC in a check: how many audio tracks were checked, and no verdict;
// exit code 2, as for a rip not accurate.
int say_no_verdict(const DiscRun& run) {
  int tracks = 0, whole = 0;
  for (const TrackJob& job : run.jobs) {
    if (job.number <= 0) continue;
    ++tracks;
    whole += job.written;
  }
  print_marked(0x8C, "checked %d of %d tracks: no verdict~[0x07]\r\n", whole, tracks);
  return 2;
}

}  // namespace

std::vector<TrackJob> layout_jobs(const DiscLayout& layout, bool hidden_sound) {
  std::vector<TrackJob> jobs;
  if (hidden_sound) {
    TrackJob hidden;
    hidden.to = layout.hidden_bytes;
    jobs.push_back(hidden);
  }
  size_t first = jobs.size();
  for (const TrackPlace& place : layout.tracks) {
    if (!place.audio) continue;
    TrackJob job;
    job.number = place.number;
    job.from = place.audio_start;
    job.to = place.audio_end;
    job.disc_frames = place.disc_frames;
    jobs.push_back(job);
  }
  for (size_t j = 0; j < jobs.size(); ++j)
    jobs[j].sums.position = (j == first ? TRACK_FIRST : 0) | (j + 1 == jobs.size() ? TRACK_LAST : 0);
  return jobs;
}

int convert_disc(const ConvertRequest& request, DiscOutcome* outcome) {
  DiscRun run;
  run.request = &request;
  if (!open_disc(request.input, &run.disc)) return 1;
  int code = 0;
  if (!show_disc(&run, &code)) return code;
  run.shift_reason = request.shift_source;
  FileHandle lock;
  bool writes = !(request.options & CHECK_ONLY);
  if (writes && !hold_output_folder(request.output, run.disc.folder, &lock)) return 1;
  if (!plan_jobs(&run)) return 1;
  if ((request.options & (VERIFY | FETCH)) && !open_check(&run)) return 1;
  if (writes && !check_names(&run)) return 1;
  // -a: the shift found before anything is read for the tracks.
  if (request.apply && (code = apply_found_shift(&run)) != 0) return code;
  if ((request.options & (VERIFY | FETCH)) && !prepare_check_pass(&run)) return 1;
  // -p: the disc read once and mended before any track is written.
  int mended = disc_mend_before_writing(&run);
  if (mended != 0) return mended;
  if (!(request.options & HIDE_BREAK_HINT)) print_marked(0x07, "\r\nHit ~[0x8f][ESC]~ to break\r\n");
  code = write_tracks(&run);
  // -a holds the tracks till the verdict: the sheet comes once they are kept.
  bool held = writes && request.apply;
  if (code == 0 && writes && !held && !(write_sheet(&run) && write_cover(&run))) return 1;
  if (code > 0) return code;
  if (code < 0) print_marked(0x0F, "User Break!!~[0x07]\r\n");
  if (held && code == 0)
    for (auto& h : run.held.tracks) h.first->written = true;
  print_table(&run, code == 0);
  bool checked = (request.options & (VERIFY | FETCH)) && toc_has_accuraterip_id(run.disc.toc);
  // A check broken off decides nothing: a script must not read it as accurate.
  if (outcome) {
    outcome->checked = checked;
    outcome->broken = code < 0;
    outcome->read_offset = run.disc.source.read_offset;
  }
  bool broken = code < 0;
  if (code < 0 && checked) code = say_no_verdict(run);
  else code = code == 0 && checked ? finish_check(&run) : 0;
  if (outcome) outcome->verdicts = run.verdicts;
  if (held) {
    code = apply_keep_or_drop(&run, code, broken);
    if (code == 0 && !(write_sheet(&run) && write_cover(&run))) return 1;
  }
  if (code == 1) return 1;
  // The record of a run that wrote its tracks whole (and, with -a, kept them).
  if (writes && !broken && (!held || code == 0) && !write_log(&run, code)) return 1;
  print_marked(0x07, "DONE !");
  return code;
}
