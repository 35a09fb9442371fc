#include "shell/http_shell.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "testing/support/http_attack.hpp"
#include "testing/support/memory.hpp"
#include "testing/support/raw_tcp.hpp"

namespace orvanta::shell {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::CallHead;
using testing::FloodHeaders;
using testing::GzipOfA;
using testing::PeakResident;
using testing::RawConnection;
using testing::ResidentBytes;

constexpr Asset kPage[] = {
    {"index.html", "<!doctype html><html><head><script src=\"app.js\"></script></head></html>"},
    {"app.js", "window.started = true;"},
};

// A running http shell with a few operations; quits when it goes out of scope.
struct Served {
  std::shared_ptr<Link> link = NewLink();
  Bindings bindings;
  Context startedWith = Context::Background();
  std::string url, host, prefix;
  int port = 0;
  std::jthread run;
  Status result;

  explicit Served(HttpLimits limits = {}) {
    bindings.Operations["Echo"] = [](const Context&, const Json& p) -> Result<Json> { return p; };
    bindings.Operations["Fails"] = [](const Context&, const Json&) -> Result<Json> {
      return Fail("укажите адрес сайта");
    };
    bindings.Operations["Close"] = [this](const Context&, const Json&) -> Result<Json> {
      Quit(*link);
      return Json();
    };
    bindings.Startup = [this](const Context& ctx) { startedWith = ctx; };
    std::promise<std::string> listening;
    run = std::jthread([this, &listening, limits] {
      result = RunHttp(
          kPage, bindings, link,
          {.OnListening = [&](const std::string& u) { listening.set_value(u); }, .Limits = limits});
    });
    url = listening.get_future().get();
    // http://127.0.0.1:PORT/SECRET/
    auto slash = url.find('/', 7);
    host = url.substr(7, slash - 7);
    port = std::stoi(host.substr(host.find(':') + 1));
    prefix = url.substr(slash);
  }
  ~Served() {
    Quit(*link);
    run = {};
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }
};

TEST(HttpShell, RefusesWhatDoesNotComeFromItsOwnPage) {
  Served s;
  const std::string call = s.prefix + "__launcher/call";
  const std::string body = R"({"id":"1","method":"Echo","params":[]})";
  struct Row {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    std::string type;
    int status;
    std::string says;
  } rows[] = {
      {"no secret", "GET", "/index.html", {}, "", 403, "lacks the launcher's secret"},
      {"wrong secret",
       "GET",
       "/" + std::string(48, 'a') + "/index.html",
       {},
       "",
       403,
       "lacks the launcher's secret"},
      {"call without secret",
       "POST",
       "/__launcher/call",
       {},
       "application/json",
       403,
       "lacks the launcher's secret"},
      {"other origin",
       "POST",
       call,
       {{"Origin", "http://evil.example"}},
       "application/json",
       403,
       "another origin (http://evil.example)"},
      {"other port",
       "GET",
       s.prefix,
       {{"Origin", "http://127.0.0.1:1"}},
       "",
       403,
       "another origin"},
      {"other host",
       "GET",
       s.prefix,
       {{"Host", "localhost:" + std::to_string(s.port)}},
       "",
       403,
       "the Host header must be " + s.host},
      {"cross-site fetch",
       "POST",
       call,
       {{"Sec-Fetch-Site", "cross-site"}},
       "application/json",
       403,
       "a cross-site request"},
      {"form post", "POST", call, {}, "text/plain", 415, "must be application/json"},
      {"compressed body",
       "POST",
       call,
       {{"Content-Encoding", "br"}},
       "application/json",
       415,
       "a compressed body (br)"},
      {"other transfer coding",
       "POST",
       call,
       {{"Transfer-Encoding", "gzip"}},
       "application/json",
       501,
       "a transfer coding other than chunked"},
      {"length and chunks",
       "POST",
       call,
       {{"Transfer-Encoding", "chunked"}},
       "application/json",
       400,
       "both a length and chunks"},
      {"unknown file", "GET", s.prefix + "secrets.bin", {}, "", 404, "no page file secrets.bin"},
  };
  auto c = s.client();
  for (const Row& r : rows) {
    auto res = r.method == "GET" ? c.Get(r.path, r.headers)
                                 : c.Post(r.path, r.headers, body, r.type.c_str());
    ASSERT_TRUE(res) << r.name;
    EXPECT_EQ(res->status, r.status) << r.name;
    EXPECT_NE(res->body.find(r.says), std::string::npos) << r.name << ": " << res->body;
  }

  auto unknown = c.Post(call, R"({"id":"u1","method":"Nope","params":[]})", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(Json::parse(unknown->body),
            Json::parse(R"({"id":"u1","ok":false,"error":"unknown method \"Nope\""})"));
  auto malformed = c.Post(call, R"({"id":"m1","method":"Echo","params":3})", "application/json");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 400);
  EXPECT_EQ(Json::parse(malformed->body)["id"], "m1");
}

TEST(HttpShell, ServesThePageWithTheBridgeFirst) {
  Served s;
  auto c = s.client();
  auto page = c.Get(s.prefix, {{"Origin", "http://" + s.host}});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->body,
            "<!doctype html><html><head><script src=\"__launcher/bridge.js\"></script>"
            "<script src=\"app.js\"></script></head></html>");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  auto bridge = c.Get(s.prefix + "__launcher/bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->body.find(R"(const methods = ["Close","Echo","Fails"];)"), std::string::npos);
  auto app = c.Get(s.prefix + "app.js");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->body, "window.started = true;");
  EXPECT_EQ(app->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST(HttpShell, CallsAnswerAndEventsStreamInOrder) {
  Served s;
  auto c = s.client();
  const std::string call = s.prefix + "__launcher/call";
  auto echo =
      c.Post(call, {{"Origin", "http://" + s.host}},
             R"({"id":"e1","method":"Echo","params":["Вход",2048,true]})", "application/json");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(Json::parse(echo->body),
            Json::parse(R"({"id":"e1","ok":true,"value":["Вход",2048,true]})"));
  auto failed = c.Post(call, R"({"id":"f1","method":"Fails"})", "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(Json::parse(failed->body),
            Json::parse(R"({"id":"f1","ok":false,"error":"укажите адрес сайта"})"));

  // Pushed before any page listens: kept for the first stream.
  Emit(*s.link, "progress", Json{{"phase", "sync"}, {"index", 1}});
  std::vector<Json> events;
  std::string pending;
  bool second = false, closing = false;
  auto stream = s.client().Get(s.prefix + "__launcher/events", [&](const char* data, size_t n) {
    pending.append(data, n);
    for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
      std::string frame = pending.substr(0, end);
      pending.erase(0, end + 2);
      if (frame.starts_with("data: ")) events.push_back(Json::parse(frame.substr(6)));
    }
    if (events.size() == 1 && !second) {
      second = true;
      Emit(*s.link, "progress", Json{{"phase", "done"}});
    }
    if (events.size() == 2 && !closing) {
      // As a confirmed game start does: a last event, then the App closes
      // the launcher from its call; the event still reaches the page.
      closing = true;
      Emit(*s.link, "progress", Json{{"phase", "last"}});
      s.client().Post(call, R"({"id":"c1","method":"Close"})", "application/json");
    }
    return true;
  });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Json::parse(R"({"event":"progress","value":{"phase":"sync","index":1}})"));
  EXPECT_EQ(events[1], Json::parse(R"({"event":"progress","value":{"phase":"done"}})"));
  EXPECT_EQ(events[2], Json::parse(R"({"event":"progress","value":{"phase":"last"}})"));
  s.run = {};
  EXPECT_TRUE(s.result);
  EXPECT_TRUE(s.startedWith.Done());
}

// One browser event stream read on a thread of its own, until `stop` is set
// and one more chunk arrives.
struct StreamReader {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;  // the "event" of each data frame
  bool opened = false;
  bool ended = false;
  std::atomic<bool> stop{false};
  std::jthread thread;

  explicit StreamReader(const Served& s) {
    thread = std::jthread([this, &s] {
      std::string pending;
      auto c = s.client();
      c.set_read_timeout(30, 0);
      (void)c.Get(s.prefix + "__launcher/events", [&](const char* data, size_t n) {
        std::lock_guard lock(mu);
        opened = true;
        pending.append(data, n);
        for (auto end = pending.find("\n\n"); end != std::string::npos;
             end = pending.find("\n\n")) {
          std::string frame = pending.substr(0, end);
          pending.erase(0, end + 2);
          if (frame.starts_with("data: ")) {
            events.push_back(Json::parse(frame.substr(6))["event"].get<std::string>());
          }
        }
        cv.notify_all();
        return !stop;
      });
      std::lock_guard lock(mu);
      ended = true;
      cv.notify_all();
    });
  }
  // Waits until `done` holds (bounded); says whether it did.
  bool until(const std::function<bool()>& done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), done);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }
};

// A second page (a reload, another tab) opens its own stream: every open
// stream gets each event once, and the one left open after the other page
// went away still gets them.
TEST(HttpShell, EverySecondStreamGetsEachEventOnce) {
  Served s;
  Emit(*s.link, "e1", 1);
  auto a = std::make_unique<StreamReader>(s);
  ASSERT_TRUE(a->until([&] { return a->events.size() == 1; })) << "the held event";
  StreamReader b(s);
  ASSERT_TRUE(b.until([&] { return b.opened; }));
  Emit(*s.link, "e2", 2);
  ASSERT_TRUE(a->until([&] { return a->events.size() == 2; }));
  ASSERT_TRUE(b.until([&] { return b.events.size() == 1; }));

  // The first page goes away.
  a->stop = true;
  Emit(*s.link, "e3", 3);
  ASSERT_TRUE(a->until([&] { return a->ended; }));
  EXPECT_EQ(a->seen(), (std::vector<std::string>{"e1", "e2", "e3"}));
  a.reset();
  Emit(*s.link, "e4", 4);
  ASSERT_TRUE(b.until([&] { return b.events.size() == 3; }));
  EXPECT_EQ(b.seen(), (std::vector<std::string>{"e2", "e3", "e4"}));
  // Ends the run, and with it the stream.
  Quit(*s.link);
}

// An event pushed once the last page's stream has closed waits for the next
// page, even the first one after the close: the first write to a closed
// connection still succeeds, so a stream whose page left must be seen as
// gone before anything is written to it.
TEST(HttpShell, AnEventAfterTheLastPageLeftWaitsForTheNext) {
  Served s;
  {
    StreamReader a(s);
    ASSERT_TRUE(a.until([&] { return a.opened; }));
    a.stop = true;
    Emit(*s.link, "e1", 1);
    ASSERT_TRUE(a.until([&] { return a.ended; }));
  }
  Emit(*s.link, "e2", 2);
  StreamReader b(s);
  EXPECT_TRUE(b.until([&] { return !b.events.empty(); }))
      << "an event pushed while no page listened was lost";
  EXPECT_EQ(b.seen(), std::vector<std::string>{"e2"});
  Quit(*s.link);
}

}  // namespace
}  // namespace orvanta::shell

namespace orvanta::shell {
namespace {

// The attacks a local program without the run's secret (and, for bodies, one
// with it) can make on the port. The server runs in this process, so the
// process's resident memory is the server's; the attackers stream from small
// buffers of their own.
constexpr size_t kMiB = size_t{1} << 20;
// What an attack may add, at its height and after it: a few bounded buffers,
// far below the tens of MiB each attack sends. A sanitizer's shadow memory
// and thread stacks multiply what every thread of the test costs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSlack = 64 * kMiB;
#else
constexpr size_t kSlack = 16 * kMiB;
#endif
// What the sender and the server's socket buffers can take in before a cut
// reaches the sender; every flood is well above it.
constexpr size_t kBuffered = 16 * kMiB;

// True when a call of the page is answered within `within`.
bool callAnswers(const Served& s, std::chrono::seconds within = 3s) {
  httplib::Client c("127.0.0.1", s.port);
  c.set_connection_timeout(within);
  c.set_read_timeout(within);
  c.set_write_timeout(within);
  auto r = c.Post(s.prefix + "__launcher/call", R"({"id":"p1","method":"Echo","params":["ping"]})",
                  "application/json");
  return r && r->status == 200 && Json::parse(r->body)["value"] == Json::array({"ping"});
}

// Memory before, at the height of and after an attack, in MiB for messages.
struct Footprint {
  size_t before = ResidentBytes();
  PeakResident peak;
  size_t high = 0, after = 0;
  void duringEnded() { high = peak.Stop(); }
  void ended() { after = ResidentBytes(); }
  std::string says() const {
    return fmt::format("resident MiB: before {}, at the height {}, after {}", before / kMiB,
                       high / kMiB, after / kMiB);
  }
  void expectBounded() const {
    EXPECT_LT(high, before + kSlack) << says();
    EXPECT_LT(after, before + kSlack) << says();
  }
};

TEST(HttpShellAttack, HeaderFloodOnOneConnectionIsCut) {
  Served s;
  ASSERT_TRUE(callAnswers(s));
  Footprint mem;
  RawConnection flood(s.port);
  size_t sent = FloodHeaders(flood, 48 * kMiB);
  EXPECT_TRUE(flood.Ended(2s)) << "the server stopped reading but kept the connection";
  EXPECT_TRUE(callAnswers(s));
  mem.duringEnded();
  flood.close();
  mem.ended();
  EXPECT_LT(sent, kBuffered) << "the server kept reading headers";
  mem.expectBounded();
}

TEST(HttpShellAttack, HeaderFloodOnEightConnectionsIsCut) {
  Served s;
  ASSERT_TRUE(callAnswers(s));
  Footprint mem;
  std::vector<std::unique_ptr<RawConnection>> floods;
  std::vector<size_t> sent(8);
  {
    std::vector<std::jthread> senders;
    for (size_t i = 0; i < sent.size(); ++i) {
      floods.push_back(std::make_unique<RawConnection>(s.port));
      RawConnection* c = floods.back().get();
      senders.emplace_back([&sent, c, i] { sent[i] = FloodHeaders(*c, 24 * kMiB); });
    }
    EXPECT_TRUE(callAnswers(s));
  }
  for (const auto& c : floods) {
    EXPECT_TRUE(c->Ended(2s)) << "the server stopped reading but kept the connection";
  }
  EXPECT_TRUE(callAnswers(s));
  mem.duringEnded();
  floods.clear();
  mem.ended();
  for (size_t n : sent) EXPECT_LT(n, kBuffered) << "the server kept reading headers";
  mem.expectBounded();
}

TEST(HttpShellAttack, HalfOpenConnectionsGiveWayToThePage) {
  // Only giving way can let the page in here: no half-open head times out.
  HttpLimits limits;
  limits.Connections = 16;
  limits.Request = std::chrono::minutes(5);
  Served s(limits);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 48; ++i) {
    slow.push_back(std::make_unique<RawConnection>(s.port));
    ASSERT_TRUE(
        slow.back()->Send("GET " + s.prefix + " HTTP/1.1\r\nHost: " + s.host + "\r\nX-Slow: "));
  }
  {
    // A byte now and then keeps a plain read time-out from ever firing.
    std::jthread drip([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (auto& c : slow) c->Send("a");
        std::this_thread::sleep_for(200ms);
      }
    });
    EXPECT_TRUE(callAnswers(s));
    EXPECT_TRUE(callAnswers(s));
  }
  size_t ended = 0;
  for (auto& c : slow) ended += c->Ended(20ms) ? 1 : 0;
  EXPECT_GE(ended, slow.size() - limits.Connections);
}

TEST(HttpShellAttack, IdleAndDrippingConnectionsEndOnTime) {
  HttpLimits limits;
  limits.Idle = 200ms;
  limits.Request = 400ms;
  Served s(limits);
  RawConnection idle(s.port), drip(s.port);
  ASSERT_TRUE(drip.Send("GET " + s.prefix + " HTTP/1.1\r\nHost: " + s.host + "\r\n"));
  // A byte every 50 ms never lets a read time out; only the request's own
  // time bound ends it.
  bool dripEnded = false;
  for (int i = 0; i < 60 && !dripEnded; ++i) {
    dripEnded = !drip.Send("X") || drip.Ended(50ms);
  }
  EXPECT_TRUE(dripEnded) << "a dripping head held its connection for 3 s";
  EXPECT_TRUE(idle.Ended(3s)) << "an idle connection stayed open";
  EXPECT_TRUE(callAnswers(s));
}

TEST(HttpShellAttack, ChunkedBodyIsCountedAsItArrives) {
  Served s;
  ASSERT_TRUE(callAnswers(s));
  Footprint mem;
  RawConnection c(s.port);
  const size_t piece = 64 * 1024;
  std::string chunk = fmt::format("{:x}\r\n", piece) + std::string(piece, 'a') + "\r\n";
  size_t sent = 0;
  if (c.Send(CallHead(s.prefix, s.host, "Transfer-Encoding: chunked\r\n"))) {
    while (sent < 48 * kMiB && c.Send(chunk)) sent += piece;
  }
  EXPECT_TRUE(c.Ended(2s)) << "the server stopped reading but kept the connection";
  EXPECT_TRUE(callAnswers(s));
  mem.duringEnded();
  c.close();
  mem.ended();
  EXPECT_LT(sent, kBuffered) << "the server kept reading a body past its bound";
  mem.expectBounded();
}

TEST(HttpShellAttack, CompressedBodyIsRefusedUnread) {
  Served s;
  ASSERT_TRUE(callAnswers(s));
  const std::string body = GzipOfA(48 * kMiB);
  Footprint mem;
  RawConnection c(s.port);
  ASSERT_TRUE(c.Send(
      CallHead(s.prefix, s.host,
               fmt::format("Content-Encoding: gzip\r\nContent-Length: {}\r\n", body.size()))));
  // Refused on its head, before a byte of the body is sent.
  std::string answer = c.Receive(2s, "\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 415")) << answer;
  // What a server that waited for the body would unpack, and its answer.
  c.Send(body);
  c.Receive(10s, "\r\n\r\n");
  EXPECT_TRUE(callAnswers(s));
  mem.duringEnded();
  c.close();
  mem.ended();
  mem.expectBounded();
}

TEST(HttpShellAttack, EventStreamsLeaveRoomForCalls) {
  Served s;
  const size_t tries = 40, allowed = HttpLimits{}.Streams;
  std::vector<std::unique_ptr<RawConnection>> streams;
  size_t open = 0, refused = 0;
  for (size_t i = 0; i < tries; ++i) {
    streams.push_back(std::make_unique<RawConnection>(s.port));
    ASSERT_TRUE(streams.back()->Send("GET " + s.prefix +
                                     "__launcher/events HTTP/1.1\r\nHost: " + s.host + "\r\n\r\n"));
    std::string head = streams.back()->Receive(2s, "\r\n\r\n");
    open += head.starts_with("HTTP/1.1 200") ? 1 : 0;
    refused += head.starts_with("HTTP/1.1 503") ? 1 : 0;
  }
  EXPECT_EQ(open, allowed);
  EXPECT_EQ(refused, tries - allowed);
  EXPECT_TRUE(callAnswers(s));
}

}  // namespace
}  // namespace orvanta::shell
