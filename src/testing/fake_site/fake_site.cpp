/*
 * Runs a real HTTP server on a loopback port and answers each request from a script keyed by
 * method and path. Every request passes through one function, which records it, picks an answer
 * under the mutex (queued, then standing, then fallback), and sends it after any delay. The
 * scripting and reading calls take the same mutex, so tests may use them while requests are
 * running. Destruction wakes delayed answers before it stops the server and joins its thread.
 */
#include "testing/fake_site/fake_site.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/json.hpp"
#include "base/text.hpp"

namespace orvanta::testing {

namespace {

// The pointer leads into `headers`, so it is good only while that list is unchanged. With
// duplicate names the first one wins.
const std::string* findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (text::EqualFoldAscii(k, name)) return &v;
  }
  return nullptr;
}

struct Route {
  std::deque<Answer> queued;
  Handler standing;  // empty: fall through to the default answer
};

}  // namespace

Answer ErrorAnswer(int status, std::string_view message) {
  json::Json body = {{"error", {{"message", std::string(message)}}}};
  return Answer{.status = status, .body = json::Dump(body)};
}

// A missing header and one with an empty value both give an empty string; HasHeader tells them
// apart.
std::string Received::Header(std::string_view name) const {
  const std::string* v = findHeader(headers, name);
  return v != nullptr ? *v : std::string();
}

bool Received::HasHeader(std::string_view name) const {
  return findHeader(headers, name) != nullptr;
}

struct FakeSite::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards stopping, routes, fallback and received. The port needs no lock: it is set before the
  // listening thread starts and does not change afterwards.
  mutable std::mutex mu;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Route> routes;
  Answer fallback{.status = 404, .contentType = ""};
  std::vector<Received> received;

  void serve(const httplib::Request& req, httplib::Response& res) {
    Received r;
    r.method = req.method;
    // The target as sent, so tests see what the client put on the wire.
    r.path = req.target;
    // The query is copied out before the path is cut: "/echo?q=1" gives query "q=1" and path
    // "/echo". Nothing is percent-decoded, so a route must be scripted with the same escapes the
    // client sends.
    if (auto q = r.path.find('?'); q != std::string::npos) {
      r.query = r.path.substr(q + 1);
      r.path.resize(q);
    }
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not on the wire.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(k, v);
    }
    r.body = req.body;

    // A standing handler runs outside the lock, so it may take its time.
    Handler handler;
    Answer answer;
    {
      // Recording and choosing share one lock, so queued answers go out in the order requests are
      // recorded, and no two requests take the same one.
      std::lock_guard lock(mu);
      received.push_back(r);
      auto it = routes.find({r.method, r.path});
      if (it != routes.end() && !it->second.queued.empty()) {
        answer = std::move(it->second.queued.front());
        it->second.queued.pop_front();
      } else if (it != routes.end() && it->second.standing) {
        // Copied, so On may replace the standing handler while this request still runs the old
        // one.
        handler = it->second.standing;
      } else {
        answer = fallback;
      }
    }
    if (handler) answer = handler(r);

    if (answer.delay.count() > 0) {
      std::unique_lock lock(mu);
      // The predicate is checked before sleeping, so a stop that came before this wait is noticed
      // too. A stopped delay ends in 503 instead of the scripted answer.
      if (stopped.wait_for(lock, answer.delay, [&] { return stopping; })) {
        res.status = 503;
        return;
      }
    }
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    // set_content would add a Content-Type header, so an answer without a type has its body
    // assigned directly.
    if (!answer.body.empty() && !answer.contentType.empty()) {
      res.set_content(answer.body, answer.contentType.c_str());
    } else {
      res.body = answer.body;
    }
  }
};

FakeSite::FakeSite() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res);
  };
  // Every path of every method goes to one place.
  impl->server.Get(".*", handler);
  impl->server.Post(".*", handler);
  impl->server.Put(".*", handler);
  impl->server.Patch(".*", handler);
  impl->server.Delete(".*", handler);
  impl->server.Options(".*", handler);
  impl->server.set_payload_max_length(64 * 1024 * 1024);
  impl->server.set_tcp_nodelay(true);
  // Binding here, before the thread exists, makes the port known to Url() and lets a failure throw
  // from the constructor.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("fake site: cannot bind 127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSite::~FakeSite() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  // Must precede the join: a request still sleeping in its delay would otherwise hold up the
  // server's shutdown.
  impl_->stopped.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeSite::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int FakeSite::Port() const { return impl_->port; }

void FakeSite::On(std::string method, std::string path, Answer answer) {
  // A fixed answer becomes a handler returning a fresh copy each time, so it can serve any number
  // of requests.
  On(std::move(method), std::move(path), [answer](const Received&) { return answer; });
}

void FakeSite::On(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  // Only the standing part is replaced; answers already queued for this route stay and still go
  // first.
  impl_->routes[{std::move(method), std::move(path)}].standing = std::move(handler);
}

void FakeSite::Queue(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}].queued.push_back(std::move(answer));
}

void FakeSite::File(std::string path, std::string content) {
  On("GET", std::move(path),
     Answer{.body = std::move(content), .contentType = "application/octet-stream"});
}

void FakeSite::Default(Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(answer);
}

std::vector<Received> FakeSite::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::vector<Received> FakeSite::Requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Received> out;
  for (const auto& r : impl_->received) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void FakeSite::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->received.clear();
}

}  // namespace orvanta::testing
