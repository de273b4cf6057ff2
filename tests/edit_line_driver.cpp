// Test driver: runs the line editor on the real console.
// Usage: edit_line_driver MODE INITIAL; prints the edited text and the key.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/console_open.h"
#include "console/line_edit.h"
#include "console/markup.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  console_open();
  char text[26];
  std::snprintf(text, sizeof text, "%s", argv[2]);
  print_marked(0x07, "\r\nValue : ");
  KeyCode key = edit_line(25, text, static_cast<int>(std::strtol(argv[1], nullptr, 0)), 0x0F);
  print_marked(0x07, "\r\nText [%s] key %04X\r\n", text, key);
  console_close();
  return 0;
}
