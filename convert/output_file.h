// The life of one output file: written under a temporary name in the
// output's own directory and committed by one rename, or abandoned, so that
// a failure or a signal never leaves a half-made file nor harms another's.
#pragma once

#include <string>
#include <sys/types.h>

// The open temporary file and the name it is to get.
struct OutputFile {
  std::string path;       // the output's name, as given
  std::string temp_path;  // MORVAKE.TMP.XXXXXX beside it
  int fd = -1;            // open for writing while the file is being made
  bool may_replace = false;
  bool replaces = false;  // the name was taken (a file or a link) when it was created
  bool taken = false;     // refused: the name is taken and may not be replaced
  int signal_slot = -1;   // the ending signals remove temp_path while set
  int folder = -1;        // the output's folder, open (O_PATH): every step goes through it
  std::string name;       // the output's name in it
  std::string temp_name;  // and the temporary file's
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file neither committed nor abandoned goes when its owner does.
  ~OutputFile();
};

// The last part of a path: its name in its folder.
std::string base_name(const std::string& path);

// The prefix of every temporary file.
extern const char TEMP_PREFIX[];

// Checks `path` and creates the temporary file in its directory, with
// O_CREAT|O_EXCL. An existing directory, device, FIFO or socket is refused
// (false); any other existing name is taken unless
// `may_replace`. A regular file that is replaced lends its mode, and its
// owner and group where they differ (or the run fails); a new file and one
// that replaces a symbolic link get 0666 less the umask. The temporary file
// is removed by an ending signal until it is committed or abandoned.
// False with `err` set (and `taken` when the name is taken).
bool output_create(const std::string& path, bool may_replace, OutputFile* out, std::string* err);

// Flushes the file's data to the disk (for a file that must outlive a crash).
bool output_sync(OutputFile* out, std::string* err);

// Closes the file and gives it its name in one rename: replacing what is
// there (may_replace) or refusing to, so that an output another run made
// meanwhile is kept (false, with `taken`). The ending signals are held off
// meanwhile. On false the temporary file is gone.
bool output_commit(OutputFile* out, std::string* err);

// Closes and removes the temporary file; nothing else is touched. False
// with `err` set when it could not be removed; temp_path then still names it.
bool output_abandon(OutputFile* out, std::string* err);

// The directory a path names its file in, as the file system sees it: up
// to the last '/', or "." when there is none.
std::string real_directory(const std::string& path);
