/*
 * Makes a regular file, a FIFO, a directory and a bound socket in a temporary directory, then
 * checks what open_input_file returns and which error number it sets for them and for a missing
 * name.
 */
#include "common/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/test_util.h"

// Only regular files are inputs; what anything else is, is said (a socket
// too, which cannot even be opened).
TEST(FileIo, OpenInputFileTakesRegularFilesOnly) {
  TempDir dir;
  write_file(dir.path("file"), "data");
  ASSERT_EQ(0, mkfifo(dir.path("fifo").c_str(), 0644));
  ASSERT_EQ(0, mkdir(dir.path("dir").c_str(), 0755));
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string sock_path = dir.path("sock");
  // Strictly shorter, so that at least one zero byte of `addr` is left after the name: copy adds
  // no terminator.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  // It is bind that creates the socket's entry in the directory.
  ASSERT_EQ(0, bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
  const struct {
    const char* name;
    int error_number;  // 0: opened
  } cases[] = {
      {"file", 0}, {"fifo", NOT_REGULAR_FILE}, {"sock", NOT_REGULAR_FILE}, {"dir", EISDIR}, {"none", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int error_number = 0;
    FileHandle fd(open_input_file(dir.path(c.name).c_str(), &error_number));
    EXPECT_EQ(c.error_number == 0, fd.fd >= 0);
    if (c.error_number != 0) {
      EXPECT_EQ(c.error_number, error_number);
    }
  }
  close(sock);
}
