/*
 * Checks the exact console text for each finding, and the exit code drawn from several verdicts.
 * verdict_of builds a two-track verdict, single cases adjust its fields, and one loop prints each
 * through report_tally and then report_search, the order the expected lines rely on.
 */
#include "convert/check_report.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

// The row picks the database: 0 prints as AccurateRip and 1 as CTDB in the expected texts.
Verdict verdict_of(size_t row, VerdictFinding finding, int accurate, std::vector<int> missing) {
  Verdict v;
  v.kind = &DATABASES[row];
  v.finding = finding;
  v.tracks = 2;
  v.accurate = accurate;
  v.missing = missing;
  v.search_samples = 5880;
  // A damaged verdict names its tracks from a separate list, which here equals the missing ones.
  if (finding == FINDING_DAMAGED) v.damaged = missing;
  return v;
}

}  // namespace

// The sentences of both databases from their verdicts; the correction is the
// run's shift moved by the opposite of the further read offset.
TEST(CheckReport, SentencesOfEveryFinding) {
  Verdict accurate = verdict_of(0, FINDING_ACCURATE, 2, {});
  accurate.low = 3, accurate.high = 9, accurate.total = 9;
  Verdict ctdb_accurate = verdict_of(1, FINDING_ACCURATE, 2, {});
  // The high value is left alone, since the CTDB sentence prints only low and total.
  ctdb_accurate.low = 349, ctdb_accurate.total = 350;
  Verdict shifted = verdict_of(0, FINDING_SHIFTED, 0, {1, 2});
  // In order: further offset, confidence, pressing from 0, number of pressings, missing tracks.
  // One pressing means the confidence of 9 stays out of the text.
  shifted.shifts = {ShiftFound{-120, 9, 0, 1, {}}};
  Verdict shifted_one_damaged = shifted;
  shifted_one_damaged.shifts[0].missing = {2};
  Verdict pressings = verdict_of(0, FINDING_SHIFTED, 0, {1, 2});
  // The second entry moves the other way: -588 + 400 is -188, so its command says -s+188, and its
  // movement is -400 Bytes or -100 Samples. The lines must keep the list's order.
  pressings.shifts = {ShiftFound{-120, 9, 1, 2, {}}, ShiftFound{400, 3, 0, 2, {1}}};
  Verdict ctdb_shifted = verdict_of(1, FINDING_SHIFTED, 0, {1, 2});
  ctdb_shifted.shifts = {ShiftFound{-120, 0, 0, 1, {}}};
  Verdict bounded = verdict_of(0, FINDING_DIFFERS, 0, {1, 2});
  // The finding stays FINDING_DIFFERS, so the line on unsearched pressings must come in addition
  // to that finding's own sentence.
  bounded.unsearched = 3;
  bounded.most_searched = 16;
  // Two tracks bring out the plural wording: "tracks", "differ" and "them".
  Verdict two_damaged = verdict_of(1, FINDING_DAMAGED, 1, {2, 3});
  two_damaged.tracks = 3;
  const struct {
    const char* what;
    Verdict verdict;
    const char* text;
  } cases[] = {
      {"accurate", accurate, "AccurateRip: accurate, 2 of 2 tracks (confidence 3 to 9 of 9)\n"},
      {"accurate in the CTDB", ctdb_accurate, "CTDB: accurate, 2 of 2 tracks (confidence 349 of 350)\n"},
      {"no sums to search with", verdict_of(0, FINDING_NO_SUMS, 1, {2}),
       "AccurateRip: 1 of 2 tracks accurate; not: 02\n"
       "AccurateRip: the database file has no sums to find a shift with; at this shift 1 of 2 tracks match\n"},
      {"one track damaged", verdict_of(0, FINDING_DAMAGED, 1, {2}),
       "AccurateRip: 1 of 2 tracks accurate; not: 02\n"
       "AccurateRip: track 02 differs at every shift: damaged (rip it again)\n"},
      {"two damaged", two_damaged,
       "CTDB: 1 of 3 tracks accurate; not: 02 03\n"
       "CTDB: tracks 02 03 differ at every shift: damaged (rip them again)\n"},
      {"another disc", verdict_of(0, FINDING_DIFFERS, 0, {1, 2}),
       "AccurateRip: 0 of 2 tracks accurate; not: 01 02\n"
       "AccurateRip: no shift within +/-5880 Samples matches: the rip differs from the database\n"},
      {"shifted", shifted,
       "AccurateRip: 0 of 2 tracks accurate; not: 01 02\n"
       "AccurateRip: matches when moved a further +120 Bytes (+30 Samples): morvake -s+708 -v dBAR-002.bin 'my "
       "disc.cue'\n"},
      {"shifted, one track damaged", shifted_one_damaged,
       "AccurateRip: 0 of 2 tracks accurate; not: 01 02\n"
       "AccurateRip: matches when moved a further +120 Bytes (+30 Samples): morvake -s+708 -v dBAR-002.bin 'my "
       "disc.cue'; not there: 02\n"},
      {"two pressings, best first", pressings,
       "AccurateRip: 0 of 2 tracks accurate; not: 01 02\n"
       "AccurateRip: pressing 2 of 2 (confidence 9) matches when moved a further +120 Bytes (+30 Samples): morvake "
       "-s+708 -v dBAR-002.bin 'my disc.cue'\n"
       "AccurateRip: pressing 1 of 2 (confidence 3) matches when moved a further -400 Bytes (-100 Samples): morvake "
       "-s+188 -v dBAR-002.bin 'my disc.cue'; not there: 01\n"},
      {"shifted in the CTDB", ctdb_shifted,
       "CTDB: 0 of 2 tracks accurate; not: 01 02\n"
       "CTDB: matches when moved a further +120 Bytes (+30 Samples): morvake -s+708 -v dBAR-002.bin 'my disc.cue'\n"},
      {"not in the CTDB", verdict_of(1, FINDING_NOT_IN_DATABASE, 0, {1, 2}), "CTDB: not in the CTDB\n"},
      {"pressings past the search's bound", bounded,
       "AccurateRip: 0 of 2 tracks accurate; not: 01 02\n"
       "AccurateRip: no shift within +/-5880 Samples matches: the rip differs from the database\n"
       "AccurateRip: the shifts of 3 pressings of lower confidence were not looked for (16 at most are)\n"},
      {"the search broken off", verdict_of(0, FINDING_BROKEN, 0, {1, 2}),
       "AccurateRip: 0 of 2 tracks accurate; not: 01 02\nUser Break!!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps its text apart from the others. The expected strings hold
    // neither colour markup nor carriage returns.
    PlainCapture capture;
    report_tally(c.verdict);
    // With this read offset a further -120 gives -(-588 - 120) = +708, the shift in most of the
    // expected commands.
    report_search(c.verdict, "-v dBAR-002.bin 'my disc.cue'", -588);
    EXPECT_EQ(c.text, capture.finish());
  }
}

// The exit code of a run's verdicts: every audio track accurate in one
// database at least.
TEST(CheckReport, ExitCodeOfTheVerdicts) {
  // Only the per-track flags are set, as they are what these cases vary.
  auto with = [](std::vector<bool> accurate) {
    Verdict v;
    v.track_accurate = accurate;
    return v;
  };
  EXPECT_EQ(0, verdicts_exit_code({with({true, true})}));
  EXPECT_EQ(2, verdicts_exit_code({with({true, false})}));
  // Neither database has both tracks, but together they cover them: track 1 by the first, track 2
  // by the second.
  EXPECT_EQ(0, verdicts_exit_code({with({true, false}), with({false, true})}));
  // Track 2 is accurate in neither, so a second database that agrees with the first does not help.
  EXPECT_EQ(2, verdicts_exit_code({with({true, false}), with({true, false})}));
  // With no verdict there is nothing to vouch for the tracks, so an empty list must not count as
  // success.
  EXPECT_EQ(2, verdicts_exit_code({}));
}
