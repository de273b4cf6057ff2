// A database's answer for one disc fetched over HTTP (libcurl, opened when a
// run asks for it) into the user's cache, where it is reused for a day; the
// answer is checked before it is kept, and a slow one shows its progress.
#pragma once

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
  // Whether a body is an answer for this disc; false with the reason.
  bool (*valid)(const std::string& body, void* context, std::string* why) = nullptr;
  void* context = nullptr;
};

// The cache folder: $XDG_CACHE_HOME/morvake, or ~/.cache/morvake.
std::string fetch_cache_folder();

// The answer to `request`: from the cache when it is less than a day old,
// else fetched (redirects followed, http and https only; connected within
// 20 s and whole within 60 s) and, when valid, stored there.
FetchResult fetch_cached(const FetchRequest& request, std::string* path, Failure* failure);
