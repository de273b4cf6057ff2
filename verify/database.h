// The databases a disc is checked against, as rows of one table that the
// disc's check loops over: how an answer is told, the fetch request for a
// table of contents, and the check's steps from opening to the verdict.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "verify/ar_check.h"
#include "verify/checksum.h"
#include "verify/ctdb.h"
#include "verify/disc_toc.h"
#include "verify/fetch.h"
#include "verify/verdict.h"

// One audio track of the run as a check sees it: its bytes in the shifted
// audio, where it stands on the disc, and the sums the pass fills.
struct CheckTrack {
  int number = 0;
  int64_t from = 0, to = 0;
  int position = 0;
  TrackSums* sums = nullptr;
};

// One database's check of the run: the row, the answer's file, and the
// row's own state (made by its open).
struct DatabaseCheck {
  const DatabaseKind* kind = nullptr;
  std::string file;
  std::vector<CheckTrack> tracks;  // the run's audio tracks, in disc order
  std::shared_ptr<void> state;
  int64_t solved_data_sectors = 0;  // an Enhanced CD's data track solved from the answer
};

// Where the databases are asked (the drivers read them once).
struct FetchPlaces {
  std::string accuraterip = ACCURATERIP_BASE;
  std::string ctdb = CTDB_BASE;
};

struct DatabaseKind {
  const char* name;          // as the lines name it: "AccurateRip", "CTDB"
  const char* in_full;       // "not in the ...": "AccurateRip database", "CTDB"
  const char* answer_kind;   // "AccurateRip file", "CTDB response"
  bool confidence_range;     // an accurate verdict gives the lowest and highest confidence
  bool (*is_answer)(const std::string& text);
  // The request for the disc's answer; false where the disc has no identifier.
  bool (*fetch_request)(const DiscToc& toc, const FetchPlaces& places, FetchRequest* request);
  // Holds the answer `text` (of `file`) against the disc; the table of
  // contents may gain a data track that the answer shows.
  bool (*open)(DatabaseCheck* check, const std::string& file, const std::string& text, DiscToc* toc,
               const std::vector<CheckTrack>& tracks, Failure* failure);
  // A check's pass (-n) reads [from, to) of the shifted audio: what the row
  // needs before it and after it, and each of its bytes. Null: nothing.
  bool (*before_pass)(DatabaseCheck* check, const ShiftedAudio& audio, int64_t from, int64_t to, Failure* failure);
  void (*tap)(DatabaseCheck* check, int64_t at, const unsigned char* data, int64_t n);
  bool (*after_pass)(DatabaseCheck* check, const ShiftedAudio& audio, Failure* failure);
  // Audio track `index`'s column, once its sums are whole (in disc order).
  std::string (*column)(DatabaseCheck* check, size_t index);
  // The verdict's counts, once every column is given.
  void (*tally)(DatabaseCheck* check, Verdict* verdict);
  // Not accurate: the search for a shift (reading again through `again`
  // where it must). False with `failure` after a read failure.
  bool (*search)(DatabaseCheck* check, const ShiftedAudio& audio, const SumsAtShift& again, Verdict* verdict,
                 Failure* failure);
  // -a: the further read offset at which the answer matches, found without
  // a pass (0 at the run's own). Null where only a pass can find it.
  ShiftSearch (*find_shift)(const DatabaseCheck& check, const ShiftedAudio& audio, int64_t* further, Failure* failure);
};

extern const DatabaseKind DATABASES[];
extern const size_t DATABASE_COUNT;
// The rows of DATABASES, by name.
constexpr size_t ACCURATERIP_ROW = 0;
constexpr size_t CTDB_ROW = 1;

// Opens `kind`'s check of the answer `text` (of `file`) against the disc
// and its audio tracks. False with the reason in `failure`, its name the file.
bool database_open(DatabaseCheck* check, const DatabaseKind* kind, const std::string& file, const std::string& text,
                   DiscToc* toc, const std::vector<CheckTrack>& tracks, Failure* failure);

// The row whose answer `text` is.
const DatabaseKind* database_of_answer(const std::string& text);
