// Benchmark driver: copies an image with copy_shifted, its counter on the
// console as the conversion tool shows it. Usage: copy_perf IN OUT SHIFT
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/scan.h"
#include "console/console.h"
#include "console/markup.h"
#include "convert/copy.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: copy_perf IN OUT SHIFT\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    perror("open");
    return 1;
  }
  SoundExtent extent;
  std::string error;
  if (!scan_sound_extent(in, &extent, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  console_open();
  print_marked(0x07, "Now Writing ...... ");
  CopyError failure;
  int64_t n = copy_shifted(in, out, &extent, atol(argv[3]), &failure);
  print_marked(0x07, "\r\nConvert ~[0x0f]%ld~ Datas !\r\n", n);
  console_close();
  close(in);
  return close(out) == 0 && n >= 0 ? 0 : 1;
}
