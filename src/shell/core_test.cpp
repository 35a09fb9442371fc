/*
 * Checks the shell's core against a fake backend whose UI thread is the test itself. Calls and the
 * start-up hook run on real threads, and their closures wait in FakeUi's queue until the test
 * calls run, so the test decides when answers and events land. Promises tell it how far those
 * threads have come.
 */
#include "shell/core.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::shell {
namespace {

using json::Json;

// A backend whose UI thread is the test: posted closures wait in a queue
// until the test runs them; what reaches the page is recorded.
struct FakeUi {
  // Guards queue only; page is written just by closures that the test itself runs.
  std::mutex mu;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;
  std::vector<std::string> page;

  Backend backend() {
    return {.Post =
                [this](std::function<void()> f) {
                  std::lock_guard lock(mu);
                  queue.push_back(std::move(f));
                  posted.notify_all();
                },
            .Eval = [this](const std::string& script) { page.push_back(script); }};
  }
  // Runs closures until `count` have run.
  void run(size_t count) {
    // Blocks for each closure, so a count above what gets posted hangs the test.
    for (size_t i = 0; i < count; ++i) {
      std::function<void()> f;
      {
        std::unique_lock lock(mu);
        posted.wait(lock, [&] { return !queue.empty(); });
        f = std::move(queue.front());
        queue.pop_front();
      }
      // Run without the lock, since Post takes it and a closure may post another.
      f();
    }
  }
  size_t waiting() {
    std::lock_guard lock(mu);
    return queue.size();
  }
};

std::string settle(const Json& answer) { return BridgeInvocation("settle", json::Dump(answer)); }

TEST(ShellCore, CallsRunOnTheirOwnThreadWithTheRunsContext) {
  FakeUi ui;
  auto link = NewLink();
  Bindings b;
  std::promise<std::thread::id> callThread;
  std::promise<void> waiting;
  b.Operations["Echo"] = [&](const Context&, const Json& p) -> Result<Json> {
    callThread.set_value(std::this_thread::get_id());
    return p;
  };
  // Waits for the run to end, as a connect run waits on its context.
  b.Operations["Wait"] = [&](const Context& run, const Json&) -> Result<Json> {
    waiting.set_value();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true, so only a stop request on the run's context ends the wait.
    cv.wait(lock, run.StopToken(), [] { return false; });
    return Fail(run.Err().error());
  };
  Core core{.bindings = b, .link = *link, .backend = ui.backend()};
  ASSERT_TRUE(Start(core, [] {}));

  Receive(core, R"({"id":"1","method":"Echo","params":[2]})");
  EXPECT_NE(callThread.get_future().get(), std::this_thread::get_id());
  ui.run(1);
  EXPECT_EQ(ui.page,
            (std::vector<std::string>{settle(Json::parse(R"({"id":"1","ok":true,"value":[2]})"))}));

  Receive(core, R"({"id":"2","method":"Wait","params":[]})");
  // Makes sure the operation is running before Finish cancels the context.
  waiting.get_future().get();
  // On a thread of its own, so the test can go on as the UI thread while Finish joins the call.
  std::jthread ending([&] { Finish(core); });
  // The blocked call ends with the run's context and answers.
  ui.run(1);
  // Joins, so Finish has returned before the core is destroyed.
  ending = {};
  EXPECT_EQ(ui.page.back(),
            settle(Json::parse(R"({"id":"2","ok":false,"error":"context canceled"})")));
}

TEST(ShellCore, MalformedAndUnknownCallsAreAnsweredAtOnce) {
  FakeUi ui;
  auto link = NewLink();
  Bindings b;
  Core core{.bindings = b, .link = *link, .backend = ui.backend()};
  ASSERT_TRUE(Start(core, [] {}));
  Receive(core, "not json");
  Receive(core, R"({"id":"a","method":5})");
  Receive(core, R"({"id":"b","method":"Nope"})");
  // Each of the three messages posts a closure, but the first one's returns before Eval, leaving
  // two scripts.
  ui.run(3);
  ASSERT_EQ(ui.page.size(), 2u);  // the message without an id goes nowhere
  EXPECT_NE(ui.page[0].find(R"(\"id\":\"a\",\"ok\":false)"), std::string::npos) << ui.page[0];
  EXPECT_EQ(ui.page[1],
            settle(Json::parse(R"({"id":"b","ok":false,"error":"unknown method \"Nope\""})")));

  std::vector<Reply> replies;
  Receive(core, R"({"id":"c","method":"Nope"})", [&](Reply r) { replies.push_back(r); });
  // A replier gets even a refusal without an id, as answer hands over to it before looking at the
  // id.
  Receive(core, "[]", [&](Reply r) { replies.push_back(r); });
  ui.run(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].Kind, Verdict::Unknown);
  EXPECT_EQ(replies[1].Kind, Verdict::Refused);
  EXPECT_EQ(ui.page.size(), 2u);
  Finish(core);
}

TEST(ShellCore, EventsWaitForThePageAndStartupGetsTheContext) {
  FakeUi ui;
  auto link = NewLink();
  Bindings b;
  std::promise<bool> startedLive;
  b.Startup = [&](const Context& run) {
    Emit(*link, "progress", 1);
    startedLive.set_value(!run.Done());
  };
  Core core{.bindings = b, .link = *link, .backend = ui.backend()};
  ASSERT_TRUE(Start(core, [] {}));
  // Waits until the hook has emitted 1, so that 2 surely comes after it.
  EXPECT_TRUE(startedLive.get_future().get());
  Emit(*link, "progress", 2);
  EXPECT_EQ(ui.waiting(), 0u);

  PageReady(core);
  Emit(*link, "progress", 3);
  // Events 1 and 2 were held and go out on PageReady; 3 is posted directly, which makes three
  // closures.
  ui.run(3);
  std::vector<std::string> want;
  for (int i = 1; i <= 3; ++i) {
    want.push_back(
        BridgeInvocation("deliver", json::Dump(Json{{"event", "progress"}, {"value", i}})));
  }
  EXPECT_EQ(ui.page, want);

  PageGone(core);
  Emit(*link, "progress", 4);
  EXPECT_EQ(ui.waiting(), 0u);
  Finish(core);
  // Event 4 was still held when Finish ended the link; a page that gets ready now must not receive
  // it.
  PageReady(core);
  EXPECT_EQ(ui.waiting(), 0u);
}

TEST(ShellCore, QuitBeforeStartEndsTheRunAtOnce) {
  FakeUi ui;
  auto link = NewLink();
  Bindings b;
  bool started = false;
  b.Startup = [&](const Context&) { started = true; };
  Quit(*link);
  Core core{.bindings = b, .link = *link, .backend = ui.backend()};
  EXPECT_FALSE(Start(core, [] {}));
  // Finish must also work after a failed Start, when there is neither a cancel function nor a
  // start-up thread to join.
  Finish(core);
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace orvanta::shell
