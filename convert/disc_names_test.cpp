/*
 * Runs the filling of a cue sheet from CTDB metadata end to end: a sheet's text is parsed and laid
 * out, filled from a fixed album, and written again as the sheet for the separate tracks. The
 * result is compared as whole text, so a name must reach both the sheet's fields and its lines.
 * Tags that no sheet field holds are compared apart from it.
 */
#include "convert/disc_names.h"

#include <gtest/gtest.h>

#include "convert/plan_disc.h"
#include "convert/sheet_out.h"

namespace {

const int64_t S = 2352;

CtdbMetadata album() {
  CtdbMetadata m;
  m.source = "musicbrainz";
  m.id = "b1a9c0e9";
  // The two bytes of the accented letter are above 0x7f and pass unchanged; the double quotes
  // become single ones, since the sheet quotes its values.
  m.album = "Caf\xc3\xa9 \"Live\"";
  m.artist = "Ensemble";
  m.year = "1999";
  m.genre = "Jazz";
  m.label = "Label";
  m.catno = "CAT 1";
  // The first artist equals the disc's performer, so track 1 gets no PERFORMER line; "Guest"
  // differs and gets one.
  m.tracks = {{"One", "Ensemble"}, {"Two", "Guest"}};
  return m;
}

// The sheet written for the tracks of `text` (two audio tracks of 10 sectors) once `m` filled it.
std::string filled(const std::string& text, const CtdbMetadata& m, bool* taken, std::vector<std::string>* tags) {
  CueSheet sheet;
  DiscLayout layout;
  std::string err;
  EXPECT_TRUE(parse_cue(text, "", &sheet, &err)) << err;
  // With 20 sectors in all and track 2 starting at frame 10, each track gets 10.
  EXPECT_TRUE(layout_disc(sheet, {20 * S}, &layout, &err)) << err;
  *taken = take_metadata(&sheet, {1, 2}, m, tags);
  std::vector<TrackJob> jobs = layout_jobs(layout, false);
  for (TrackJob& job : jobs) job.name = "TRACK0" + std::to_string(job.number) + ".WAV";
  return tracks_sheet(sheet, layout, jobs, "WAVE");
}

const char* const BARE =
    "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n";

}  // namespace

TEST(DiscNames, WhatTheSheetLacksIsTakenAndTheSheetWins) {
  const struct {
    const char* what;
    std::string sheet;
    size_t tracks;  // of the metadata's list
    std::string written;
  } cases[] = {
      {"a bare sheet: every name, a quote made plain, the guest as the track's performer", BARE, 2,
       "TITLE \"Caf\xc3\xa9 'Live'\"\nPERFORMER \"Ensemble\"\nFILE \"TRACK01.WAV\" WAVE\n  TRACK 01 AUDIO\n"
       "    TITLE \"One\"\n    INDEX 01 00:00:00\nFILE \"TRACK02.WAV\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n"
       "    PERFORMER \"Guest\"\n    INDEX 01 00:00:00\n"},
      {"the sheet's own titles stand", "TITLE \"Mine\"\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"First\"\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n", 2,
       "TITLE \"Mine\"\nPERFORMER \"Ensemble\"\nFILE \"TRACK01.WAV\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"First\"\n"
       "    INDEX 01 00:00:00\nFILE \"TRACK02.WAV\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n"
       "    PERFORMER \"Guest\"\n    INDEX 01 00:00:00\n"},
      {"a track list of another length: the album's names alone", BARE, 3,
       "TITLE \"Caf\xc3\xa9 'Live'\"\nPERFORMER \"Ensemble\"\nFILE \"TRACK01.WAV\" WAVE\n  TRACK 01 AUDIO\n"
       "    INDEX 01 00:00:00\nFILE \"TRACK02.WAV\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"},
  };
  for (const auto& c : cases) {
    CtdbMetadata m = album();
    // At 3 the list no longer matches the two audio tracks, so even "One" and "Two" are left out.
    m.tracks.resize(c.tracks, {"Three", ""});
    bool taken = false;
    std::vector<std::string> tags;
    EXPECT_EQ(c.written, filled(c.sheet, m, &taken, &tags)) << c.what;
    EXPECT_TRUE(taken) << c.what;
    // No BARCODE, as the album leaves it empty.
    EXPECT_EQ((std::vector<std::string>{"LABEL=Label", "CATALOGNUMBER=CAT 1"}), tags) << c.what;
  }
}

TEST(DiscNames, NothingTakenFromEmptyMetadata) {
  CtdbMetadata m;
  m.source = "freedb";
  // Starts true, so that only the call can make it false.
  bool taken = true;
  std::vector<std::string> tags;
  filled(BARE, m, &taken, &tags);
  EXPECT_FALSE(taken);
  EXPECT_TRUE(tags.empty());
  EXPECT_EQ("FreeDB", metadata_source_name("freedb"));
}
