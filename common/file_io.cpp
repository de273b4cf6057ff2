/*
 * Loops over the read, pread and write system calls until a whole block has moved, and opens input
 * files only if they are regular ones. Both kinds of read share one loop, and write_full rests on
 * write_some. Failures come back through errno, an error number or a reason text, so errno has to
 * be read before another call can change it.
 */
#include "common/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads until `count` bytes are in, or the end of the file; at `offset`
// without moving the file position, or from the position when offset < 0.
int64_t read_until_full(int fd, void* buffer, int64_t count, int64_t offset) {
  char* p = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    size_t want = static_cast<size_t>(count - done);
    // Each round asks only for what is still missing: with 300 of 1000 bytes read from offset 50,
    // pread wants 700 at 350.
    ssize_t n = offset < 0 ? read(fd, p + done, want) : pread(fd, p + done, want, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

int open_input_file(const char* name, int* error_number) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Kept at once, since the stat below can overwrite errno.
    int failure = errno;
    // A socket cannot be opened at all: say what it is, not why open failed.
    struct stat st;
    if (failure == ENXIO && stat(name, &st) == 0 && S_ISSOCK(st.st_mode)) failure = NOT_REGULAR_FILE;
    *error_number = failure;
    return -1;
  }
  // The open descriptor is examined, not the name, so the file checked is the one that will be
  // read. O_NONBLOCK comes off once it is known to be regular.
  struct stat st;
  int failure = 0;
  if (fstat(fd, &st) != 0)
    failure = errno;
  else if (S_ISDIR(st.st_mode))
    failure = EISDIR;
  else if (!S_ISREG(st.st_mode))
    failure = NOT_REGULAR_FILE;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    failure = errno;
  if (failure != 0) {
    *error_number = failure;
    close(fd);
    return -1;
  }
  return fd;
}

int64_t read_full(int fd, void* buffer, int64_t count) {
  return read_until_full(fd, buffer, count, -1);
}

bool read_exact(int fd, void* buffer, int64_t count, int64_t offset, std::string* reason) {
  int64_t n = read_until_full(fd, buffer, count, offset);
  if (n == count) return true;
  *reason = short_read_reason(n);
  return false;
}

std::string short_read_reason(int64_t got) {
  return got < 0 ? errno_text(errno) : "the file is shorter than its size said";
}

int64_t write_some(int fd, const void* buffer, int64_t count) {
  const char* p = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A write of 0 bytes sets no errno: give a reason here and leave, or the loop could spin.
    if (n == 0) {
      errno = ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

bool write_full(int fd, const void* buffer, int64_t count) {
  return write_some(fd, buffer, count) == count;
}

void FileHandle::reset(int descriptor) {
  if (fd >= 0) close(fd);
  fd = descriptor;
}

int FileHandle::release() {
  int held = fd;
  fd = -1;
  return held;
}

std::string errno_text(int error_number) {
  return std::strerror(error_number);
}

bool read_small_file(const std::string& path, int64_t most, const char* too_large, std::string* data,
                     std::string* reason) {
  int error_number = 0;
  FileHandle fd(open_input_file(path.c_str(), &error_number));
  if (fd.fd < 0) {
    *reason = error_number == NOT_REGULAR_FILE ? "it is not a regular file" : errno_text(error_number);
    return false;
  }
  struct stat st;
  if (fstat(fd.fd, &st) != 0 || st.st_size > most) {
    *reason = too_large;
    return false;
  }
  // An empty file asks for 0 bytes and succeeds with empty data.
  data->resize(static_cast<size_t>(st.st_size));
  return read_exact(fd.fd, &(*data)[0], st.st_size, 0, reason);
}

// Makes each prefix that ends before a slash or at the path's end: "/a/b" gives "/a", then "/a/b".
// A slash after a slash is skipped, and EEXIST is no failure.
bool make_folders(const std::string& path, unsigned mode) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    if (path[at - 1] == '/') continue;
    if (mkdir(path.substr(0, at).c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  return true;
}
