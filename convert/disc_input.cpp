/*
 * Turns a name given by the user (a cue sheet, an audio file that carries its own sheet, or a
 * folder) into an opened DiscInput. open_disc picks the route: a folder with no sheet gets one
 * built from its track files, otherwise the sheet's text is parsed and open_file opens what it
 * names. Both routes end in lay_out, which measures the opened files against the sheet and fills
 * the layout, the byte source and the table of contents. Failures are reported where they are
 * found, so callers only pass false on. The naming and tag helpers read the finished DiscInput
 * afterwards.
 */
#include "convert/disc_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "common/embedded_cue.h"
#include "common/file_io.h"
#include "common/scan.h"
#include "console/markup.h"
#include "convert/report.h"
#include "convert/sheet_names.h"

namespace {

// The audio files a folder's tracks may be.
const char* const AUDIO_READ_HERE = "WAV, FLAC, WavPack, APE, ALAC, TTA or TAK";

// 1048576 bytes; a sheet of exactly that size is still read.
constexpr int64_t MAX_SHEET_BYTES = 1 << 20;

bool read_sheet(const char* name, std::string* text) {
  int error_number = 0;
  FileHandle fd(open_input_file(name, &error_number));
  if (fd.fd < 0) {
    report_unopened_input(name, error_number);
    return false;
  }
  struct stat st;
  // The size is tested before the buffer is made, so that a large audio file given by mistake
  // under a sheet's name does not cost its size in memory.
  if (fstat(fd.fd, &st) != 0 || st.st_size > MAX_SHEET_BYTES) {
    report_sheet(name, "it is too large for a cue sheet");
    return false;
  }
  text->resize(static_cast<size_t>(st.st_size));
  std::string reason;
  if (!read_exact(fd.fd, &(*text)[0], st.st_size, 0, &reason)) {
    report_failure("Can NOT read", name, reason);
    return false;
  }
  return true;
}

// Opens one FILE of the sheet and measures its audio data; false with the
// reason in `err`. A name the sheet wrote otherwise is found as `found`.
bool open_file(const std::string& folder, const CueFile& f, bool windows_1252, AudioInput* d, std::string* found,
               std::string* err) {
  std::string path;
  // A Windows-1252 sheet's name is looked up as written, then as UTF-8.
  bool as_written = windows_1252 && find_sheet_file(folder, utf8_to_cp1252(f.name), &path, found, err);
  // Reached with a match only when the first lookup did not run or found nothing, so a name that
  // exists in both encodings is taken as Windows-1252.
  if (!as_written && !find_sheet_file(folder, f.name, &path, found, err)) return false;
  Failure failure;
  if (!audio_input_open(path.c_str(), d, &failure)) {
    *err = failure.error_number == NOT_REGULAR_FILE ? "not a regular file"
           : failure.error_number != 0             ? errno_text(failure.error_number)
                                                   : failure.reason;
    return false;
  }
  const SoundExtent& e = d->extent;
  if (audio_input_decoded(*d)) {
    // Compressed audio read here, whatever the sheet's type says: its decoded audio is the data.
    if (is_cd_audio(e.format)) return true;
    *err = std::string("not CD audio (") + e.compressed + ", " + format_words(e.format) +
           "; 16-bit stereo PCM at 44100 Hz is needed)";
    return false;
  }
  // Only compressed audio that could not be decoded here gets this far, since the branch above
  // returns either way.
  if (e.compressed) {
    // Decoded beside it, as the advice says (x.ape as x.wav, x.flac or x.wv): that file is taken.
    CueFile decoded = f;
    // "x.ape" becomes "x.wav", and a name without a dot just gains ".wav".
    size_t dot = f.name.rfind('.');
    decoded.name = f.name.substr(0, dot == std::string::npos ? f.name.size() : dot) + ".wav";
    decoded.type = CUE_WAVE;
    // Only a WAV file so named: another compressed one would be no nearer.
    const char* what = e.compressed;
    std::string path2, found2, ignored;
    // The names must differ or the nested call would repeat itself: "x.ape" tries "x.wav", whose
    // own replacement is again "x.wav", so it stops there. The ending of path2 is tested as well
    // because the lookup may settle on a file with another name than the one asked for.
    if (decoded.name != f.name && find_sheet_file(folder, decoded.name, &path2, &found2, &ignored) &&
        path2.size() >= 4 && strcasecmp(path2.c_str() + path2.size() - 4, ".wav") == 0 &&
        open_file(folder, decoded, windows_1252, d, &found2, err)) {
      *found = path2.substr(path2.rfind('/') + 1);
      return true;
    }
    *err = std::string("it is ") + what + " audio, which is not read: " + decode_first_advice(path, what);
    return false;
  }
  if (f.type != CUE_WAVE) {
    // Raw sectors, whatever the file begins with.
    d->data_start = 0;
    // No header is looked for, so the whole file counts as audio data from byte 0.
    d->data_bytes = e.file_size;
    // MOTOROLA in a cue sheet means big-endian samples, so the two bytes of each need swapping.
    d->swap = f.type == CUE_MOTOROLA;
    return true;
  }
  if (e.kind != KIND_WAVE) {
    *err = e.rf64 ? "an RF64 file (a WAV file for more than 4 GiB), not CD audio" : "not a WAV file";
    return false;
  }
  if (is_cd_audio(e.format)) return true;
  *err = "not CD audio (16-bit stereo PCM at 44100 Hz)";
  return false;
}

}  // namespace

// Judged by the ending alone, in either case; the file need not exist.
bool is_cue_sheet(const char* name) {
  size_t n = std::strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".cue") == 0;
}

// Gives the name without its extension, whose length is passed in so that the whole stays within
// the limit. Track 7 is "TRACK07", or "07 - Title" when titles are wanted and the sheet has one.
// `shortened` is set but never cleared here, so one flag can serve a loop over the tracks.
std::string track_file_name(const DiscInput& disc, int number, bool titles, size_t extension_bytes,
                            bool* shortened) {
  constexpr size_t MOST_NAME_BYTES = 255;  // a file name's limit on Linux's file systems
  char text[16];
  std::snprintf(text, sizeof text, "TRACK%02d", number);
  const CueTrack* t = titles ? cue_track(disc.sheet, number) : nullptr;
  // The hidden track sorts first, before the named ones.
  if (titles && number == 0) return "00 - Hidden track";
  if (!t || t->title.empty()) return text;
  // Skips the five letters of "TRACK" and keeps the number: "TRACK07" gives "07".
  std::string name = text + 5;
  name += " - ";
  // A '"' too: the name is written in the FILE line of the tracks' sheet.
  for (char c : t->title) name += c == '/' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '_' : c;
  size_t room = MOST_NAME_BYTES - extension_bytes;
  if (name.size() <= room) return name;
  // Cut before a UTF-8 continuation byte's character begins, never inside one.
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  // With a room of 250 and a two-byte character at bytes 249 and 250, name[250] is a continuation
  // byte, so the cut steps back to 249 and the character is dropped whole.
  name.resize(cut);
  if (shortened) *shortened = true;
  return name;
}

std::vector<std::string> track_tags(const DiscInput& disc, int number) {
  const CueSheet& sheet = disc.sheet;
  std::vector<std::string> tags;
  // Empty values are left out, so a tag is never written without content.
  auto add = [&tags](const char* name, const std::string& value) {
    if (!value.empty()) tags.push_back(std::string(name) + "=" + value);
  };
  int total = 0;
  // Data tracks add nothing: twelve audio tracks and one data track give a TRACKTOTAL of 12.
  for (const TrackPlace& place : disc.layout.tracks) total += place.audio;
  if (const CueTrack* t = cue_track(sheet, number)) {
    add("TITLE", t->title);
    // A track without a performer of its own takes the album's.
    add("ARTIST", t->performer.empty() ? sheet.performer : t->performer);
    add("ISRC", t->isrc);
  }
  add("ALBUM", sheet.title);
  add("ALBUMARTIST", sheet.performer);
  if (number > 0) add("TRACKNUMBER", std::to_string(number));
  add("TRACKTOTAL", std::to_string(total));
  add("DATE", sheet.date);
  add("GENRE", sheet.genre);
  add("CATALOG", sheet.catalog);
  // These come last and are not compared with the tags above; take_names has the CTDB's metadata
  // put into disc.tags.
  tags.insert(tags.end(), disc.tags.begin(), disc.tags.end());
  return tags;
}

// A ".cue" name is accepted before the file system is asked, so a missing sheet is reported by
// open_disc as one that cannot be opened. A folder is accepted whatever it holds; open_disc judges
// its content.
bool is_disc_input(const char* name, std::string* read_error) {
  struct stat st;
  EmbeddedSheet ignored;
  if (is_cue_sheet(name)) return true;
  if (stat(name, &st) != 0) return false;
  return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && embedded_cue_sheet(name, &ignored, read_error));
}

void report_disc(const DiscInput& disc) {
  const DiscLayout& layout = disc.layout;
  int audio_tracks = 0;
  for (const TrackPlace& t : layout.tracks) audio_tracks += t.audio;
  if (disc.from_folder) {
    // The length is rounded up to whole sectors: one byte more than ten sectors counts as eleven.
    print_marked(0x07, "Folder ~[0x0f]%s~: %zu track file%s, no cue sheet, %s of audio\r\n",
                 markup_literal(disc.sheet_name).c_str(), layout.tracks.size(), layout.tracks.size() == 1 ? "" : "s",
                 frames_text((layout.audio_bytes + SECTOR_BYTES - 1) / SECTOR_BYTES).c_str());
  } else {
    print_marked(0x07, "Cue sheet %s~[0x0f]%s~: %d audio track%s of %zu, %s of audio\r\n", disc.embedded ? "in " : "",
                 markup_literal(disc.sheet_name).c_str(), audio_tracks, audio_tracks == 1 ? "" : "s",
                 layout.tracks.size(), frames_text((layout.audio_bytes + SECTOR_BYTES - 1) / SECTOR_BYTES).c_str());
  }
  for (const std::string& note : disc.notes) print_marked(0x07, "%s\r\n", markup_literal(note).c_str());
}

namespace {

// The folder's files, in name order (hidden ones left out).
std::vector<std::string> folder_files(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
  }
  // readdir gives no fixed order, and this order decides the track numbers. It compares bytes, so
  // "10.wav" comes before "2.wav", while "02.wav" comes before "10.wav".
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of track files: each a track from its start, gaps appended, as
// rippers write them. Files that are not audio are passed over, each said;
// compressed audio that is not read here (APE, ...) refuses the folder: it
// would be a track missing from the disc.
bool open_track_files(const std::string& folder, const std::vector<std::string>& names, DiscInput* run) {
  run->from_folder = true;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    AudioInput input;
    Failure failure;
    struct stat st;
    // Subfolders and other things that are not regular files are skipped without a note; a link to
    // a regular file is followed.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!audio_input_open(path.c_str(), &input, &failure)) {
      report_failure("Can NOT read", path, failure.error_number ? errno_text(failure.error_number) : failure.reason);
      return false;
    }
    if (input.extent.compressed && !audio_input_decoded(input)) {
      const char* what = input.extent.compressed;
      report_failure("Can NOT read", path,
                     std::string("it is ") + what + " audio, which is not read: " + decode_first_advice(path, what));
      return false;
    }
    bool audio = input.extent.kind == KIND_WAVE || audio_input_decoded(input);
    if (!audio) {
      run->notes.push_back("File " + name + " is passed over: it is not " + AUDIO_READ_HERE + " audio");
      continue;
    }
    // Whole sectors are required because the next file's track starts right where this one ends,
    // and a disc's tracks start on sector boundaries.
    if (!is_cd_audio(input.extent.format) || input.data_bytes % SECTOR_BYTES != 0) {
      report_failure("Can NOT read", path,
                     is_cd_audio(input.extent.format)
                         ? "it is not whole sectors (" + std::to_string(input.data_bytes) + " Bytes) as a track of a disc is"
                         : "it is not CD audio (" + format_words(input.extent.format) + ")");
      return false;
    }
    CueFile f;
    f.name = name;
    f.path = path;
    f.type = CUE_WAVE;
    CueTrack t;
    // Counted from the tracks taken so far, so a file passed over leaves no gap: a.wav, notes.txt
    // and c.wav give tracks 1 and 2.
    t.number = static_cast<int>(run->sheet.tracks.size()) + 1;
    // files.size() is read before the push below, so it is the position this file is about to
    // take. sheet.files and source.files must grow together, as lay_out matches them by position.
    t.indexes.push_back({1, static_cast<int>(run->sheet.files.size()), 0, 0});
    run->sheet.files.push_back(f);
    run->sheet.tracks.push_back(t);
    run->source.files.push_back(std::move(input));
  }
  if (run->sheet.tracks.empty()) {
    report_failure("Can NOT read", run->sheet_name,
                   std::string("it holds no cue sheet and no ") + AUDIO_READ_HERE + " track files");
    return false;
  }
  if (run->sheet.tracks.size() > 99) {
    report_failure("Can NOT read", run->sheet_name, "it holds more track files than a disc has tracks (99)");
    return false;
  }
  return true;
}

// Declared early because open_disc calls it; the definition stands in the unnamed namespace at the
// end, which is the same one.
bool lay_out(DiscInput* run);

}  // namespace

// Expects a fresh DiscInput, since tracks, files and notes are appended to what is there.
bool open_disc(const char* sheet_name, DiscInput* run) {
  struct stat st;
  if (stat(sheet_name, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string folder = sheet_name;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<std::string> names = folder_files(folder), sheets;
    for (const std::string& name : names)
      if (is_cue_sheet(name.c_str())) sheets.push_back(folder + "/" + name);
    // A single sheet wins over the folder's audio files. The nested call sets sheet_name and
    // folder from the sheet's own path.
    if (sheets.size() == 1) return open_disc(sheets[0].c_str(), run);
    run->sheet_name = folder;
    run->folder = folder;
    if (sheets.size() > 1) {
      report_failure("Can NOT read", folder, "it holds " + std::to_string(sheets.size()) + " cue sheets: name the one to take");
      return false;
    }
    return open_track_files(folder, names, run) && lay_out(run);
  }
  std::string text, err;
  // A FLAC file that carries its sheet is the disc, its one FILE itself.
  EmbeddedSheet carried;
  // The name is tested first, so a ".cue" file is never searched for a carried sheet.
  bool embedded = !is_cue_sheet(sheet_name) && embedded_cue_sheet(sheet_name, &carried);
  if (embedded && !carried.refused.empty()) {
    report_sheet(sheet_name, carried.refused);
    return false;
  }
  if (embedded) text = carried.text;
  if (!embedded && !read_sheet(sheet_name, &text)) return false;
  run->sheet_name = sheet_name;
  run->embedded = embedded;
  run->notes.insert(run->notes.end(), carried.notes.begin(), carried.notes.end());
  size_t slash = run->sheet_name.rfind('/');
  // "a/disc.cue" gives "a", "/disc.cue" gives "/", and a bare "disc.cue" gives an empty folder.
  run->folder = slash == std::string::npos ? "" : run->sheet_name.substr(0, slash == 0 ? 1 : slash);
  if (!parse_cue(text, run->folder, &run->sheet, &err)) {
    report_sheet(run->sheet_name, embedded ? embedded_sheet_error(carried, err) : err);
    return false;
  }
  if (embedded && run->sheet.files.size() > 1) {
    report_sheet(run->sheet_name, "its sheet names " + std::to_string(run->sheet.files.size()) + " FILEs, not the one it is");
    return false;
  }
  for (CueFile& f : run->sheet.files) {
    if (!embedded) continue;
    // Whatever name the carried sheet wrote, its FILE is the file that holds it: for "a/b.flac"
    // the name becomes "b.flac", which open_file then finds in folder "a".
    f.name = run->sheet_name.substr(slash == std::string::npos ? 0 : slash + 1);
    f.path = run->sheet_name;
  }
  // Sized once so that source.files[i] is the opened form of sheet.files[i].
  run->source.files.resize(run->sheet.files.size());
  for (size_t i = 0; i < run->sheet.files.size(); ++i) {
    const CueFile& f = run->sheet.files[i];
    std::string found;
    if (!open_file(run->folder, f, run->sheet.windows_1252, &run->source.files[i], &found, &err)) {
      // A file found under another name is named as read, too.
      std::string read_as = found.empty() ? "" : " (read as " + found + ")";
      report_sheet(run->sheet_name, "line " + std::to_string(f.line) + ": FILE " + f.name + read_as + ": " + err);
      return false;
    }
    if (!found.empty()) run->notes.push_back("FILE \"" + f.name + "\" is " + found);
  }
  return lay_out(run);
}

namespace {

// Lays the disc out over its opened FILEs.
bool lay_out(DiscInput* run) {
  std::string err;
  std::vector<int64_t> lengths;
  // In the order of the sheet's FILEs, which is how layout_disc can tell which length belongs to
  // which.
  for (const AudioInput& input : run->source.files) lengths.push_back(input.data_bytes);
  if (!layout_disc(run->sheet, lengths, &run->layout, &err)) {
    report_sheet(run->sheet_name, err);
    return false;
  }
  bool any_audio = false;
  for (const TrackPlace& t : run->layout.tracks) any_audio = any_audio || t.audio;
  // A sheet of data tracks alone parses and lays out, but leaves nothing to convert or check.
  if (!any_audio) {
    report_sheet(run->sheet_name, "it has no audio track");
    return false;
  }
  // The source gets its own copy of the segments, because readers such as source_read are handed
  // the source without the layout.
  run->source.segments = run->layout.segments;
  for (const auto& pad : run->layout.padded)
    run->notes.push_back("FILE \"" + run->sheet.files[static_cast<size_t>(pad.first)].name +
                         "\" ends inside a sector: " + std::to_string(pad.second) + " zero bytes added");
  run->source.audio_bytes = run->layout.audio_bytes;
  // Made last, from the finished layout; the database answers are later requested and opened
  // against this table of contents.
  layout_toc(run->layout, &run->toc);
  return true;
}

}  // namespace
