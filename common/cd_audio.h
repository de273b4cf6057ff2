// The numbers of CD audio that every unit shares: how a sector, a sample
// and a second are made up, and the one way to read a little-endian word.
#pragma once

#include <cstdint>

// 16-bit stereo at 44100 Hz, in sectors of 588 samples, 75 a second.
constexpr int64_t SAMPLE_BYTES = 4;
constexpr int64_t SAMPLES_PER_SECTOR = 588;
constexpr int64_t SECTOR_BYTES = SAMPLE_BYTES * SAMPLES_PER_SECTOR;  // 2352
constexpr int64_t FRAMES_PER_SECOND = 75;
// The two seconds before track 1's INDEX 01 that every disc's addresses count.
constexpr int64_t LEAD_IN_FRAMES = 150;
// The sectors between an Enhanced CD's two sessions, which no image holds.
constexpr int64_t SESSION_GAP_FRAMES = 11400;
// The sectors one read moves at the most (about 1 MiB).
constexpr int64_t READ_CHUNK_SECTORS = 446;

// The vector code is built where the compiler targets x86-64 (and chosen at
// run time where the processor has AVX2); elsewhere the plain loops serve.
#if defined(__x86_64__)
#define CD_AUDIO_X86 1
#else
#define CD_AUDIO_X86 0
#endif

inline uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
