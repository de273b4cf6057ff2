/*
 * Boils a database's answers for each track down to counts, a confidence range and a first
 * finding, turns the verdicts of a run into one exit code, and ranks the shifts found.
 */
#include "verify/verdict.h"

#include <algorithm>
#include <cstddef>

void verdict_count(Verdict* verdict, const std::vector<int>& numbers, const std::vector<bool>& accurate,
                   const std::vector<int64_t>& confidences, int64_t total) {
  Verdict& v = *verdict;
  v.numbers = numbers;
  v.track_accurate = accurate;
  v.tracks = static_cast<int>(accurate.size());
  v.total = total;
  v.accurate = v.low = v.high = 0;
  v.missing.clear();
  for (size_t t = 0; t < accurate.size(); ++t) {
    if (!accurate[t]) {
      v.missing.push_back(numbers[t]);
      continue;
    }
    int64_t c = confidences[t];
    // The first match sets low outright, as no confidence would fall below its starting 0: matches
    // of 12 and 9 give low 9, high 12.
    v.low = v.accurate == 0 || c < v.low ? c : v.low;
    v.high = c > v.high ? c : v.high;
    ++v.accurate;
  }
  v.finding = v.accurate == v.tracks ? FINDING_ACCURATE : FINDING_UNSEARCHED;
}

int verdicts_exit_code(const std::vector<Verdict>& verdicts) {
  if (verdicts.empty()) return 2;
  for (size_t t = 0; t < verdicts.front().track_accurate.size(); ++t) {
    bool accurate = false;
    // A verdict with fewer tracks than the first counts as no match for those it lacks.
    for (const Verdict& v : verdicts) accurate = accurate || (t < v.track_accurate.size() && v.track_accurate[t]);
    if (!accurate) return 2;
  }
  return 0;
}

void verdict_order_shifts(std::vector<ShiftFound>* shifts) {
  std::stable_sort(shifts->begin(), shifts->end(),
                   [](const ShiftFound& a, const ShiftFound& b) { return a.confidence > b.confidence; });
  // Numbered only once sorted: confidences 2, 7, 7 become 7, 7, 2, pressings 0, 1, 2 of 3.
  for (size_t k = 0; k < shifts->size(); ++k) {
    (*shifts)[k].pressing = static_cast<int>(k);
    (*shifts)[k].pressings = static_cast<int>(shifts->size());
  }
}
