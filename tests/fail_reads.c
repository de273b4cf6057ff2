/* Loaded with LD_PRELOAD by the tests.

   Failing reads: every pread of a file whose path holds $FAIL_MATCH that
   covers byte $FAIL_OFFSET fails with EIO, as a damaged disc sector would;
   with $FAIL_NTH=n only the n-th of them does (a read that fails once).

   A held read: the first pread or read of a file whose path holds
   $HOLD_MATCH that covers byte $HOLD_OFFSET waits until the test lets it go. It
   makes the file $HOLD_FIFO.held, then opens the FIFO $HOLD_FIFO, which
   returns once the test opens it for writing; the read then goes on as
   usual. A run so held cannot end, however fast the machine.

   A missing library: a dlopen of a name that holds $FAIL_DLOPEN fails, as
   on a machine without that library.

   Everything else reads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int names(int fd, const char* match) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strstr(path, match) != NULL;
}

static int fails(int fd, off_t offset, size_t count) {
  const char* match = getenv("FAIL_MATCH");
  const char* at = getenv("FAIL_OFFSET");
  if (!match || !at) return 0;
  long long byte = atoll(at);
  if (byte < offset || byte >= offset + (off_t)count) return 0;
  return names(fd, match);
}

static void hold_if_asked(int fd, off_t offset, size_t count) {
  static atomic_int taken;
  const char* match = getenv("HOLD_MATCH");
  const char* at = getenv("HOLD_OFFSET");
  const char* fifo = getenv("HOLD_FIFO");
  if (!match || !at || !fifo || atomic_load(&taken)) return;
  long long byte = atoll(at);
  if (byte < offset || byte >= offset + (off_t)count || !names(fd, match)) return;
  if (atomic_exchange(&taken, 1)) return;
  char held[4096];
  snprintf(held, sizeof held, "%s.held", fifo);
  int mark = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (mark >= 0) close(mark);
  int gate;
  do {
    gate = open(fifo, O_RDONLY | O_CLOEXEC);
  } while (gate < 0 && errno == EINTR);
  if (gate >= 0) close(gate);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  static atomic_int seen;
  if (fails(fd, offset, count)) {
    const char* nth = getenv("FAIL_NTH");
    int k = atomic_fetch_add(&seen, 1) + 1;
    if (!nth || atoi(nth) == k) {
      errno = EIO;
      return -1;
    }
  }
  hold_if_asked(fd, offset, count);
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) { return pread(fd, buffer, count, offset); }

ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (getenv("HOLD_MATCH")) {
    off_t at = lseek(fd, 0, SEEK_CUR);  /* -1 on a pipe or a terminal: never held */
    if (at >= 0) hold_if_asked(fd, at, count);
  }
  return real(fd, buffer, count);
}

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int);
  const char* missing = getenv("FAIL_DLOPEN");
  if (missing && *missing && file && strstr(file, missing)) return NULL;
  if (!real_dlopen) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return real_dlopen(file, mode);
}
