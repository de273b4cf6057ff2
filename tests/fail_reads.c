/* Loaded with LD_PRELOAD by the fault tests: every pread of a file whose path
   holds $FAIL_MATCH that covers byte $FAIL_OFFSET fails with EIO, as a
   damaged disc sector would; with $FAIL_NTH=n only the n-th of them does (a
   read that fails once). Everything else reads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int matches(int fd, off_t offset, size_t count) {
  const char* match = getenv("FAIL_MATCH");
  const char* at = getenv("FAIL_OFFSET");
  if (!match || !at) return 0;
  long long byte = atoll(at);
  if (byte < offset || byte >= offset + (off_t)count) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strstr(path, match) != NULL;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  static atomic_int seen;
  if (matches(fd, offset, count)) {
    const char* nth = getenv("FAIL_NTH");
    int k = atomic_fetch_add(&seen, 1) + 1;
    if (!nth || atoi(nth) == k) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) { return pread(fd, buffer, count, offset); }
