// TRACKS.LOG: the record of a disc's run beside its tracks, in `key: value`
// lines that a YAML reader takes (what was read, the disc, the shift and
// why, each track's sums and columns, the answers, the verdicts), its last
// line the SHA-256 of the lines before it: it shows an edit, it proves no origin.
#pragma once

#include <string>

struct DiscRun;

extern const char TRACKS_LOG[];

// `text` as one double-quoted YAML scalar.
std::string yaml_quoted(const std::string& text);

// The lines of the record of `run`, which ends with exit code `code`, made
// at `date` (UTC, ISO 8601), without its SHA-256 line.
std::string disc_log_lines(const DiscRun& run, int code, const std::string& date);

// `lines` and their SHA-256 line: "SHA-256: <64 hex digits>".
std::string log_signed(const std::string& lines);

// Writes the record beside the tracks (`run->log_path`) as TRACKS.CUE is
// written: a temporary file, committed whole; false, said, after a failure.
bool write_log(DiscRun* run, int code);
