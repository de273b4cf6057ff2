/*
 * Answers a request from a file in the user's cache, or fetches it with libcurl and stores it
 * there. The transfer runs on a worker thread while the calling thread draws the byte count; the
 * two share one Transfer, whose atomics are read during the run and whose other fields are read
 * only after the join. An answer is checked before it is stored, so a refused one is asked for
 * again next time. An empty cache file records that the database does not have the disc.
 */
#include "verify/fetch.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/signals.h"
#include "console/console.h"
#include "console/markup.h"

namespace {

constexpr long CONNECT_SECONDS = 20;
constexpr long TRANSFER_SECONDS = 60;
constexpr size_t MOST_BYTES = 16 << 20;  // far more than any disc's answer
constexpr time_t KEPT_SECONDS = 24 * 60 * 60;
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
  std::string body;
  bool too_large = false;
  long status = 0;
  CURLcode code = CURLE_OK;
  std::atomic<long> received{0};  // for the progress line
  std::atomic<bool> done{false};
};

size_t on_data(char* data, size_t size, size_t count, void* context) {
  Transfer* t = static_cast<Transfer*>(context);
  size_t n = size * count;
  // Tested before appending, so the body never grows past the limit. Returning less than was
  // handed over makes libcurl end the transfer with a write error; too_large lets fetch_cached
  // give the real reason.
  if (t->body.size() + n > MOST_BYTES) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  t->received = static_cast<long>(t->body.size());
  return n;
}

// The timeouts, shorter where MORVAKE_FETCH_TIMEOUT asks (for tests).
long seconds(long usual) {
  const char* text = std::getenv("MORVAKE_FETCH_TIMEOUT");
  long asked = text ? std::atol(text) : 0;
  // The variable can only shorten: 30 leaves the connection's 20 s as they are and cuts the
  // transfer's 60 s to 30. Zero, a negative number or text without a number changes nothing.
  return asked > 0 && asked < usual ? asked : usual;
}

void run_transfer(CurlLibrary* c, Transfer* t) {
  CURL* curl = c->init();
  if (!curl) {
    t->code = CURLE_FAILED_INIT;
    // Every way out has to set `done`, or show_progress would wait for ever.
    t->done = true;
    return;
  }
  c->setopt(curl, CURLOPT_URL, t->request->url.c_str());
  c->setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  c->setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  c->setopt(curl, CURLOPT_MAXREDIRS, 5L);
  c->setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  c->setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c->setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds(CONNECT_SECONDS));
  c->setopt(curl, CURLOPT_TIMEOUT, seconds(TRANSFER_SECONDS));
  c->setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c->setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  c->setopt(curl, CURLOPT_WRITEDATA, t);
  // An HTTP error such as 404 still ends in CURLE_OK, as CURLOPT_FAILONERROR is not set;
  // fetch_cached judges the status.
  t->code = c->perform(curl);
  c->getinfo(curl, CURLINFO_RESPONSE_CODE, &t->status);
  c->cleanup(curl);
  t->done = true;
}

// Waits for the transfer, its byte count on the line as a copy's counter.
void show_progress(Transfer* t, std::thread* worker) {
  int column = get_cursor_column(), row = get_cursor_row();
  long shown = -1;
  struct timespec pause = {0, 20 * 1000 * 1000};
  while (!t->done) {
    long now = t->received;
    if (now != shown && console_redraw_due()) {
      move_cursor(column, row);
      print_marked(0x07, "~[0x0f]%ld~ Bytes", now);
      shown = now;
    }
    nanosleep(&pause, nullptr);
  }
  // The join comes before the body is read, since until then the worker may still be appending to
  // it. The last count is printed whatever was drawn before, as the loop can end with a redraw
  // skipped.
  worker->join();
  move_cursor(column, row);
  print_marked(0x07, "~[0x0f]%ld~ Bytes", static_cast<long>(t->body.size()));
}

bool fresh(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode) && time(nullptr) - st->st_mtime < KEPT_SECONDS;
}

bool make_folder(const std::string& path) {
  // Makes each parent in turn: for /home/u/.cache first /home, then /home/u, then the whole.
  // Starting at 1 passes over the leading slash, and a folder already there is no failure.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Stores the answer through a temporary file and one rename, so that a
// reader never sees half of it.
bool store(const std::string& folder, const std::string& name, const std::string& body, std::string* err) {
  if (!make_folder(folder)) {
    *err = errno_text(errno);
    return false;
  }
  // The temporary file lies in the same folder because a rename replaces its target in one step
  // only within one file system.
  std::string temp = folder + "/." + name + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  // A failed close counts as a failed write, since some file systems report a lost write only
  // there.
  if (fd < 0 || !write_full(fd, body.data(), static_cast<int64_t>(body.size())) || close(fd) != 0 ||
      rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
    *err = errno_text(errno);
    if (fd >= 0) unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string fetch_cache_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is passed over for HOME; without that either, the cache lies under
  // the current folder.
  if (cache && *cache == '/') return std::string(cache) + "/morvake";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.cache/morvake";
}

FetchResult fetch_cached(const FetchRequest& request, std::string* path, Failure* failure) {
  std::string folder = fetch_cache_folder();
  *path = folder + "/" + request.cache_name;
  struct stat st;
  // Looked up before libcurl is loaded, so a fresh file serves even where the library is not
  // installed.
  if (fresh(*path, &st)) {
    print_marked(0x07, "%s: %s, fetched before (%s)\r\n", request.what, markup_literal(request.cache_name).c_str(),
                 st.st_size == 0 ? "not in the database" : "in the cache");
    return st.st_size == 0 ? FETCH_MISSING : FETCH_FOUND;
  }
  CurlLibrary* c = curl_library();
  if (!c->ready) {
    *failure = {request.url, "libcurl (libcurl.so.4) cannot be loaded"};
    return FETCH_FAILED;
  }
  print_marked(0x07, "%s: fetching %s ...... ", request.what, markup_literal(request.url).c_str());
  Transfer t;
  t.request = &request;
  std::thread worker = start_thread_without_signals(run_transfer, c, &t);
  show_progress(&t, &worker);
  print_marked(0x07, "\r\n");
  if (t.code != CURLE_OK) {
    *failure = {request.url, t.too_large ? "the answer is too large for one disc's" : c->strerror(t.code)};
    return FETCH_FAILED;
  }
  // A 404's own page is dropped and an empty file stored in its place, so the miss is remembered
  // for a day like any answer.
  bool missing = t.status == 404 || (t.status == 200 && t.body.empty());
  std::string why;
  if (!missing && t.status != 200) {
    *failure = {request.url, "the server answered HTTP " + std::to_string(t.status)};
    return FETCH_FAILED;
  }
  // `valid` is called without a null test, so a request has to set it.
  if (!missing && !request.valid(t.body, request.context, &why)) {
    *failure = {request.url, why};
    return FETCH_FAILED;
  }
  // The caller gets the answer only through `path`, so one that cannot be stored is a failure even
  // though it arrived.
  if (!store(folder, request.cache_name, missing ? std::string() : t.body, &why)) {
    *failure = {folder, "the answer cannot be kept there: " + why};
    return FETCH_FAILED;
  }
  return missing ? FETCH_MISSING : FETCH_FOUND;
}
