// What one morvake run is asked to do: the option bits, the shift and the
// names from its command line, as the planners of a file and a disc take it.
#pragma once

#include <cstdint>
#include <string>

#include "verify/checksum.h"
#include "verify/database.h"
#include "verify/fetch.h"

// Option bits.
constexpr int HIDE_BREAK_HINT = 0x0002;
constexpr int HIDE_COUNT = 0x0004;
constexpr int DO_SHIFT = 0x0010;
constexpr int DO_CONVERT = 0x0020;
constexpr int OVERWRITE = 0x0040;
constexpr int CHECKSUMS = 0x0100;  // -c: print the output's checksum row
constexpr int CHECK_ONLY = 0x0200;  // -n: read, shift and sum, write nothing
constexpr int VERIFY = 0x0400;      // -v<file>: check the tracks against a database's answer (AccurateRip, CTDB)
constexpr int FETCH = 0x0800;       // -d: fetch both databases' answers, then check as -v

struct ConvertRequest {
  int options = DO_SHIFT | DO_CONVERT;
  int64_t read_offset = 0;            // the shift as the source takes it (-s n gives -n)
  int track_position = TRACK_MIDDLE;  // -c1, -cl, -co: where the checksums take a file to stand
  const char* input = nullptr;        // as typed: a file or a cue sheet
  const char* output = nullptr;       // a file or a directory, or none
  const char* database = nullptr;     // -v: a database's answer (an AccurateRip file or a CTDB response)
  const char* database2 = nullptr;    // a second -v: the other database's
  int flac_level = -1;                // -f, -f0..-f8: FLAC output at this level (-1: WAV)
  bool titles = false;                // -t: track files named by the sheet's titles
  bool repair = false;                // -p: damaged tracks mended from the CTDB's recovery data
  const char* recovery_file = nullptr;  // -p<file>: that data, saved; else fetched with -d
  std::string command_line;           // as typed, each argument quoted for a shell where it needs it
  const char* shift_source = "";      // why the run goes by its shift: "-s", "-i", "stored", "none"
  bool apply = false;                 // -a: written at the shift the databases find, kept only if accurate
  // Read of the environment once, by the driver.
  int threads = 1;                    // the threads a run may keep busy (MORVAKE_THREADS, the cores)
  FetchPlaces places;                 // where -d asks (MORVAKE_ACCURATERIP_URL, MORVAKE_CTDB_URL)
  FetchSettings fetch;                // the cache folder and the fetch's time limit
};
