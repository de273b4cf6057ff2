// Checked reading and writing of whole blocks on file descriptors.
// Every caller goes through these so that a short read, an interrupted call
// or a full disk is never mistaken for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The error number of an input that is a device, a FIFO or a socket.
constexpr int NOT_REGULAR_FILE = -1;

// Opens an input file for reading. A directory counts as a file that cannot
// be read (EISDIR); any other file that is not a regular file is refused
// with NOT_REGULAR_FILE, without waiting for a FIFO's writer. Returns the
// descriptor, or -1 with *error_number set.
int open_input_file(const char* name, int* error_number);

// Reads until `count` bytes are in `buffer` or the file ends.
// Returns the number of bytes read (less than count only at the end of the
// file), or -1 on a read error with errno set.
int64_t read_full(int fd, void* buffer, int64_t count);

// Reads exactly `count` bytes, at `offset` or, when offset < 0, from the
// file position. False with `reason` set when the read failed or the file
// ended first.
bool read_exact(int fd, void* buffer, int64_t count, int64_t offset, std::string* reason);

// The whole of the small file at `path` into `data`: false with `reason`
// (the system's, `too_large` past `most` bytes, "it is not a regular file").
bool read_small_file(const std::string& path, int64_t most, const char* too_large, std::string* data,
                     std::string* reason);

// Why a read that gave `got` bytes (-1 on an error, errno set) fell short.
std::string short_read_reason(int64_t got);

// Writes all `count` bytes. Returns false with errno set on failure.
bool write_full(int fd, const void* buffer, int64_t count);

// Writes as much of `count` bytes as the file takes: returns the number of
// bytes written, less than count only on failure, with errno set.
int64_t write_some(int fd, const void* buffer, int64_t count);

// Owns one open descriptor and closes it when it goes out of scope, so that
// every early return closes what was opened.
struct FileHandle {
  int fd = -1;
  FileHandle() = default;
  explicit FileHandle(int descriptor) : fd(descriptor) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : fd(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~FileHandle() { reset(-1); }
  // Closes the descriptor held and takes `descriptor` instead.
  void reset(int descriptor);
  // Gives the descriptor up without closing it.
  int release();
};

// Makes the folder `path` and those above it that are missing, each with
// `mode` (less the umask). False with errno set.
bool make_folders(const std::string& path, unsigned mode);

// The system's reason for errno, as "No such file or directory".
std::string errno_text(int error_number);
