/*
 * Counts differing byte pairs by counting the equal ones in vector registers and subtracting, and
 * finds the first difference with a plain loop. count_differences picks a vector routine by
 * processor, which reports through `done` how many pairs it covered; a scalar loop takes the rest.
 */
#include "compare/block_diff.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__)
// 32 pairs at a time, on processors that have AVX2. Equal bytes give -1 in
// byte counters, which are summed before they can overflow.
__attribute__((target("avx2"))) static int64_t count_equal_avx2(const unsigned char* a,
                                                                const unsigned char* b,
                                                                size_t n, size_t* done) {
  int64_t equal = 0;
  size_t i = 0;
  while (i + 32 <= n) {
    __m256i acc = _mm256_setzero_si256();
    // A byte counter holds at most 255, hence 255 rounds a pass; a shorter rest is cut to whole
    // vectors, so 100 bytes give 96 here.
    size_t stop = n - i >= 255 * 32 ? i + 255 * 32 : i + (n - i) / 32 * 32;
    for (; i < stop; i += 32) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
      __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(x, y));
    }
    // Each 64-bit lane gets the sum of 8 counters, at most 8 * 255 = 2040, and the four lanes are
    // added.
    __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    equal += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
             _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
  }
  *done = i;
  return equal;
}
#endif

#if defined(__SSE2__)
// The same, 16 pairs at a time, on every x86-64 processor.
static int64_t count_equal_sse2(const unsigned char* a, const unsigned char* b, size_t n,
                                size_t* done) {
  int64_t equal = 0;
  size_t i = 0;
  while (i + 16 <= n) {
    __m128i acc = _mm_setzero_si128();
    // At most 255 * 16 = 4080 pairs a pass, so no counter wraps.
    size_t stop = n - i >= 255 * 16 ? i + 255 * 16 : i + (n - i) / 16 * 16;
    for (; i < stop; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(x, y));
    }
    __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    equal += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
  *done = i;
  return equal;
}
#endif

int64_t count_differences(const unsigned char* a, const unsigned char* b, size_t n) {
  size_t i = 0;
  int64_t equal = 0;
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2)
    equal = count_equal_avx2(a, b, n, &i);
  else
    equal = count_equal_sse2(a, b, n, &i);
#elif defined(__SSE2__)
  equal = count_equal_sse2(a, b, n, &i);
#endif
  // With n = 100 and AVX2, i is 96; 90 equal pairs make 6 differences, and the loop tests the last
  // 4. Without vector code i and equal stay 0 and the loop does everything.
  int64_t count = static_cast<int64_t>(i) - equal;
  for (; i < n; ++i) count += a[i] != b[i];
  return count;
}

int64_t first_difference(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return -1;
}
