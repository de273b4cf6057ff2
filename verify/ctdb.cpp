/*
 * Turns a disc's table of contents into the strings and hashed IDs that name it to the CUETools
 * database and to MusicBrainz, and reads the database's XML answer into entries and release
 * metadata. Both hashed IDs and the layout comparison take the audio tracks' starts and the
 * audio's end from one helper, so an Enhanced CD's data session is left out alike in each. Parsing
 * is driven by expat, whose callbacks share one Reading that holds the nesting depth, the output
 * vectors and the failure flag. Matching an entry to a disc and choosing metadata work on what
 * ctdb_parse filled in, so they come after it.
 */
#include "verify/ctdb.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "common/cd_audio.h"

const char CTDB_BASE[] = "http://db.cuetools.net";

namespace {

// The audio tracks' starts and the audio's end (on an Enhanced CD the data
// session's start less its gap).
void audio_places(const DiscToc& toc, std::vector<int64_t>* starts, int64_t* leadout) {
  *leadout = toc.leadout;
  for (const TocTrack& t : toc.tracks) {
    // A data track outside session 2 adds no start and leaves the lead-out alone; the audio tracks
    // around it still count.
    if (t.audio)
      starts->push_back(t.start);
    else if (t.session == 2)
      *leadout = t.start - SESSION_GAP_FRAMES;
  }
}

// The same of an entry's toc attribute ("0:11413:-25024:45713": a data
// track's start with a '-', the lead-out last); false where it is not one.
bool entry_places(const std::string& text, std::vector<int64_t>* starts, int64_t* end) {
  std::vector<std::pair<bool, int64_t>> values;  // data, place
  size_t at = 0;
  // The bound is <= so that text ending in a colon gives one more, empty word, which is refused
  // below; empty text fails the same way.
  while (at <= text.size()) {
    size_t colon = text.find(':', at);
    std::string word = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    bool data = !word.empty() && word[0] == '-';
    if (data) word.erase(0, 1);
    // At most nine digits and nothing else, so std::stoll cannot throw on what a server sent.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    values.push_back({data, std::stoll(word)});
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (values.size() < 2) return false;
  *end = values.back().second;
  for (size_t k = 0; k + 1 < values.size(); ++k) {
    // A data track just before the lead-out ends the audio early: in "0:11413:-25024:45713" the
    // end becomes 25024 less the gap, not 45713. With k == 0 there is no audio before it to end,
    // and a data track elsewhere is only skipped.
    if (!values[k].first) starts->push_back(values[k].second);
    else if (k + 2 == values.size() && k > 0) *end = values[k].second - SESSION_GAP_FRAMES;
  }
  return !starts->empty();
}

}  // namespace

bool ctdb_entry_fits(const CtdbEntry& entry, const DiscToc& toc) {
  if (entry.toc.empty()) return true;  // nothing to hold it to
  std::vector<int64_t> ours, theirs;
  int64_t our_end = 0, their_end = 0;
  audio_places(toc, &ours, &our_end);
  // The empty test must stand before the comparisons below, which read element 0 of both lists;
  // the size test lets one index serve both.
  if (!entry_places(entry.toc, &theirs, &their_end) || ours.size() != theirs.size() || ours.empty()) return false;
  // Places are compared as distances from the first audio track, so an entry whose count starts
  // elsewhere still fits: 0, 11413 and 150, 11563 are the same layout.
  for (size_t k = 0; k < ours.size(); ++k)
    if (ours[k] - ours[0] != theirs[k] - theirs[0]) return false;
  return our_end - ours[0] == their_end - theirs[0];
}

bool ctdb_data_track(const std::vector<CtdbEntry>& entries, const DiscToc& toc, int64_t* length) {
  for (const TocTrack& t : toc.tracks)
    if (!t.audio) return false;  // the sheet has its data track
  for (const CtdbEntry& e : entries) {
    size_t colon = e.toc.rfind(':');
    // Finds the last two fields from the right: in "0:11413:-25024:45713" `colon` stands before
    // 45713 and `data` at the '-' of -25024, which gives a length of 45713 - 25024 = 20689
    // sectors.
    size_t before = colon == std::string::npos ? std::string::npos : e.toc.rfind(':', colon - 1);
    size_t data = before == std::string::npos ? 0 : before + 1;
    if (colon == std::string::npos || e.toc.compare(data, 1, "-") != 0 || !ctdb_entry_fits(e, toc)) continue;
    // The fit test has already parsed this toc, which is not empty here, so both fields are known
    // to be short runs of digits and std::stoll cannot throw.
    int64_t start = std::stoll(e.toc.substr(data + 1, colon - data - 1));
    int64_t leadout = std::stoll(e.toc.substr(colon + 1));
    if (leadout <= start) continue;
    *length = leadout - start;
    return true;
  }
  return false;
}

std::string ctdb_toc_string(const DiscToc& toc) {
  std::string text;
  for (const TocTrack& t : toc.tracks) text += (t.audio ? "" : "-") + std::to_string(t.start) + ":";
  return text + std::to_string(toc.leadout);
}

namespace {

// The SHA-1 of `text` in base64 with ". _ -" for "+ / =".
std::string sha1_id(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // 20 digest bytes make 28 base64 characters, and the one more is for the terminating null that
  // EVP_EncodeBlock writes. The last group holds only two bytes, so an ID ends in one '=', turned
  // into '-' below.
  unsigned char base64[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1] = {};
  EVP_EncodeBlock(base64, digest, SHA_DIGEST_LENGTH);
  std::string id = reinterpret_cast<const char*>(base64);
  for (char& c : id) c = c == '+' ? '.' : c == '/' ? '_' : c == '=' ? '-' : c;
  return id;
}

// The hashed texts are made of columns eight digits wide in upper case; another width or case
// would change every ID.
std::string hex8(int64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string ctdb_toc_id(const DiscToc& toc) {
  std::vector<int64_t> starts;
  int64_t leadout = 0;
  audio_places(toc, &starts, &leadout);
  std::string values;
  // Starts at track 2, since track 1 is the origin, and the last round takes the lead-out. Starts
  // 0, 11413, 25024 with lead-out 45713 give 00002C95, 000061C0, 0000B291.
  for (size_t t = 1; t <= starts.size(); ++t)
    values += hex8((t < starts.size() ? starts[t] : leadout) - (starts.empty() ? 0 : starts[0]));
  // The zeros are part of what is hashed: the text is 800 characters long whatever the number of
  // tracks.
  values.resize(100 * 8, '0');
  return sha1_id(values);
}

std::string musicbrainz_disc_id(const DiscToc& toc) {
  std::vector<int64_t> starts;
  int64_t leadout = 0;
  audio_places(toc, &starts, &leadout);
  int first = 0, last = 0;
  for (const TocTrack& t : toc.tracks) {
    if (!t.audio) continue;
    // Zero stands for "none seen yet", so `first` stays with the first audio track while `last`
    // follows to the final one.
    if (first == 0) first = t.number;
    last = t.number;
  }
  char numbers[8];
  std::snprintf(numbers, sizeof numbers, "%02X%02X", first & 0xFF, last & 0xFF);
  // The places counted from the disc's start, its 150 sectors of lead-in
  // with them: the lead-out first, then each track's start, zeros after.
  std::string text = numbers + hex8(leadout + 150);
  for (int64_t start : starts) text += hex8(start + 150);
  // Four digits for the two track numbers, then 100 columns: the lead-out and room for 99 tracks.
  text.resize(2 + 2 + 100 * 8, '0');
  return sha1_id(text);
}

std::string ctdb_lookup_address(const DiscToc& toc, const std::string& base) {
  // The toc string holds only digits, ':' and '-', so it goes into the query without escaping.
  return base + "/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=default&toc=" + ctdb_toc_string(toc);
}

namespace {

bool hex_value(const std::string& word, uint32_t* value) {
  // Eight digits are the most that fit in 32 bits. The digit test below also keeps out the sign,
  // blanks and "0x" that std::stoul would accept.
  if (word.empty() || word.size() > 8) return false;
  for (char c : word)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *value = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
  return true;
}

bool number_value(const char* text, int* value) {
  std::string word = text;
  // Nine digits stay below the int limit. On failure `value` is left as it was, so a caller that
  // ignores the result keeps its default.
  if (word.empty() || word.size() > 9) return false;
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  *value = std::stoi(word);
  return true;
}

// An attribute's text, or null where the element has none of that name.
const char* attribute(const char** attributes, const char* name) {
  // Expat hands over names and values in turn, ended by a null name, hence the step of two.
  for (const char** a = attributes; a[0]; a += 2)
    if (std::strcmp(a[0], name) == 0) return a[1];
  return nullptr;
}

// On false `e` may be partly filled; on_start then drops it instead of storing it.
bool read_entry(const char** attributes, int index, CtdbEntry* e, std::string* err) {
  std::string which = "entry " + std::to_string(index);
  const char* confidence = attribute(attributes, "confidence");
  const char* crcs = attribute(attributes, "trackcrcs");
  if (!confidence || !number_value(confidence, &e->confidence)) {
    *err = which + " has no confidence that is a number";
    return false;
  }
  if (!crcs || !*crcs) {
    *err = which + " has no trackcrcs";
    return false;
  }
  std::string word;
  // The loop has no end condition because the terminating null must pass through the body as a
  // separator, or the last CRC would be lost. Runs of blanks leave `word` empty and add nothing.
  for (const char* p = crcs;; ++p) {
    if (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
      word += *p;
      continue;
    }
    uint32_t value = 0;
    if (!word.empty() && !hex_value(word, &value)) {
      *err = which + ": the track CRC " + word + " is not a hexadecimal number";
      return false;
    }
    if (!word.empty()) e->track_crcs.push_back(value);
    word.clear();
    if (!*p) break;
  }
  const char* crc = attribute(attributes, "crc32");
  // The disc's CRC may be absent, which leaves it 0, but one that is present and malformed fails
  // the entry.
  if (crc && !hex_value(crc, &e->crc32)) {
    *err = which + ": its crc32 is not a hexadecimal number";
    return false;
  }
  if (const char* toc = attribute(attributes, "toc")) e->toc = toc;
  // npar and stride are optional: a malformed one is ignored and stays 0.
  if (const char* npar = attribute(attributes, "npar")) number_value(npar, &e->npar);
  if (const char* stride = attribute(attributes, "stride")) number_value(stride, &e->stride);
  if (const char* parity = attribute(attributes, "hasparity")) {
    std::string value = parity;
    // The attribute serves as flag and address at once: empty or "false" means no parity, "true"
    // means parity without an address, and other text is taken as the address.
    e->has_parity = !value.empty() && value != "false";
    if (e->has_parity && value != "true") e->parity_address = value;
  }
  if (const char* id = attribute(attributes, "id")) e->id = id;
  if (const char* syndrome = attribute(attributes, "syndrome")) e->syndrome = syndrome;
  return true;
}

// What the reader learns as the elements go by: <ctdb> at the root, its
// <entry> children; other elements and their content are left alone.
struct Reading {
  XML_Parser parser;
  std::vector<CtdbEntry>* entries;
  std::string* err;
  std::vector<CtdbMetadata>* metadata;  // null: left alone
  // `depth` counts the open elements, the root being 1; `index` numbers the entries from 1 for
  // error messages.
  int depth = 0, index = 0;
  // Set when a callback refuses the document, so that ctdb_parse keeps the reason already in
  // `err`.
  bool failed = false;
  bool in_metadata = false;  // within a <metadata> child of the root
};

std::string text_of(const char** attributes, const char* name) {
  const char* value = attribute(attributes, name);
  return value ? value : "";
}

void read_metadata(const char** attributes, CtdbMetadata* m) {
  m->source = text_of(attributes, "source");
  m->id = text_of(attributes, "id");
  m->album = text_of(attributes, "album");
  m->artist = text_of(attributes, "artist");
  m->year = text_of(attributes, "year");
  m->genre = text_of(attributes, "genre");
  m->barcode = text_of(attributes, "barcode");
  if (const char* relevance = attribute(attributes, "relevance")) number_value(relevance, &m->relevance);
}

// A child of <metadata>: a track's names, the label, the release, a cover.
void read_metadata_part(const std::string& local, const char** attributes, CtdbMetadata* m) {
  if (local == "track") {
    m->tracks.push_back({text_of(attributes, "name"), text_of(attributes, "artist")});
  } else if (local == "label" && m->label.empty() && m->catno.empty()) {
    // Only a label with a name or catalogue number closes this branch; after an empty one the next
    // label is still taken.
    m->label = text_of(attributes, "name");
    m->catno = text_of(attributes, "catno");
  } else if (local == "release" && m->release_date.empty()) {
    m->release_date = text_of(attributes, "date");
  } else if (local == "coverart") {
    std::string uri = text_of(attributes, "uri"), primary = text_of(attributes, "primary");
    if (!uri.empty()) m->covers.push_back({uri, primary == "true" || primary == "1"});
  }
}

// The element's local name: namespaces are not expanded, so a prefix goes.
std::string local_name(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// A response nests a few levels (<ctdb>, its entries, what they hold): a
// deeper one is refused before its nesting costs memory.
constexpr int MOST_DEPTH = 16;

void on_start(void* data, const char* name, const char** attributes) {
  Reading* r = static_cast<Reading*>(data);
  ++r->depth;
  // Expat may still deliver a callback after it is told to stop; returning here keeps the first
  // reason from being overwritten.
  if (r->failed) return;
  std::string local = local_name(name);
  if (r->depth > MOST_DEPTH) {
    *r->err = "its elements nest deeper than a CTDB response's do";
    r->failed = true;
  } else if (r->depth == 1 && local != "ctdb") {
    *r->err = "its root element is not <ctdb>";
    r->failed = true;
  } else if (r->depth == 2 && local == "entry") {
    CtdbEntry entry;
    r->failed = !read_entry(attributes, ++r->index, &entry, r->err);
    if (!r->failed) r->entries->push_back(entry);
  } else if (r->depth == 2 && local == "metadata" && r->metadata) {
    r->metadata->emplace_back();
    read_metadata(attributes, &r->metadata->back());
    r->in_metadata = true;
  } else if (r->depth == 3 && r->in_metadata) {
    // back() is valid here: in_metadata is set only after an element was appended. Deeper elements
    // are ignored, as only depth 3 is read.
    read_metadata_part(local, attributes, &r->metadata->back());
  }
  // XML_FALSE makes the stop final, so XML_Parse returns an error instead of a suspended state.
  if (r->failed) XML_StopParser(r->parser, XML_FALSE);
}

void on_end(void* data, const char*) {
  Reading* r = static_cast<Reading*>(data);
  // The depth still counts the element being closed, so this test must precede the decrement: 2
  // means a child of the root ends.
  if (r->depth == 2) r->in_metadata = false;
  --r->depth;
}

// A DOCTYPE is refused: the answer is data, with no entities of its own.
void on_doctype(void* data, const char*, const char*, const char*, int) {
  Reading* r = static_cast<Reading*>(data);
  *r->err = "it declares a document type, which no CTDB response has";
  r->failed = true;
  XML_StopParser(r->parser, XML_FALSE);
}

}  // namespace

bool is_ctdb_response(const std::string& text) {
  // A UTF-8 byte order mark is stepped over, as the first character looked at must be '<'.
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos || text[at] != '<') return false;
    if (text.compare(at, 5, "<ctdb") == 0) return true;
    if (text.compare(at, 2, "<?") != 0 && text.compare(at, 4, "<!--") != 0) return false;
    size_t end = text.find(text[at + 1] == '?' ? "?>" : "-->", at);
    if (end == std::string::npos) return false;
    at = end + 2;
  }
}

bool ctdb_parse(const std::string& text, std::vector<CtdbEntry>* entries, std::string* err,
                std::vector<CtdbMetadata>* metadata) {
  // Results of an earlier call are dropped. After a failure the vectors may hold what was read
  // before it, so callers must go by the return value.
  entries->clear();
  if (metadata) metadata->clear();
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    *err = "the XML reader cannot be started";
    return false;
  }
  // Initialized by position: the first four members of Reading must keep this order.
  Reading r{parser, entries, err, metadata};
  XML_SetUserData(parser, &r);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  bool parsed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  // When a callback stopped the parser, expat's own error would only say that parsing was aborted,
  // so its message is used only for errors expat found itself.
  if (!parsed && !r.failed) {
    *err = "it is not a well-formed CTDB response (line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
           XML_ErrorString(XML_GetErrorCode(parser)) + ")";
  }
  // Freed only now, since the message above reads the line and error code from the parser.
  XML_ParserFree(parser);
  return parsed && !r.failed;
}

bool ctdb_choose_metadata(const std::vector<CtdbMetadata>& all, int audio_tracks, CtdbMetadata* chosen) {
  const CtdbMetadata* best = nullptr;
  for (const CtdbMetadata& m : all)
    if (m.source == "musicbrainz") {
      best = &m;
      break;
    }
  // A musicbrainz choice is never replaced here. Otherwise the first element is taken whatever its
  // relevance, and the strict > keeps the earlier of equals: of 40, 70, 70 the second wins.
  for (const CtdbMetadata& m : all)
    if (!best || (best->source != "musicbrainz" && m.relevance > best->relevance)) best = &m;
  if (!best) return false;
  *chosen = *best;
  std::vector<CtdbTrackName>& tracks = chosen->tracks;
  // For 12 audio tracks, 13 names ending in "DATA" become 12; with another last name they stay 13
  // and are cleared below, as names could not be paired with tracks by position. The album data is
  // kept either way.
  if (static_cast<int>(tracks.size()) == audio_tracks + 1 && tracks.back().name == "DATA") tracks.pop_back();
  if (static_cast<int>(tracks.size()) != audio_tracks) tracks.clear();
  return true;
}
