// A disc as a cue sheet gives it: the sheet read and parsed, its FILEs
// found and opened, the disc laid out over them and its table of contents.
#pragma once

#include <string>
#include <vector>

#include "convert/cue.h"
#include "convert/source.h"
#include "verify/disc_toc.h"

struct DiscInput {
  std::string sheet_name, folder;
  CueSheet sheet;
  DiscLayout layout;
  DiscToc toc;
  AudioSource source;
  std::vector<std::string> notes;  // each FILE found under another name than the sheet's, ...
  bool from_folder = false;        // a folder of track files without a sheet
  bool embedded = false;           // the sheet a FLAC file carries
  std::vector<std::string> tags;   // the disc's tags from the CTDB's metadata that no sheet field holds
};

// True for what is a disc: a cue sheet, a folder, or a FLAC file carrying
// its sheet. A file whose first bytes cannot be read is neither: the
// system's reason is then in `read_error`.
bool is_disc_input(const char* name, std::string* read_error);

// The name of track `number`'s file, without its extension: TRACKnn, or
// with `titles` "nn - Title" where the sheet gives the track a title (`/`, `"`
// and control characters as '_'), and "00 - Hidden track" for the hidden
// track. A name longer than a file name may be with its extension
// (`extension_bytes`) is cut at a character's edge (`*shortened` set).
std::string track_file_name(const DiscInput& disc, int number, bool titles, size_t extension_bytes = 0,
                            bool* shortened = nullptr);

// The tags of track `number` from the sheet, "NAME=value": TITLE, ARTIST
// (the track's PERFORMER, else the disc's), ALBUM, ALBUMARTIST,
// TRACKNUMBER, TRACKTOTAL, ISRC, DATE, GENRE, CATALOG, where it has them.
std::vector<std::string> track_tags(const DiscInput& disc, int number);

// True when `name` ends in ".cue", in any case.
bool is_cue_sheet(const char* name);

// The disc's line ("Cue sheet x.cue: 3 audio tracks of 3, 00:06:00 of
// audio") and a line for each note.
void report_disc(const DiscInput& disc);

// Reads the sheet `sheet_name`, opens its FILEs and lays the disc out; a
// folder is its one cue sheet, else its audio files (WAV or compressed) in
// name order as the tracks, each from its start. False after saying why
// (the sheet's line where it is the sheet's fault).
bool open_disc(const char* sheet_name, DiscInput* disc);
