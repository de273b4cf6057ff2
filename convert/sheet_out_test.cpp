/*
 * Runs whole cue sheets through the parser, the disc layout, the job planner and tracks_sheet, and
 * compares the resulting sheet with the expected text. The steps build on each other in that
 * order, so a change in parsing or layout can show up here too. The audio is given only as
 * lengths.
 */
#include "convert/sheet_out.h"

#include <gtest/gtest.h>

#include "convert/plan_disc.h"

namespace {

// Bytes in one CD sector, of which 75 make a second: 4000 * S is 53 seconds and 25 frames.
const int64_t S = 2352;

// The sheet written for a disc's tracks as the planner lays their jobs out
// (the hidden track's where `hidden_sound`).
std::string written_sheet(const std::string& text, std::vector<int64_t> lengths, bool hidden_sound,
                          const char* type = "WAVE") {
  CueSheet sheet;
  DiscLayout layout;
  std::string err;
  EXPECT_TRUE(parse_cue(text, "", &sheet, &err)) << err;
  EXPECT_TRUE(layout_disc(sheet, lengths, &layout, &err)) << err;
  // Asking for the hidden track is not enough, the layout must have bytes for it. Without that job
  // the audio before INDEX 01 becomes PREGAP: in the silent case 30 frames and one second add up
  // to 00:01:30.
  std::vector<TrackJob> jobs = layout_jobs(layout, hidden_sound && layout.hidden_bytes > 0);
  // tracks_sheet puts the job's name into its FILE line, so it must be set first. The fixed 0
  // suits track numbers up to 9.
  for (TrackJob& job : jobs) job.name = "TRACK0" + std::to_string(job.number) + ".FLAC";
  return tracks_sheet(sheet, layout, jobs, type);
}

}  // namespace

// Written times count from the start of the file they lie in. In the first case track 2 starts at
// 00:21:00, so its INDEX 02 moves from 00:30:00 to 00:09:00; its INDEX 00 stays 00:20:00, as it
// lies in track 1's file, which starts at zero.
TEST(SheetOut, GapsAppendedAndLinesCarriedOver) {
  const struct {
    const char* what;
    std::string source;
    // One length in bytes for each FILE of the source, in the sheet's order.
    std::vector<int64_t> lengths;
    bool hidden_sound;
    std::string written;
  } cases[] = {
      {"a gap to the track before, a later index, PREGAP and POSTGAP as they were, the disc's lines first",
       "REM GENRE Rock\nCATALOG 0724354526329\nTITLE \"Disc\"\nFILE \"d.bin\" BINARY\n"
       "  TRACK 01 AUDIO\n    TITLE \"A\"\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    TITLE \"B\"\n    FLAGS DCP\n    ISRC GBAYE9900001\n    INDEX 00 00:20:00\n"
       "    INDEX 01 00:21:00\n    INDEX 02 00:30:00\n    POSTGAP 00:01:00\n"
       "  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:40:00\n",
       {4000 * S}, false,
       "REM GENRE Rock\nCATALOG 0724354526329\nTITLE \"Disc\"\n"
       "FILE \"TRACK01.FLAC\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"A\"\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    TITLE \"B\"\n    FLAGS DCP\n    ISRC GBAYE9900001\n    INDEX 00 00:20:00\n"
       "FILE \"TRACK02.FLAC\" WAVE\n    INDEX 01 00:00:00\n    INDEX 02 00:09:00\n    POSTGAP 00:01:00\n"
       "FILE \"TRACK03.FLAC\" WAVE\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"},
      {"a hidden track with sound: track 01's gap, in a file of its own",
       "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n",
       {2000 * S}, true,
       "FILE \"TRACK00.FLAC\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
       "FILE \"TRACK01.FLAC\" WAVE\n    INDEX 01 00:00:00\nFILE \"TRACK02.FLAC\" WAVE\n  TRACK 02 AUDIO\n"
       "    INDEX 01 00:00:00\n"},
      {"silence before track 01 is written nowhere: a PREGAP keeps its place on the disc",
       "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    PREGAP 00:00:30\n    INDEX 00 00:00:00\n"
       "    INDEX 01 00:01:00\n  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n",
       {2000 * S}, false,
       "FILE \"TRACK01.FLAC\" WAVE\n  TRACK 01 AUDIO\n    PREGAP 00:01:30\n    INDEX 01 00:00:00\n"
       "FILE \"TRACK02.FLAC\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"},
      {"tracks in FILEs of their own, a gap at the end of the FILE before",
       "FILE \"1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:08:00\n"
       "FILE \"2.wav\" WAVE\n    INDEX 01 00:00:00\n",
       {750 * S, 750 * S}, false,
       "FILE \"TRACK01.FLAC\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
       "    INDEX 00 00:08:00\nFILE \"TRACK02.FLAC\" WAVE\n    INDEX 01 00:00:00\n"},
      {"a data track has no file: it is left out, and a CD-TEXT file is not carried",
       "CDTEXTFILE \"d.cdt\"\nFILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE1/2352\n    INDEX 01 00:10:00\n",
       {2000 * S}, false,
       "FILE \"TRACK01.FLAC\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, written_sheet(c.source, c.lengths, c.hidden_sound)) << c.what;
}
