#include "verify/fetch.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/signals.h"

namespace {

constexpr long CONNECT_SECONDS = 20;
constexpr long TRANSFER_SECONDS = 60;
constexpr size_t MOST_BYTES = 16 << 20;  // far more than any disc's answer
constexpr time_t KEPT_SECONDS = 24 * 60 * 60;
// A disc the database lacks may be added soon after a rip: asked again
// after an hour.
constexpr time_t MISSING_KEPT_SECONDS = 60 * 60;
const char USER_AGENT[] = "morvake/1.2";

// libcurl, opened on the first fetch: a run that fetches nothing does not
// load it (nor the libraries it brings).
struct CurlLibrary {
  bool tried = false, ready = false;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*init)() = nullptr;
  CURLcode (*setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*perform)(CURL*) = nullptr;
  CURLcode (*getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*cleanup)(CURL*) = nullptr;
  const char* (*strerror)(CURLcode) = nullptr;
};

template <class T>
bool find_symbol(void* library, const char* name, T* to) {
  *to = reinterpret_cast<T>(dlsym(library, name));
  return *to != nullptr;
}

CurlLibrary* curl_library() {
  static CurlLibrary c;
  if (c.tried) return &c;
  // Set before loading, so a failed attempt is not repeated in this run.
  c.tried = true;
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  // The chain stops at the first symbol not found, so global_init is called only once every
  // pointer is set. It runs here on the calling thread, before any worker starts.
  c.ready = library && find_symbol(library, "curl_global_init", &c.global_init) &&
            find_symbol(library, "curl_easy_init", &c.init) && find_symbol(library, "curl_easy_setopt", &c.setopt) &&
            find_symbol(library, "curl_easy_perform", &c.perform) &&
            find_symbol(library, "curl_easy_getinfo", &c.getinfo) &&
            find_symbol(library, "curl_easy_cleanup", &c.cleanup) &&
            find_symbol(library, "curl_easy_strerror", &c.strerror) && c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return &c;
}

// One transfer, on a thread of its own that takes no signal (a closed
// connection's SIGPIPE dies with it; Ctrl-C is the main thread's).
struct Transfer {
  const FetchRequest* request;
  long most_seconds = 0;
  // Written by the transfer's thread only, read by the caller after the join.
  std::string body;
  bool too_large = false;
  long status = 0;
  CURLcode code = CURLE_OK;
  // Under `lock`: written by the transfer's thread (libcurl's transfer
  // callback and the end), read by the caller, woken through `changed`.
  std::mutex lock;
  std::condition_variable changed;
  long received = 0;
  bool done = false;
};

// libcurl's transfer callback: the bytes so far, for the caller's progress.
int on_transfer(void* context, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  Transfer* t = static_cast<Transfer*>(context);
  std::lock_guard<std::mutex> hold(t->lock);
  if (t->received != static_cast<long>(now)) {
    t->received = static_cast<long>(now);
    t->changed.notify_one();
  }
  return 0;
}

void transfer_done(Transfer* t) {
  std::lock_guard<std::mutex> hold(t->lock);
  t->done = true;
  t->changed.notify_one();
}

size_t on_data(char* data, size_t size, size_t count, void* context) {
  Transfer* t = static_cast<Transfer*>(context);
  size_t n = size * count;
  if (t->body.size() + n > MOST_BYTES) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// The timeouts, shorter where the settings ask (for tests).
long seconds(long usual, long asked) { return asked > 0 && asked < usual ? asked : usual; }

void run_transfer(CurlLibrary* c, Transfer* t) {
  CURL* curl = c->init();
  if (!curl) {
    t->code = CURLE_FAILED_INIT;
    transfer_done(t);
    return;
  }
  c->setopt(curl, CURLOPT_URL, t->request->url.c_str());
  c->setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  c->setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  c->setopt(curl, CURLOPT_MAXREDIRS, 5L);
  c->setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  c->setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c->setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds(CONNECT_SECONDS, t->most_seconds));
  c->setopt(curl, CURLOPT_TIMEOUT, seconds(TRANSFER_SECONDS, t->most_seconds));
  c->setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c->setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  c->setopt(curl, CURLOPT_WRITEDATA, t);
  c->setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer);
  c->setopt(curl, CURLOPT_XFERINFODATA, t);
  c->setopt(curl, CURLOPT_NOPROGRESS, 0L);
  std::string range;
  if (t->request->bytes > 0) {
    range = "0-" + std::to_string(t->request->bytes - 1);
    c->setopt(curl, CURLOPT_RANGE, range.c_str());
  }
  t->code = c->perform(curl);
  c->getinfo(curl, CURLINFO_RESPONSE_CODE, &t->status);
  c->cleanup(curl);
  transfer_done(t);
}

// Waits for the transfer, handing each new byte count to the caller.
void follow_transfer(Transfer* t, std::thread* worker, const FetchProgress& progress) {
  long shown = -1;
  for (;;) {
    std::unique_lock<std::mutex> hold(t->lock);
    t->changed.wait(hold, [&] { return t->done || t->received != shown; });
    if (t->done) break;
    shown = t->received;
    hold.unlock();
    if (progress.received) progress.received(progress.context, shown);
  }
  worker->join();
  if (progress.ended) progress.ended(progress.context, static_cast<long>(t->body.size()));
}

// Whether a file or folder is this user's alone: owned, and writable by no one else.
bool own(const struct stat& st) { return st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)); }

// Whether the cache folder may be trusted: none yet (it is made, 0700), or a
// real folder (not a link) that is this user's alone. False with why not.
bool trusted_folder(const std::string& folder, std::string* why) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT || (*why = errno_text(errno), false);
  if (S_ISLNK(st.st_mode)) *why = "it is a link";
  else if (!S_ISDIR(st.st_mode)) *why = "it is not a folder";
  else if (!own(st)) *why = "it is not this user's alone";
  else return true;
  return false;
}

enum Cached { CACHED_NONE, CACHED_FRESH, CACHED_DISTRUSTED };

// The answer kept at `path`: read where it is fresh and this user's alone,
// through no link; a file that is there but not this user's alone is said.
Cached read_cached(const std::string& path, std::string* body, std::string* why) {
  FileHandle fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) {
    if (errno == ELOOP) *why = "it is a link";
    return errno == ELOOP ? CACHED_DISTRUSTED : CACHED_NONE;
  }
  struct stat st;
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return CACHED_NONE;
  if (time(nullptr) - st.st_mtime >= (st.st_size == 0 ? MISSING_KEPT_SECONDS : KEPT_SECONDS)) return CACHED_NONE;
  if (!own(st)) {
    *why = "it is not this user's alone";
    return CACHED_DISTRUSTED;
  }
  if (st.st_size > static_cast<off_t>(MOST_BYTES)) return CACHED_NONE;
  body->resize(static_cast<size_t>(st.st_size));
  std::string reason;
  return read_exact(fd.fd, &(*body)[0], st.st_size, 0, &reason) ? CACHED_FRESH : CACHED_NONE;
}

// Stores the answer through a temporary file and one rename, so that a
// reader never sees half of it.
bool store(const std::string& folder, const std::string& name, const std::string& body, std::string* err) {
  if (!make_folders(folder, 0700)) {
    *err = errno_text(errno);
    return false;
  }
  std::string temp = folder + "/." + name + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0 || !write_full(fd, body.data(), static_cast<int64_t>(body.size())) || close(fd) != 0 ||
      rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
    *err = errno_text(errno);
    if (fd >= 0) unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

FetchSettings fetch_settings_from_environment() {
  FetchSettings settings;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && *cache == '/')
    settings.cache_folder = std::string(cache) + "/morvake";
  else
    settings.cache_folder = std::string(home && *home ? home : ".") + "/.cache/morvake";
  const char* timeout = std::getenv("MORVAKE_FETCH_TIMEOUT");
  settings.most_seconds = timeout ? std::atol(timeout) : 0;
  return settings;
}

FetchResult fetch_cached(const FetchRequest& request, const FetchSettings& settings, const FetchProgress& progress,
                         FetchAnswer* answer, Failure* failure) {
  const std::string& folder = settings.cache_folder;
  *answer = FetchAnswer();
  answer->path = folder + "/" + request.cache_name;
  std::string folder_why;
  bool trusted = trusted_folder(folder, &folder_why);
  if (!trusted) answer->distrusted = folder + ": " + folder_why;
  std::string why;
  Cached cached = trusted ? read_cached(answer->path, &answer->body, &why) : CACHED_NONE;
  if (cached == CACHED_FRESH && !answer->body.empty() && request.valid && !request.valid(answer->body, &why)) {
    // Kept by another version, or changed since: not what this check takes.
    cached = CACHED_DISTRUSTED;
    answer->body.clear();
  }
  if (cached == CACHED_FRESH) {
    answer->cached = true;
    return answer->body.empty() ? FETCH_MISSING : FETCH_FOUND;
  }
  if (cached == CACHED_DISTRUSTED) answer->distrusted = answer->path + ": " + why;
  CurlLibrary* c = curl_library();
  if (!c->ready) {
    *failure = {request.url, "libcurl (libcurl.so.4) cannot be loaded"};
    return FETCH_FAILED;
  }
  if (progress.began) progress.began(progress.context, request);
  Transfer t;
  t.request = &request;
  t.most_seconds = settings.most_seconds;
  std::thread worker = start_thread_without_signals(run_transfer, c, &t);
  follow_transfer(&t, &worker, progress);
  if (t.code != CURLE_OK) {
    *failure = {request.url, t.too_large ? "it is larger than 16 MB" : c->strerror(t.code)};
    return FETCH_FAILED;
  }
  bool missing = t.status == 404 || (t.status == 200 && t.body.empty());
  if (!missing && request.bytes > 0 && (t.status == 200 || t.status == 206)) {
    // A part asked: all of it, or more (a server that sends the whole file).
    if (static_cast<int64_t>(t.body.size()) < request.bytes || (t.status == 206 && static_cast<int64_t>(t.body.size()) != request.bytes)) {
      *failure = {request.url, "the server sent " + std::to_string(t.body.size()) + " Bytes of the " +
                                   std::to_string(request.bytes) + " asked"};
      return FETCH_FAILED;
    }
    t.body.resize(static_cast<size_t>(request.bytes));
    t.status = 200;
  }
  if (!missing && t.status != 200) {
    *failure = {request.url, "the server answered HTTP " + std::to_string(t.status)};
    return FETCH_FAILED;
  }
  if (!missing && request.valid && !request.valid(t.body, &why)) {
    *failure = {request.url, why};
    return FETCH_FAILED;
  }
  // Kept where the cache may be trusted; else, or where it cannot be kept,
  // the answer serves this run from memory.
  if (!trusted)
    answer->not_kept = folder_why;
  else if (!store(folder, request.cache_name, missing ? std::string() : t.body, &why))
    answer->not_kept = why;
  if (!missing) answer->body = std::move(t.body);
  return missing ? FETCH_MISSING : FETCH_FOUND;
}
