// The sentences of a disc's check, for every database alike: the verdict
// and what the search found, the disc's identifiers, an answer fetched or
// taken from the cache, and the fetch's byte count as it comes.
#pragma once

#include <cstdint>
#include <string>

#include "verify/database.h"

// The verdict's first line: accurate, or how many tracks are and which not,
// or not in the database.
void report_tally(const Verdict& verdict);

// What the search found, when not accurate: the shift with its whole
// command (-s for the run's `read_offset`, then `command_tail`), damaged
// tracks, a rip that differs, or a search broken off.
void report_search(const Verdict& verdict, const std::string& command_tail, int64_t read_offset);

// The disc's identifiers in each database, where it has one, and the
// addresses a fetch asks (under `places`); a REM DISCID of the sheet
// (`sheet_discid`) that differs from the FreeDB id is said.
void report_disc_ids(const DiscToc& toc, const std::string& sheet_discid, const FetchPlaces& places);

// A disc's check in a few words, for a shelf's summary: "accurate", "not
// accurate (track 04 damaged)", "no verdict (broken off)"; `code` its exit code.
std::string check_in_words(int code, bool checked, bool broken, const std::vector<Verdict>& verdicts,
                           int64_t read_offset);

// One database's verdict in the words of its lines: "accurate, 3 of 3
// tracks (confidence 4 to 9 of 9)", "2 of 3 tracks accurate; not: 02;
// track 02 damaged", "not in the CTDB".
std::string verdict_words(const Verdict& verdict, int64_t read_offset);

// A data track solved from an answer (an Enhanced CD whose sheet left it out).
void report_solved_data_track(int64_t sectors);
// The same from the CTDB's answer, whose table of contents has the data
// track: AccurateRip is then asked again.
void report_data_track_from_ctdb(int64_t sectors);

// An answer taken from the cache file `path` (`missing`: the database said
// it has none, which is asked again after an hour; the file is named, to be
// removed sooner), and a database that has no entry for the disc.
void report_cached(const FetchRequest& request, const std::string& path, bool missing);
void report_not_in_database(const DatabaseKind& kind);

// A cache folder or file passed over (`why`: what and why), and an answer
// fetched that could not be kept (it serves this run).
void report_cache_distrusted(const FetchRequest& request, const std::string& why);
void report_not_kept(const FetchRequest& request, const std::string& why);

// The fetch's progress, drawn as a copy's counter.
FetchProgress fetch_progress_drawn();

// Fetches `request` through the cache (the transfer drawn), and says what
// came of it: a cache passed over, an answer from the cache, one that could
// not be kept, a failed fetch (its address and reason).
FetchResult fetch_and_say(const FetchRequest& request, const FetchSettings& settings, FetchAnswer* answer);
