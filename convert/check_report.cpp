/*
 * Turns verdicts, disc identifiers and fetch results into console lines or short strings.
 * tally_words and finding_words hold the shared wording: the first feeds both report_tally and
 * verdict_words, the second both verdict_words and check_in_words. Markup is read after the
 * arguments are put in, so text from outside, such as paths, addresses and reasons, passes through
 * markup_literal first. The fetch callbacks share one saved cursor place, which fetch_began must
 * set before the other two draw.
 */
#include "convert/check_report.h"

#include <cstdio>
#include <strings.h>

#include "console/console.h"
#include "console/markup.h"
#include "convert/report.h"
#include "verify/ctdb.h"

namespace {

// The command that moves the audio to shift `s` (the whole correction, which
// checks what it writes against the same answers), and the tracks that do
// not match there.
std::string correction_text(const ShiftFound& s, const std::string& command_tail, int64_t read_offset) {
  char shift[32];
  // The new shift replaces the run's own, so it covers both offsets: with a read offset of -588
  // and a further -120, the sum -708 is negated and printed as +708.
  std::snprintf(shift, sizeof shift, "%+ld", static_cast<long>(-(read_offset + s.further)));
  std::string missing = track_numbers_text(s.missing);
  // The track list brings a space before each number, so the label ends at its colon: "; not
  // there: 02".
  return "morvake -s" + std::string(shift) + " " + markup_literal(command_tail) +
         (missing.empty() ? "" : "; not there:" + missing);
}

void report_shift(const Verdict& v, const ShiftFound& s, const std::string& command_tail, int64_t read_offset) {
  // The movement is the read offset's opposite.
  std::string which;
  // Pressings are counted from 0 and shown from 1. With a single pressing the prefix stays empty
  // and its confidence is not shown.
  if (s.pressings > 1)
    which = "pressing " + std::to_string(s.pressing + 1) + " of " + std::to_string(s.pressings) + " (confidence " +
            std::to_string(s.confidence) + ") ";
  // A sample is 4 bytes, so a further offset of -120 reads as +120 Bytes (+30 Samples).
  print_marked(0x07, "%s: %smatches when moved a further ~[0x0f]%+ld~ Bytes (%+ld Samples): %s\r\n", v.kind->name,
               which.c_str(), static_cast<long>(-s.further), static_cast<long>(-s.further / 4),
               correction_text(s, command_tail, read_offset).c_str());
}

// A pressing that matches at another shift as well as the rip at its own:
// the drive's offset may be the one that is wrong.
void report_also(const Verdict& v, const ShiftFound& s, const std::string& command_tail, int64_t read_offset) {
  print_marked(0x07, "%s: also matches when moved ~[0x0f]%+ld~ Bytes (%+ld Samples) (confidence %lld): %s\r\n",
               v.kind->name, static_cast<long>(-s.further), static_cast<long>(-s.further / 4),
               static_cast<long long>(s.confidence), correction_text(s, command_tail, read_offset).c_str());
}

// The verdict's counts, as its first line says them after the database's
// name; `accurate` the word (marked up, or plain).
std::string tally_words(const Verdict& v, const char* accurate) {
  char text[160];
  // Tested first, because the track counts mean nothing for a disc the database does not hold.
  if (v.finding == FINDING_NOT_IN_DATABASE) return std::string("not in the ") + v.kind->in_full;
  // A database without a confidence range has only its low value printed, against the total; high
  // is not read for it.
  if (v.finding == FINDING_ACCURATE && v.kind->confidence_range) {
    std::snprintf(text, sizeof text, "%s, %d of %d tracks (confidence %lld to %lld of %lld)", accurate, v.accurate,
                  v.tracks, static_cast<long long>(v.low), static_cast<long long>(v.high),
                  static_cast<long long>(v.total));
  } else if (v.finding == FINDING_ACCURATE) {
    std::snprintf(text, sizeof text, "%s, %d of %d tracks (confidence %lld of %lld)", accurate, v.accurate, v.tracks,
                  static_cast<long long>(v.low), static_cast<long long>(v.total));
  } else {
    std::snprintf(text, sizeof text, "%d of %d tracks accurate; not:", v.accurate, v.tracks);
    // The list is joined on outside the fixed buffer, so a disc with many missing tracks is not
    // cut short.
    return text + track_numbers_text(v.missing);
  }
  return text;
}

}  // namespace

void report_tally(const Verdict& v) {
  bool good = v.finding == FINDING_ACCURATE;
  print_marked(good ? 0x07 : 0x8C, "%s: %s%s\r\n", v.kind->name, tally_words(v, "~[0x0f]accurate~").c_str(),
               good ? "" : "~[0x07]");
}

// Meant to follow report_tally, which has already given the counts. An accurate verdict adds only
// the other shifts that match, and a disc not in the database adds nothing, as it falls to the
// default case.
void report_search(const Verdict& v, const std::string& command_tail, int64_t read_offset) {
  const char* name = v.kind->name;
  bool one = v.damaged.size() == 1;
  switch (v.finding) {
    case FINDING_ACCURATE:
      for (const ShiftFound& s : v.also) report_also(v, s, command_tail, read_offset);
      break;
    case FINDING_SHIFTED:
      for (const ShiftFound& s : v.shifts) report_shift(v, s, command_tail, read_offset);
      break;
    case FINDING_NO_SUMS:
      print_marked(0x8C, "%s: the database file has no sums to find a shift with; at this shift %d of %d tracks "
                         "match~[0x07]\r\n", name, v.accurate, v.tracks);
      break;
    case FINDING_DAMAGED:
      print_marked(0x8C, "%s: track%s%s differ%s at every shift: damaged (rip %s again)~[0x07]\r\n", name,
                   one ? "" : "s", track_numbers_text(v.damaged).c_str(), one ? "s" : "", one ? "it" : "them");
      break;
    case FINDING_DIFFERS:
      print_marked(0x8C, "%s: no shift within +/-%d Samples matches: the rip differs from the database~[0x07]\r\n",
                   name, v.search_samples);
      break;
    case FINDING_BROKEN:
      print_marked(0x0F, "User Break!!~[0x07]\r\n");
      break;
    default:
      break;
  }
  // Independent of the switch above: a search limited to some pressings says so whatever it found,
  // unless the user broke it off.
  if (v.unsearched > 0 && v.finding != FINDING_BROKEN)
    print_marked(0x8C, "%s: the shifts of %d pressings of lower confidence were not looked for (%d at most "
                       "are)~[0x07]\r\n", name, v.unsearched, v.most_searched);
}

void report_disc_ids(const DiscToc& toc, const std::string& sheet_discid, const FetchPlaces& places) {
  // Without an AccurateRip id nothing is printed at all, the CTDB and MusicBrainz lines included.
  if (!toc_has_accuraterip_id(toc)) return;
  std::string id = accuraterip_id(toc);
  print_marked(0x07, "AccurateRip ID ~[0x0f]%s~\r\n", id.c_str());
  print_marked(0x07, "Database file: %s\r\n", markup_literal(accuraterip_address(id, places.accuraterip)).c_str());
  // The FreeDB id is the last of the id's dash-separated groups.
  std::string freedb = id.substr(id.rfind('-') + 1);
  // The comparison ignores case, as the same hex digits may be written either way in a sheet. A
  // sheet without a DISCID gets no warning.
  if (!sheet_discid.empty() && strcasecmp(sheet_discid.c_str(), freedb.c_str()) != 0)
    print_marked(0x8C, "REM DISCID %s of the sheet is not %s: the disc may have tracks the sheet leaves out "
                       "(an Enhanced CD's data track)~[0x07]\r\n", markup_literal(sheet_discid).c_str(), freedb.c_str());
  print_marked(0x07, "CTDB TOC ID: ~[0x0f]%s~\r\n", ctdb_toc_id(toc).c_str());
  print_marked(0x07, "CTDB lookup: %s\r\n", markup_literal(ctdb_lookup_address(toc, places.ctdb)).c_str());
  print_marked(0x07, "MusicBrainz disc ID: ~[0x0f]%s~\r\n", musicbrainz_disc_id(toc).c_str());
}

namespace {

// What the search found of a verdict that is not accurate, in a few words.
std::string finding_words(const Verdict& v, int64_t read_offset) {
  if (v.finding == FINDING_DAMAGED)
    return (v.damaged.size() == 1 ? "track" : "tracks") + track_numbers_text(v.damaged) + " damaged";
  // Only the first shift is named, to keep the summary short; report_search lists them all. A
  // shifted verdict with an empty list falls through to the last sentence instead of reading
  // shifts[0].
  if (v.finding == FINDING_SHIFTED && !v.shifts.empty()) {
    char text[40];
    std::snprintf(text, sizeof text, "matches at -s%+lld", static_cast<long long>(-(read_offset + v.shifts[0].further)));
    return text;
  }
  if (v.finding == FINDING_NOT_IN_DATABASE) return std::string("not in the ") + v.kind->in_full;
  if (v.finding == FINDING_BROKEN) return "the search broken off";
  if (v.finding == FINDING_NO_SUMS) return "no sums to find a shift with";
  return "differs from the database";
}

}  // namespace

// The order of the tests decides the answer: exit code 1 outranks everything, then a run that
// asked no database, then a broken one, and only after these is code 0 read as accurate.
std::string check_in_words(int code, bool checked, bool broken, const std::vector<Verdict>& verdicts,
                           int64_t read_offset) {
  if (code == 1) return "not checked (see above)";
  if (!checked) return broken ? "read in part (broken off)" : "read whole (no database asked)";
  if (broken) return "no verdict (broken off)";
  if (code == 0) return "accurate";
  // The first verdict that is not accurate speaks for the disc; later ones are not mentioned.
  for (const Verdict& v : verdicts) {
    if (v.finding == FINDING_ACCURATE) continue;
    return "not accurate (" + std::string(v.kind->name) + ": " + finding_words(v, read_offset) + ")";
  }
  // Reached with a non-zero code when the list is empty or holds accurate verdicts only.
  return "not accurate";
}

std::string verdict_words(const Verdict& v, int64_t read_offset) {
  std::string words = tally_words(v, "accurate");
  // These two findings are complete in the tally; the others get what the search found after a
  // semicolon.
  if (v.finding == FINDING_ACCURATE || v.finding == FINDING_NOT_IN_DATABASE) return words;
  return words + "; " + finding_words(v, read_offset);
}

void report_solved_data_track(int64_t sectors) {
  print_marked(0x07, "Enhanced CD: data track of ~[0x0f]%ld~ sectors, from the database file's disc id\r\n",
               static_cast<long>(sectors));
}

void report_data_track_from_ctdb(int64_t sectors) {
  print_marked(0x07, "Enhanced CD: data track of ~[0x0f]%ld~ sectors, from the CTDB's table of contents: "
               "AccurateRip is asked again\r\n", static_cast<long>(sectors));
}

void report_cached(const FetchRequest& request, const std::string& path, bool missing) {
  if (missing)
    print_marked(0x07, "%s: %s, fetched less than an hour ago (not in the database; kept as %s)\r\n", request.what,
                 markup_literal(request.cache_name).c_str(), markup_literal(path).c_str());
  else
    print_marked(0x07, "%s: %s, fetched before (in the cache)\r\n", request.what,
                 markup_literal(request.cache_name).c_str());
}

void report_cache_distrusted(const FetchRequest& request, const std::string& why) {
  print_marked(0x8C, "%s: the cache is passed over (%s): fetched again~[0x07]\r\n", request.what,
               markup_literal(why).c_str());
}

void report_not_kept(const FetchRequest& request, const std::string& why) {
  print_marked(0x8C, "%s: the answer could not be kept in the cache (%s): it serves this run only~[0x07]\r\n",
               request.what, markup_literal(why).c_str());
}

void report_not_in_database(const DatabaseKind& kind) {
  print_marked(0x07, "%s: ~[0x0f]not in the %s~\r\n", kind.name, kind.in_full);
}

namespace {

// Where the byte count stands on the screen.
struct FetchLine {
  int column = 0, row = 0;
};
// Shared by the three callbacks below, which leave their first argument unused. It holds one
// place, so two fetches drawn at the same time would overwrite each other's count.
FetchLine fetch_line;

void fetch_began(void*, const FetchRequest& request) {
  print_marked(0x07, "%s: fetching %s ...... ", request.what, markup_literal(request.url).c_str());
  // Taken after the line is printed, so the count lands just behind the dots.
  fetch_line.column = get_cursor_column();
  fetch_line.row = get_cursor_row();
}

void fetch_received(void*, long bytes) {
  // Skipped updates are not kept for later: fetch_ended draws the final count without this test,
  // so the last figure shown is right.
  if (!console_redraw_due()) return;
  move_cursor(fetch_line.column, fetch_line.row);
  print_marked(0x07, "~[0x0f]%ld~ Bytes", bytes);
}

void fetch_ended(void*, long bytes) {
  move_cursor(fetch_line.column, fetch_line.row);
  print_marked(0x07, "~[0x0f]%ld~ Bytes\r\n", bytes);
}

}  // namespace

FetchProgress fetch_progress_drawn() {
  FetchProgress progress;
  progress.began = fetch_began;
  progress.received = fetch_received;
  progress.ended = fetch_ended;
  return progress;
}

// The messages follow the order of events: a cache passed over is reported even when the fetch
// then fails, and only after it comes the answer's origin. FETCH_MISSING is not a failure here;
// the result is returned for the caller to act on.
FetchResult fetch_and_say(const FetchRequest& request, const FetchSettings& settings, FetchAnswer* answer) {
  Failure failure;
  FetchResult result = fetch_cached(request, settings, fetch_progress_drawn(), answer, &failure);
  if (!answer->distrusted.empty()) report_cache_distrusted(request, answer->distrusted);
  if (answer->cached) report_cached(request, answer->path, result == FETCH_MISSING);
  // A failed fetch has no answer to serve this run, so the message about keeping it would be
  // untrue.
  if (result != FETCH_FAILED && !answer->not_kept.empty()) report_not_kept(request, answer->not_kept);
  if (result == FETCH_FAILED) report_failure("Can NOT fetch", failure.name, failure.reason);
  return result;
}
