#include "console/keys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct DecodeCase {
  std::string bytes;
  bool complete;
  size_t used;
  KeyCode key;  // 0: ignored (or nothing yet when used is 0)
};

}  // namespace

TEST(Keys, DecodeTable) {
  const DecodeCase cases[] = {
      {"\x1b", true, 1, KEY_ESC},
      {"\x1b", false, 0, 0},
      {"\r", true, 1, KEY_ENTER},
      {"\n", true, 1, KEY_ENTER},
      {"\x08", true, 1, KEY_BACKSPACE},
      {"\x7f", true, 1, KEY_BACKSPACE},
      {"\t", true, 1, KEY_TAB},
      {"\x1b[A", true, 3, KEY_UP},
      {"\x1bOB", true, 3, KEY_DOWN},
      {"\x1b[C", true, 3, KEY_RIGHT},
      {"\x1bOD", true, 3, KEY_LEFT},
      {"\x1b[H", true, 3, KEY_HOME},
      {"\x1bOH", true, 3, KEY_HOME},
      {"\x1b[1~", true, 4, KEY_HOME},
      {"\x1b[7~", true, 4, KEY_HOME},
      {"\x1b[F", true, 3, KEY_END},
      {"\x1bOF", true, 3, KEY_END},
      {"\x1b[4~", true, 4, KEY_END},
      {"\x1b[8~", true, 4, KEY_END},
      {"\x1b[2~", true, 4, KEY_INS},
      {"\x1b[3~", true, 4, KEY_DEL},
      {"\x1b[5~", true, 4, KEY_PGUP},
      {"\x1b[6~", true, 4, KEY_PGDN},
      {"\x1b[15~", true, 5, 0},        // F5: read whole, ignored
      {"\x1b[1;5C", true, 6, 0},       // Ctrl+Right: ignored
      {"\x1b[3", false, 0, 0},         // unfinished: wait for more
      {"\x1b[3", true, 3, 0},          // unfinished at the end: dropped
      {"\x1bx", true, 1, KEY_ESC},     // ESC, then an ordinary key
      {"a", true, 1, 0x1E61},
      {"A", true, 1, 0x1E41},
      {"5", true, 1, 0x0635},
      {"-", true, 1, 0x0C2D},
      {".", true, 1, 0x342E},
      {" ", true, 1, 0x3920},
      {"\xe9", true, 1, 0x00E9},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    DecodedKey d = decode_key(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                              c.bytes.size(), c.complete);
    EXPECT_EQ(c.used, d.used);
    if (c.used > 0) {
      EXPECT_EQ(c.key == 0, d.ignored);
      if (c.key != 0) {
        EXPECT_EQ(c.key, d.key);
      }
    }
  }
}

TEST(Keys, ReaderFromPipe) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  const char input[] = "1\x1b[D\x1b\x1b[3~x\r";
  ASSERT_EQ(static_cast<ssize_t>(sizeof input - 1), write(p[1], input, sizeof input - 1));
  close(p[1]);
  KeyReader r;
  key_reader_init(&r, p[0], false);
  EXPECT_TRUE(key_reader_poll(&r));
  EXPECT_TRUE(key_reader_poll(&r));  // still queued
  EXPECT_EQ(0x0231, key_reader_read(&r));
  EXPECT_EQ(KEY_LEFT, key_reader_read(&r));
  EXPECT_EQ(KEY_ESC, key_reader_read(&r));
  EXPECT_EQ(KEY_DEL, key_reader_read(&r));
  EXPECT_EQ(0x2D78, key_reader_read(&r));
  EXPECT_EQ(KEY_ENTER, key_reader_read(&r));
  // At the end of the input: nothing waits, and reading gives ESC.
  EXPECT_FALSE(key_reader_poll(&r));
  EXPECT_EQ(KEY_ESC, key_reader_read(&r));
  close(p[0]);
}

TEST(Keys, EscapeAtEndOfPipeIsEscape) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(1, write(p[1], "\x1b", 1));
  close(p[1]);
  KeyReader r;
  key_reader_init(&r, p[0], false);
  EXPECT_TRUE(key_reader_poll(&r));
  EXPECT_EQ(KEY_ESC, key_reader_read(&r));
  EXPECT_FALSE(key_reader_poll(&r));
  close(p[0]);
}

// Sequences that once made the reader spin: a CSI longer than its buffer
// (a long report from a terminal, a paste) is read whole and ignored,
// whatever its length and wherever the reads cut it; the keys around it
// come through.
TEST(Keys, SequencesOfAnyLengthAreReadWholeAndIgnored) {
  const std::string corpus[] = {
      "\x1b[" + std::string(62, '1') + "m",
      "\x1b[" + std::string(63, '1') + "m",
      "\x1b[" + std::string(64, ';') + "~",
      "\x1b[" + std::string(500, '9') + "R",
      "\x1b[?" + std::string(200, '0') + " q",
  };
  for (const std::string& sequence : corpus) {
    SCOPED_TRACE(sequence.size());
    for (bool terminal : {false, true}) {
      int p[2];
      ASSERT_EQ(0, pipe(p));
      std::string input = "1" + sequence + "2" + sequence + "3";
      ASSERT_EQ(static_cast<ssize_t>(input.size()), write(p[1], input.data(), input.size()));
      close(p[1]);
      KeyReader r;
      key_reader_init(&r, p[0], terminal);
      EXPECT_EQ(0x0231, key_reader_read(&r));
      EXPECT_TRUE(key_reader_poll(&r));
      EXPECT_EQ(0x0332, key_reader_read(&r));
      EXPECT_EQ(0x0433, key_reader_read(&r));
      EXPECT_FALSE(key_reader_poll(&r));
      close(p[0]);
    }
  }
}
