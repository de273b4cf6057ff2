// A database's answer for one disc fetched over HTTP (libcurl, opened when a
// run asks for it) into the user's cache, where it is reused for a day; the
// answer is checked before it is kept. The caller draws the progress.
#pragma once

#include <functional>
#include <string>

#include "common/failure.h"

enum FetchResult {
  FETCH_FOUND,    // `path` names the answer, in the cache
  FETCH_MISSING,  // the database does not have the disc (HTTP 404, or an empty answer)
  FETCH_FAILED,   // `failure` names the address and the reason
};

struct FetchRequest {
  const char* what = "";     // as the lines name it: "AccurateRip", "CTDB"
  std::string url;
  std::string cache_name;    // the file's name in the cache
  // Whether a body is an answer for this disc, as the check that takes it
  // holds it (what is kept in the cache is what checks); false with the
  // reason. A cached body is held to it too.
  std::function<bool(const std::string& body, std::string* why)> valid;
  // Where set (recovery data): only the first `bytes` are asked (a Range),
  // a 206 of that length or a 200 of at least it is taken, cut to it.
  int64_t bytes = 0;
};

// What the driver read of the environment for fetching, once.
struct FetchSettings {
  std::string cache_folder;  // $XDG_CACHE_HOME/morvake, or ~/.cache/morvake
  long most_seconds = 0;     // a shorter limit for the connection and the transfer (0: the usual)
};

// The settings from the environment: the cache folder and MORVAKE_FETCH_TIMEOUT.
FetchSettings fetch_settings_from_environment();

// The steps of a transfer, for the caller to draw; each may be null. They
// are called on the calling thread.
struct FetchProgress {
  void* context = nullptr;
  void (*began)(void* context, const FetchRequest& request) = nullptr;
  void (*received)(void* context, long bytes) = nullptr;  // as the bytes come
  void (*ended)(void* context, long bytes) = nullptr;
};

struct FetchAnswer {
  std::string path;        // in the cache
  std::string body;        // the answer itself (empty where the database has none)
  bool cached = false;     // taken from the cache, not fetched
  std::string distrusted;  // a cache folder or file passed over, and why: not this user's alone, a link
  std::string not_kept;    // why a fetched answer could not be kept in the cache (it serves this run)
};

// The answer to `request`: from the cache when it is less than a day old
// and the cache is this user's alone (its folder and file owned by the user,
// writable by no one else, no link followed), else fetched (redirects
// followed, http and https only; connected within 20 s and whole within 60 s)
// and, when valid, stored there where it may be.
FetchResult fetch_cached(const FetchRequest& request, const FetchSettings& settings, const FetchProgress& progress,
                         FetchAnswer* answer, Failure* failure);
