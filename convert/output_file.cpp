#include "convert/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/signals.h"

const char TEMP_PREFIX[] = "MORVAKE.TMP.";

namespace {

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Gives the new file what the replaced one had: owner and group first,
// since a change of owner clears the set-user-ID bits, then the mode.
bool keep_attributes(int fd, const struct stat& old, std::string* err) {
  struct stat now;
  if (fstat(fd, &now) != 0) {
    *err = errno_text(errno);
    return false;
  }
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    *err = "its owner and group can not be kept: " + errno_text(errno);
    return false;
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) {
    *err = "its mode can not be kept: " + errno_text(errno);
    return false;
  }
  return true;
}

// Why an existing name can not be an output at all, or "" when it can.
const char* refusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return "it is not a regular file";
  return "";
}

void forget_temp(OutputFile* out) {
  signals_forget(out->signal_slot);
  out->signal_slot = -1;
  out->temp_path.clear();
}

// Gives the temporary file its name without replacing anything. Where the
// file system has no such rename, a hard link does the same.
int rename_no_replace(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (linkat(folder, from, folder, to, 0) != 0) return -1;
  unlinkat(folder, from, 0);
  return 0;
}

// Creates a new temporary file in the folder: MORVAKE.TMP. and six random
// letters, made anew while the name is taken.
int create_temp(int folder, std::string* name) {
  static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (getentropy(random, sizeof random) != 0) return -1;
    *name = TEMP_PREFIX;
    for (unsigned char r : random) *name += LETTERS[r % 62];
    int fd = openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

OutputFile::~OutputFile() {
  if (!temp_path.empty()) {
    std::string ignored;
    output_abandon(this, &ignored);
  }
  if (folder >= 0) close(folder);
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string real_directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// What stands at the output's name: nothing, or a file this run may replace
// (`replaces`); false with the reason (`taken` where it may not be replaced).
bool name_free(const std::string& path, OutputFile* out, struct stat* old, std::string* err) {
  bool exists = lstat(path.c_str(), old) == 0;
  if (!exists && errno != ENOENT) {
    *err = errno_text(errno);
    return false;
  }
  if (exists && *refusal(*old)) {
    *err = refusal(*old);
    return false;
  }
  if (exists && !out->may_replace) {
    out->taken = true;
    *err = "it exists";
    return false;
  }
  out->replaces = exists;
  return true;
}

// The temporary file in the output's folder, held and registered for
// removal on a signal; false with the reason.
bool make_temporary(const std::string& path, OutputFile* out, std::string* err) {
  if (out->folder >= 0) close(out->folder);
  out->folder = open(real_directory(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  out->name = base_name(path);
  if (out->folder < 0) {
    *err = errno_text(errno);
    return false;
  }
  {
    // The file and its registration for removal come into being together.
    SignalHold hold;
    int fd = create_temp(out->folder, &out->temp_name);
    if (fd < 0) {
      *err = errno_text(errno);
      return false;
    }
    // Held while the run lives: a temporary file that no run holds is a
    // dead run's, which a later run may remove.
    flock(fd, LOCK_EX | LOCK_NB);
    out->fd = fd;
    out->temp_path = real_directory(path) + "/" + out->temp_name;
    out->signal_slot = signals_remove_on_end(out->folder, out->temp_name.c_str());
  }
  if (out->signal_slot < 0) {
    *err = "its temporary file's name is too long to be cleaned up after a signal";
    output_abandon(out, err);
    return false;
  }
  return true;
}

}  // namespace

bool output_create(const std::string& path, bool may_replace, OutputFile* out, std::string* err) {
  out->path = path;
  out->taken = false;
  out->may_replace = may_replace;
  struct stat old;
  if (!name_free(path, out, &old, err) || !make_temporary(path, out, err)) return false;
  bool kept;
  if (out->replaces && S_ISREG(old.st_mode)) {
    kept = keep_attributes(out->fd, old, err);
  } else {
    kept = fchmod(out->fd, 0666 & ~current_umask()) == 0;
    if (!kept) *err = errno_text(errno);
  }
  if (!kept) {
    std::string reason = *err;
    output_abandon(out, err);
    *err = reason;
    return false;
  }
  return true;
}

bool output_sync(OutputFile* out, std::string* err) {
  if (fsync(out->fd) == 0) return true;
  *err = errno_text(errno);
  return false;
}

bool output_commit(OutputFile* out, std::string* err) {
  int closed = close(out->fd);
  out->fd = -1;
  if (closed != 0) {
    *err = errno_text(errno);
    output_abandon(out, err);
    return false;
  }
  SignalHold hold;
  bool result = true;
  struct stat now;
  // What stands at the name now: it may have changed since the start.
  if (fstatat(out->folder, out->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && *refusal(now)) {
    *err = refusal(now);
    result = false;
  } else if (out->may_replace) {
    if (renameat(out->folder, out->temp_name.c_str(), out->folder, out->name.c_str()) != 0) {
      *err = errno_text(errno);
      result = false;
    }
  } else if (rename_no_replace(out->folder, out->temp_name.c_str(), out->name.c_str()) != 0) {
    if (errno == EEXIST) {
      out->taken = true;
      *err = "it exists";
      result = false;
    } else {
      *err = errno_text(errno);
      result = false;
    }
  }
  if (result) {
    forget_temp(out);
    return true;
  }
  std::string reason = *err;
  output_abandon(out, err);
  *err = reason;
  return result;
}

bool output_abandon(OutputFile* out, std::string* err) {
  if (out->fd >= 0) close(out->fd);
  out->fd = -1;
  if (out->temp_path.empty()) return true;
  if (unlinkat(out->folder, out->temp_name.c_str(), 0) != 0 && errno != ENOENT) {
    // The name stays known, for the message and for a later try.
    *err = errno_text(errno);
    return false;
  }
  forget_temp(out);
  return true;
}
