/*
 * Decodes UTF-8, counts the columns characters take and builds the one-byte and tail glyphs.
 * text_columns walks a string, lets utf8_sequence decode from each byte of 0x80 or above, and
 * hands the code point to code_columns, which looks it up in two range tables. No state is kept
 * between calls, so a sequence cut across two calls is counted byte by byte.
 */
#include "console/glyph.h"

#include <cstring>

namespace {

// Both ends belong to the range.
struct CodeRange {
  uint32_t first, last;
};

// Combining marks and the characters that join or select (no column of
// their own).
const CodeRange ZERO_WIDTH[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters, and emoji shown wide.
const CodeRange WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x26AA, 0x26AB},
    {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x274C, 0x274C},   {0x2753, 0x2755},   {0x2795, 0x2797},   {0x2B1B, 0x2B1C},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], uint32_t code) {
  for (const CodeRange& r : ranges)
    if (code >= r.first && code <= r.last) return true;
  return false;
}

}  // namespace

// Bytes past the length are not compared, so leftovers there never make two glyphs differ; two
// tails are equal.
bool operator==(const Glyph& a, const Glyph& b) {
  return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

Glyph glyph_of_byte(unsigned char c) {
  Glyph g;
  g.bytes[0] = c == 0 ? ' ' : static_cast<char>(c);
  return g;
}

Glyph glyph_tail() {
  Glyph g;
  g.length = 0;
  return g;
}

size_t utf8_sequence(const unsigned char* p, size_t left, uint32_t* code) {
  if (left == 0) return 0;
  size_t n = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 && p[0] < 0xF0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
  // Checked before the loop, which would otherwise read past `left`. On any 0 return *code stays
  // unwritten.
  if (n == 0 || n > left) return 0;
  // The mask keeps the lead byte's payload bits: for E6 9D B1, n is 3 and the mask 0x0F, so c goes
  // 0x6, 0x19D, 0x6771.
  uint32_t c = p[0] & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  *code = c;
  return n;
}

int code_columns(uint32_t code) {
  if (code < 0x300) return 1;
  // Must come before the wide test: 0x302A and 0x3099 lie in both tables and take no column.
  if (in_ranges(ZERO_WIDTH, code)) return 0;
  return in_ranges(WIDE, code) ? 2 : 1;
}

int text_columns(const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int columns = 0;
  for (size_t i = 0; i < length;) {
    uint32_t code = 0;
    size_t n = p[i] >= 0x80 ? utf8_sequence(p + i, length - i, &code) : 0;
    // Tests n, not the columns: a combining mark decodes with n = 2 yet adds 0.
    columns += n ? code_columns(code) : 1;
    i += n ? n : 1;
  }
  return columns;
}
