#include "convert/disc_folder.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <cstdlib>
#include <unistd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "common/file_io.h"
#include "console/markup.h"
#include "convert/output_file.h"
#include "convert/report.h"
#include "convert/track_writer.h"

namespace {

// The output folder, made with the folders above it where it is missing
// (said on a line), as other tools make theirs.
bool is_folder(const char* directory) {
  struct stat st;
  if (stat(directory, &st) != 0 && errno == ENOENT) {
    if (!make_folders(directory, 0777)) {
      report_failure("Can NOT make the folder", directory, errno_text(errno));
      return false;
    }
    print_marked(0x07, "Folder %s made\r\n", markup_literal(directory).c_str());
  }
  if (stat(directory, &st) != 0) {
    report_failure("Can NOT write into", directory, errno_text(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  report_failure("Can NOT write into", directory, "it is not a directory");
  return false;
}

// A folder that may be written but not listed (mode 0733) cannot be opened
// to lock it: its lock is then a file of its own in the runtime folder,
// named by the folder's device and inode, so that every spelling of the
// folder meets the same one. -1 with errno set where none can be had.
int open_lock_file(const std::string& directory) {
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return -1;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR is ignored: runs started in different directories would resolve it
  // to different lock files and not meet.
  std::string base = runtime && *runtime == '/' ? runtime : "/tmp";
  std::string path = base + "/morvake-" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
                     std::to_string(static_cast<unsigned long long>(st.st_ino)) + ".lock";
  // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps a FIFO from blocking
  // the open; whatever did open must still prove to be a regular file.
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat lock;
  if (fd >= 0 && (fstat(fd, &lock) != 0 || !S_ISREG(lock.st_mode))) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

std::string folder_of(const char* output, const std::string& folder) {
  return output ? std::string(output) : folder.empty() ? std::string(".") : folder;
}

}  // namespace

void remove_stale_temporaries(const char* output, const std::string& folder) {
  const std::string directory = folder_of(output, folder);
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;  // a folder that cannot be listed keeps them
  time_t now = time(nullptr);
  while (struct dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, TEMP_PREFIX, std::strlen(TEMP_PREFIX)) != 0) continue;
    FileHandle fd(openat(dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // One failed test keeps the file. A file modified 59 seconds ago stays; at 60 seconds it goes
    // on to the flock, which fails while another process holds it.
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        now - st.st_mtime < 60 || flock(fd.fd, LOCK_EX | LOCK_NB) != 0)
      continue;
    if (unlinkat(dirfd(dir), e->d_name, 0) == 0)
      print_marked(0x07, "Removed ~[0x0f]%s~, left by a run that ended without cleaning up\r\n",
                   markup_literal(directory == "." ? e->d_name : directory + "/" + e->d_name).c_str());
  }
  closedir(dir);
}

bool check_track_files(const std::vector<TrackJob>& jobs, const OutputFormat& format, bool may_replace,
                       const char* output, const std::string& folder) {
  int64_t needed = 0;
  for (const TrackJob& job : jobs) {
    if (!track_name_free(job.path, may_replace)) return false;
    struct stat st;
    if (!format.size_known) continue;  // a compressed file's size is not known before
    // A track of 23520 Bytes with a 44 Byte header adds 23564; if it replaces a regular file of
    // 20000 Bytes, 3564 remain to be found.
    needed += job.to - job.from + format.header_bytes;
    if (lstat(job.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) needed -= st.st_size;
  }
  const std::string directory = folder_of(output, folder);
  struct statvfs st;
  if (needed <= 0 || statvfs(directory.c_str(), &st) != 0) return true;  // nothing to tell: the writes will
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  int64_t free_bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  if (free_bytes >= needed) return true;
  report_failure("Can NOT write into", directory,
                 "it has " + std::to_string(free_bytes) + " Bytes free, the tracks need " + std::to_string(needed));
  return false;
}

bool hold_output_folder(const char* output, const std::string& folder, FileHandle* lock) {
  if (output && !is_folder(output)) return false;
  const std::string directory = folder_of(output, folder);
  lock->reset(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Only a refused permission leads to the separate lock file. If that fails too, errno goes back
  // to EACCES, so that the message gives the folder's own refusal and not the lock file's trouble.
  if (lock->fd < 0 && errno == EACCES) {
    lock->reset(open_lock_file(directory));
    if (lock->fd < 0) errno = EACCES;
  }
  if (lock->fd < 0) {
    report_failure("Can NOT write into", directory, errno_text(errno));
    return false;
  }
  if (flock(lock->fd, LOCK_EX | LOCK_NB) == 0) {
    remove_stale_temporaries(output, folder);
    return true;
  }
  report_failure("Can NOT write into", directory,
                 errno == EWOULDBLOCK ? "another run of MORVAKE is writing a disc there" : errno_text(errno));
  return false;
}
