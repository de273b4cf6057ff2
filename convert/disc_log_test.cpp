/*
 * Holds the record's two text helpers to fixed results: the escaping of a YAML scalar and the
 * digest line.
 */
#include "convert/disc_log.h"

#include <gtest/gtest.h>

TEST(DiscLog, QuotedForAYamlReader) {
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"line\nbreak\ttab", "\"line\\x0abreak\\x09tab\""},
      {"Sk\xc3\xa5l: #1", "\"Sk\xc3\xa5l: #1\""},  // UTF-8 and YAML's own signs stand inside the quotes
  };
  for (const auto& c : cases) EXPECT_EQ(c.quoted, yaml_quoted(c.text)) << c.text;
}

// "abc" has no newline, so the digest line follows it directly: log_signed adds no separator.
TEST(DiscLog, SignedWithTheSha256OfTheLinesBefore) {
  // The published SHA-256 of "abc".
  EXPECT_EQ("abcSHA-256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n", log_signed("abc"));
  EXPECT_EQ("SHA-256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n", log_signed(""));
}
