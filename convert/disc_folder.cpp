#include "convert/disc_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "convert/report.h"

namespace {

bool is_folder(const char* directory) {
  struct stat st;
  if (stat(directory, &st) != 0) {
    report_failure("Can NOT write into", directory, errno == ENOENT ? "it does not exist" : errno_text(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  report_failure("Can NOT write into", directory, "it is not a directory");
  return false;
}

}  // namespace

bool hold_output_folder(const char* output, const std::string& folder, FileHandle* lock) {
  if (output && !is_folder(output)) return false;
  const std::string directory = output ? std::string(output) : folder.empty() ? std::string(".") : folder;
  lock->reset(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock->fd < 0) {
    report_failure("Can NOT write into", directory, errno_text(errno));
    return false;
  }
  if (flock(lock->fd, LOCK_EX | LOCK_NB) == 0) return true;
  report_failure("Can NOT write into", directory,
                 errno == EWOULDBLOCK ? "another run of MORVAKE is writing a disc there" : errno_text(errno));
  return false;
}
