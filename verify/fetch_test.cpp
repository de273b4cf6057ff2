#include "verify/fetch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/test_util.h"

namespace {

// A server on the loopback that answers every request with `reply` (a whole
// HTTP response), and counts them. It stops when the test ends.
struct LoopbackServer {
  int listener = -1;
  int port = 0;
  std::string reply;
  std::atomic<int> requests{0};
  std::thread thread;

  explicit LoopbackServer(std::string answer) : reply(std::move(answer)) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&at), size));
    EXPECT_EQ(0, listen(listener, 4));
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
    port = ntohs(at.sin_port);
    thread = std::thread([this] {
      for (;;) {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char request[4096];
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = read(c, request, sizeof request);
          if (n <= 0) break;
          got.append(request, static_cast<size_t>(n));
        }
        ++requests;
        write_all(c, reply);
        close(c);
      }
    });
  }
  ~LoopbackServer() {
    shutdown(listener, SHUT_RDWR);
    close(listener);
    thread.join();
  }
  static void write_all(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      ssize_t n = write(fd, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/answer"; }
};

std::string response(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

bool starts_with_answer(const std::string& body, std::string* why) {
  if (body.rfind("ANSWER", 0) == 0) return true;
  *why = "it is not an answer for this disc";
  return false;
}

// What the progress was told, in order.
struct Told {
  std::string events;
};

FetchProgress telling(Told* told) {
  FetchProgress p;
  p.context = told;
  p.began = [](void* c, const FetchRequest& r) { static_cast<Told*>(c)->events += std::string("began ") + r.what + ";"; };
  p.ended = [](void* c, long bytes) { static_cast<Told*>(c)->events += "ended " + std::to_string(bytes) + ";"; };
  return p;
}

FetchRequest request_of(const LoopbackServer& server) {
  FetchRequest r;
  r.what = "Test";
  r.url = server.url();
  r.cache_name = "answer.bin";
  r.valid = starts_with_answer;
  return r;
}

}  // namespace

// An answer fetched once is kept, and taken from the cache the next time
// without asking the server again; the progress is the caller's.
TEST(Fetch, FetchedOnceThenFromTheCache) {
  TempDir dir;
  LoopbackServer server(response(200, "ANSWER for the disc"));
  FetchSettings settings;
  settings.cache_folder = dir.path("cache/morvake");
  Told told;
  FetchAnswer answer;
  Failure failure;
  ASSERT_EQ(FETCH_FOUND, fetch_cached(request_of(server), settings, telling(&told), &answer, &failure))
      << failure.reason;
  EXPECT_FALSE(answer.cached);
  EXPECT_EQ(settings.cache_folder + "/answer.bin", answer.path);
  EXPECT_EQ("ANSWER for the disc", read_file(answer.path));
  EXPECT_EQ("began Test;ended 19;", told.events);
  ASSERT_EQ(FETCH_FOUND, fetch_cached(request_of(server), settings, telling(&told), &answer, &failure));
  EXPECT_TRUE(answer.cached);
  EXPECT_EQ(1, server.requests);
}

// A cached answer the request would refuse (kept by another version, or
// changed since) is passed over, said, and fetched again.
TEST(Fetch, CachedAnswerHeldToTheSameRule) {
  TempDir dir;
  LoopbackServer server(response(200, "ANSWER for the disc"));
  FetchSettings settings;
  settings.cache_folder = dir.path("cache/morvake");
  FetchAnswer answer;
  Failure failure;
  ASSERT_EQ(FETCH_FOUND, fetch_cached(request_of(server), settings, FetchProgress(), &answer, &failure));
  write_file(answer.path, "SOMETHING ELSE");
  ASSERT_EQ(FETCH_FOUND, fetch_cached(request_of(server), settings, FetchProgress(), &answer, &failure));
  EXPECT_FALSE(answer.cached);
  EXPECT_NE(std::string::npos, answer.distrusted.find("it is not an answer for this disc")) << answer.distrusted;
  EXPECT_EQ("ANSWER for the disc", read_file(answer.path));
  EXPECT_EQ(2, server.requests);
}

// A disc the database does not have (404, or an empty answer) is kept as
// such; a failed or invalid answer names the address and is not kept.
TEST(Fetch, MissingFailedAndInvalidAnswers) {
  const struct {
    const char* what;
    std::string reply;
    FetchResult result;
    const char* reason;
  } cases[] = {
      {"not found", response(404, "no"), FETCH_MISSING, ""},
      {"empty", response(200, ""), FETCH_MISSING, ""},
      {"a server error", response(500, "oops"), FETCH_FAILED, "the server answered HTTP 500"},
      {"another disc's", response(200, "SOMETHING ELSE"), FETCH_FAILED, "it is not an answer for this disc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LoopbackServer server(c.reply);
    FetchSettings settings;
    settings.cache_folder = dir.path("cache");
    FetchAnswer answer;
    Failure failure;
    EXPECT_EQ(c.result, fetch_cached(request_of(server), settings, FetchProgress(), &answer, &failure));
    EXPECT_EQ(c.reason, failure.reason);
    if (c.result == FETCH_FAILED) {
      EXPECT_EQ(server.url(), failure.name);
      EXPECT_NE(0, access(answer.path.c_str(), F_OK));
      continue;
    }
    EXPECT_EQ(FETCH_MISSING, fetch_cached(request_of(server), settings, FetchProgress(), &answer, &failure));
    EXPECT_TRUE(answer.cached);
    EXPECT_EQ(1, server.requests);
  }
}

// A cache that is not this user's alone decides nothing: a folder or answer
// writable by others, or a link, is passed over (and said), the answer
// fetched again; where it cannot be kept it serves the run from memory.
TEST(Fetch, ACacheNotTheUsersAloneIsPassedOver) {
  enum Plant { FOLDER_OPEN_TO_ALL, FILE_OPEN_TO_ALL, FILE_A_LINK, FOLDER_A_LINK };
  const struct {
    const char* what;
    Plant plant;
    const char* distrusted;  // the end of what is said
    bool kept;               // the fetched answer kept in the cache
  } cases[] = {
      {"a folder anyone may write", FOLDER_OPEN_TO_ALL, "it is not this user's alone", false},
      {"an answer anyone may write", FILE_OPEN_TO_ALL, "it is not this user's alone", true},
      {"an answer that is a link", FILE_A_LINK, "it is a link", true},
      {"a folder that is a link", FOLDER_A_LINK, "it is a link", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LoopbackServer server(response(200, "ANSWER fetched"));
    FetchSettings settings;
    settings.cache_folder = dir.path("cache");
    std::string planted = dir.path("planted");
    write_file(planted, "ANSWER planted");
    if (c.plant == FOLDER_A_LINK) {
      ASSERT_EQ(0, mkdir(dir.path("elsewhere").c_str(), 0700));
      write_file(dir.path("elsewhere/answer.bin"), "ANSWER planted");
      ASSERT_EQ(0, symlink(dir.path("elsewhere").c_str(), settings.cache_folder.c_str()));
    } else {
      ASSERT_EQ(0, mkdir(settings.cache_folder.c_str(), c.plant == FOLDER_OPEN_TO_ALL ? 0777 : 0700));
      chmod(settings.cache_folder.c_str(), c.plant == FOLDER_OPEN_TO_ALL ? 0777 : 0700);
      std::string at = settings.cache_folder + "/answer.bin";
      if (c.plant == FILE_A_LINK) {
        ASSERT_EQ(0, symlink(planted.c_str(), at.c_str()));
      } else {
        write_file(at, "ANSWER planted");
        chmod(at.c_str(), c.plant == FILE_OPEN_TO_ALL || c.plant == FOLDER_OPEN_TO_ALL ? 0666 : 0600);
      }
    }
    FetchAnswer answer;
    Failure failure;
    ASSERT_EQ(FETCH_FOUND, fetch_cached(request_of(server), settings, FetchProgress(), &answer, &failure));
    EXPECT_FALSE(answer.cached);
    EXPECT_EQ("ANSWER fetched", answer.body);
    EXPECT_NE(std::string::npos, answer.distrusted.find(c.distrusted)) << answer.distrusted;
    EXPECT_EQ(1, server.requests);
    EXPECT_EQ(c.kept, answer.not_kept.empty()) << answer.not_kept;
    if (c.kept) {
      EXPECT_EQ("ANSWER fetched", read_file(settings.cache_folder + "/answer.bin"));
    }
    EXPECT_EQ("ANSWER planted", read_file(planted));  // a link's target is never written
  }
}
