// The AccurateRip database file of one disc (fetched by the user; the tools
// never go on the network): its chunks read and checked against the disc,
// and each track's checksums looked up in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One track's entry of a chunk.
struct ArEntry {
  int confidence = 0;
  uint32_t crc = 0;      // the track's v1 or v2 checksum (not marked which)
  uint32_t crc450 = 0;   // the checksum of its sector 450; 0 where unknown
};

// One chunk: a pressing's entries, for the disc with these ids.
struct ArChunk {
  int tracks = 0;
  uint32_t id1 = 0, id2 = 0, freedb = 0;
  std::vector<ArEntry> entries;
};

// Reads the chunks of the file at `path`. False with the reason when it
// cannot be read, is empty, or is cut short in a chunk.
bool ar_read(const std::string& path, std::vector<ArChunk>* chunks, std::string* err);
// The same of a file's bytes, read already: ar_parse as an answer fetched
// is checked, ar_parse_file with the size limit of a file given.
bool ar_parse(const std::string& data, std::vector<ArChunk>* chunks, std::string* err);
bool ar_parse_file(const std::string& data, std::vector<ArChunk>* chunks, std::string* err);

// True when every chunk is for the disc of identifier `id`
// ("nnn-xxxxxxxx-xxxxxxxx-xxxxxxxx"); else false with the reason.
bool ar_for_disc(const std::vector<ArChunk>& chunks, const std::string& id, std::string* err);

// How track `index` (0 for track 1) matched: 2 for v2, 1 for v1, 0 for no
// match; `confidence` the sum over the matching entries.
struct ArMatch {
  int kind = 0;
  int confidence = 0;
  int v1 = 0, v2 = 0;  // the confidence of the matching v1 and v2 entries
  int total = 0;       // of every entry for the track: what other people read at all
};
ArMatch ar_match(const std::vector<ArChunk>& chunks, size_t index, uint32_t v1, uint32_t v2);

// The column's text: "v2 (12/40)", "v1 (3/40)", "v1+v2 (4+12/40)" or
// "no match (0/40)".
std::string ar_match_text(const ArMatch& match);
