// The cue sheet a FLAC file carries, as sheet text: its CUESHEET metadata
// block (its FILE the file itself), else a CUESHEET tag. The block's fields
// are taken as fields: its text is made from them, and what it says is
// told by the block's tracks, not by lines of a text the user never sees.
#pragma once

#include <string>
#include <vector>

struct EmbeddedSheet {
  std::string text;
  // Of the block's text, for each line (from line 1): where it came from in
  // the block ("track 02 of its CUESHEET block"). Empty for a tag's text,
  // whose lines are its own.
  std::vector<std::string> places;
  std::string refused;             // the block cannot be read as a disc: why
  std::vector<std::string> notes;  // fields of the block left out, and why
};

// False for a file that is not FLAC or carries none; also where its first
// bytes cannot be read, the system's reason then in `read_error` (where given).
bool embedded_cue_sheet(const char* path, EmbeddedSheet* sheet, std::string* read_error = nullptr);

// A parse error of `sheet`'s text ("line 4: ..."), said where it stands in
// the block ("track 02 of its CUESHEET block: ...").
std::string embedded_sheet_error(const EmbeddedSheet& sheet, const std::string& error);
