/*
 * Builds a disc's layout track by track and computes from it the identifiers that FreeDB and
 * AccurateRip use, and the address of the disc's AccurateRip file. The layout grows at its end:
 * each added track moves the lead-out, from which a following data session is placed. Both
 * accuraterip_id forms and freedb_id end in the same FreeDB calculation.
 */
#include "verify/disc_toc.h"

#include <cstdio>

#include "common/cd_audio.h"

namespace {

uint32_t digit_sum(int64_t n) {
  uint32_t sum = 0;
  for (; n > 0; n /= 10) sum += static_cast<uint32_t>(n % 10);
  return sum;
}

int64_t seconds_of(int64_t frames) { return (frames + LEAD_IN_FRAMES) / FRAMES_PER_SECOND; }

uint32_t freedb_of(const std::vector<int64_t>& starts, int64_t leadout) {
  uint32_t sum = 0;
  for (int64_t start : starts) sum += digit_sum(seconds_of(start));
  // Both ends are cut to whole seconds before the subtraction, which can differ from cutting the
  // difference. A lead-out at 1000 and a start at 0 give 15 - 2 = 13 s, so one track has the id
  // 02000d01.
  int64_t seconds = seconds_of(leadout) - (starts.empty() ? 0 : seconds_of(starts[0]));
  return ((sum % 255) << 24) | (static_cast<uint32_t>(seconds) << 8) | static_cast<uint32_t>(starts.size());
}

}  // namespace

void toc_add_track(DiscToc* toc, int number, bool audio, int64_t start, int64_t length) {
  TocTrack t;
  t.number = number;
  t.audio = audio;
  t.session = toc->tracks.empty() ? 1 : toc->tracks.back().session;
  t.start = start;
  t.length = length;
  toc->tracks.push_back(t);
  toc->leadout = start + length;
}

void toc_add_data_session(DiscToc* toc, int number, int64_t length) {
  toc_add_track(toc, number, false, toc->leadout + SESSION_GAP_FRAMES, length);
  // toc_add_track copies the session of the track before, so the new one is set only afterwards.
  toc->tracks.back().session = 2;
}

bool toc_has_accuraterip_id(const DiscToc& toc) {
  if (toc.tracks.empty() || !toc.tracks.front().audio) return false;
  // The last track is left out of the loop, being the only one that may be data.
  for (size_t t = 0; t + 1 < toc.tracks.size(); ++t)
    if (!toc.tracks[t].audio) return false;
  const TocTrack& last = toc.tracks.back();
  return last.audio || last.session == 2;
}

uint32_t freedb_id(const DiscToc& toc) {
  std::vector<int64_t> starts;
  for (const TocTrack& t : toc.tracks) starts.push_back(t.start);
  return freedb_of(starts, toc.leadout);
}

std::string accuraterip_id(const DiscToc& toc) {
  std::vector<int64_t> starts;
  int64_t data_start = -1;
  for (const TocTrack& t : toc.tracks) {
    if (t.audio)
      starts.push_back(t.start);
    else
      data_start = t.start;
  }
  return accuraterip_id(starts, toc.leadout, data_start);
}

std::string accuraterip_id(const std::vector<int64_t>& starts, int64_t leadout, int64_t data_start) {
  uint32_t id1 = 0, id2 = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    id1 += static_cast<uint32_t>(starts[i]);
    // A start of 0 counts as 1 here, but stays 0 in id1. Both sums wrap at 32 bits.
    id2 += static_cast<uint32_t>((starts[i] > 0 ? starts[i] : 1) * static_cast<int64_t>(i + 1));
  }
  id1 += static_cast<uint32_t>(leadout);
  id2 += static_cast<uint32_t>(leadout * static_cast<int64_t>(starts.size() + 1));
  std::vector<int64_t> all = starts;
  // The data track counts in the FreeDB part only: ten audio tracks and one data track keep the
  // prefix 010, while the FreeDB id ends in 0b.
  if (data_start >= 0) all.push_back(data_start);
  char text[64];
  std::snprintf(text, sizeof text, "%03u-%08x-%08x-%08x", static_cast<unsigned>(starts.size()), id1, id2,
                freedb_of(all, leadout));
  return text;
}

const char ACCURATERIP_BASE[] = "http://www.accuraterip.com/accuraterip";

std::string accuraterip_address(const std::string& id, const std::string& base) {
  // nnn-id1-id2-freedb: id1 is the 8 digits after the first '-'.
  std::string id1 = id.size() >= 12 ? id.substr(4, 8) : std::string("00000000");
  std::string address = base + "/";
  // For 00000384 the folders are 4/8/3. An id too short to hold those digits gets 0/0/0.
  address += id1[7];
  address += '/';
  address += id1[6];
  address += '/';
  address += id1[5];
  return address + "/dBAR-" + id + ".bin";
}
