#include "compare/driver.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/scan.h"
#include "compare/engine.h"
#include "console/console.h"

namespace {

const char USAGE_LINE[] = "Usage:    VESLIN [-<Command> ...] <FileName 1> <FileName 2>";

bool hide_all(int options) { return (options & HIDE_ALL) == HIDE_ALL; }

void print_banner() {
  console_printf("\n");
  console_printf("VESLIN 1.21 04/10/1999");
  console_printf("\n\nThis program will Compare 2 Wave File ...");
  console_printf("\nWITHOUT ZERO data in FRONT and BACK of Sound\n\n");
}

void print_usage() {
  console_printf("%s", USAGE_LINE);
  console_printf("\nExamples: VESLIN -b c:\\1.WAV d:\\1.WAV");
  console_printf("\n<Command>");
  console_printf("\n  ?: Help                                b: Exit when find Error");
  console_printf("\n  s: Do NOT show ... (Default : sa)      ");
  console_printf("\n     sa : Don't show All message         ");
  console_printf("\n     sp : Don't show progress            ");
  console_printf("\n     sm : Don't show information       \n");
}

void print_open_failure(const char* name, int error_number) {
  if (error_number == ENOENT || error_number == ENOTDIR)
    console_printf("File [%s] is NOT Exist! ", name);
  else if (error_number == NOT_REGULAR_FILE)
    console_printf("File [%s] is not a regular file! ", name);
  else
    console_printf("File [%s] can NOT be opened: %s! ", name, errno_text(error_number).c_str());
  console_printf("\n\n%s\n", USAGE_LINE);
}

void print_read_failure(const char* name, const std::string& reason) {
  console_printf("\nFile [%s] can NOT be read: %s !!\n", name, reason.c_str());
}

const char* kind_name(const SoundExtent& e) { return e.kind == KIND_WAVE ? "Wave" : "Bin"; }

void print_table(const SoundExtent& a, const SoundExtent& b) {
  int64_t end_a = a.leading_zeros + a.nonzero_bytes;
  int64_t end_b = b.leading_zeros + b.nonzero_bytes;
  console_printf("*---------------+--------------+--------------+---------------*\n");
  console_printf("|               | <FileName 1> | <FileName 2> | File2 - File1 |\n");
  console_printf("+---------------+--------------+--------------+---------------+\n");
  console_printf("| File Type     | %12s | %12s |               |\n", kind_name(a), kind_name(b));
  console_printf("| File Size     | %12ld | %12ld | %+13ld |\n", a.file_size, b.file_size,
                 b.file_size - a.file_size);
  console_printf("| NonZero Size  | %12ld | %12ld | %+13ld |\n", a.nonzero_bytes, b.nonzero_bytes,
                 b.nonzero_bytes - a.nonzero_bytes);
  console_printf("| NonZero Start | %12ld | %12ld | %+13ld |\n", a.leading_zeros, b.leading_zeros,
                 b.leading_zeros - a.leading_zeros);
  console_printf("| NonZero End   | %12ld | %12ld | %+13ld |\n", end_a, end_b, end_b - end_a);
  console_printf("*---------------+--------------+--------------+---------------*\n");
}

// Scans a file and puts it at its first non-zero byte.
bool prepare(int fd, const char* name, SoundExtent* extent) {
  std::string reason;
  if (!scan_sound_extent(fd, extent, &reason)) {
    print_read_failure(name, reason);
    return false;
  }
  if (lseek(fd, extent->header_bytes + extent->leading_zeros, SEEK_SET) < 0) {
    print_read_failure(name, errno_text(errno));
    return false;
  }
  return true;
}

int run(int argc, char** argv) {
  CompareCommand cmd;
  parse_compare_arguments(argc, argv, &cmd);
  int options = cmd.options;
  bool help = (options & SHOW_HELP) != 0;
  if (!hide_all(options) || help) print_banner();
  if (!cmd.file2 || help) {
    print_usage();
    return 0;
  }

  int error_number = 0;
  int fd1 = open_input_file(cmd.file1, &error_number);
  if (fd1 < 0) {
    print_open_failure(cmd.file1, error_number);
    return 1;
  }
  int fd2 = open_input_file(cmd.file2, &error_number);
  if (fd2 < 0) {
    print_open_failure(cmd.file2, error_number);
    close(fd1);
    return 1;
  }

  SoundExtent e1, e2;
  if (!prepare(fd1, cmd.file1, &e1) || !prepare(fd2, cmd.file2, &e2)) {
    close(fd1);
    close(fd2);
    return 1;
  }
  posix_fadvise(fd1, 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(fd2, 0, 0, POSIX_FADV_SEQUENTIAL);

  if (!(options & HIDE_INFO)) {
    print_table(e1, e2);
    if (e1.nonzero_bytes != e2.nonzero_bytes) console_printf("\nNonZero Data size NOT alike !!\n");
  }
  int64_t common_bytes = e1.nonzero_bytes < e2.nonzero_bytes ? e1.nonzero_bytes : e2.nonzero_bytes;
  if (!(options & HIDE_INFO)) console_printf("Hit [ESC] to break comparing\n");

  CompareSource s1 = {fd1, cmd.file1};
  CompareSource s2 = {fd2, cmd.file2};
  CompareError failure;
  int64_t difference_count = 0;
  int64_t tested_bytes;
  if (!(options & HIDE_PROGRESS)) {
    console_printf("%1.1f Pecent(s) Checked   No Error Until Now !", 0.0);
    tested_bytes = compare_with_progress(&s1, &s2, common_bytes, &difference_count, options, &failure);
  } else {
    tested_bytes = compare_quiet(&s1, &s2, common_bytes, &difference_count, options, &failure);
  }
  close(fd1);
  close(fd2);
  if (tested_bytes < 0) {
    print_read_failure(failure.name, failure.reason);
    return 1;
  }

  if (!hide_all(options)) console_printf("\nTest %ld Datas !", tested_bytes);
  if (difference_count != 0) {
    if (!hide_all(options)) {
      console_printf("\nThere are %ld data(s) , %f %% NOT alike !!", difference_count,
                     static_cast<double>(difference_count) / static_cast<double>(tested_bytes) * 100.0);
    }
    return 255;
  }
  if (!hide_all(options)) console_printf("\nFind No Error !!");
  return 0;
}

}  // namespace

void parse_compare_arguments(int argc, char** argv, CompareCommand* command) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (!command->file1)
        command->file1 = arg;
      else if (!command->file2)
        command->file2 = arg;
      continue;
    }
    switch (arg[1]) {
      case 'b':
        command->options |= EXIT_ON_ERROR;
        break;
      case 's':
      case 'S':
        switch (arg[2]) {
          case 'm': case 'M': command->options |= HIDE_INFO; break;
          case 'p': case 'P': command->options |= HIDE_PROGRESS; break;
          default: command->options |= HIDE_ALL; break;
        }
        break;
      default:  // '?', any other letter, a lone '-'
        command->options |= SHOW_HELP;
        break;
    }
  }
}

int veslin_main(int argc, char** argv) {
  console_open();
  int code = run(argc, argv);
  int output_error = console_close();
  if (output_error != 0) {
    fprintf(stderr, "veslin: cannot write the output: %s\n", errno_text(output_error).c_str());
    return 1;
  }
  return code;
}
