#include "verify/ctdb.h"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// A disc from the table-of-contents form "count+start+...+lead-out" (hex,
// the 150-sector lead-in counted); `data` marks a last track that is an
// Enhanced CD's data session.
DiscToc toc_of(const std::string& form, bool data = false) {
  std::vector<int64_t> values;
  std::stringstream in(form);
  std::string word;
  while (std::getline(in, word, '+')) values.push_back(std::stoll(word, nullptr, 16) - 150);
  DiscToc toc;
  // The first value is the count and the last the lead-out, so only those between are starts: the
  // six values of "4+96+2D2B+6256+B327+D84A" give 4 tracks, the second at 0x2D2B - 150 = 11413.
  // The count itself is not used, and need not agree: the Enhanced CD's form below says D (13) but
  // holds 14 starts, its data track included.
  size_t tracks = values.size() - 2;
  for (size_t t = 0; t < tracks; ++t) {
    TocTrack track;
    track.number = static_cast<int>(t + 1);
    track.start = values[t + 1];
    // Each length runs to the next start, so an audio track before a data session takes in the gap
    // between the sessions here, which toc_add_data_session leaves out.
    track.length = values[t + 2] - values[t + 1];
    if (data && t + 1 == tracks) {
      track.audio = false;
      track.session = 2;
    }
    toc.tracks.push_back(track);
  }
  toc.leadout = values.back();
  return toc;
}

std::string read_vector(const char* name) {
  // A vector that cannot be opened gives an empty string and no error, so the caller has to check
  // the content.
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/vectors/ctdb/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(Ctdb, PublishedTocIdsAndLookups) {
  const struct {
    const char* form;
    bool data;
    const char* id;
    const char* toc;
  } cases[] = {
      {"4+96+2D2B+6256+B327+D84A", false, "VukMWWItblELRM.CEFpXxw0FlME-", "0:11413:25024:45713:55220"},
      {"D+96+3B5D+78E3+B441+EC83+134F4+17225+1A801+1EA5C+23B5B+27CEF+2B58B+2F974+35D56+514C8", true,
       "gmEsiU5wvQFA1Nq9YE_posiwgK8-",
       "0:15047:30797:45995:60397:78942:94607:108395:125382:146117:162905:177397:194782:-220352:332850"},
  };
  for (const auto& c : cases) {
    DiscToc toc = toc_of(c.form, c.data);
    EXPECT_EQ(c.id, ctdb_toc_id(toc)) << c.form;
    EXPECT_EQ(std::string("http://db.cuetools.net/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=default&toc=") + c.toc,
              ctdb_lookup_address(toc, CTDB_BASE));
  }
}

// The published disc ID of a 22-track disc (places with the lead-in); the
// same audio as an Enhanced CD, its data track in a second session, has
// the same ID: the data track is left out, its start minus the gap the
// audio's lead-out.
TEST(Ctdb, MusicBrainzDiscIds) {
  const int64_t places[] = {150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,
                            107270, 123552, 135522, 148422, 161197, 174790, 192022, 205545,
                            218010, 228700, 239590, 255470, 266932, 288750};
  const int64_t leadout = 303602;
  DiscToc audio, enhanced;
  for (size_t t = 0; t < 22; ++t) {
    int64_t end = t + 1 < 22 ? places[t + 1] : leadout;
    toc_add_track(&audio, static_cast<int>(t + 1), true, places[t] - 150, end - places[t]);
    toc_add_track(&enhanced, static_cast<int>(t + 1), true, places[t] - 150, end - places[t]);
  }
  toc_add_data_session(&enhanced, 23, 40000);
  EXPECT_EQ("xUp1F2NkfP8s8jaeFn_Av3jNEI4-", musicbrainz_disc_id(audio));
  EXPECT_EQ("xUp1F2NkfP8s8jaeFn_Av3jNEI4-", musicbrainz_disc_id(enhanced));
  // Another lead-out is another disc.
  audio.leadout += 1;
  EXPECT_NE("xUp1F2NkfP8s8jaeFn_Av3jNEI4-", musicbrainz_disc_id(audio));
}

TEST(Ctdb, TheEnhancedCdOfARealResponse) {
  // The 15 audio tracks and the data track of the response's entries: the
  // TOC string is the one the database keeps.
  std::vector<int64_t> starts = {0, 16605, 35657, 51249, 70573, 89557, 103008, 121532, 138476, 158785,
                                 176529, 198581, 220047, 235945, 251305};
  DiscToc toc;
  for (size_t t = 0; t < starts.size(); ++t)
    toc_add_track(&toc, static_cast<int>(t + 1), true, starts[t],
                  (t + 1 < starts.size() ? starts[t + 1] : 269521) - starts[t]);
  // The last audio track ends at 269521; the gap of 11400 sectors puts the data track at 280921,
  // and its 39612 sectors bring the lead-out to 320533. In the string the data track's start
  // carries a minus sign.
  toc_add_data_session(&toc, 16, 320533 - 280921);
  EXPECT_EQ("0:16605:35657:51249:70573:89557:103008:121532:138476:158785:176529:198581:220047:235945:251305:"
            "-280921:320533", ctdb_toc_string(toc));
}

TEST(Ctdb, ARealResponsesConfidencePerTrack) {
  std::string text = read_vector("enhanced15.xml");
  ASSERT_TRUE(is_ctdb_response(text));
  std::vector<CtdbEntry> entries;
  std::string err;
  ASSERT_TRUE(ctdb_parse(text, &entries, &err)) << err;
  ASSERT_EQ(6u, entries.size());
  std::vector<std::map<uint32_t, int>> per_track(15);
  for (const CtdbEntry& e : entries) {
    ASSERT_EQ(15u, e.track_crcs.size());
    // A CRC not seen before starts at 0, so entries that agree on a track add up even where they
    // differ on others.
    for (size_t t = 0; t < 15; ++t) per_track[t][e.track_crcs[t]] += e.confidence;
  }
  EXPECT_EQ((std::map<uint32_t, int>{{0x4c6d94b1, 4}, {0xdc89c1be, 1}, {0xc234ddd5, 1}}), per_track[0]);
  // Six different CRCs for six entries: no two of them agree on track 11, though four agree on
  // track 1.
  EXPECT_EQ(6u, per_track[10].size());
  for (const auto& crcs : per_track) {
    int total = 0;
    for (const auto& c : crcs) total += c.second;
    EXPECT_EQ(6, total);
  }
  EXPECT_EQ(0x690ffc6au, entries[0].crc32);
  EXPECT_EQ(5880, entries[0].stride);
}

TEST(Ctdb, ResponsesReadAndRefused) {
  const struct {
    const char* text;
    int entries;     // -1: refused
    const char* why;  // a part of the reason
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- x --><ctdb><entry trackcrcs=\"0000000a 0000000B\" confidence=\"3\"/>"
       "<metadata source=\"x\"><track/></metadata><entry confidence=\"2\" x=\"y\" trackcrcs=\"1 2\"/></ctdb>",
       2, ""},
      {"<ctdb xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\"></ctdb>", 0, ""},
      {"<ctdb><entry confidence=\"3\" trackcrcs=\"1 2\"></ctdb>", -1, "well-formed"},
      {"<ctdb><entry confidence=\"3\" trackcrcs=\"1 2\"/>", -1, "well-formed"},
      {"<html><body>404</body></html>", -1, "root element"},
      {"<ctdb><entry trackcrcs=\"1 2\"/></ctdb>", -1, "entry 1 has no confidence"},
      {"<ctdb><entry confidence=\"1\"/></ctdb>", -1, "entry 1 has no trackcrcs"},
      {"<ctdb><entry confidence=\"1\" trackcrcs=\"1 zz\"/></ctdb>", -1, "zz is not"},
      {"<!DOCTYPE ctdb [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><ctdb><entry confidence=\"1\" "
       "trackcrcs=\"&e;\"/></ctdb>", -1, ""},
  };
  for (const auto& c : cases) {
    std::vector<CtdbEntry> entries;
    std::string err;
    bool read = ctdb_parse(c.text, &entries, &err);
    EXPECT_EQ(c.entries >= 0, read) << c.text << ": " << err;
    if (read) {
      EXPECT_EQ(static_cast<size_t>(c.entries), entries.size()) << c.text;
    } else {
      // An empty `why` is found in any text, so the DOCTYPE case asks only for a refusal, not for
      // a particular reason.
      EXPECT_NE(std::string::npos, err.find(c.why)) << c.text << ": " << err;
    }
  }
}

// An entry is held to the disc's layout by its toc: the audio tracks'
// places and their end, counted from the first; a data track of its own
// (an Enhanced CD's, after the audio) allowed.
TEST(Ctdb, EntriesHeldToTheDiscsLayout) {
  DiscToc toc;
  toc_add_track(&toc, 1, true, 0, 40);
  toc_add_track(&toc, 2, true, 40, 40);
  toc_add_track(&toc, 3, true, 80, 40);
  const struct {
    const char* toc;
    bool fits;
  } cases[] = {
      {"0:40:80:120", true},
      {"", true},                       // nothing to hold it to
      {"150:190:230:270", true},        // counted from the first track
      {"0:40:80:-11520:20000", true},   // and a data session after the audio
      {"0:30:80:120", false},           // another disc of as many tracks
      {"0:40:80:121", false},
      {"0:40:120", false},
      {"0:40:x:120", false},
  };
  for (const auto& c : cases) {
    CtdbEntry entry;
    entry.toc = c.toc;
    EXPECT_EQ(c.fits, ctdb_entry_fits(entry, toc)) << c.toc;
  }
}

// An answer nested deeper than any response is refused as soon as it goes
// past the few levels a response has, whatever its size.
TEST(Ctdb, DeeplyNestedAnswersAreRefused) {
  std::string deep = "<ctdb>";
  for (int k = 0; k < 200000; ++k) deep += "<x>";
  std::vector<CtdbEntry> entries;
  std::string err;
  EXPECT_FALSE(ctdb_parse(deep, &entries, &err));
  EXPECT_EQ("its elements nest deeper than a CTDB response's do", err);
  std::string fine = "<ctdb><entry confidence=\"1\" trackcrcs=\"1 2\"><a><b><c/></b></a></entry></ctdb>";
  EXPECT_TRUE(ctdb_parse(fine, &entries, &err)) << err;
}

// A response's <metadata>: every element read, its parts in order; the
// first musicbrainz one chosen, else the most relevant; a track list of
// another length than the disc's left out, an Enhanced CD's "DATA" aside.
TEST(Ctdb, MetadataOfAResponse) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<ctdb xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\">"
      "<entry confidence=\"3\" trackcrcs=\"1 2\" crc32=\"5\"/>"
      "<metadata source=\"freedb\" id=\"rock/1a2b\" album=\"Other\" artist=\"X\" relevance=\"90\">"
      "<track name=\"One\"/><track name=\"Two\"/></metadata>"
      "<metadata source=\"discogs\" id=\"123\" album=\"Sk\xC3\xA5l\" artist=\"\xE5\xA4\x9C\" year=\"1999\" "
      "genre=\"Jazz\" relevance=\"95\"><track name=\"\xC3\x86on\" artist=\"A\"/><track name=\"B\"/>"
      "<track name=\"DATA\"/><label name=\"Lbl\" catno=\"C-1\"/><label name=\"L2\" catno=\"C-2\"/>"
      "<release country=\"JP\" date=\"1999-03-01\"/>"
      "<coverart uri=\"http://a/back.jpg\" primary=\"false\"/><coverart uri=\"http://a/front.jpg\" primary=\"true\"/>"
      "</metadata></ctdb>";
  std::vector<CtdbEntry> entries;
  std::vector<CtdbMetadata> all;
  std::string err;
  ASSERT_TRUE(ctdb_parse(text, &entries, &err, &all)) << err;
  ASSERT_EQ(1u, entries.size());
  ASSERT_EQ(2u, all.size());
  const CtdbMetadata& d = all[1];
  EXPECT_EQ("discogs", d.source);
  EXPECT_EQ("Sk\xC3\xA5l", d.album);
  EXPECT_EQ("\xE5\xA4\x9C", d.artist);
  EXPECT_EQ("1999", d.year);
  EXPECT_EQ("C-1", d.catno);
  EXPECT_EQ("1999-03-01", d.release_date);
  ASSERT_EQ(3u, d.tracks.size());
  EXPECT_EQ("\xC3\x86on", d.tracks[0].name);
  EXPECT_EQ("A", d.tracks[0].artist);
  ASSERT_EQ(2u, d.covers.size());
  EXPECT_TRUE(d.covers[1].primary);
  EXPECT_FALSE(d.covers[0].primary);

  const struct {
    std::vector<size_t> which;  // of `all`, in this order
    int audio_tracks;
    std::string source;
    size_t tracks;
  } cases[] = {
      {{0, 1}, 2, "discogs", 2},  // the most relevant; its "DATA" track left out
      {{0, 1}, 3, "discogs", 3},  // three tracks, the last named DATA: a disc of three audio tracks
      {{1, 0}, 2, "discogs", 2},
      {{0}, 2, "freedb", 2},
      {{0}, 5, "freedb", 0},      // another length: no track names
  };
  for (const auto& c : cases) {
    std::vector<CtdbMetadata> some;
    for (size_t k : c.which) some.push_back(all[k]);
    CtdbMetadata chosen;
    ASSERT_TRUE(ctdb_choose_metadata(some, c.audio_tracks, &chosen));
    EXPECT_EQ(c.source, chosen.source);
    EXPECT_EQ(c.tracks, chosen.tracks.size()) << c.source << " " << c.audio_tracks;
  }
  // A musicbrainz element wins whatever the others' relevance.
  all.insert(all.begin() + 1, CtdbMetadata());
  all[1].source = "musicbrainz";
  all[1].relevance = 10;
  CtdbMetadata chosen;
  ASSERT_TRUE(ctdb_choose_metadata(all, 2, &chosen));
  EXPECT_EQ("musicbrainz", chosen.source);
  EXPECT_FALSE(ctdb_choose_metadata({}, 2, &chosen));
  // Without a place for them, the elements are passed over.
  EXPECT_TRUE(ctdb_parse(text, &entries, &err));
}
