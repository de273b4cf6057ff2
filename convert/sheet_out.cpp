#include "convert/sheet_out.h"

#include "common/cd_audio.h"

const char TRACKS_SHEET[] = "TRACKS.CUE";

namespace {

// Where an INDEX lies in the disc's audio, or -1 where no audio holds it.
int64_t audio_place(const DiscLayout& layout, const CueIndex& index) {
  int64_t at = index.frames * SECTOR_BYTES;
  for (const AudioSegment& s : layout.segments)
    if (s.file == index.file && s.file_offset <= at && at <= s.file_offset + s.length)
      return s.disc_offset + (at - s.file_offset);
  return -1;
}

void add_line(std::string* text, const char* indent, const std::string& line) {
  *text += indent;
  *text += line;
  *text += "\n";
}

void add_index(std::string* text, int number, int64_t bytes) {
  char line[32];
  std::snprintf(line, sizeof line, "INDEX %02d ", number);
  add_line(text, "    ", line + frames_text(bytes / SECTOR_BYTES));
}

void add_file(std::string* text, const TrackJob& job, const char* file_type) {
  add_line(text, "", "FILE \"" + job.name + "\" " + file_type);
}

// A track's heading and its carried lines; its PREGAP, where the disc has
// silence before it that no file holds (more of it for track 1 where the
// audio before its INDEX 01 is silent and so not written).
void add_track(std::string* text, const CueTrack& track, int64_t pregap_frames) {
  char line[32];
  std::snprintf(line, sizeof line, "TRACK %02d AUDIO", track.number);
  add_line(text, "  ", line);
  for (const std::string& l : track.lines) add_line(text, "    ", l);
  if (pregap_frames > 0) add_line(text, "    ", "PREGAP " + frames_text(pregap_frames));
}

// The track's indexes after INDEX 01, in its file, and its POSTGAP.
void add_track_end(std::string* text, const DiscLayout& layout, const CueTrack& track, const TrackJob& job) {
  for (const CueIndex& i : track.indexes) {
    int64_t at = i.number > 1 ? audio_place(layout, i) : -1;
    if (at >= job.from && at < job.to) add_index(text, i.number, at - job.from);
  }
  if (track.postgap_frames > 0) add_line(text, "    ", "POSTGAP " + frames_text(track.postgap_frames));
}

// Where the gap before `track` begins in the disc's audio: its INDEX 00.
int64_t gap_start(const DiscLayout& layout, const CueTrack& track, int64_t index01) {
  for (const CueIndex& i : track.indexes) {
    int64_t at = i.number == 0 ? audio_place(layout, i) : -1;
    if (at >= 0 && at < index01) return at;
  }
  return index01;
}

}  // namespace

std::string tracks_sheet(const CueSheet& sheet, const DiscLayout& layout, const std::vector<TrackJob>& jobs,
                         const char* file_type) {
  std::string text;
  for (const std::string& l : sheet.lines) add_line(&text, "", l);
  const TrackJob* before = nullptr;  // the job whose FILE the sheet is in
  for (const TrackJob& job : jobs) {
    if (job.number == 0) {
      add_file(&text, job, file_type);
      before = &job;
      continue;
    }
    const CueTrack* track = cue_track(sheet, job.number);
    if (!track) continue;
    int64_t pregap = track->pregap_frames;
    if (!before) pregap += job.from / SECTOR_BYTES;  // silence before track 1: written nowhere
    int64_t gap = before ? gap_start(layout, *track, job.from) : job.from;
    if (before && before->number == 0) gap = before->from;
    if (before && gap < job.from && gap >= before->from) {
      // The gap lies at the end of the file before: the track begins there.
      add_track(&text, *track, pregap);
      add_index(&text, 0, gap - before->from);
      add_file(&text, job, file_type);
    } else {
      add_file(&text, job, file_type);
      add_track(&text, *track, pregap);
    }
    add_index(&text, 1, 0);
    add_track_end(&text, layout, *track, job);
    before = &job;
  }
  return text;
}
