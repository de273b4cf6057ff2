/*
 * Gives tests a temporary directory, file access, repeatable data and console output captured
 * through a pipe. PlainCapture puts a back end on the pipe's write end; finish() takes it down and
 * collects the text, and the destructor calls it only when the test has not.
 */
#include "tests/test_util.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "console/plain.h"

TempDir::TempDir() {
  char tmpl[] = "/tmp/cdtools_test.XXXXXX";
  char* d = mkdtemp(tmpl);
  dir = d ? d : "/tmp";
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + dir + "'";
  int ignored = system(cmd.c_str());
  (void)ignored;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int open_file(const std::string& path, bool write) {
  return open(path.c_str(), write ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY, 0644);
}

std::string nonzero_bytes(size_t count, unsigned seed) {
  std::string s(count, '\1');
  unsigned x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345;
    // The remainder is 0 to 254, so adding 1 gives 1 to 255 and never zero.
    s[i] = static_cast<char>(1 + (x >> 16) % 255);
  }
  return s;
}

PlainCapture::PlainCapture() {
  if (pipe(fds) != 0) fds[0] = fds[1] = -1;
  // With a non-blocking read end, the loop in finish() stops once the pipe is drained instead of
  // waiting for more.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  backend = new PlainBackend(fds[1]);
  attached = new ConsoleAttachment(backend, PLAIN_WIDTH, 25, 1, 25);
}

PlainCapture::~PlainCapture() {
  if (attached) finish();
}

std::string PlainCapture::finish() {
  backend->flush();
  backend->close();
  delete attached;
  // Null marks the capture as finished, so the destructor does not tear it down twice.
  attached = nullptr;
  delete backend;
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}
