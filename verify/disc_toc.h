// A disc's table of contents as data, whatever it was read from (a cue
// sheet's layout, later a folder of tracks or a sheet inside a file), and
// the identifiers the databases know a disc by, computed from it alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One track: where it starts on the disc (sectors, track 1 at 0 on a disc
// without a gap before it) and how many sectors it holds.
struct TocTrack {
  int number = 0;
  bool audio = true;
  int session = 1;
  int64_t start = 0;
  int64_t length = 0;
};

struct DiscToc {
  std::vector<TocTrack> tracks;  // in disc order
  int64_t leadout = 0;           // the sector after the last track
};

// Adds a track after the last; the lead-out follows it.
void toc_add_track(DiscToc* toc, int number, bool audio, int64_t start, int64_t length);
// Adds an Enhanced CD's data track of `length` sectors as its second
// session: it begins SESSION_GAP_FRAMES after the audio's end.
void toc_add_data_session(DiscToc* toc, int number, int64_t length);

// Whether the databases know the disc: an audio disc, or an Enhanced CD
// (audio tracks, then one data track in a second session). A disc whose
// first track is data, or with data among its audio tracks, has no id.
bool toc_has_accuraterip_id(const DiscToc& toc);

// The FreeDB id (checksum of the track starts' seconds, the disc's length
// in seconds, the track count: data tracks included).
uint32_t freedb_id(const DiscToc& toc);

// "nnn-xxxxxxxx-xxxxxxxx-xxxxxxxx": the audio track count, the two sums of
// the audio tracks' starts and the lead-out, and the FreeDB id.
std::string accuraterip_id(const DiscToc& toc);

// The same from the audio tracks' starts and the lead-out; an Enhanced CD
// gives its data track's start too (the FreeDB id counts that track).
std::string accuraterip_id(const std::vector<int64_t>& starts, int64_t leadout, int64_t data_start = -1);

// Where the database keeps a disc's file: "http://.../x/y/z/dBAR-<id>.bin",
// the folders the last three hex digits of the first disc id, last first.
// `base` another server's address in place of the database's own.
extern const char ACCURATERIP_BASE[];
std::string accuraterip_address(const std::string& id, const std::string& base = ACCURATERIP_BASE);
