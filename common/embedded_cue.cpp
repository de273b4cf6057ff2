#include "common/embedded_cue.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include <FLAC/metadata.h>

#include "common/cd_audio.h"
#include "common/file_io.h"
#include "common/flac_in.h"
#include "common/scan.h"

namespace {

// A CUESHEET block as sheet text, its FILE `name`; the lead-out is left out.
std::string cue_sheet_text(const FLAC__StreamMetadata_CueSheet& c, const std::string& name) {
  std::string text;
  if (c.media_catalog_number[0]) text += std::string("CATALOG ") + c.media_catalog_number + "\n";
  text += "FILE \"" + name + "\" WAVE\n";
  char line[64];
  for (unsigned t = 0; t < c.num_tracks; ++t) {
    const FLAC__StreamMetadata_CueSheet_Track& track = c.tracks[t];
    if (track.number == 170 || track.number == 255 || track.num_indices == 0) continue;
    std::snprintf(line, sizeof line, "  TRACK %02u %s\n", track.number, track.type == 0 ? "AUDIO" : "MODE1/2352");
    text += line;
    if (track.isrc[0]) text += std::string("    ISRC ") + track.isrc + "\n";
    for (unsigned i = 0; i < track.num_indices; ++i) {
      uint64_t frames = (track.offset + track.indices[i].offset) / SAMPLES_PER_SECTOR;
      std::snprintf(line, sizeof line, "    INDEX %02u %02u:%02u:%02u\n", track.indices[i].number,
                    static_cast<unsigned>(frames / 4500), static_cast<unsigned>(frames / 75 % 60),
                    static_cast<unsigned>(frames % 75));
      text += line;
    }
  }
  return text;
}

}  // namespace

bool embedded_cue_sheet(const char* path, std::string* text, std::string* read_error) {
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
    if (!e.compressed || std::strcmp(e.compressed, FLAC_IN.format) != 0) return false;
  }
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  FLAC__StreamMetadata* block = nullptr;
  if (FLAC__metadata_get_cuesheet(path, &block) && block) {
    *text = cue_sheet_text(block->data.cue_sheet, name);
    FLAC__metadata_object_delete(block);
    return true;
  }
  if (!FLAC__metadata_get_tags(path, &block) || !block) return false;
  bool found = false;
  const FLAC__StreamMetadata_VorbisComment& tags = block->data.vorbis_comment;
  for (unsigned i = 0; i < tags.num_comments && !found; ++i) {
    std::string entry(reinterpret_cast<const char*>(tags.comments[i].entry), tags.comments[i].length);
    if (entry.size() > 9 && strncasecmp(entry.c_str(), "CUESHEET=", 9) == 0) {
      *text = entry.substr(9);
      found = true;
    }
  }
  FLAC__metadata_object_delete(block);
  return found;
}
