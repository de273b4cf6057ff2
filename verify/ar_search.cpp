/*
 * Finds the shift by letting tracks vote. Each track that is long enough and has a known checksum
 * gets one window read around its sector 450, a sum for each shift in that window, and a lookup of
 * those sums among the database's. A hit votes for its shift with the confidence behind it, and
 * the choice is made once the votes of the tracks are pooled. No state outlives a call.
 */
#include "verify/ar_search.h"

#include <map>

#include "common/cd_audio.h"

namespace {

constexpr size_t SECTOR_SAMPLES = SAMPLES_PER_SECTOR;

// Reads the samples around one track's sector 450, AR_SEARCH_SAMPLES on
// either side, at the source's shift.
bool read_window(const ShiftedAudio& audio, const ArTrack& track, std::vector<uint32_t>* samples,
                 Failure* failure) {
  // 2 * 5880 + 588 = 12348 samples, which give 11761 sums; the one at d = 5880 is the unshifted
  // sector.
  int64_t count = 2 * AR_SEARCH_SAMPLES + static_cast<int64_t>(SECTOR_SAMPLES);
  std::vector<unsigned char> bytes(static_cast<size_t>(count * 4));
  int64_t from = track.from + 450 * SECTOR_BYTES - AR_SEARCH_SAMPLES * 4;
  if (!audio.read(audio.context, from, bytes.data(), count * 4, failure)) return false;
  samples->resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) (*samples)[static_cast<size_t>(i)] = le32(&bytes[static_cast<size_t>(i * 4)]);
  return true;
}

}  // namespace

void sector450_sums(const uint32_t* w, size_t count, std::vector<uint32_t>* sums) {
  sums->clear();
  if (count < SECTOR_SAMPLES) return;
  // C(d) = sum k * w[d + k - 1]; C(d + 1) = C(d) - T(d) + 588 * w[d + 588],
  // T(d) = sum of w[d .. d + 588): each step costs a few operations.
  uint32_t c = 0, t = 0;
  for (size_t k = 0; k < SECTOR_SAMPLES; ++k) {
    c += static_cast<uint32_t>(k + 1) * w[k];
    t += w[k];
  }
  sums->push_back(c);
  for (size_t d = 0; d + SECTOR_SAMPLES < count; ++d) {
    // Must come before t moves on: this step takes off T(d), not T(d + 1). Unsigned wraparound
    // keeps both sums right modulo 2^32.
    c = c - t + static_cast<uint32_t>(SECTOR_SAMPLES) * w[d + SECTOR_SAMPLES];
    t = t - w[d] + w[d + SECTOR_SAMPLES];
    sums->push_back(c);
  }
}

namespace {

// A known sector-450 checksum of track `index`, and its confidence.
std::map<uint32_t, int> wanted_sums(const std::vector<ArChunk>& chunks, size_t index) {
  // Pressings that share a checksum add up their confidence; a zero checksum counts as none known.
  std::map<uint32_t, int> wanted;
  for (const ArChunk& c : chunks)
    if (index < c.entries.size() && c.entries[index].crc450 != 0 && c.entries[index].confidence > 0)
      wanted[c.entries[index].crc450] += c.entries[index].confidence;
  return wanted;
}

// Sectors count from 0, so sector 450 is the 451st.
bool long_enough(const ArTrack& track) { return track.to - track.from >= 451 * SECTOR_BYTES; }

}  // namespace

int searchable_tracks(const std::vector<ArTrack>& tracks, const std::vector<ArChunk>& chunks) {
  int n = 0;
  for (size_t index = 0; index < tracks.size(); ++index)
    n += long_enough(tracks[index]) && !wanted_sums(chunks, index).empty();
  return n;
}

ShiftSearch find_database_shift(const ShiftedAudio& audio, const std::vector<ArTrack>& tracks,
                                const std::vector<ArChunk>& chunks, int64_t* further_bytes, Failure* failure,
                                bool own_too) {
  // Per candidate shift: the tracks that agree on it and their confidence.
  std::map<int64_t, std::pair<int, int>> votes;
  int known_tracks = 0;
  for (size_t index = 0; index < tracks.size(); ++index) {
    const ArTrack& track = tracks[index];
    if (!long_enough(track)) continue;
    std::map<uint32_t, int> wanted = wanted_sums(chunks, index);
    if (wanted.empty()) continue;
    ++known_tracks;
    std::vector<uint32_t> samples, sums;
    if (!read_window(audio, track, &samples, failure)) return SHIFT_READ_FAILED;
    sector450_sums(samples.data(), samples.size(), &sums);
    for (size_t d = 0; d < sums.size(); ++d) {
      auto hit = wanted.find(sums[d]);
      if (hit == wanted.end()) continue;
      // For example, a hit at d = 5850 is a shift of -30 samples, returned as -120 bytes.
      int64_t shift = static_cast<int64_t>(d) - AR_SEARCH_SAMPLES;
      if (shift == 0 && !own_too) continue;  // the run's own shift was looked at already
      // Each d is a different shift, so a track votes at most once for a shift and `first` counts
      // tracks.
      votes[shift].first += 1;
      votes[shift].second += hit->second;
    }
  }
  // With no known track this is 0, and the loop below then accepts nothing.
  int needed = known_tracks < 2 ? known_tracks : 2;
  int best_confidence = -1;
  for (const auto& v : votes) {
    // On equal confidence the lowest shift stays, as the map runs in ascending order.
    // `further_bytes` is left untouched when nothing qualifies.
    if (needed == 0 || v.second.first < needed || v.second.second <= best_confidence) continue;
    best_confidence = v.second.second;
    *further_bytes = v.first * 4;
  }
  return best_confidence >= 0 ? SHIFT_FOUND : SHIFT_NOT_FOUND;
}
