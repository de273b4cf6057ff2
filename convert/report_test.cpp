/*
 * Checks the report functions' output character for character, line ends and column widths
 * included. The tests capture the plain console text, call the functions and compare what finish()
 * hands back with a literal, so a change of wording or spacing has to be made here too.
 */
#include "convert/report.h"

#include <gtest/gtest.h>

#include "console/markup.h"
#include "tests/test_util.h"

// The one mode line of both planners: the movement is the read offset's opposite.
TEST(Report, ModeLine) {
  const struct {
    bool convert, shift;
    int64_t read_offset;
    bool end_line;
    const char* format;
    const char* text;
  } cases[] = {
      {true, true, 588, false, "WAV", "Convert to WAV & Shift -588 Bytes\nnext\n"},
      {true, true, 588, false, "FLAC", "Convert to FLAC & Shift -588 Bytes\nnext\n"},
      {false, true, -300, false, "FLAC", "ONLY Shift +300 Bytes\nnext\n"},
      {true, false, 0, false, "WAV", "Convert to WAVnext\n"},  // the single file's hint begins a line itself
      {true, false, 0, true, "WAV", "Convert to WAV\nnext\n"},
      {false, false, 0, true, "WAV", "next\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PlainCapture p;
    report_mode(c.convert, c.shift, c.read_offset, c.end_line, c.format);
    // Text printed right after shows who ends the line: with end_line false "Convert to WAV" runs
    // into "next", while the shift lines bring a newline even then.
    print_marked(0x07, "next");
    EXPECT_EQ(c.text, p.finish());
  }
}

TEST(Report, ChecksumRowsWithAndWithoutTheVerdict) {
  TrackSums sums;
  sums.crc = 0x12345678;
  sums.crc_nonzero = 0x9abcdef0;
  sums.ar1 = 1;
  sums.ar2 = 0xffffffff;
  PlainCapture p;
  print_sums_heading();
  // At 75 frames a second, frame 150 is 00:02:00. The length is in bytes and a started sector
  // counts whole: ten sectors and one byte show as 11 frames.
  print_sums_row("01", 150, 10 * 2352 + 1, sums);
  print_sums_heading({"AccurateRip"});
  print_sums_row("02", 0, 2352, sums, "v2 (12)");
  EXPECT_EQ("Track  Start     Length    CRC32     CRC w/o 0 AR v1     AR v2\n"
            "01     00:02:00  00:00:11  12345678  9abcdef0  00000001  ffffffff\n"
            "Track  Start     Length    CRC32     CRC w/o 0 AR v1     AR v2     AccurateRip\n"
            "02     00:00:00  00:00:01  12345678  9abcdef0  00000001  ffffffff  v2 (12)\n",
            p.finish());
}
