/*
 * Checks the fake site from outside, by sending it real HTTP requests and comparing the replies
 * and its record of requests with the script. The cases cover the order in which answers are
 * chosen, the recording of raw targets and headers, binary files and computed answers. The last
 * two cover concurrent clients sharing one queue and shutdown during a delayed answer. Each test
 * builds its own site, so scripts and records do not leak between tests.
 */
#include "testing/fake_site/fake_site.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "base/http.hpp"
#include "testing/support/support.hpp"

namespace orvanta::testing {
namespace {

// Sends one request with a probe header that tests can look for in the record. A transport failure
// fails the test but does not end it: the caller gets a default Response.
http::Response get(const FakeSite& site, std::string method, std::string target,
                   std::string body = {}) {
  http::Client c;
  http::Request req{.method = std::move(method), .url = site.Url() + target, .body = body};
  req.headers.emplace_back("X-Probe", "yes");
  auto r = c.Do(Context::Background(), req);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().What());
  return r ? *r : http::Response{};
}

TEST(FakeSite, QueuedAnswersComeBeforeTheStandingOneThenTheDefault) {
  FakeSite site;
  site.Queue("GET", "/m", {.status = 409, .body = "first"});
  site.Queue("GET", "/m", {.status = 409, .body = "second"});
  site.On("GET", "/m", Answer{.body = "ready", .headers = {{"X-Kind", "standing"}}});

  std::vector<std::pair<int, std::string>> got;
  // The first two requests use up the queue; the last two show that the standing answer repeats.
  for (int i = 0; i < 4; ++i) {
    auto r = get(site, "GET", "/m");
    got.emplace_back(r.status, r.body);
  }
  std::vector<std::pair<int, std::string>> want{
      {409, "first"}, {409, "second"}, {200, "ready"}, {200, "ready"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(get(site, "GET", "/m").Header("x-kind"), "standing");

  // Another method on the same path is not scripted.
  EXPECT_EQ(get(site, "POST", "/m", "x").status, 404);
  site.Default({.status = 500, .body = "<html>down</html>", .contentType = "text/html"});
  site.On("GET", "/denied", ErrorAnswer(401, "Нет \"доступа\""));
  auto denied = get(site, "GET", "/denied");
  EXPECT_EQ(denied.status, 401);
  // The quotes inside the message arrive escaped, while the Cyrillic letters pass through as plain
  // UTF-8.
  EXPECT_EQ(denied.body, R"({"error":{"message":"Нет \"доступа\""}})");
  auto fallback = get(site, "GET", "/elsewhere");
  EXPECT_EQ(fallback.status, 500);
  EXPECT_EQ(fallback.body, "<html>down</html>");
  EXPECT_EQ(fallback.Header("content-type"), "text/html");
}

TEST(FakeSite, RecordsEveryRequestAsSent) {
  FakeSite site;
  get(site, "POST", "/api/x%2Fy?os=linux&arch=amd64", R"({"a":"b"})");
  get(site, "GET", "/files/a.jar");

  auto all = site.Requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "POST");
  // The escaped slash must survive: decoding it would turn one path segment into two.
  EXPECT_EQ(all[0].path, "/api/x%2Fy");
  EXPECT_EQ(all[0].query, "os=linux&arch=amd64");
  EXPECT_EQ(all[0].body, R"({"a":"b"})");
  EXPECT_EQ(all[0].Header("x-probe"), "yes");
  EXPECT_TRUE(all[0].HasHeader("X-PROBE"));
  EXPECT_FALSE(all[0].HasHeader("Authorization"));
  // httplib puts this entry among the request headers itself; the record must leave it out.
  EXPECT_FALSE(all[0].HasHeader("REMOTE_ADDR"));
  EXPECT_EQ(all[1].query, "");

  EXPECT_EQ(site.Requests("GET", "/files/a.jar").size(), 1u);
  EXPECT_EQ(site.Requests("POST", "/files/a.jar").size(), 0u);
  site.ClearRequests();
  EXPECT_TRUE(site.Requests().empty());
}

TEST(FakeSite, ServesFilesAndComputedAnswers) {
  FakeSite site;
  std::string blob(300 * 1024, '\0');
  // Since 7 is odd, i * 7 cut to a byte runs through all 256 values before repeating (i = 37 gives
  // 259, stored as 3). Zero bytes and line breaks are thus in the file, and a reply cut short or
  // handled as text would differ.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
  site.File("/files/mods/a.jar", blob);
  site.On("GET", "/echo", [](const Received& r) {
    return Answer{.status = 201, .body = r.query, .contentType = "text/plain"};
  });

  auto file = get(site, "GET", "/files/mods/a.jar");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, blob);
  EXPECT_EQ(file.Header("content-type"), "application/octet-stream");

  auto echo = get(site, "GET", "/echo?q=1");
  EXPECT_EQ(echo.status, 201);
  EXPECT_EQ(echo.body, "q=1");
}

TEST(FakeSite, HandsEachQueuedAnswerOutOnceUnderConcurrentRequests) {
  FakeSite site;
  constexpr int kThreads = 6, kEach = 5;
  for (int i = 0; i < kThreads * kEach; ++i) {
    site.Queue("POST", "/q", {.body = std::to_string(i)});
  }
  // Sized before the threads start, so each one appends only to its own inner vector and no lock
  // is needed.
  std::vector<std::vector<std::string>> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      http::Client c;
      for (int i = 0; i < kEach; ++i) {
        auto r = c.Do(Context::Background(), {.method = "POST", .url = site.Url() + "/q"});
        bodies[t].push_back(r ? r->body : "failed");
      }
    });
  }
  for (auto& th : threads) th.join();

  // Which thread gets which answer is not fixed, so the 6 * 5 = 30 bodies are compared without
  // order. Multisets keep duplicates, so an answer handed out twice or a "failed" entry breaks the
  // equality.
  std::multiset<std::string> got;
  for (const auto& b : bodies) got.insert(b.begin(), b.end());
  std::multiset<std::string> want;
  for (int i = 0; i < kThreads * kEach; ++i) want.insert(std::to_string(i));
  EXPECT_EQ(got, want);
  EXPECT_EQ(site.Requests("POST", "/q").size(), size_t{kThreads * kEach});
}

TEST(FakeSite, StoppingEndsADelayedAnswer) {
  // Held in an optional so the test can destroy the site while a request is in progress.
  std::optional<FakeSite> site(std::in_place);
  site->On("GET", "/slow", Answer{.body = "late", .delay = std::chrono::minutes(10)});
  std::string url = site->Url() + "/slow";

  Result<http::Response> result = Fail("not run");
  std::thread caller([&] { result = http::Client().Do(Context::Background(), {.url = url}); });
  // The site records a request before it starts the delay, so a non-empty record shows that the
  // call has reached the server.
  EXPECT_TRUE(WaitUntil([&] { return !site->Requests().empty(); })) << "the request never came";
  site.reset();  // must not wait out the delay
  caller.join();
  // Both a transport error and a reply such as 503 are accepted; only the scripted body would mean
  // the delay had run out. Reading result needs no lock after the join.
  if (result) {
    EXPECT_NE(result->body, "late");
  }
}

}  // namespace
}  // namespace orvanta::testing
