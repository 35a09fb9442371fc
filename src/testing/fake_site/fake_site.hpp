// A stand-in for the community site in tests: a real HTTP server on
// 127.0.0.1 with an ephemeral port. Tests script its answers per method and
// path (one-shot answers queued before a standing one, or a handler), serve
// plain files from memory, and read back every request it received.
//
//   testing::FakeSite site;
//   site.Queue("GET", "/api/v1/launcher/manifest/p1", {.status = 409, .body = R"({"hashed":3})"});
//   site.On("GET", "/api/v1/launcher/manifest/p1", {.body = manifestJson});
//   ... client::Client{.Base = site.Url()} ...
//   EXPECT_EQ(site.Requests("GET", "/api/v1/launcher/manifest/p1").size(), 2u);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";  // not sent when empty
  HeaderList headers;                            // extra response headers
  // Wait this long before answering (ends early when the site stops).
  std::chrono::milliseconds delay{0};
};

// An answer carrying the site's error envelope {"error":{"message":...}}.
Answer ErrorAnswer(int status, std::string_view message);

// One received request.
struct Received {
  std::string method;
  std::string path;    // without the query
  std::string query;   // the raw text after '?', or empty
  HeaderList headers;  // as received
  std::string body;

  // First value of a header (name compared ignoring case), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Computes an answer from the request; runs on the server's threads.
using Handler = std::function<Answer(const Received&)>;

class FakeSite {
 public:
  // Starts listening; the server stops when the value is destroyed.
  FakeSite();
  ~FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  // "http://127.0.0.1:PORT", without a trailing "/".
  std::string Url() const;
  int Port() const;

  // The standing answer for method + path (path without query); replaces any
  // earlier standing answer or handler for it.
  void On(std::string method, std::string path, Answer answer);
  void On(std::string method, std::string path, Handler handler);
  // A one-shot answer, used before the standing one; several queue in order.
  void Queue(std::string method, std::string path, Answer answer);
  // A file served to GET: status 200, "application/octet-stream".
  void File(std::string path, std::string content);
  // The answer for requests nothing else matches (default: 404, empty body).
  void Default(Answer answer);

  // Every request so far, in arrival order; or only those of method + path.
  std::vector<Received> Requests() const;
  std::vector<Received> Requests(std::string_view method, std::string_view path) const;
  // Forgets the recorded requests (the script stays).
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::testing
