// How fast cancelling or a deadline ends each kind of wait: a sleep, a
// stalled HTTP body, a process wait and a captured run.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/http.hpp"
#include "base/process.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/support/support.hpp"

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Generous for a loaded machine; a woken wait takes well under 1 ms.
constexpr auto kBound = testing::kWakeBound;
// Long enough for each wait to be blocked inside its system call.
constexpr auto kSettle = 150ms;

// Answers every request with its headers and 3 of 100 body bytes, then sends
// nothing more until it goes away.
class StalledServer {
 public:
  StalledServer() {
    svr_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("abc", 3);
                                 std::unique_lock lock(mu_);
                                 cv_.wait(lock, [this] { return stopping_; });
                                 return false;
                               });
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    if (!testing::WaitUntil([this] { return svr_.is_running(); })) {
      ADD_FAILURE() << "the stalled server did not start";
    }
  }
  ~StalledServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    svr_.stop();
    thread_.join();
  }
  StalledServer(const StalledServer&) = delete;
  StalledServer& operator=(const StalledServer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stall"; }

 private:
  httplib::Server svr_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int port_ = 0;
  std::thread thread_;
};

struct Wait {
  std::string name;
  std::function<Status(const Context&)> run;
  // Runs before the context exists: what must be up before the wait starts.
  std::function<void()> prepare = {};
};

// Runs `wait` on its own thread, ends its context (by cancelling it, or by
// its deadline when `byDeadline`) once the wait is blocked, and returns how
// long after the end the wait returned. The wait must end with the context's
// own error.
Clock::duration latency(const Wait& wait, bool byDeadline) {
  if (wait.prepare) wait.prepare();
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
  const testing::TempDir tmp("orvanta-cancel");
  // A game that stays up until killed.
  const auto game = testing::InstallFakeJava(tmp.path, {.printArgs = false, .gameLines = {"up"}});
  ASSERT_TRUE(game) << game.error().What();
  const std::filesystem::path program = *game;
  const http::Client client;
  int games = 0;
  std::optional<process::Child> running;
  const std::vector<Wait> waits = {
      {"sleep", [](const Context& ctx) { return Sleep(ctx, 30s); }},
      {"stalled http body",
       [&](const Context& ctx) -> Status {
         auto r = client.Do(ctx, {.url = server.url()});
         if (!r) return Fail(r.error());
         return {};
       }},
      {"process wait",
       [&](const Context& ctx) -> Status {
         if (!running) return Fail("the game did not start");
         auto code = running->Wait(ctx);
         running->Kill();
         (void)running->Wait();
         if (!code) return Fail(code.error());
         return {};
       },
       // Up before the wait: under wine a program killed while it starts can
       // leave a helper process behind.
       [&] {
         running.reset();
         const auto out = tmp.path / ("game-" + std::to_string(++games) + ".log");
         auto child = process::Start({.program = program, .output = out});
         ASSERT_TRUE(child) << child.error().What();
         running = *child;
         EXPECT_TRUE(testing::WaitUntil([&] { return testing::HasOutput(out); }));
       }},
      {"captured run",
       [&](const Context& ctx) -> Status {
         auto r = process::Run(ctx, {.program = program}, 30s);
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
