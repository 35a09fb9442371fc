// HTTP(S) over libcurl: per-request time-outs, the context's cancel and
// deadline, request headers, body limits, streaming bodies and a check on
// every redirect hop. TLS peers are always verified against the system CA
// store; proxies come from the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace orvanta::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Receives each block of a streamed response body as it arrives. An error
// ends the transfer and is returned by Client::Do unchanged.
using BodySink = std::function<Status(std::string_view block)>;

// Decides whether a redirect from `from` to `to` may be followed. An error
// ends the request with that error.
using RedirectCheck = std::function<Status(const std::string& from, const std::string& to)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when non-empty (or when method is POST/PUT)
  // Keep at most this many bytes of the body; the rest is left unread and
  // Response::truncated is set. Negative: no limit. Ignored when `sink` is set.
  int64_t maxBody = -1;
  BodySink sink;  // when set, the body streams here instead of Response::body
  // Called once the final answer's status and headers are in, before any of
  // its body. An error ends the transfer and is returned by Client::Do.
  std::function<Status(int status, const Headers& headers)> onResponse;
};

struct Response {
  int status = 0;
  Headers headers;  // names in lower case, in arrival order (of the last hop)
  std::string body;
  bool truncated = false;  // the body was longer than Request::maxBody
  std::string url;         // the address that answered, after redirects
  // First value of a header (name compared ignoring case), or empty.
  std::string Header(std::string_view name) const;
};

struct Options {
  // Overall limit for one request (connection, redirects, headers and body);
  // zero means none. The context's deadline applies as well; the earlier wins.
  std::chrono::milliseconds timeout{0};
  // A transfer that receives nothing for this long fails as a time-out
  // (DeadlineExceeded) although the overall limit has not passed; zero means
  // never. Whole seconds: libcurl's low-speed check counts in seconds.
  std::chrono::seconds stall{0};
  int maxRedirects = 10;
  // Called before following each redirect. When absent, redirects are
  // followed. Either way the Authorization header is only sent to the host
  // (and port) of the original request.
  RedirectCheck checkRedirect;
  std::string userAgent;  // default User-Agent when the request sets none
};

// A reusable client. Copies share one connection cache, so one operation
// making several requests reuses its connections. Requests made through
// copies of one client run one at a time.
class Client {
 public:
  explicit Client(Options options = {});
  const Options& options() const;

  // Sends the request. A response with any status is a success; transport
  // failures, time-outs (DeadlineExceeded), cancellation (Canceled) and sink
  // errors are errors. When the transfer broke after the final status
  // arrived, the error carries it (Error::HttpStatus).
  Result<Response> Do(const Context& ctx, Request request) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The text with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded: safe as
// one path segment or one query value.
std::string Escape(std::string_view s);

// "application/x-www-form-urlencoded" text of name/value pairs, in order.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace orvanta::http
