/*
 * Prints the tool's failure messages through print_marked, passing each file name through
 * markup_literal first so that a tilde in it can not change the colours.
 */
#include "convert/messages.h"

#include <cerrno>

#include "common/file_io.h"
#include "console/markup.h"
#include "convert/driver.h"

// The leading line break leaves a row that is still being written, such as a progress counter,
// standing above the message.
void report_failure(const char* what, const std::string& name, const std::string& reason) {
  print_marked(0x8C, "\r\n%s ~[0x0f]%s~: %s !!~[0x07]\r\n", what, markup_literal(name).c_str(),
               reason.c_str());
}

void report_exists(const std::string& name) {
  print_marked(0x8C, "File ~[0x8e]%s~ exist !!~[0x07]\r\n", markup_literal(name).c_str());
}

// ENOTDIR counts as not existing too: a part of the path before the name is not a directory.
void report_unopened_input(const char* name, int error_number) {
  if (error_number == ENOENT || error_number == ENOTDIR)
    print_marked(0x07, "File [~[0x0f]%s~] is ~[0x8c]NOT Exist !~\r\n", markup_literal(name).c_str());
  else if (error_number == NOT_REGULAR_FILE)
    print_marked(0x07, "File [~[0x0f]%s~] is ~[0x8c]not a regular file !~\r\n",
                 markup_literal(name).c_str());
  else
    print_marked(0x07, "File [~[0x0f]%s~] can ~[0x8c]NOT be read: %s !~\r\n",
                 markup_literal(name).c_str(), errno_text(error_number).c_str());
  show_usage(USAGE_SYNTAX);
}

// The casts match %ld, which takes a long, whatever type int64_t is.
void report_shift_too_large(int64_t magnitude, const std::string& name, int64_t data_bytes) {
  print_marked(0x8C,
               "The shift of ~[0x0f]%ld~ Bytes is larger than the data of ~[0x0f]%s~ "
               "(%ld Bytes) !!~[0x07]\r\n",
               static_cast<long>(magnitude), markup_literal(name).c_str(), static_cast<long>(data_bytes));
}
