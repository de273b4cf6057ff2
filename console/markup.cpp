/*
 * Prints text through put_char one character at a time, turning tilde markup into attribute
 * changes on the way. print_marked formats first and scans afterwards, so a tilde that comes in
 * through an argument acts as markup too, unless markup_literal has doubled it. shown_text masks
 * control characters; markup_literal works on its result, and shell_quoted compares against it to
 * choose a quoting style.
 */
#include "console/markup.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/console.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void print_marked_text(int attribute, const char* t, size_t n) {
  int call_attribute = attribute & 0xFF;
  set_text_attribute(call_attribute);
  size_t i = 0;
  while (i < n) {
    char c = t[i];
    if (c != '~') {
      put_char(c);
      ++i;
      continue;
    }
    if (i + 1 < n && t[i + 1] == '~') {  // "~~": one tilde
      put_char('~');
      i += 2;
      continue;
    }
    if (i + 1 < n && t[i + 1] == '[') {
      size_t j = i + 2;
      if (j + 1 < n && t[j] == '0' && (t[j + 1] == 'x' || t[j + 1] == 'X')) {
        // Hexadecimal, accumulated in 16 bits: the last two digits decide.
        uint16_t value = 0;
        size_t k = j + 2;
        for (; k < n && hex_digit(t[k]) >= 0; ++k)
          value = static_cast<uint16_t>(value * 16 + hex_digit(t[k]));
        set_text_attribute(value & 0xFF);
        // The bracket is optional, so without it hex digits of the following text are taken in:
        // "~[0x1Fabc" sets 0xBC and prints nothing.
        if (k < n && t[k] == ']') ++k;
        i = k;
        continue;
      }
      // "~[0]" lands here as well, since no x follows its zero. "~[31]" gives 3 * 10 + 1 = 31,
      // attribute 0x1F.
      if (j < n && is_digit(t[j])) {
        uint32_t value = 0;  // wraps modulo 2^32, which keeps the value modulo 256
        size_t k = j;
        for (; k < n && is_digit(t[k]); ++k) value = value * 10 + static_cast<uint32_t>(t[k] - '0');
        set_text_attribute(static_cast<int>(value & 0xFF));
        if (k < n && t[k] == ']') ++k;
        i = k;
        continue;
      }
      // What follows is printed as ordinary text: "~[red]" shows "red]".
      i += 2;  // "~[" and anything else: the two characters are dropped
      continue;
    }
    set_text_attribute(call_attribute);  // a lone tilde
    ++i;
  }
}

int print_marked(int attribute, const char* format, ...) {
  // Formatted text is never cut: a long path is printed whole.
  FormattedText f;
  va_list args;
  va_start(args, format);
  format_text(&f, format, args);
  va_end(args);
  // When formatting fails nothing is printed, yet the attribute still changes as it would for an
  // empty text.
  if (f.length < 0) {
    set_text_attribute(attribute & 0xFF);
    return 0;
  }
  print_marked_text(attribute, f.text, static_cast<size_t>(f.length));
  return f.length;
}

namespace {

bool is_control(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string shown_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    size_t n = p[i] >= 0x80 ? utf8_sequence(p + i, text.size() - i, &code) : 0;
    if (n == 0) {
      // One byte: ASCII, or a byte of some other encoding.
      out.push_back(is_control(p[i]) ? '?' : static_cast<char>(p[i]));
      ++i;
      continue;
    }
    // A control character encoded in two bytes becomes one "?": C2 85 decodes to 0x85, so the
    // result can be shorter than the input.
    if (is_control(code))
      out.push_back('?');
    else
      out.append(text, i, n);
    i += n;
  }
  return out;
}

std::string markup_literal(const std::string& text) {
  std::string shown = shown_text(text);
  std::string out;
  out.reserve(shown.size());
  for (char c : shown) {
    out.push_back(c);
    if (c == '~') out.push_back('~');
  }
  return out;
}

std::string shell_quoted(const std::string& text) {
  bool plain = !text.empty(), printable = true;
  for (char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::strchr("_-+./:,@%=", c) != nullptr;
    plain = plain && safe;
  }
  printable = shown_text(text) == text;
  // An empty text is not plain and comes out as two quotes; a leading dash also forces quoting.
  if (plain && text[0] != '-') return text;
  if (printable) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // one and reopens it: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  // Bytes that must not reach the terminal as they are: escaped.
  std::string quoted = "$'";
  // The unsigned type matters: a sign-extended 0xE9 would format as ffffffe9 and not fit the
  // escape buffer.
  for (unsigned char c : text) {
    char escape[8];
    if (c == '\'' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "'";
}
