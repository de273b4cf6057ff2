#include "verify/recovery.h"

#include <cstring>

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

void recovery_add_row(RecoverySums* sums, const unsigned char* row) {
  const PowerTables& p = power_tables();
  uint16_t words[RECOVERY_STRIDE];
  for (int64_t j = 0; j < RECOVERY_STRIDE; ++j) words[j] = static_cast<uint16_t>(row[2 * j] | (row[2 * j + 1] << 8));
  for (int i = 0; i < sums->npar; ++i) {
    uint16_t* v = &sums->values[static_cast<size_t>(i * RECOVERY_STRIDE)];
    const uint16_t* low = p.low[i];
    const uint16_t* high = p.high[i];
    for (int64_t j = 0; j < RECOVERY_STRIDE; ++j)
      v[j] = static_cast<uint16_t>(low[v[j] & 0xFF] ^ high[v[j] >> 8] ^ words[j]);
  }
  ++sums->rows;
}

void recovery_join(RecoverySums* sums, const RecoverySums& part) {
  const Tables& t = tables();
  for (int i = 0; i < sums->npar; ++i) {
    // The rows before are of a degree `part.rows` higher.
    int e = static_cast<int>((static_cast<int64_t>(i) * part.rows) % ORDER);
    uint16_t* v = &sums->values[static_cast<size_t>(i * RECOVERY_STRIDE)];
    const uint16_t* p = &part.values[static_cast<size_t>(i * RECOVERY_STRIDE)];
    for (int64_t j = 0; j < RECOVERY_STRIDE; ++j) v[j] = static_cast<uint16_t>(times_power(t, v[j], e) ^ p[j]);
  }
  sums->rows += part.rows;
}

void recovery_of_words(const unsigned char* words_le, const RecoveryLayout& layout, int npar, RecoverySums* sums) {
  recovery_start(sums, npar);
  for (int64_t k = 0; k < layout.length; ++k) recovery_add_row(sums, words_le + 2 * RECOVERY_STRIDE * (k + 1));
}

bool recovery_mend(const uint16_t* syndromes, int npar, int64_t length, std::vector<int64_t>* places,
                   std::vector<uint16_t>* values) {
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
  // Chien: place k is the power L-1-k; an error there makes lambda vanish
  // at alpha^-(L-1-k).
  for (int64_t k = 0; k < length; ++k) {
    int64_t power = length - 1 - k;
    uint16_t x = gf16_pow_alpha(power);
    uint16_t inverse = gf16_pow_alpha(ORDER - power % ORDER);
    if (evaluate(lambda, inverse) != 0) continue;
    uint16_t value = gf_div(gf16_mul(x, evaluate(omega, inverse)), evaluate(derivative, inverse));
    places->push_back(k);
    values->push_back(value);
  }
  return static_cast<int>(places->size()) == degree;
}
