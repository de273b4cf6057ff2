#include "verify/recovery.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t FIELD_POLY = 0x1100B;
constexpr int ORDER = 65535;  // of the field's multiplicative group

// The field's logarithms and powers of alpha, made once. `exp` is twice the
// group's order long, so that a sum of two logarithms needs no reduction.
struct Tables {
  uint16_t exp[2 * ORDER + 2];
  uint16_t log[65536];
  Tables() {
    uint32_t x = 1;
    for (int e = 0; e < ORDER; ++e) {
      exp[e] = static_cast<uint16_t>(x);
      log[x] = static_cast<uint16_t>(e);
      x <<= 1;
      if (x & 0x10000) x ^= FIELD_POLY;
    }
    for (int e = ORDER; e < 2 * ORDER + 2; ++e) exp[e] = exp[e - ORDER];
    log[0] = 0;  // never used: zero has none
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Multiplication by alpha^i (i < RECOVERY_MOST_NPAR) as two lookups, one a
// byte of the other factor: 16 KB, which the cache keeps.
struct PowerTables {
  uint16_t low[RECOVERY_MOST_NPAR][256];
  uint16_t high[RECOVERY_MOST_NPAR][256];
  PowerTables() {
    const Tables& t = tables();
    for (int i = 0; i < RECOVERY_MOST_NPAR; ++i)
      for (int b = 0; b < 256; ++b) {
        low[i][b] = b == 0 ? 0 : t.exp[t.log[b] + i];
        high[i][b] = b == 0 ? 0 : t.exp[t.log[b << 8] + i];
      }
  }
};

const PowerTables& power_tables() {
  static const PowerTables t;
  return t;
}

uint16_t gf_div(uint16_t a, uint16_t b) {
  if (a == 0) return 0;
  const Tables& t = tables();
  return t.exp[t.log[a] + ORDER - t.log[b]];
}

// x * alpha^e for 0 <= e < ORDER.
inline uint16_t times_power(const Tables& t, uint16_t x, int e) { return x == 0 ? 0 : t.exp[t.log[x] + e]; }

// The value of the polynomial `p` (p[0] the constant) at x.
uint16_t evaluate(const std::vector<uint16_t>& p, uint16_t x) {
  uint16_t v = 0;
  for (size_t k = p.size(); k-- > 0;) v = static_cast<uint16_t>(gf16_mul(v, x) ^ p[k]);
  return v;
}

// Berlekamp-Massey: the error locator of the syndromes S_0..S_{n-1}
// (lambda[0] = 1).
std::vector<uint16_t> locator(const uint16_t* s, int n) {
  std::vector<uint16_t> lambda = {1}, before = {1};
  int errors = 0, gap = 1;
  uint16_t last = 1;
  for (int r = 0; r < n; ++r) {
    uint16_t delta = s[r];
    for (int i = 1; i <= errors && i < static_cast<int>(lambda.size()); ++i)
      delta = static_cast<uint16_t>(delta ^ gf16_mul(lambda[static_cast<size_t>(i)], s[r - i]));
    if (delta == 0) {
      ++gap;
      continue;
    }
    std::vector<uint16_t> next = lambda;
    uint16_t factor = gf_div(delta, last);
    if (next.size() < before.size() + static_cast<size_t>(gap)) next.resize(before.size() + static_cast<size_t>(gap), 0);
    for (size_t i = 0; i < before.size(); ++i)
      next[i + static_cast<size_t>(gap)] = static_cast<uint16_t>(next[i + static_cast<size_t>(gap)] ^ gf16_mul(factor, before[i]));
    if (2 * errors <= r) {
      before = lambda;
      errors = r + 1 - errors;
      last = delta;
      gap = 1;
    } else {
      ++gap;
    }
    lambda = next;
  }
  while (lambda.size() > 1 && lambda.back() == 0) lambda.pop_back();
  return lambda;
}

}  // namespace

bool recovery_layout(int64_t words, RecoveryLayout* layout) {
  int64_t strides = words / RECOVERY_STRIDE;
  if (strides < 3 || strides > 65535 - 16) return false;
  layout->words = words;
  layout->length = strides - 2;
  return true;
}

int64_t recovery_first_word(const RecoveryLayout&) { return RECOVERY_STRIDE; }

int64_t recovery_end_word(const RecoveryLayout& layout) { return RECOVERY_STRIDE * (1 + layout.length); }

uint16_t gf16_mul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = tables();
  return t.exp[t.log[a] + t.log[b]];
}

uint16_t gf16_pow_alpha(int64_t e) { return tables().exp[e % ORDER]; }

void recovery_start(RecoverySums* sums, int npar) {
  sums->npar = npar;
  sums->rows = 0;
  sums->values.assign(static_cast<size_t>(npar * RECOVERY_STRIDE), 0);
}

namespace {

// v[j] = v[j] alpha^i ^ words[j] for j < RECOVERY_STRIDE, from byte tables.
void horner_step_tables(uint16_t* v, const uint16_t* words, int i) {
  const PowerTables& p = power_tables();
  const uint16_t* low = p.low[i];
  const uint16_t* high = p.high[i];
  for (int64_t j = 0; j < RECOVERY_STRIDE; ++j) v[j] = static_cast<uint16_t>(low[v[j] & 0xFF] ^ high[v[j] >> 8] ^ words[j]);
}

#if defined(__x86_64__)
// The same step 32 words at a time with AVX2: the words split into planes of
// their low and high bytes, the product by alpha^i as the sum of four
// nibbles' products, each from a 16-entry table (PSHUFB) for each plane.
struct NibbleTables {
  alignas(16) unsigned char t[RECOVERY_MOST_NPAR][4][2][16];  // power, nibble, byte of the product, value
  NibbleTables() {
    for (int i = 0; i < RECOVERY_MOST_NPAR; ++i)
      for (int k = 0; k < 4; ++k)
        for (int n = 0; n < 16; ++n) {
          uint16_t product = gf16_mul(static_cast<uint16_t>(n << (4 * k)), gf16_pow_alpha(i));
          t[i][k][0][n] = static_cast<unsigned char>(product);
          t[i][k][1][n] = static_cast<unsigned char>(product >> 8);
        }
  }
};

const NibbleTables& nibble_tables() {
  static const NibbleTables t;
  return t;
}

__attribute__((target("avx2"))) void horner_step_avx2(uint16_t* v, const uint16_t* words, int i) {
  const NibbleTables& n = nibble_tables();
  __m256i table[4][2];
  for (int k = 0; k < 4; ++k)
    for (int b = 0; b < 2; ++b)
      table[k][b] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(n.t[i][k][b])));
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i join = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                        0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  int64_t j = 0;
  for (; j + 32 <= RECOVERY_STRIDE; j += 32) {
    __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j)), split);
    __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j + 16)), split);
    __m256i lo = _mm256_unpacklo_epi64(a, b), hi = _mm256_unpackhi_epi64(a, b);
    __m256i n0 = _mm256_and_si256(lo, nibble), n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), nibble);
    __m256i n2 = _mm256_and_si256(hi, nibble), n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), nibble);
    __m256i plo = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(table[0][0], n0), _mm256_shuffle_epi8(table[1][0], n1)),
                                   _mm256_xor_si256(_mm256_shuffle_epi8(table[2][0], n2), _mm256_shuffle_epi8(table[3][0], n3)));
    __m256i phi = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(table[0][1], n0), _mm256_shuffle_epi8(table[1][1], n1)),
                                   _mm256_xor_si256(_mm256_shuffle_epi8(table[2][1], n2), _mm256_shuffle_epi8(table[3][1], n3)));
    __m256i ra = _mm256_shuffle_epi8(_mm256_unpacklo_epi64(plo, phi), join);
    __m256i rb = _mm256_shuffle_epi8(_mm256_unpackhi_epi64(plo, phi), join);
    ra = _mm256_xor_si256(ra, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + j)));
    rb = _mm256_xor_si256(rb, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + j + 16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + j), ra);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + j + 16), rb);
  }
  const PowerTables& p = power_tables();
  for (; j < RECOVERY_STRIDE; ++j) v[j] = static_cast<uint16_t>(p.low[i][v[j] & 0xFF] ^ p.high[i][v[j] >> 8] ^ words[j]);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// With GFNI the product by c is what it is, a linear map of the word's 16
// bits: four 8x8 bit matrices (each byte of the word to each byte of the
// product), applied by GF2P8AFFINEQB to planes of the words' low and high
// bytes, 64 words a register. The four of c: low to low, high to low, low
// to high, high to high.
void product_matrices(uint16_t c, uint64_t m[4]) {
  for (int to = 0; to < 2; ++to)
    for (int from = 0; from < 2; ++from) {
      uint64_t matrix = 0;
      // Byte 7 - b of the matrix picks the input bits of output bit b.
      for (int b = 0; b < 8; ++b)
        for (int k = 0; k < 8; ++k) {
          uint16_t column = gf16_mul(static_cast<uint16_t>(1u << (8 * from + k)), c);
          if (column >> (8 * to + b) & 1) matrix |= uint64_t{1} << (8 * (7 - b) + k);
        }
      m[2 * to + from] = matrix;
    }
}

struct AffineTables {
  uint64_t m[RECOVERY_MOST_NPAR][4];  // the product by alpha^i
  AffineTables() {
    for (int i = 0; i < RECOVERY_MOST_NPAR; ++i) product_matrices(gf16_pow_alpha(i), m[i]);
  }
};

const AffineTables& affine_tables() {
  static const AffineTables t;
  return t;
}

bool has_gfni() {
  static const bool yes = __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return yes;
}

#define GFNI_TARGET __attribute__((target("gfni,avx512f,avx512bw,avx512vbmi")))

// The planes of 64 words (two registers of them) and back.
GFNI_TARGET inline void split_words(__m512i a, __m512i b, __m512i* lo, __m512i* hi) {
  alignas(64) static const unsigned char EVEN[64] = {
      0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38,  40,  42,
      44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82,  84,  86,
      88, 90, 92, 94, 96, 98, 100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126};
  __m512i even = _mm512_load_si512(EVEN);
  *lo = _mm512_permutex2var_epi8(a, even, b);
  *hi = _mm512_permutex2var_epi8(a, _mm512_add_epi8(even, _mm512_set1_epi8(1)), b);
}

GFNI_TARGET inline void join_words(__m512i lo, __m512i hi, __m512i* a, __m512i* b) {
  *a = _mm512_unpacklo_epi8(lo, hi);  // per 128-bit lane: words 0-7, 16-23, ...
  __m512i c = _mm512_unpackhi_epi8(lo, hi);
  // Lanes in order: a holds words 0-7 | 16-23 | 32-39 | 48-55, c the others.
  const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  __m512i x = _mm512_permutex2var_epi64(*a, first, c);
  *b = _mm512_permutex2var_epi64(*a, second, c);
  *a = x;
}

// The words of codewords j..j+63 that there are, as the masks of their two
// registers: the last 48 codewords fill one and a half.
inline void column_masks(int64_t j, __mmask32* a, __mmask32* b) {
  int64_t left = RECOVERY_STRIDE - j;
  *a = left >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << left) - 1);
  *b = left >= 64 ? ~__mmask32{0} : left <= 32 ? 0 : static_cast<__mmask32>((1u << (left - 32)) - 1);
}

// (lo, hi) = (lo, hi) c ^ (add_lo, add_hi), for the matrices `m` of c; each
// plane's three terms summed by one ternary-logic XOR.
GFNI_TARGET inline void product_and_add(const uint64_t m[4], __m512i add_lo, __m512i add_hi, __m512i* lo, __m512i* hi) {
  __m512i l = _mm512_ternarylogic_epi64(_mm512_gf2p8affine_epi64_epi8(*lo, _mm512_set1_epi64(static_cast<long long>(m[0])), 0),
                                        _mm512_gf2p8affine_epi64_epi8(*hi, _mm512_set1_epi64(static_cast<long long>(m[1])), 0),
                                        add_lo, 0x96);
  __m512i h = _mm512_ternarylogic_epi64(_mm512_gf2p8affine_epi64_epi8(*lo, _mm512_set1_epi64(static_cast<long long>(m[2])), 0),
                                        _mm512_gf2p8affine_epi64_epi8(*hi, _mm512_set1_epi64(static_cast<long long>(m[3])), 0),
                                        add_hi, 0x96);
  *lo = l;
  *hi = h;
}

// Rows `count` of the values S_first..S_{first+G-1}, 64 codewords at a time
// (the last 48 masked), the values held in registers across the rows.
template <int G>
GFNI_TARGET void horner_rows_gfni(uint16_t* values, int first, const unsigned char* rows, int64_t count) {
  const AffineTables& t = affine_tables();
  for (int64_t j = 0; j < RECOVERY_STRIDE; j += 64) {
    __mmask32 mask_a, mask_b;
    column_masks(j, &mask_a, &mask_b);
    __m512i lo[G], hi[G];  // kept in registers: every loop on g unrolled
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      uint16_t* v = values + (first + g) * RECOVERY_STRIDE + j;
      split_words(_mm512_maskz_loadu_epi16(mask_a, v), _mm512_maskz_loadu_epi16(mask_b, v + 32), &lo[g], &hi[g]);
    }
    const unsigned char* at = rows + 2 * j;
    for (int64_t r = 0; r < count; ++r, at += RECOVERY_VALUE_BYTES) {
      __m512i wlo, whi;
      split_words(_mm512_maskz_loadu_epi16(mask_a, at), _mm512_maskz_loadu_epi16(mask_b, at + 64), &wlo, &whi);
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g) product_and_add(t.m[first + g], wlo, whi, &lo[g], &hi[g]);
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      uint16_t* v = values + (first + g) * RECOVERY_STRIDE + j;
      __m512i a, b;
      join_words(lo[g], hi[g], &a, &b);
      _mm512_mask_storeu_epi16(v, mask_a, a);
      _mm512_mask_storeu_epi16(v + 32, mask_b, b);
    }
  }
}

// v = v c ^ p over one value's RECOVERY_STRIDE codewords.
GFNI_TARGET void scale_and_add_gfni(uint16_t* v, const uint16_t* p, uint16_t c) {
  uint64_t m[4];
  product_matrices(c, m);
  for (int64_t j = 0; j < RECOVERY_STRIDE; j += 64) {
    __mmask32 mask_a, mask_b;
    column_masks(j, &mask_a, &mask_b);
    __m512i lo, hi, plo, phi, a, b;
    split_words(_mm512_maskz_loadu_epi16(mask_a, v + j), _mm512_maskz_loadu_epi16(mask_b, v + j + 32), &lo, &hi);
    split_words(_mm512_maskz_loadu_epi16(mask_a, p + j), _mm512_maskz_loadu_epi16(mask_b, p + j + 32), &plo, &phi);
    product_and_add(m, plo, phi, &lo, &hi);
    join_words(lo, hi, &a, &b);
    _mm512_mask_storeu_epi16(v + j, mask_a, a);
    _mm512_mask_storeu_epi16(v + j + 32, mask_b, b);
  }
}

void add_rows_gfni(RecoverySums* sums, const unsigned char* rows, int64_t count) {
  // Eight values at a time: 16 registers of values, the rest for the words.
  // A batch of rows at a time, that the cache keeps while each column of
  // them is summed.
  constexpr int64_t BATCH = 24;
  if (count > BATCH) {
    for (int64_t k = 0; k < count; k += BATCH) add_rows_gfni(sums, rows + k * RECOVERY_VALUE_BYTES, std::min(BATCH, count - k));
    return;
  }
  for (int first = 0; first < sums->npar; first += 8) {
    uint16_t* v = sums->values.data();
    switch (std::min(8, sums->npar - first)) {
      case 8: horner_rows_gfni<8>(v, first, rows, count); break;
      case 7: horner_rows_gfni<7>(v, first, rows, count); break;
      case 6: horner_rows_gfni<6>(v, first, rows, count); break;
      case 5: horner_rows_gfni<5>(v, first, rows, count); break;
      case 4: horner_rows_gfni<4>(v, first, rows, count); break;
      case 3: horner_rows_gfni<3>(v, first, rows, count); break;
      case 2: horner_rows_gfni<2>(v, first, rows, count); break;
      default: horner_rows_gfni<1>(v, first, rows, count); break;
    }
  }
}
#endif

// Set by tests before any pass; read-only while rows are summed.
RecoverySimd simd_most = RECOVERY_GFNI;

#if defined(__x86_64__)
bool use_gfni() { return simd_most == RECOVERY_GFNI && has_gfni(); }
#endif

// One row at a time, one value after another.
void add_row(RecoverySums* sums, const unsigned char* row, bool avx2) {
  uint16_t words[RECOVERY_STRIDE];
  for (int64_t j = 0; j < RECOVERY_STRIDE; ++j) words[j] = static_cast<uint16_t>(row[2 * j] | (row[2 * j + 1] << 8));
  for (int i = 0; i < sums->npar; ++i) {
    uint16_t* v = &sums->values[static_cast<size_t>(i * RECOVERY_STRIDE)];
#if defined(__x86_64__)
    if (avx2) {
      horner_step_avx2(v, words, i);
      continue;
    }
#endif
    (void)avx2;
    horner_step_tables(v, words, i);
  }
}

}  // namespace

bool recovery_use(RecoverySimd most) {
  simd_most = most;
#if defined(__x86_64__)
  if (most == RECOVERY_GFNI) return has_gfni();
  if (most == RECOVERY_AVX2) return has_avx2();
#endif
  return most == RECOVERY_PLAIN;
}

void recovery_add_rows(RecoverySums* sums, const unsigned char* rows, int64_t count) {
  if (count <= 0) return;
#if defined(__x86_64__)
  if (use_gfni()) {
    add_rows_gfni(sums, rows, count);
    sums->rows += count;
    return;
  }
  bool avx2 = simd_most >= RECOVERY_AVX2 && has_avx2();
#else
  bool avx2 = false;
#endif
  for (int64_t k = 0; k < count; ++k) add_row(sums, rows + k * RECOVERY_VALUE_BYTES, avx2);
  sums->rows += count;
}

void recovery_join(RecoverySums* sums, const RecoverySums& part) {
  const Tables& t = tables();
  for (int i = 0; i < sums->npar; ++i) {
    // The rows before are of a degree `part.rows` higher.
    int e = static_cast<int>((static_cast<int64_t>(i) * part.rows) % ORDER);
    uint16_t* v = &sums->values[static_cast<size_t>(i * RECOVERY_STRIDE)];
    const uint16_t* p = &part.values[static_cast<size_t>(i * RECOVERY_STRIDE)];
#if defined(__x86_64__)
    if (use_gfni()) {
      scale_and_add_gfni(v, p, gf16_pow_alpha(e));
      continue;
    }
#endif
    // The product by alpha^e as two lookups, by a byte of the factor each.
    uint16_t low[256], high[256];
    for (int b = 0; b < 256; ++b) {
      low[b] = times_power(t, static_cast<uint16_t>(b), e);
      high[b] = times_power(t, static_cast<uint16_t>(b << 8), e);
    }
    for (int64_t j = 0; j < RECOVERY_STRIDE; ++j) v[j] = static_cast<uint16_t>(low[v[j] & 0xFF] ^ high[v[j] >> 8] ^ p[j]);
  }
  sums->rows += part.rows;
}

void recovery_of_words(const unsigned char* words_le, const RecoveryLayout& layout, int npar, RecoverySums* sums) {
  recovery_start(sums, npar);
  recovery_add_rows(sums, words_le + RECOVERY_VALUE_BYTES, layout.length);
}

bool recovery_mend(const uint16_t* syndromes, int npar, int64_t length, std::vector<int64_t>* places,
                   std::vector<uint16_t>* values, const std::vector<int64_t>* likely) {
  places->clear();
  values->clear();
  bool whole = true;
  for (int i = 0; i < npar; ++i) whole = whole && syndromes[i] == 0;
  if (whole) return true;
  std::vector<uint16_t> lambda = locator(syndromes, npar);
  int degree = static_cast<int>(lambda.size()) - 1;
  if (degree < 1 || degree > npar / 2) return false;
  // Omega = S(x) lambda(x) mod x^npar; lambda' keeps the odd terms.
  std::vector<uint16_t> omega(static_cast<size_t>(npar), 0), derivative(lambda.size(), 0);
  for (int a = 0; a < npar; ++a)
    for (int b = 0; b <= degree && a + b < npar; ++b)
      omega[static_cast<size_t>(a + b)] ^= gf16_mul(syndromes[a], lambda[static_cast<size_t>(b)]);
  for (size_t k = 1; k < lambda.size(); k += 2) derivative[k - 1] = lambda[k];
  const Tables& t = tables();
  // Place k is the power L-1-k: an error there makes lambda vanish at
  // alpha^-(L-1-k). Its terms are kept as logarithms, each step on one
  // place lowering term i's by i.
  std::vector<int> logs(lambda.size(), -1);
  for (size_t i = 1; i < lambda.size(); ++i)
    if (lambda[i]) logs[i] = t.log[lambda[i]];
  auto vanishes = [&](int64_t power) {
    uint16_t v = lambda[0];
    for (size_t i = 1; i < lambda.size(); ++i)
      if (logs[i] >= 0) v ^= t.exp[(logs[i] + ORDER - (static_cast<int64_t>(i) * power) % ORDER) % ORDER];
    return v == 0;
  };
  auto take = [&](int64_t k) {
    int64_t power = length - 1 - k;
    uint16_t x = gf16_pow_alpha(power);
    uint16_t inverse = gf16_pow_alpha(ORDER - power % ORDER);
    places->push_back(k);
    values->push_back(gf_div(gf16_mul(x, evaluate(omega, inverse)), evaluate(derivative, inverse)));
  };
  if (likely) {
    for (int64_t k : *likely)
      if (k >= 0 && k < length && vanishes(length - 1 - k)) take(k);
    if (static_cast<int>(places->size()) == degree) return true;  // a polynomial has no more roots than its degree
    places->clear();
    values->clear();
  }
  // Every place, the terms' logarithms stepped down as the power goes up.
  std::vector<int> at(logs);
  for (int64_t k = length - 1; k >= 0; --k) {
    // power = length - 1 - k goes 0, 1, 2, ...
    uint16_t v = lambda[0];
    for (size_t i = 1; i < at.size(); ++i) {
      if (at[i] < 0) continue;
      v ^= t.exp[at[i]];
      at[i] -= static_cast<int>(i);
      if (at[i] < 0) at[i] += ORDER;
    }
    if (v == 0) take(k);
  }
  if (static_cast<int>(places->size()) != degree) return false;
  // Found from the last place back: in the order of the places.
  std::vector<size_t> order(places->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
  std::vector<int64_t> p2;
  std::vector<uint16_t> v2;
  for (size_t i : order) {
    p2.push_back((*places)[i]);
    v2.push_back((*values)[i]);
  }
  *places = p2;
  *values = v2;
  return true;
}
