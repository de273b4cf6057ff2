#include "convert/disc_names.h"

namespace {

// A name as a sheet's line may hold it: quoted, so no double quote inside
// it, and no line breaks or other control characters.
std::string sheet_text(const std::string& name) {
  std::string text;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    text += c == '"' ? '\'' : u < 0x20 || u == 0x7f ? ' ' : c;
  }
  return text;
}

// Sets `field` to `value` where the sheet has none (and `value` says something).
bool fill_field(std::string* field, const std::string& value) {
  std::string text = sheet_text(value);
  if (!field->empty() || text.find_first_not_of(' ') == std::string::npos) return false;
  *field = text;
  return true;
}

// The same, with its line for the sheet written for the tracks.
bool fill(std::string* field, std::vector<std::string>* lines, const char* keyword, const std::string& value) {
  if (!fill_field(field, value)) return false;
  lines->push_back(std::string(keyword) + " \"" + *field + "\"");
  return true;
}

}  // namespace

bool take_metadata(CueSheet* sheet, const std::vector<int>& audio_numbers, const CtdbMetadata& m,
                   std::vector<std::string>* extra_tags) {
  bool taken = fill(&sheet->title, &sheet->lines, "TITLE", m.album);
  taken = fill(&sheet->performer, &sheet->lines, "PERFORMER", m.artist) || taken;
  taken = fill_field(&sheet->date, m.year.empty() ? m.release_date : m.year) || taken;
  taken = fill_field(&sheet->genre, m.genre) || taken;
  if (m.tracks.size() == audio_numbers.size()) {
    for (size_t k = 0; k < audio_numbers.size(); ++k) {
      for (CueTrack& t : sheet->tracks) {
        if (t.number != audio_numbers[k]) continue;
        taken = fill(&t.title, &t.lines, "TITLE", m.tracks[k].name) || taken;
        // A track's artist only where it is not the disc's.
        const std::string& artist = m.tracks[k].artist;
        if (sheet_text(artist) != sheet->performer) taken = fill(&t.performer, &t.lines, "PERFORMER", artist) || taken;
      }
    }
  }
  for (const auto& tag : {std::make_pair("LABEL", m.label), std::make_pair("CATALOGNUMBER", m.catno),
                          std::make_pair("BARCODE", m.barcode)}) {
    std::string text = sheet_text(tag.second);
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    extra_tags->push_back(std::string(tag.first) + "=" + text);
    taken = true;
  }
  return taken;
}

std::string metadata_source_name(const std::string& source) {
  if (source == "musicbrainz") return "MusicBrainz";
  if (source == "discogs") return "Discogs";
  if (source == "freedb") return "FreeDB";
  return source;
}
