/*
 * Puts the AccurateRip and CTDB checks behind one table of functions, so that a caller can drive
 * either without knowing which it holds. A check begins in database_open, which notes the kind,
 * file and tracks and hands over to the row's open function; that one makes the row's own state
 * and hangs it on the check. The row's later functions cast that state back, so they need the open
 * to have come first. Before any of this, a row's request function says what to fetch for a disc
 * and how to judge the body that comes back.
 */
#include "verify/database.h"

#include "verify/accuraterip.h"
#include "verify/ctdb.h"
#include "verify/ctdb_check.h"

namespace {

// Each row's own state, kept behind the check's `state`.
ArCheck* ar_of(DatabaseCheck* check) { return static_cast<ArCheck*>(check->state.get()); }
// The cast is unchecked: only functions of the row whose open made the state may use it.
CtdbCheck* ctdb_of(DatabaseCheck* check) { return static_cast<CtdbCheck*>(check->state.get()); }

// Whatever is not a CTDB response counts as AccurateRip's; its own format is not looked at here.
bool is_accuraterip_file(const std::string& text) { return !is_ctdb_response(text); }

// The entries are parsed only to see that they can be, then dropped. A response without entries
// passes, being the answer for a disc not in the CTDB.
bool valid_ctdb(const std::string& body, std::string* why) {
  std::vector<CtdbEntry> entries;
  if (is_ctdb_response(body)) return ctdb_parse(body, &entries, why);
  *why = "it is not a CTDB response";
  return false;
}

bool accuraterip_request(const DiscToc& toc, const FetchPlaces& places, FetchRequest* request) {
  if (!toc_has_accuraterip_id(toc)) return false;
  std::string id = accuraterip_id(toc);
  request->what = "AccurateRip";
  request->url = accuraterip_address(id, places.accuraterip);
  request->cache_name = "dBAR-" + id + ".bin";
  // Holds its own copy of `id`, as it is called after this function has returned. A body that
  // parses but belongs to another disc is refused too.
  request->valid = [id](const std::string& body, std::string* why) {
    std::vector<ArChunk> chunks;
    return ar_parse_file(body, &chunks, why) && ar_for_disc(chunks, id, why);
  };
  return true;
}

bool ctdb_request(const DiscToc& toc, const FetchPlaces& places, FetchRequest* request) {
  if (!toc_has_accuraterip_id(toc)) return false;
  request->what = "CTDB";
  request->url = ctdb_lookup_address(toc, places.ctdb);
  request->cache_name = "ctdb-" + ctdb_toc_id(toc) + ".xml";
  request->valid = valid_ctdb;
  return true;
}

bool accuraterip_open(DatabaseCheck* check, const std::string& file, const std::string& text, DiscToc* toc,
                      const std::vector<CheckTrack>& tracks, Failure* failure) {
  auto state = std::make_shared<ArCheck>();
  std::vector<ArTrack> own;
  for (const CheckTrack& t : tracks) own.push_back({t.number, t.from, t.to, t.position});
  check->state = state;
  if (!ar_check_open(state.get(), file, text, toc, own, failure)) return false;
  // Copied out so that the caller need not know the row's state type; left alone when the open
  // fails.
  check->solved_data_sectors = state->solved_data_sectors;
  return true;
}

bool ctdb_open(DatabaseCheck* check, const std::string& file, const std::string& text, DiscToc* toc,
               const std::vector<CheckTrack>& tracks, Failure* failure) {
  auto state = std::make_shared<CtdbCheck>();
  // The state keeps these pointers, so the tracks' sums must outlive the check. The open also
  // tells them to keep their CTDB pieces, so it has to come before the pass feeds them.
  std::vector<TrackSums*> sums;
  std::vector<int> numbers;
  for (const CheckTrack& t : tracks) {
    sums.push_back(t.sums);
    numbers.push_back(t.number);
  }
  check->state = state;
  return ctdb_check_open(state.get(), file, text, sums, numbers, failure, toc);
}

bool accuraterip_before_pass(DatabaseCheck* check, const ShiftedAudio& audio, int64_t from, int64_t to,
                             Failure* failure) {
  return ar_check_before_pass(ar_of(check), audio, from, to, failure);
}

void accuraterip_tap(DatabaseCheck* check, int64_t at, const unsigned char* data, int64_t n) {
  ar_check_tap(ar_of(check), at, data, n);
}

bool accuraterip_after_pass(DatabaseCheck* check, const ShiftedAudio& audio, Failure* failure) {
  return ar_check_after_pass(ar_of(check), audio, failure);
}

// `index` is the place in the check's tracks, from 0, not the track's number.
std::string accuraterip_column(DatabaseCheck* check, size_t index) {
  return ar_check_column(ar_of(check), *check->tracks[index].sums);
}

std::string ctdb_column(DatabaseCheck* check, size_t index) { return ctdb_check_column(ctdb_of(check), index); }

void accuraterip_tally(DatabaseCheck* check, Verdict* verdict) { ar_check_tally(*ar_of(check), verdict); }
void ctdb_tally(DatabaseCheck* check, Verdict* verdict) { ctdb_check_tally(*ctdb_of(check), verdict); }

bool accuraterip_search(DatabaseCheck* check, const ShiftedAudio& audio, const SumsAtShift& again, Verdict* verdict,
                        Failure* failure) {
  return ar_check_search(ar_of(check), audio, again, verdict, failure);
}

// Works from the pieces the sums kept, so the audio is not read again and there is no failure to
// report; of `audio` only the tear is used.
bool ctdb_search(DatabaseCheck* check, const ShiftedAudio& audio, const SumsAtShift&, Verdict* verdict, Failure*) {
  ctdb_check_search(*ctdb_of(check), static_cast<int>(audio.tear), verdict);
  return true;
}

ShiftSearch accuraterip_find_shift(const DatabaseCheck& check, const ShiftedAudio& audio, int64_t* further,
                                   Failure* failure) {
  return ar_check_find_shift(*static_cast<const ArCheck*>(check.state.get()), audio, further, failure);
}

}  // namespace

// A null function is a step the row does not have, to be tested for before calling: CTDB takes no
// part around the pass and finds no shift of its own.
const DatabaseKind DATABASES[] = {
    {"AccurateRip", "AccurateRip database", "AccurateRip file", true, is_accuraterip_file, accuraterip_request,
     accuraterip_open, accuraterip_before_pass, accuraterip_tap, accuraterip_after_pass, accuraterip_column,
     accuraterip_tally, accuraterip_search, accuraterip_find_shift},
    {"CTDB", "CTDB", "CTDB response", false, is_ctdb_response, ctdb_request, ctdb_open, nullptr, nullptr, nullptr,
     ctdb_column, ctdb_tally, ctdb_search, nullptr},
};
const size_t DATABASE_COUNT = sizeof DATABASES / sizeof DATABASES[0];

bool database_open(DatabaseCheck* check, const DatabaseKind* kind, const std::string& file, const std::string& text,
                   DiscToc* toc, const std::vector<CheckTrack>& tracks, Failure* failure) {
  check->kind = kind;
  check->file = file;
  check->tracks = tracks;
  return kind->open(check, file, text, toc, tracks, failure);
}

// The first row to claim the text wins. The two rows' tests are opposites, so as the table stands
// one of them does.
const DatabaseKind* database_of_answer(const std::string& text) {
  for (size_t k = 0; k < DATABASE_COUNT; ++k)
    if (DATABASES[k].is_answer(text)) return &DATABASES[k];
  return nullptr;
}
