// How fast cancelling or a deadline ends each kind of wait: a sleep, a
// stalled HTTP body, a process wait and a captured run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/files_linux.hpp"
#include "base/http.hpp"
#include "base/process.hpp"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using files::UniqueFd;

// Generous for a loaded two-core machine; a woken wait takes well under 1 ms.
constexpr auto kBound = 100ms;
// Long enough for each wait to be blocked inside its system call.
constexpr auto kSettle = 150ms;

// Answers every request with its headers and 3 of 100 body bytes, then sends
// nothing more until it goes away.
class StalledServer {
 public:
  StalledServer() {
    listen_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_.get(), 8) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stall"; }

 private:
  void serve(const std::stop_token& stop) {
    // Shutting the listener down wakes accept().
    std::stop_callback wake(stop, [fd = listen_.get()] { ::shutdown(fd, SHUT_RDWR); });
    std::vector<UniqueFd> held;
    while (!stop.stop_requested()) {
      UniqueFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c.valid()) continue;
      char buf[4096];
      [[maybe_unused]] ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
      static constexpr std::string_view kHead =
          "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n\r\nabc";
      [[maybe_unused]] ssize_t w = ::send(c.get(), kHead.data(), kHead.size(), MSG_NOSIGNAL);
      held.push_back(std::move(c));
    }
  }

  UniqueFd listen_;
  int port_ = 0;
  std::jthread thread_;  // last: stops before the listener closes
};

struct Wait {
  std::string name;
  std::function<Status(const Context&)> run;
};

// Runs `wait` on its own thread, ends its context (by cancelling it, or by
// its deadline when `byDeadline`) once the wait is blocked, and returns how
// long after the end the wait returned. The wait must end with the context's
// own error.
Clock::duration latency(const Wait& wait, bool byDeadline) {
  const auto [ctx, cancel] =
      byDeadline ? WithTimeout(Context::Background(), kSettle) : WithCancel(Context::Background());
  std::optional<Status> got;
  Clock::time_point returned;
  std::jthread waiter([&, c = ctx] {
    got = wait.run(c);
    returned = Clock::now();
  });
  Clock::time_point ended;
  if (byDeadline) {
    ended = *ctx.Deadline();
  } else {
    std::this_thread::sleep_for(kSettle);
    ended = Clock::now();
    cancel();
  }
  waiter.join();
  cancel();
  EXPECT_GE(returned, ended) << "the wait ended before its context";
  if (!got || *got) {
    ADD_FAILURE() << "the wait succeeded";
  } else {
    EXPECT_TRUE(got->error().Is(byDeadline ? Errc::DeadlineExceeded : Errc::Canceled))
        << got->error().What();
  }
  return returned - ended;
}

TEST(Cancel, EveryWaitEndsPromptlyWithTheContextsError) {
  StalledServer server;
  const http::Client client;
  const std::vector<Wait> waits = {
      {"sleep", [](const Context& ctx) { return Sleep(ctx, 30s); }},
      {"stalled http body",
       [&](const Context& ctx) -> Status {
         auto r = client.Do(ctx, {.url = server.url()});
         if (!r) return Fail(r.error());
         return {};
       }},
      {"process wait",
       [](const Context& ctx) -> Status {
         auto child = process::Start({.program = "sleep", .args = {"30"}});
         if (!child) return Fail(child.error());
         auto code = child->Wait(ctx);
         child->Kill();
         (void)child->Wait();
         if (!code) return Fail(code.error());
         return {};
       }},
      {"captured run",
       [](const Context& ctx) -> Status {
         auto r = process::Run(ctx, {.program = "sleep", .args = {"30"}}, 30s);
         if (!r) return Fail(r.error());
         if (r->stopped) return Fail(*r->stopped);
         return {};
       }},
  };
  for (const Wait& w : waits) {
    for (bool byDeadline : {false, true}) {
      SCOPED_TRACE(w.name + (byDeadline ? " (deadline)" : " (cancel)"));
      const auto took = latency(w, byDeadline);
      EXPECT_LT(took, kBound);
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
      std::string key = w.name + (byDeadline ? "_deadline_us" : "_cancel_us");
      std::replace(key.begin(), key.end(), ' ', '_');
      ::testing::Test::RecordProperty(key, std::to_string(us));
    }
  }
}

}  // namespace
}  // namespace orvanta
