// For the tests: the published test disc of the CTDB's recovery data, made
// from the legacy seeded generator its vectors are made with, its damage,
// and its whole-disc CRC.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The legacy seeded generator the published vectors are made with
// (Knuth's subtractive generator, as the .NET Framework's System.Random).
struct LegacyRandom {
  static constexpr int MBIG = 2147483647, MSEED = 161803398;
  int seeds[56] = {};
  int next_at = 0, next_p = 21;
  explicit LegacyRandom(int seed) {
    int mj = MSEED - (seed == INT_MIN ? INT_MAX : std::abs(seed));
    seeds[55] = mj;
    int mk = 1;
    for (int i = 1; i < 55; ++i) {
      int ii = (21 * i) % 55;
      seeds[ii] = mk;
      mk = mj - mk;
      if (mk < 0) mk += MBIG;
      mj = seeds[ii];
    }
    for (int k = 1; k < 5; ++k)
      for (int i = 1; i < 56; ++i) {
        seeds[i] -= seeds[1 + (i + 30) % 55];
        if (seeds[i] < 0) seeds[i] += MBIG;
      }
  }
  int draw() {
    if (++next_at >= 56) next_at = 1;
    if (++next_p >= 56) next_p = 1;
    int r = seeds[next_at] - seeds[next_p];
    if (r == MBIG) --r;
    if (r < 0) r += MBIG;
    seeds[next_at] = r;
    return r;
  }
  int next(int from, int to) { return static_cast<int>(draw() * (1.0 / MBIG) * (to - from)) + from; }
};

constexpr int64_t VECTOR_SECTOR_SAMPLES = 588;
constexpr int64_t VECTOR_EDGE = 5880;

// Disc "0 9801": one track of 9801 sectors, its audio 32 x 588 samples into
// the byte stream of LegacyRandom(2423).
inline std::vector<unsigned char> vector_disc() {
  LegacyRandom random(2423);
  for (int64_t skip = 0; skip < 32 * VECTOR_SECTOR_SAMPLES * 4; ++skip) random.draw();
  std::vector<unsigned char> audio(static_cast<size_t>(9801 * 2352));
  for (auto& b : audio) b = static_cast<unsigned char>(random.draw());
  return audio;
}

// The CTDB's whole-disc CRC: both ends of 5880 samples left out (the last
// end with the disc's remainder of 5880).
inline uint32_t disc_crc(const std::vector<unsigned char>& audio) {
  int64_t samples = static_cast<int64_t>(audio.size()) / 4;
  int64_t from = VECTOR_EDGE, to = samples - VECTOR_EDGE - samples % VECTOR_EDGE;
  return static_cast<uint32_t>(crc32(0, audio.data() + 4 * from, static_cast<uInt>(4 * (to - from))));
}

// The published damage: 2940 samples drawn from LegacyRandom(2423), sorted,
// each byte of each XORed with a draw of a new LegacyRandom(2423).
inline std::vector<unsigned char> vector_damage(const std::vector<unsigned char>& audio) {
  int64_t samples = static_cast<int64_t>(audio.size()) / 4;
  std::vector<int> places;
  LegacyRandom where(2423);
  for (int n = 0; n < 2940; ++n) places.push_back(where.next(0, static_cast<int>(samples)));
  std::sort(places.begin(), places.end());
  std::vector<unsigned char> damaged = audio;
  LegacyRandom how(2423);
  for (int p : places)
    for (int b = 0; b < 4; ++b) damaged[static_cast<size_t>(4 * p + b)] ^= static_cast<unsigned char>(how.next(1, 255));
  return damaged;
}
