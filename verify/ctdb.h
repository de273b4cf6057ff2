// The CUETools database (CTDB): a disc's TOC string, TOC ID (and the
// MusicBrainz disc ID, made alike) and lookup address from its table of contents, and a lookup response read into its
// entries: per pressing-independent entry, a CRC-32 of each audio track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/disc_toc.h"

// Samples each end of the disc leaves out, and the furthest shift matched.
constexpr int64_t CTDB_EDGE_SAMPLES = 5880;

// "0:11413:25024:45713:55220": each track's start (a data track's with a
// leading '-'), then the lead-out.
std::string ctdb_toc_string(const DiscToc& toc);

// The TOC ID: SHA-1 of the audio tracks' starts 2..N and the audio lead-out,
// counted from track 1, in base64 with ". _ -" for "+ / =".
std::string ctdb_toc_id(const DiscToc& toc);

// The MusicBrainz disc ID, of the same form: the SHA-1 of the first and
// last audio track's numbers, the audio lead-out and each audio track's
// start, counted with the 150 sectors of lead-in (an Enhanced CD's audio
// ends where its second session's gap begins).
std::string musicbrainz_disc_id(const DiscToc& toc);

// The lookup address under `base` ("http://db.cuetools.net").
std::string ctdb_lookup_address(const DiscToc& toc, const std::string& base);
extern const char CTDB_BASE[];

struct CtdbEntry {
  int confidence = 0;
  uint32_t crc32 = 0;                // the disc's, both ends left out
  std::vector<uint32_t> track_crcs;  // one an audio track
  std::string toc;
  int npar = 0, stride = 0;
  bool has_parity = false;
  std::string id;              // the entry's number in the database
  std::string parity_address;  // where its recovery data is (`hasparity`), when it names one
  std::string syndrome;        // base64 of codeword 0's recovery values
};

// Whether an entry is for this disc's layout: its toc's audio tracks and
// their end where the disc has them (counted from the first audio track), a
// data track of its own allowed. An entry without a toc fits.
bool ctdb_entry_fits(const CtdbEntry& entry, const DiscToc& toc);

// An Enhanced CD whose sheet leaves its data track out: the length of the
// data track that an entry of `entries` fitting `toc` ends in (its toc's
// "-start:lead-out"), the first such entry's; false where none has one.
bool ctdb_data_track(const std::vector<CtdbEntry>& entries, const DiscToc& toc, int64_t* length);

// What a response's <metadata> element says of the release, from one
// source (musicbrainz, discogs or freedb). Text is UTF-8 as the response
// gives it.
struct CtdbTrackName {
  std::string name, artist;
};
struct CtdbCover {
  std::string uri;
  bool primary = false;
};
struct CtdbMetadata {
  std::string source, id;
  std::string album, artist, year, genre, barcode;
  std::string label, catno, release_date;  // the first <label> and <release>
  int relevance = 0;
  std::vector<CtdbTrackName> tracks;       // in order
  std::vector<CtdbCover> covers;           // the <coverart> elements, in order
};

// The metadata to use for a disc of `audio_tracks`: the first musicbrainz
// element, else the one of highest relevance (the first of those that
// tie). Its track list is emptied where its length is not the disc's (a
// last track "DATA", an Enhanced CD's data track, left out first). False
// where there is none.
bool ctdb_choose_metadata(const std::vector<CtdbMetadata>& all, int audio_tracks, CtdbMetadata* chosen);

// Whether `text` is a CTDB response (its root element <ctdb>).
bool is_ctdb_response(const std::string& text);

// Reads a response's entries (with expat): attributes in any order, unknown
// elements and attributes left alone. False with the reason in `err` where
// the document is not well-formed XML, declares a document type (entities
// of its own), its root is not <ctdb>, or an entry lacks its confidence or
// track CRCs or holds one that is not a number.
// Where given, `metadata` gets the response's <metadata> elements, in order.
bool ctdb_parse(const std::string& text, std::vector<CtdbEntry>* entries, std::string* err,
                std::vector<CtdbMetadata>* metadata = nullptr);
