// Cue sheets: the text parsed into files, tracks and indexes (every fault
// refused with its line number), and the disc laid out from it: which bytes
// of which file are the disc's audio, and where each track lies on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/disc_toc.h"

enum CueFileType : uint8_t {
  CUE_BINARY = 0,    // raw little-endian samples
  CUE_MOTOROLA = 1,  // raw big-endian samples: every 16-bit value swapped
  CUE_WAVE = 2,      // audio in a container (WAVE, FLAC, ...), told by its content
};

struct CueFile {
  std::string name;  // as the sheet writes it
  std::string path;  // relative to the sheet's folder
  CueFileType type = CUE_BINARY;
  int line = 0;
};

struct CueIndex {
  int number = 0;
  int file = 0;        // the FILE it lies in: a track's gap may lie in the one before
  int64_t frames = 0;  // sectors from the start of that file
  int line = 0;
};

struct CueTrack {
  int number = 0;
  bool audio = true;
  int sector_bytes = 2352;   // bytes one sector of this track takes in its file
  bool placeholder = false;  // MODEx/2xxx: a data track a ripper left out (INDEX 00 alone will do)
  int line = 0;
  std::vector<CueIndex> indexes;
  int64_t pregap_frames = 0;   // silence on the disc that no file holds
  int64_t postgap_frames = 0;
  std::string title, performer, isrc;  // as the sheet gives them
  std::vector<std::string> lines;  // its other lines (TITLE, FLAGS, REM, ...), as written, trimmed
};

struct CueSheet {
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;
  std::string discid;  // REM DISCID: the FreeDB id the ripper wrote, or ""
  bool windows_1252 = false;  // read as Windows-1252 (its names converted to UTF-8)
  std::string title, performer, catalog, date, genre;  // the disc's, as the sheet gives them
  std::vector<std::string> lines;  // the disc's other lines, before the first TRACK, trimmed
};

// Parses the text of a cue sheet; FILE names are joined to `folder` (empty
// for the current one). False with `err` set to "line N: what is wrong".
bool parse_cue(const std::string& text, const std::string& folder, CueSheet* sheet, std::string* err);

// The sheet's track `number`, or nullptr where it has none.
const CueTrack* cue_track(const CueSheet& sheet, int number);

// One stretch of a file that is part of the disc's audio.
struct AudioSegment {
  int file = 0;              // -1: zero bytes that no file holds
  int64_t file_offset = 0;   // in the file's data (after a WAV header)
  int64_t length = 0;
  int64_t disc_offset = 0;   // where it begins in the disc's audio
};

// Where one track lies.
struct TrackPlace {
  int number = 0;
  bool audio = true;
  int64_t audio_start = 0;   // its INDEX 01 in the disc's audio (audio tracks)
  int64_t audio_end = 0;     // the next audio track's INDEX 01, or the end
  int64_t disc_frames = 0;   // its INDEX 01 on the disc, PREGAPs counted
  int64_t postgap_frames = 0;
  int64_t data_frames = 0;   // a data track's sectors from its INDEX 01 on
};

struct DiscLayout {
  std::vector<AudioSegment> segments;
  int64_t audio_bytes = 0;    // the disc's audio, all segments
  int64_t hidden_bytes = 0;   // audio before the first audio track's INDEX 01
  std::vector<TrackPlace> tracks;  // in the sheet's order
  bool has_data_track = false;
  // FILEs whose audio ends inside a sector, and the zero bytes that fill it
  // (as a disc holds whole sectors).
  std::vector<std::pair<int, int64_t>> padded;
};

// Lays the disc out from the sheet and the data length of each FILE.
// False with `err` set ("line N: ...") when a FILE is shorter than the
// sheet says.
bool layout_disc(const CueSheet& sheet, const std::vector<int64_t>& data_bytes, DiscLayout* disc,
                 std::string* err);

// The disc's table of contents from its layout: the audio tracks where the
// sheet puts them, a data track after them as an Enhanced CD's second
// session.
void layout_toc(const DiscLayout& disc, DiscToc* toc);

// A name converted from Windows-1252 back as the sheet wrote it.
std::string utf8_to_cp1252(const std::string& name);

// "mm:ss:ff" of a count of sectors.
std::string frames_text(int64_t frames);
