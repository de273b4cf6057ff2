#include "convert/cue.h"

#include <cstdio>
#include <strings.h>

#include "common/cd_audio.h"

namespace {

// A line split into words; a quoted word may hold blanks.
bool split_words(const std::string& line, std::vector<std::string>* words, std::string* err) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        *err = "a quote is not closed";
        return false;
      }
      words->push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    words->push_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

bool is(const std::string& word, const char* keyword) { return strcasecmp(word.c_str(), keyword) == 0; }

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "mm:ss:ff": minutes, seconds below 60, sectors below 75.
bool parse_time(const std::string& text, int64_t* frames) {
  size_t a = text.find(':');
  size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos || text.find(':', b + 1) != std::string::npos) return false;
  std::string m = text.substr(0, a), s = text.substr(a + 1, b - a - 1), f = text.substr(b + 1);
  if (!all_digits(m) || m.size() > 4 || !all_digits(s) || s.size() != 2 || !all_digits(f) ||
      f.size() != 2)
    return false;
  int64_t minutes = std::stoll(m), seconds = std::stoll(s), sectors = std::stoll(f);
  if (seconds >= 60 || sectors >= 75) return false;
  *frames = (minutes * 60 + seconds) * 75 + sectors;
  return true;
}

// Bytes one sector of a track mode takes in its file; 0 for an unknown mode.
int sector_bytes_of(const std::string& mode, bool* audio) {
  static const struct {
    const char* mode;
    int bytes;
  } MODES[] = {{"AUDIO", 2352},      {"MODEx/2xxx", 2352}, {"MODE1/2048", 2048}, {"MODE1/2352", 2352}, {"MODE2/2048", 2048},
               {"MODE2/2324", 2324}, {"MODE2/2336", 2336}, {"MODE2/2352", 2352}, {"CDI/2336", 2336},
               {"CDI/2352", 2352},   {"CDG", 2448}};
  for (const auto& m : MODES) {
    if (is(mode, m.mode)) {
      *audio = is(mode, "AUDIO");
      return m.bytes;
    }
  }
  return 0;
}

std::string at_line(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

std::string two_digits(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// Each track must have reached its INDEX 01 before the next one begins.
bool track_complete(const CueSheet& sheet, std::string* err) {
  if (sheet.tracks.empty()) return true;
  const CueTrack& t = sheet.tracks.back();
  for (const CueIndex& i : t.indexes)
    if (i.number == 1 || (t.placeholder && i.number == 0)) return true;
  *err = at_line(t.line, "TRACK " + two_digits(t.number) + " has no INDEX 01");
  return false;
}

}  // namespace

namespace {

void put_utf8(uint32_t c, std::string* out);

// A sheet in UTF-16 as UTF-8: with its byte-order mark, or without one
// where its first characters (ASCII, as every sheet begins) show the order;
// false for any other.
bool utf16_to_utf8(const std::string& text, std::string* out) {
  if (text.size() < 4) return false;
  unsigned char a = static_cast<unsigned char>(text[0]), b = static_cast<unsigned char>(text[1]);
  unsigned char c3 = static_cast<unsigned char>(text[2]), d = static_cast<unsigned char>(text[3]);
  bool little = a == 0xFF && b == 0xFE, big = a == 0xFE && b == 0xFF;
  size_t start = 2;
  if (!little && !big) {
    little = a != 0 && a < 0x80 && b == 0 && c3 != 0 && c3 < 0x80 && d == 0;
    big = a == 0 && b != 0 && b < 0x80 && c3 == 0 && d != 0 && d < 0x80;
    start = 0;
  }
  if (!little && !big) return false;
  auto unit = [&](size_t i) {
    unsigned lo = static_cast<unsigned char>(text[i]), hi = static_cast<unsigned char>(text[i + 1]);
    return little ? (hi << 8 | lo) : (lo << 8 | hi);
  };
  out->clear();
  for (size_t i = start; i + 1 < text.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < text.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    put_utf8(c, out);
  }
  return true;
}

void put_utf8(uint32_t c, std::string* out) {
  {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | c >> 6));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | c >> 12));
      out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | c >> 18));
      out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Windows-1252's characters 0x80-0x9F (0 where it has none); the others
// are Latin-1's, the code points of the same number.
const uint16_t CP1252_HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= text.size() + (n ? 0 : 1)) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// A sheet neither UTF-8 nor UTF-16 is Windows-1252, as rippers on Windows
// write it: as UTF-8.
std::string cp1252_to_utf8(const std::string& text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    uint32_t code = c >= 0x80 && c < 0xA0 && CP1252_HIGH[c - 0x80] ? CP1252_HIGH[c - 0x80] : c;
    put_utf8(code, &out);
  }
  return out;
}

// What the handlers share while the sheet is read.
struct CueParse {
  CueSheet* sheet = nullptr;
  const std::string* folder = nullptr;
  int line = 0;
  int last_track = 0;
  int indexes_in_file = 0;
  std::vector<int64_t> last_frames;  // per file: the last index's time
  std::string* err = nullptr;
};

bool fail(CueParse* p, const std::string& what) {
  *p->err = at_line(p->line, what);
  return false;
}

CueTrack* current_track(CueParse* p) { return p->sheet->tracks.empty() ? nullptr : &p->sheet->tracks.back(); }

bool file_without_index(CueParse* p) {
  const CueFile& f = p->sheet->files.back();
  *p->err = at_line(f.line, "FILE " + f.name + " has no INDEX");
  return false;
}

bool on_file(CueParse* p, const std::vector<std::string>& w) {
  if (w.size() != 3) return fail(p, "FILE needs a name and a type");
  if (!p->sheet->files.empty() && p->indexes_in_file == 0) return file_without_index(p);
  CueFile f;
  f.name = w[1];
  const std::string& folder = *p->folder;
  f.path = folder.empty() || (!f.name.empty() && f.name[0] == '/') ? f.name : folder + "/" + f.name;
  f.line = p->line;
  // Raw sectors are BINARY or MOTOROLA; any other type (WAVE, FLAC, WV,
  // AIFF, MP3...) is audio in a container, told by its content.
  if (is(w[2], "BINARY"))
    f.type = CUE_BINARY;
  else if (is(w[2], "MOTOROLA"))
    f.type = CUE_MOTOROLA;
  else
    f.type = CUE_WAVE;
  p->sheet->files.push_back(f);
  p->last_frames.push_back(-1);
  p->indexes_in_file = 0;
  return true;
}

bool on_track(CueParse* p, const std::vector<std::string>& w) {
  if (p->sheet->files.empty()) return fail(p, "TRACK comes before any FILE");
  // A number may have leading zeros (TRACK 010), as some rippers write it.
  size_t digits = w.size() == 3 ? w[1].find_first_not_of('0') : 0;
  if (w.size() != 3 || !all_digits(w[1]) || (digits != std::string::npos && w[1].size() - digits > 2))
    return fail(p, "TRACK needs a number and a mode");
  if (!track_complete(*p->sheet, p->err)) return false;
  CueTrack t;
  t.number = std::stoi(w[1]);
  t.placeholder = is(w[2], "MODEx/2xxx");
  t.line = p->line;
  if (t.number < 1 || t.number <= p->last_track)
    return fail(p, "TRACK " + w[1] + " does not come after TRACK " + two_digits(p->last_track));
  t.sector_bytes = sector_bytes_of(w[2], &t.audio);
  if (t.sector_bytes == 0) return fail(p, "the track mode " + w[2] + " is not known");
  p->last_track = t.number;
  p->sheet->tracks.push_back(t);
  return true;
}

bool on_index(CueParse* p, const std::vector<std::string>& w) {
  CueTrack* track = current_track(p);
  int64_t frames = 0;
  if (!track) return fail(p, "INDEX comes before any TRACK");
  if (w.size() != 3 || !all_digits(w[1]) || w[1].size() > 2) return fail(p, "INDEX needs a number and a time");
  if (!parse_time(w[2], &frames)) return fail(p, "the time " + w[2] + " is not mm:ss:ff");
  int number = std::stoi(w[1]);
  int previous = track->indexes.empty() ? -1 : track->indexes.back().number;
  if ((previous < 0 && number > 1) || (previous >= 0 && number != previous + 1))
    return fail(p, "INDEX " + w[1] + " is out of order");
  int file = static_cast<int>(p->sheet->files.size()) - 1;
  if (frames < p->last_frames[static_cast<size_t>(file)])
    return fail(p, "INDEX " + w[1] + " at " + w[2] + " goes back before the index before it");
  p->last_frames[static_cast<size_t>(file)] = frames;
  ++p->indexes_in_file;
  track->indexes.push_back({number, file, frames, p->line});
  return true;
}

// PREGAP before a track's first INDEX, POSTGAP after it.
bool on_gap(CueParse* p, const std::vector<std::string>& w) {
  CueTrack* track = current_track(p);
  bool pre = is(w[0], "PREGAP");
  int64_t frames = 0;
  if (!track) return fail(p, w[0] + " comes before any TRACK");
  if (w.size() != 2 || !parse_time(w[1], &frames)) return fail(p, w[0] + " needs a time as mm:ss:ff");
  if (pre && !track->indexes.empty()) return fail(p, "PREGAP comes after an INDEX");
  if (!pre && track->indexes.empty()) return fail(p, "POSTGAP comes before the INDEX");
  (pre ? track->pregap_frames : track->postgap_frames) = frames;
  return true;
}

// Commands that carry only names and flags: read and left alone.
bool on_ignored(CueParse*, const std::vector<std::string>&) { return true; }

// TITLE and PERFORMER: the disc's before the first TRACK, else the track's.
bool on_title(CueParse* p, const std::vector<std::string>& w) {
  if (w.size() < 2) return true;
  bool disc = p->sheet->tracks.empty();
  (disc ? p->sheet->title : p->sheet->tracks.back().title) = w[1];
  return true;
}

bool on_performer(CueParse* p, const std::vector<std::string>& w) {
  if (w.size() < 2) return true;
  bool disc = p->sheet->tracks.empty();
  (disc ? p->sheet->performer : p->sheet->tracks.back().performer) = w[1];
  return true;
}

bool on_isrc(CueParse* p, const std::vector<std::string>& w) {
  if (w.size() >= 2 && !p->sheet->tracks.empty()) p->sheet->tracks.back().isrc = w[1];
  return true;
}

bool on_catalog(CueParse* p, const std::vector<std::string>& w) {
  if (w.size() >= 2) p->sheet->catalog = w[1];
  return true;
}

// REM lines are comments, but for the FreeDB id, the date and the genre
// that rippers write there.
bool on_rem(CueParse* p, const std::vector<std::string>& w) {
  if (w.size() >= 3 && is(w[1], "DISCID")) p->sheet->discid = w[2];
  if (w.size() >= 3 && is(w[1], "DATE")) p->sheet->date = w[2];
  if (w.size() >= 3 && is(w[1], "GENRE")) p->sheet->genre = w[2];
  return true;
}

// A line that a sheet written for the tracks carries over as it stands:
// the disc's before its first TRACK, else the track's.
void keep_line(CueParse* p, const std::string& line) {
  size_t first = line.find_first_not_of(" \t");
  size_t last = line.find_last_not_of(" \t");
  std::string text = line.substr(first, last + 1 - first);
  (p->sheet->tracks.empty() ? p->sheet->lines : p->sheet->tracks.back().lines).push_back(text);
}

// Each command, and whether its line is carried over (FILE, TRACK and the
// places are written anew; a CD-TEXT file is not copied).
const struct {
  const char* keyword;
  bool (*handle)(CueParse* p, const std::vector<std::string>& words);
  bool carried;
} KEYWORDS[] = {
    {"FILE", on_file, false},           {"TRACK", on_track, false},         {"INDEX", on_index, false},
    {"PREGAP", on_gap, false},          {"POSTGAP", on_gap, false},         {"TITLE", on_title, true},
    {"PERFORMER", on_performer, true},  {"SONGWRITER", on_ignored, true},   {"ISRC", on_isrc, true},
    {"CATALOG", on_catalog, true},      {"FLAGS", on_ignored, true},        {"REM", on_rem, true},
    {"CDTEXTFILE", on_ignored, false},  {"ARRANGER", on_ignored, true},     {"COMPOSER", on_ignored, true},
    {"MESSAGE", on_ignored, true},      {"GENRE", on_ignored, true},        {"DISC_ID", on_ignored, true},
    {"UPC_EAN", on_ignored, true},      {"SIZE_INFO", on_ignored, true},    {"TOC_INFO1", on_ignored, true},
    {"TOC_INFO2", on_ignored, true},
};

bool parse_line(CueParse* p, const std::string& line) {
  std::vector<std::string> w;
  std::string why;
  size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos && line[first] == ';') return true;  // a comment
  if (!split_words(line, &w, &why)) return fail(p, why);
  if (w.empty()) return true;
  for (const auto& k : KEYWORDS) {
    if (!is(w[0], k.keyword)) continue;
    if (!k.handle(p, w)) return false;
    if (k.carried) keep_line(p, line);
    return true;
  }
  return fail(p, "the command " + w[0] + " is not known");
}

}  // namespace

bool parse_cue(const std::string& text, const std::string& folder, CueSheet* sheet, std::string* err) {
  *sheet = CueSheet();
  CueParse p;
  p.sheet = sheet;
  p.folder = &folder;
  p.err = err;
  std::string utf8;
  if (!utf16_to_utf8(text, &utf8)) {
    sheet->windows_1252 = !is_utf8(text);
    utf8 = sheet->windows_1252 ? cp1252_to_utf8(text) : text;
  }
  const std::string& sheet_text = utf8;
  size_t at = 0;
  if (sheet_text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;  // a UTF-8 byte-order mark
  while (at < sheet_text.size()) {
    // A line ends in LF, CR LF, or CR alone.
    size_t end = sheet_text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = sheet_text.size();
    std::string line = sheet_text.substr(at, end - at);
    at = end + 1;
    if (end < sheet_text.size() && sheet_text[end] == '\r' && at < sheet_text.size() && sheet_text[at] == '\n') ++at;
    ++p.line;
    if (!parse_line(&p, line)) return false;
  }
  if (sheet->files.empty()) return fail(&p, "there is no FILE");
  if (sheet->tracks.empty()) return fail(&p, "there is no TRACK");
  if (p.indexes_in_file == 0) return file_without_index(&p);
  return track_complete(*sheet, err);
}

namespace {

// An INDEX as a place in its file.
struct Mark {
  int track;  // into sheet.tracks
  const CueIndex* index;
  int64_t bytes;
};

}  // namespace

namespace {

// What the layout learns file by file, for the tracks' places after.
struct LayoutWork {
  std::vector<int64_t> file_base;      // the disc's sector where each file begins
  std::vector<int64_t> index01_audio;  // each track's INDEX 01 in the disc's audio
  std::vector<int64_t> data_frames;    // each data track's sectors
  bool data_first = false, audio_started = false;
};

// The byte of every mark in file `f`; false when the file is shorter than
// the sheet says. `size` gets the sector size of the file's last stretch,
// `frames` the sectors its marks reach.
bool measure_marks(const CueSheet& sheet, size_t f, int64_t data_bytes, std::vector<Mark>* m, int* size,
                   int64_t* frames, std::string* err) {
  int64_t bytes = 0;
  *frames = 0;
  // The stretch after a mark takes the sector size of the mark's track; the
  // one before the first mark that of its track.
  *size = m->empty() ? 2352 : sheet.tracks[(*m)[0].track].sector_bytes;
  for (Mark& k : *m) {
    bytes += (k.index->frames - *frames) * *size;
    *frames = k.index->frames;
    k.bytes = bytes;
    *size = sheet.tracks[k.track].sector_bytes;
    if (bytes > data_bytes) {
      *err = at_line(k.index->line, "the FILE " + sheet.files[f].name + " is shorter than the sheet says (" +
                                        std::to_string(data_bytes) + " Bytes)");
      return false;
    }
  }
  return true;
}

// The stretches of file `f` each track owns, in order; the audio ones join
// the disc, a data track's are counted as its sectors.
void join_stretches(const CueSheet& sheet, size_t f, int64_t data_bytes, const std::vector<Mark>& m,
                    LayoutWork* w, DiscLayout* disc) {
  for (size_t k = 0; k < m.size(); ++k) {
    int64_t from = k == 0 ? 0 : m[k].bytes;
    int64_t to = k + 1 < m.size() ? m[k + 1].bytes : data_bytes;
    const CueTrack& owner = sheet.tracks[m[k].track];
    // On a disc whose first track is data, what comes before the first
    // audio track's INDEX 01 belongs to that data track: no hidden track.
    if (w->data_first && !w->audio_started && owner.audio) {
      if (m[k].index->number != 1) continue;
      from = m[k].bytes;
    }
    if (owner.audio && m[k].index->number == 1) w->audio_started = true;
    if (!owner.audio) {
      disc->has_data_track = true;
      if (m[k].index->number >= 1)
        w->data_frames[static_cast<size_t>(m[k].track)] += (to - from + owner.sector_bytes - 1) / owner.sector_bytes;
      continue;
    }
    if (m[k].index->number == 1) w->index01_audio[m[k].track] = disc->audio_bytes + (m[k].bytes - from);
    if (to <= from) continue;
    AudioSegment* last = disc->segments.empty() ? nullptr : &disc->segments.back();
    if (last && last->file == static_cast<int>(f) && last->file_offset + last->length == from) {
      last->length += to - from;
    } else {
      disc->segments.push_back({static_cast<int>(f), from, to - from, disc->audio_bytes});
    }
    disc->audio_bytes += to - from;
  }
}

// Each track's place on the disc, PREGAPs and POSTGAPs counted.
void place_tracks(const CueSheet& sheet, const LayoutWork& w, DiscLayout* disc) {
  int64_t pregaps = 0;
  bool first_audio = true;
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    const CueTrack& track = sheet.tracks[t];
    pregaps += track.pregap_frames;
    TrackPlace place;
    place.number = track.number;
    place.audio = track.audio;
    place.postgap_frames = track.postgap_frames;
    place.data_frames = w.data_frames[t];
    for (const CueIndex& i : track.indexes)
      if (i.number == 1) place.disc_frames = w.file_base[i.file] + i.frames + pregaps;
    if (track.audio) {
      place.audio_start = w.index01_audio[t];
      if (first_audio) disc->hidden_bytes = place.audio_start;
      first_audio = false;
    }
    disc->tracks.push_back(place);
    pregaps += track.postgap_frames;  // disc time after the track: every later track moves
  }
}

// Each audio track runs to the next audio track's INDEX 01; false where two
// tracks begin at one place and leave the first with nothing.
bool end_tracks(const CueSheet& sheet, DiscLayout* disc, std::string* err) {
  int64_t end = disc->audio_bytes;
  for (size_t t = disc->tracks.size(); t-- > 0;) {
    TrackPlace& place = disc->tracks[t];
    if (!place.audio) continue;
    place.audio_end = end;
    end = place.audio_start;
    if (place.audio_end == place.audio_start) {
      *err = at_line(sheet.tracks[t].line, "TRACK " + two_digits(place.number) +
                                               " holds no audio: the next track begins at its INDEX 01");
      return false;
    }
  }
  return true;
}

}  // namespace

bool layout_disc(const CueSheet& sheet, const std::vector<int64_t>& data_bytes, DiscLayout* disc,
                 std::string* err) {
  *disc = DiscLayout();
  size_t file_count = sheet.files.size();
  std::vector<std::vector<Mark>> marks(file_count);
  for (size_t t = 0; t < sheet.tracks.size(); ++t)
    for (const CueIndex& i : sheet.tracks[t].indexes)
      marks[i.file].push_back({static_cast<int>(t), &i, 0});
  LayoutWork w;
  w.file_base.assign(file_count + 1, 0);
  w.index01_audio.assign(sheet.tracks.size(), -1);
  w.data_frames.assign(sheet.tracks.size(), 0);
  w.data_first = !sheet.tracks.empty() && !sheet.tracks[0].audio;
  for (size_t f = 0; f < file_count; ++f) {
    std::vector<Mark>& m = marks[f];
    int size = 0;
    int64_t frames = 0;
    if (!measure_marks(sheet, f, data_bytes[f], &m, &size, &frames, err)) return false;
    int64_t tail = data_bytes[f] - (m.empty() ? 0 : m.back().bytes);
    w.file_base[f + 1] = w.file_base[f] + frames + (tail + size - 1) / size;
    join_stretches(sheet, f, data_bytes[f], m, &w, disc);
    // Audio that ends inside a sector is filled up to the whole sector.
    int64_t pad = m.empty() || !sheet.tracks[m.back().track].audio ? 0 : (size - tail % size) % size;
    if (pad > 0) {
      disc->segments.push_back({-1, 0, pad, disc->audio_bytes});
      disc->audio_bytes += pad;
      disc->padded.push_back({static_cast<int>(f), pad});
    }
  }
  place_tracks(sheet, w, disc);
  return end_tracks(sheet, disc, err);
}

void layout_toc(const DiscLayout& disc, DiscToc* toc) {
  *toc = DiscToc();
  const std::vector<TrackPlace>& tracks = disc.tracks;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const TrackPlace& place = tracks[t];
    if (place.audio) {
      int64_t frames = (place.audio_end - place.audio_start + SECTOR_BYTES - 1) / SECTOR_BYTES;
      toc_add_track(toc, place.number, true, place.disc_frames, frames + place.postgap_frames);
    } else if (t + 1 == tracks.size() && t > 0) {
      // A data track after the audio: an Enhanced CD's second session.
      toc_add_data_session(toc, place.number, place.data_frames);
    } else {
      toc_add_track(toc, place.number, false, place.disc_frames, place.data_frames);
    }
  }
}

std::string utf8_to_cp1252(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : 3;
    uint32_t code = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n && i + k < name.size(); ++k) code = code << 6 | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    i += n + 1;
    char byte = code < 0x100 ? static_cast<char>(code) : '?';
    for (int h = 0; h < 32; ++h)
      if (CP1252_HIGH[h] == code && code >= 0x100) byte = static_cast<char>(0x80 + h);
    out.push_back(byte);
  }
  return out;
}

std::string frames_text(int64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", static_cast<long>(frames / (75 * 60)),
                static_cast<long>(frames / 75 % 60), static_cast<long>(frames % 75));
  return text;
}

const CueTrack* cue_track(const CueSheet& sheet, int number) {
  for (const CueTrack& t : sheet.tracks)
    if (t.number == number) return &t;
  return nullptr;
}
