/*
 * Decodes the bytes of a disc's database file into chunks, holds those to one disc's identifier,
 * and looks a track's two checksums up in them. ar_read and ar_parse_file each bring the size
 * limit and leave the decoding to ar_parse, which has none of its own. Nothing is kept between
 * calls: the caller carries the chunk list from parsing through ar_for_disc to ar_match, whose
 * result ar_match_text words.
 */
#include "verify/accuraterip.h"

#include <cctype>
#include <cstdio>
#include <fcntl.h>

#include "common/cd_audio.h"
#include "common/file_io.h"

namespace {

// A file of one disc is small; a larger one is not such a file.
constexpr int64_t MAX_FILE_BYTES = 1 << 20;
const char TOO_LARGE[] = "it is too large for a database file of one disc";

// What a web client keeps when the server answers with a page (a 404):
// "<html" or "<!DOCTYPE" near the start.
bool is_web_page(const std::string& data) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char may hold.
  std::string head = data.substr(0, 512);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos;
}

}  // namespace

bool ar_read(const std::string& path, std::vector<ArChunk>* chunks, std::string* err) {
  std::string data;
  return read_small_file(path, MAX_FILE_BYTES, TOO_LARGE, &data, err) && ar_parse(data, chunks, err);
}

bool ar_parse_file(const std::string& data, std::vector<ArChunk>* chunks, std::string* err) {
  if (static_cast<int64_t>(data.size()) > MAX_FILE_BYTES) {
    *err = TOO_LARGE;
    return false;
  }
  return ar_parse(data, chunks, err);
}

bool ar_parse(const std::string& text, std::vector<ArChunk>* chunks, std::string* err) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
  if (text.empty()) {
    *err = "it is empty";
    return false;
  }
  if (is_web_page(text)) {
    *err = "it is a web page, not a database file: the download failed, or the disc is not in the database";
    return false;
  }
  // Cleared only once the checks of the whole text pass; a failure further down leaves the chunks
  // before it in the list.
  chunks->clear();
  for (size_t at = 0; at < text.size();) {
    size_t n = data[at];
    if (n == 0) {
      *err = "the chunk that starts at byte " + std::to_string(at) + " has no tracks";
      return false;
    }
    // 13 header bytes (the track count, three 4-byte ids) and 9 for each track: with 2 tracks 31,
    // so a second chunk starts at byte 31. Checked before any read past the count.
    if (at + 13 + 9 * n > text.size()) {
      *err = "it is cut short in the chunk that starts at byte " + std::to_string(at);
      return false;
    }
    ArChunk c;
    c.tracks = static_cast<int>(n);
    c.id1 = le32(&data[at + 1]);
    c.id2 = le32(&data[at + 5]);
    c.freedb = le32(&data[at + 9]);
    for (size_t t = 0; t < n; ++t) {
      const unsigned char* e = &data[at + 13 + 9 * t];
      c.entries.push_back({e[0], le32(e + 1), le32(e + 5)});
    }
    chunks->push_back(c);
    at += 13 + 9 * n;
  }
  return true;
}

// An empty list passes.
bool ar_for_disc(const std::vector<ArChunk>& chunks, const std::string& id, std::string* err) {
  for (const ArChunk& c : chunks) {
    char text[64];
    std::snprintf(text, sizeof text, "%03d-%08x-%08x-%08x", c.tracks, c.id1, c.id2, c.freedb);
    if (id != text) {
      *err = std::string("it is for another disc (") + text + ", this one is " + id + ")";
      return false;
    }
  }
  return true;
}

ArMatch ar_match(const std::vector<ArChunk>& chunks, size_t index, uint32_t v1, uint32_t v2) {
  ArMatch m;
  for (const ArChunk& c : chunks) {
    // Chunks may differ in their number of tracks.
    if (index >= c.entries.size()) continue;
    const ArEntry& e = c.entries[index];
    if (e.confidence <= 0) continue;
    m.total += e.confidence;
    // v2 goes first, so an entry equal to both sums counts once, as v2.
    if (e.crc == v2) {
      m.kind = 2;
      m.v2 += e.confidence;
      m.confidence += e.confidence;
    } else if (e.crc == v1) {
      // A v1 match never lowers a v2 found in an earlier chunk.
      if (m.kind < 1) m.kind = 1;
      m.v1 += e.confidence;
      m.confidence += e.confidence;
    }
  }
  return m;
}

std::string ar_match_text(const ArMatch& match) {
  std::string total = "/" + std::to_string(match.total) + ")";
  if (match.kind == 0) return "no match (0" + total;
  if (match.v1 > 0 && match.v2 > 0)
    return "v1+v2 (" + std::to_string(match.v1) + "+" + std::to_string(match.v2) + total;
  return std::string(match.kind == 2 ? "v2" : "v1") + " (" + std::to_string(match.confidence) + total;
}
