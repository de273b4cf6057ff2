/*
 * Turns the cue sheet inside a FLAC file into sheet text, and turns parse errors of that text back
 * into places in the block. The file is scanned first and must be FLAC; then its CUESHEET block is
 * written out line by line or, without one, a CUESHEET tag's text is copied as it stands. Block
 * text and `places` grow together, which the error translation relies on.
 */
#include "common/embedded_cue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <FLAC/metadata.h>

#include "common/cd_audio.h"
#include "common/file_io.h"
#include "common/flac_in.h"
#include "common/scan.h"

namespace {

// A field of the block (a catalog number, an ISRC): printable ASCII, no
// blank, or it is left out.
bool plain_field(const char* field) {
  // A byte above 0x7E fails whether char is signed or not: as a negative value it is below 0x21.
  for (const char* p = field; *p; ++p)
    if (*p < 0x21 || *p > 0x7E || *p == '"') return false;
  return *field != 0;
}

// Adds a line of the block's text, made at `place` in the block.
void add_line(EmbeddedSheet* sheet, const std::string& line, const std::string& place) {
  sheet->text += line + "\n";
  // One place for each line added, so places[n - 1] belongs to line n.
  sheet->places.push_back(place);
}

// A CUESHEET block as sheet text, its FILE `name`; the lead-out is left out.
// A number past what a sheet can say is refused here, named by its track.
void cue_sheet_text(const FLAC__StreamMetadata_CueSheet& c, const std::string& name, EmbeddedSheet* sheet) {
  const std::string block = "its CUESHEET block";
  if (plain_field(c.media_catalog_number))
    add_line(sheet, std::string("CATALOG ") + c.media_catalog_number, "the catalog number of " + block);
  else if (c.media_catalog_number[0])
    sheet->notes.push_back("The catalog number of the CUESHEET block is left out: it is not plain text");
  add_line(sheet, "FILE \"" + name + "\" WAVE", block);
  char line[64];
  for (unsigned t = 0; t < c.num_tracks; ++t) {
    const FLAC__StreamMetadata_CueSheet_Track& track = c.tracks[t];
    // 170 (CD) and 255 (other media) number the lead-out; skipped here, before the range check
    // below would refuse them.
    if (track.number == 170 || track.number == 255 || track.num_indices == 0) continue;
    std::string place = "track " + std::to_string(track.number) + " of " + block;
    if (track.number < 1 || track.number > 99) {
      // The lines made so far stay in `text`, and the caller still gets true: `refused` alone
      // tells of this.
      sheet->refused = place + ": a track number is 1 to 99";
      return;
    }
    std::snprintf(line, sizeof line, "  TRACK %02u %s", track.number, track.type == 0 ? "AUDIO" : "MODE1/2352");
    // The two digits after "  TRACK " (8 characters), so that places show the number as the sheet
    // does.
    place = "track " + std::string(line + 8, 2) + " of " + block;
    add_line(sheet, line, place);
    if (plain_field(track.isrc))
      add_line(sheet, std::string("    ISRC ") + track.isrc, place);
    else if (track.isrc[0])
      sheet->notes.push_back("The ISRC of " + place + " is left out: it is not plain text");
    for (unsigned i = 0; i < track.num_indices; ++i) {
      if (track.indices[i].number > 99) {
        sheet->refused = place + ": an index number is 0 to 99";
        return;
      }
      // An index counts samples from its track's start. With 588 samples a sector, a track at
      // 2690100 and an index at 1176 give frame 4577: 01:01:02.
      uint64_t frames = (track.offset + track.indices[i].offset) / SAMPLES_PER_SECTOR;
      std::snprintf(line, sizeof line, "    INDEX %02u %02u:%02u:%02u", track.indices[i].number,
                    static_cast<unsigned>(frames / 4500), static_cast<unsigned>(frames / 75 % 60),
                    static_cast<unsigned>(frames % 75));
      add_line(sheet, line, place);
    }
  }
}

}  // namespace

bool embedded_cue_sheet(const char* path, EmbeddedSheet* sheet, std::string* read_error) {
  *sheet = EmbeddedSheet();
  {
    int error_number = 0;
    FileHandle fd(open_input_file(path, &error_number));
    SoundExtent e;
    std::string reason;
    if (fd.fd < 0) return false;
    if (!scan_container(fd.fd, &e, &reason)) {
      if (read_error) *read_error = reason;
      return false;
    }
    // `compressed` may be null, which strcmp does not take.
    if (!e.compressed || std::strcmp(e.compressed, FLAC_IN.format) != 0) return false;
  }
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  FLAC__StreamMetadata* block = nullptr;
  if (FLAC__metadata_get_cuesheet(path, &block) && block) {
    cue_sheet_text(block->data.cue_sheet, name, sheet);
    // The library allocated the block and it is freed here; the sheet holds copies of its fields.
    FLAC__metadata_object_delete(block);
    return true;
  }
  if (!FLAC__metadata_get_tags(path, &block) || !block) return false;
  bool found = false;
  const FLAC__StreamMetadata_VorbisComment& tags = block->data.vorbis_comment;
  for (unsigned i = 0; i < tags.num_comments && !found; ++i) {
    std::string entry(reinterpret_cast<const char*>(tags.comments[i].entry), tags.comments[i].length);
    // Tag names are compared without regard to case. An entry of just the 9 characters "CUESHEET="
    // is passed over, and a later one may still be taken.
    if (entry.size() > 9 && strncasecmp(entry.c_str(), "CUESHEET=", 9) == 0) {
      sheet->text = entry.substr(9);
      found = true;
    }
  }
  FLAC__metadata_object_delete(block);
  return found;
}

std::string embedded_sheet_error(const EmbeddedSheet& sheet, const std::string& error) {
  // A tag's text is a sheet of its own lines: its errors name them.
  if (sheet.places.empty() || error.compare(0, 5, "line ") != 0) return error;
  size_t end = error.find(':');
  long line = std::strtol(error.c_str() + 5, nullptr, 10);
  // strtol gives 0 where no number follows, so such an error is returned unchanged.
  if (end == std::string::npos || line < 1 || static_cast<size_t>(line) > sheet.places.size()) return error;
  return sheet.places[static_cast<size_t>(line - 1)] + error.substr(end);
}
