/*
 * Runs cue sheet text through parse_cue to get a CueSheet, then hands that sheet and the byte
 * lengths of its FILEs to layout_disc to get a DiscLayout. The lengths come from the tests, not
 * from files on disk, so a case can describe a disc of any size. Good layouts are flattened by
 * summary into one string and compared whole, which checks track starts, byte ranges, hidden audio
 * and the total at once. Refused sheets are checked by their exact message, line number included.
 * The tests share no state beyond the helpers and the sector size.
 */
#include "convert/cue.h"

#include <gtest/gtest.h>

namespace {

// Parses a sheet that is expected to be good, with "dir" as the folder that relative FILE names
// are joined to. A refusal is recorded along with the parser's message but does not stop the
// calling test, which goes on with whatever the sheet then holds.
CueSheet parsed(const std::string& text) {
  CueSheet sheet;
  std::string err;
  EXPECT_TRUE(parse_cue(text, "dir", &sheet, &err)) << err;
  return sheet;
}

// Tracks as "number:first index frames" and the disc's audio per track.
std::string summary(const DiscLayout& d) {
  std::string s;
  for (const TrackPlace& t : d.tracks) {
    // A data track gets a "d" after its number, so "1d@0" is data track 1 at disc frame 0.
    s += std::to_string(t.number) + (t.audio ? "" : "d") + "@" + std::to_string(t.disc_frames);
    // The range is half-open and counts bytes of audio alone, so the first audio track after a
    // data track starts at byte 0. Data tracks have no range to show.
    if (t.audio) s += "[" + std::to_string(t.audio_start) + "," + std::to_string(t.audio_end) + ")";
    s += " ";
  }
  return s + "hidden " + std::to_string(d.hidden_bytes) + " of " + std::to_string(d.audio_bytes);
}

// Bytes in one sector of CD audio. There are 75 sectors to a second, so an INDEX at 00:01:00 lies
// at byte 75 * 2352 = 176400.
const int64_t S = 2352;

}  // namespace

// Disc frames and audio bytes part ways where a gap has no bytes in the file. In the PREGAP case
// INDEX 01 of track 2 is at frame 75 of the file, so its bytes start at 75 * 2352 = 176400, but
// the 150 frames of PREGAP move its place on the disc to 75 + 150 = 225. An INDEX 00 gap does have
// bytes, and they stay with the track before: with INDEX 00 at 75 and INDEX 01 at 150, track 1
// runs to byte 352800.
TEST(Cue, SheetsThatParse) {
  const struct {
    const char* what;
    std::string text;
    // One entry for each FILE, in sheet order. The end of the last track comes from here, since a
    // sheet gives starts but no end.
    std::vector<int64_t> lengths;  // the FILEs' data in bytes
    std::string layout;
  } cases[] = {
      {"one FILE, three tracks",
       "FILE \"disc.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:02:00\n"
       " TRACK 03 AUDIO\n  INDEX 01 00:03:00\n",
       {300 * S}, "1@0[0,352800) 2@150[352800,529200) 3@225[529200,705600) hidden 0 of 705600"},
      {"INDEX 00 gap goes to the track before",
       "FILE disc.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:00\nINDEX 01 00:02:00\n",
       {200 * S}, "1@0[0,352800) 2@150[352800,470400) hidden 0 of 470400"},
      {"several FILEs, one a track",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"b c.bin\" BINARY\nTRACK 02 AUDIO\n"
       "INDEX 01 00:00:00\n",
       {100 * S, 50 * S}, "1@0[0,235200) 2@100[235200,352800) hidden 0 of 352800"},
      {"a gap at the end of the FILE before",
       "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:00\nFILE b.wav WAVE\n"
       "INDEX 01 00:00:00\n",
       {100 * S, 50 * S}, "1@0[0,235200) 2@100[235200,352800) hidden 0 of 352800"},
      {"a hidden track before track 1",
       "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:01:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n",
       {200 * S}, "1@75[176400,352800) 2@150[352800,470400) hidden 176400 of 470400"},
      {"PREGAP takes disc time, no file bytes",
       "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:01:00\n"
       "POSTGAP 00:00:10\n",
       {100 * S}, "1@0[0,176400) 2@225[176400,235200) hidden 0 of 235200"},
      {"a data track first",
       "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:00\n"
       "INDEX 01 00:01:02\n",
       {100 * S}, "1d@0 2@77[0,54096) hidden 0 of 54096"},  // the gap before INDEX 01 is the data track's
      {"a data track last, 2048-byte sectors",
       "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2048\nINDEX 01 00:01:00\n",
       {75 * S + 25 * 2048}, "1@0[0,176400) 2d@75 hidden 0 of 176400"},
      {"CR LF, a byte-order mark, lower-case keywords, comments",
       "\xEF\xBB\xBFREM GENRE Rock\r\nPERFORMER \"A B\"\r\nfile \"x y.bin\" binary\r\n  track 01 audio\r\n"
       "    title \"One\"\r\n    index 01 00:00:00\r\n\r\n",
       {10 * S}, "1@0[0,23520) hidden 0 of 23520"},
      {"track numbers may leap", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:00:10\n",
       {20 * S}, "1@0[0,23520) 3@10[23520,47040) hidden 0 of 47040"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CueSheet sheet = parsed(c.text);
    DiscLayout disc;
    std::string err;
    // Stops the whole test at the first sheet without a layout, since there would be nothing to
    // summarise; a wrong layout below lets the next cases run.
    ASSERT_TRUE(layout_disc(sheet, c.lengths, &disc, &err)) << err;
    EXPECT_EQ(c.layout, summary(disc));
  }
}

TEST(Cue, FileNamesAndTypes) {
  // The first name is relative and holds a space, which its quotes keep in one piece; the second
  // is absolute and must not get the folder put in front.
  CueSheet sheet = parsed(
      "FILE \"my disc.bin\" MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE /abs/t.wav WAVE\nTRACK 02 AUDIO\n"
      "INDEX 01 00:00:00\n");
  ASSERT_EQ(2u, sheet.files.size());
  EXPECT_EQ("dir/my disc.bin", sheet.files[0].path);
  EXPECT_EQ(CUE_MOTOROLA, sheet.files[0].type);
  EXPECT_EQ("/abs/t.wav", sheet.files[1].path);
  EXPECT_EQ(CUE_WAVE, sheet.files[1].type);
  // Any type but the two raw ones is audio told by its content.
  for (const char* type : {"WAVE", "wav", "FLAC", "WV", "WAVPACK", "AIFF", "MP3"}) {
    SCOPED_TRACE(type);
    // The type word is matched without regard to case, as "wav" shows, and FLAC or MP3 also yield
    // CUE_WAVE. Whoever opens the file must therefore still check what it really holds.
    CueSheet s = parsed(std::string("FILE x ") + type + "\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    ASSERT_EQ(1u, s.files.size());
    EXPECT_EQ(CUE_WAVE, s.files[0].type);
  }
}

// A message names the line at fault, which need not be the line where the fault is noticed. A
// TRACK without INDEX 01 is noticed at the next TRACK or at the end of the sheet, yet the message
// gives the line of the TRACK that lacks it.
TEST(Cue, MalformedSheetsAreRefusedWithTheLine) {
  const char* head = "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  const struct {
    const char* what;
    std::string text;
    const char* err;
  } cases[] = {
      {"no FILE", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "line 1: TRACK comes before any FILE"},
      {"empty", "REM nothing\n", "line 1: there is no FILE"},
      {"bad seconds", std::string(head) + "TRACK 02 AUDIO\nINDEX 01 00:60:00\n", "line 5: the time 00:60:00 is not mm:ss:ff"},
      {"bad sectors", std::string(head) + "TRACK 02 AUDIO\nINDEX 01 00:10:75\n", "line 5: the time 00:10:75 is not mm:ss:ff"},
      {"not a time", std::string(head) + "TRACK 02 AUDIO\nINDEX 01 1:2\n", "line 5: the time 1:2 is not mm:ss:ff"},
      {"index goes backwards", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n",
       "line 5: INDEX 01 at 00:04:00 goes back before the index before it"},
      {"track out of order", std::string(head) + "TRACK 03 AUDIO\nINDEX 01 00:01:00\nTRACK 02 AUDIO\n",
       "line 6: TRACK 02 does not come after TRACK 03"},
      {"track repeats", std::string(head) + "TRACK 01 AUDIO\n", "line 4: TRACK 01 does not come after TRACK 01"},
      {"no INDEX 01", std::string(head) + "TRACK 02 AUDIO\nINDEX 00 00:01:00\nTRACK 03 AUDIO\n",
       "line 4: TRACK 02 has no INDEX 01"},
      {"no INDEX 01 at the end", std::string(head) + "TRACK 02 AUDIO\n", "line 4: TRACK 02 has no INDEX 01"},
      {"index numbers leap", std::string(head) + "INDEX 03 00:01:00\n", "line 4: INDEX 03 is out of order"},
      {"INDEX before TRACK", "FILE a.bin BINARY\nINDEX 01 00:00:00\n", "line 2: INDEX comes before any TRACK"},
      {"unknown mode", "FILE a.bin BINARY\nTRACK 01 VIDEO\n", "line 2: the track mode VIDEO is not known"},
      {"unknown command", std::string(head) + "SHUFFLE\n", "line 4: the command SHUFFLE is not known"},
      {"open quote", "FILE \"a.bin BINARY\n", "line 1: a quote is not closed"},
      {"FILE without a type", "FILE a.bin\n", "line 1: FILE needs a name and a type"},
      {"FILE without a track", "FILE a.bin BINARY\nFILE b.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       "line 1: FILE a.bin has no INDEX"},
      {"PREGAP after INDEX", std::string(head) + "PREGAP 00:02:00\n", "line 4: PREGAP comes after an INDEX"},
  };
  for (const auto& c : cases) {
    CueSheet sheet;
    std::string err;
    // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
    EXPECT_FALSE(parse_cue(c.text, "", &sheet, &err)) << c.what;
    EXPECT_EQ(c.err, err) << c.what;
  }
}

TEST(Cue, FileShorterThanTheSheetSays) {
  CueSheet sheet = parsed("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n");
  DiscLayout disc;
  std::string err;
  // Track 2 starts at 00:02:00, which is 150 sectors or byte 352800, but the FILE has only 100
  // sectors. The parser cannot see this, so the layout step has to refuse it.
  EXPECT_FALSE(layout_disc(sheet, {100 * S}, &disc, &err));
  // The message gives the line of the INDEX that lies outside and the real size, 100 * 2352 =
  // 235200.
  EXPECT_EQ("line 5: the FILE a.bin is shorter than the sheet says (235200 Bytes)", err);
}

TEST(Cue, FramesText) {
  EXPECT_EQ("00:00:00", frames_text(0));
  // 62 seconds of 75 frames and 3 more are 4653 frames; the 62 seconds carry over into 1 minute
  // and 2 seconds.
  EXPECT_EQ("01:02:03", frames_text((62 * 75) + 3));
  // The highest value of the seconds and frames fields, 359999 frames in all: one more would carry
  // through both into the minutes.
  EXPECT_EQ("79:59:74", frames_text(79 * 60 * 75 + 59 * 75 + 74));
}

// Sheets as rippers and other systems write them: comments, CR alone, track
// numbers with leading zeros, WAV for WAVE, a data-track placeholder with
// only an INDEX 00, and UTF-16.
TEST(Cue, SheetsAsPeopleHaveThem) {
  // Widens ASCII to little-endian UTF-16 by putting a zero byte after each character, behind the
  // two-byte mark FF FE. Characters above 0x7F would come out wrong.
  auto utf16le = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  };
  // The same two tracks in several spellings must give the same layout, so those cases share one
  // expected string.
  const std::string plain = "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n";
  const char* layout = "1@0[0,176400) 2@75[176400,235200) hidden 0 of 235200";
  const struct {
    const char* what;
    std::string text;
    const char* layout;
  } cases[] = {
      {"comments", "; made by a ripper\nFILE d.bin BINARY\n  ; a comment\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                   "TRACK 02 AUDIO\nINDEX 01 00:01:00\n", layout},
      {"CR alone", "FILE d.bin BINARY\rTRACK 01 AUDIO\rINDEX 01 00:00:00\rTRACK 02 AUDIO\rINDEX 01 00:01:00\r",
       layout},
      {"leading zeros", "FILE d.bin BINARY\nTRACK 001 AUDIO\nINDEX 01 00:00:00\nTRACK 002 AUDIO\nINDEX 01 00:01:00\n",
       layout},
      {"UTF-16", utf16le(plain), layout},
      {"UTF-16 without its byte-order mark", utf16le(plain).substr(2), layout},
      {"UTF-16 big-endian without its byte-order mark", "\0" + utf16le(plain).substr(2, utf16le(plain).size() - 3),
       layout},
      {"a data-track placeholder with INDEX 00 only",
       plain + "TRACK 03 MODEx/2xxx\nINDEX 00 00:01:20\n",
       "1@0[0,176400) 2@75[176400,223440) 3d@0 hidden 0 of 223440"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CueSheet sheet;
    std::string err;
    ASSERT_TRUE(parse_cue(c.text, "dir", &sheet, &err)) << err;
    DiscLayout disc;
    // The FILE has 100 sectors in each case, so the audio ends at byte 235200 unless a data track
    // takes the tail. The placeholder's INDEX 00 at 00:01:20 is frame 95, which ends track 2 at 95
    // * 2352 = 223440.
    ASSERT_TRUE(layout_disc(sheet, {100 * S}, &disc, &err)) << err;
    EXPECT_EQ(c.layout, summary(disc));
  }
  // POSTGAP takes disc time after its track: every later track moves.
  {
    CueSheet sheet;
    std::string err;
    ASSERT_TRUE(parse_cue("FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\n"
                          "TRACK 02 AUDIO\nINDEX 01 00:01:00\nTRACK 03 AUDIO\nINDEX 01 00:01:10\n",
                          "", &sheet, &err)) << err;
    DiscLayout disc;
    ASSERT_TRUE(layout_disc(sheet, {100 * S}, &disc, &err)) << err;
    // Tracks 2 and 3 are at frames 75 and 85 of the file; the 150 frames of POSTGAP move them to
    // 225 and 235 on the disc, while their byte ranges stay as the file has them.
    EXPECT_EQ("1@0[0,176400) 2@225[176400,199920) 3@235[199920,235200) hidden 0 of 235200", summary(disc));
  }
  CueSheet sheet;
  std::string err;
  // A track number of a single digit is accepted, as are the leading zeros above.
  ASSERT_TRUE(parse_cue("REM DISCID 0C000603\nFILE t.wav WAV\nTRACK 1 AUDIO\nINDEX 01 00:00:00\n", "", &sheet, &err)) << err;
  EXPECT_EQ("0C000603", sheet.discid);
  EXPECT_EQ(CUE_WAVE, sheet.files[0].type);
  // Three digits are fine for 001 but not for 100: the value is what is limited. Only the message
  // is looked at after this call.
  EXPECT_FALSE(parse_cue("FILE t.wav WAV\nTRACK 100 AUDIO\nINDEX 01 00:00:00\n", "", &sheet, &err));
  EXPECT_EQ("line 2: TRACK needs a number and a mode", err);
}

// A sheet that is neither UTF-8 nor UTF-16 is Windows-1252: its names come
// out as UTF-8, and go back as the sheet wrote them.
TEST(Cue, WindowsSheets) {
  const struct {
    const char* what;
    std::string written;
    const char* name;
    // Whether the sheet had to be converted. Plain ASCII reads the same either way and must leave
    // this false.
    bool windows;
  } cases[] = {
      {"Windows-1252", "01 - Caf\xE9 Overture.wav", "01 - Caf\xC3\xA9 Overture.wav", true},
      {"its own characters of 0x80-0x9F", "\x93Quoted\x94 \x80.wav", "\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x82\xAC.wav",
       true},
      {"UTF-8 as it is", "01 - Caf\xC3\xA9 Overture.wav", "01 - Caf\xC3\xA9 Overture.wav", false},
      {"ASCII", "plain.wav", "plain.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CueSheet sheet = parsed("FILE \"" + c.written + "\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    ASSERT_EQ(1u, sheet.files.size());
    // The name without the folder, unlike path, which would start with "dir/".
    EXPECT_EQ(c.name, sheet.files[0].name);
    EXPECT_EQ(c.windows, sheet.windows_1252);
    // The way back is tried for converted names alone. A name that was UTF-8 in the sheet would
    // come back with E9 for its C3 A9, not as it was written.
    if (c.windows) {
      EXPECT_EQ(c.written, utf8_to_cp1252(sheet.files[0].name));
    }
  }
}
