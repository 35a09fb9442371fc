/*
 * Runs the HTTP client against httplib servers on loopback ports and checks bodies, limits,
 * cancellation, time-outs, redirects, connection reuse and the layers of its errors. A test that
 * needs an answer registers handlers on a Server, calls start() and sends requests with
 * Client::Do. Handlers run on the server's threads, so what they share with a test body sits
 * behind a mutex or an atomic. Error cases use a port without a listener, or input that must fail
 * before any connection. Escape and FormEncode are checked directly, without a server.
 */
#include "base/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "testing/support/support.hpp"

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;

// A loopback server whose handlers the tests add; stops on destruction.
struct Server {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  // Written by the destructor and read by slow() bodies on the server's threads, hence atomic.
  std::atomic<bool> stopping{false};

  // Binding before the listening thread exists fixes the port, so url() already works before
  // start().
  Server() { port = svr.bind_to_any_port("127.0.0.1"); }
  void start() {
    thread = std::thread([this] { svr.listen_after_bind(); });
    // Waiting here keeps a request, or the destructor's stop(), from overtaking the listening
    // thread.
    if (!testing::WaitUntil([this] { return svr.is_running(); })) {
      ADD_FAILURE() << "the test server did not start";
    }
  }
  ~Server() {
    // The flag goes up first so that a slow() body still being produced ends at its next call. The
    // join then lets the thread finish before svr, which it uses, is destroyed.
    stopping = true;
    svr.stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // A body that trickles out until the server stops.
  void slow(const std::string& path) {
    svr.Get(path, [this](const httplib::Request&, httplib::Response& res) {
      // Each call sends one byte after 10 ms, so data keeps arriving: a client's transfer has to
      // be ended by a cancel or a limit on total time, not by a lull.
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        if (stopping) return false;
        std::this_thread::sleep_for(10ms);
        sink.write("x", 1);
        return true;
      });
    });
  }
};

TEST(HttpClient, GetsBodyStatusAndHeaders) {
  Server s;
  s.svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    // The request's token goes back as a response header, which lets the test see what arrived at
    // the server.
    res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
    res.set_content(req.body, "text/plain");
  });
  s.start();
  Client c;
  Request r{.method = "POST",
            .url = s.url("/echo"),
            .headers = {{"Authorization", "Bearer t"}},
            .body = "hello"};
  auto resp = c.Do(Context::Background(), r);
  ASSERT_TRUE(resp) << resp.error().What();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "hello");
  // Asked for in lower case although the server set X-Seen-Auth, so the lookup can't depend on
  // case.
  EXPECT_EQ(resp->Header("x-seen-auth"), "Bearer t");
  EXPECT_FALSE(resp->truncated);
}

TEST(HttpClient, BodyOverLimitIsCut) {
  Server s;
  s.svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'a'), "text/plain");
  });
  s.start();
  auto resp = Client().Do(Context::Background(), {.url = s.url("/big"), .maxBody = 1000});
  ASSERT_TRUE(resp) << resp.error().What();
  EXPECT_TRUE(resp->truncated);
  EXPECT_EQ(resp->body.size(), 1000u);
  // A limit equal to the body's length cuts nothing: truncated needs at least one byte beyond
  // maxBody.
  auto exact = Client().Do(Context::Background(), {.url = s.url("/big"), .maxBody = 100000});
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->body.size(), 100000u);
}

TEST(HttpClient, CancelAbortsTransferInFlight) {
  Server s;
  s.slow("/slow");
  s.start();
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Do blocks this thread, so the cancel has to come from another one, 100 ms into the transfer.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  auto start = Clock::now();
  auto resp = Client().Do(ctx, {.url = s.url("/slow")});
  auto took = Clock::now() - start;
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the process.
  t.join();
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(Errc::Canceled)) << resp.error().What();
  // The body has no end of its own while the server lives, so the bound shows that the cancel took
  // effect promptly.
  EXPECT_LT(took, 2s);
}

TEST(HttpClient, EarlierOfDeadlineAndTimeoutWins) {
  Server s;
  s.slow("/slow");
  s.start();
  {
    // The context's deadline is shorter than the client's time-out.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
    auto resp = Client({.timeout = 60s}).Do(ctx, {.url = s.url("/slow")});
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(Errc::DeadlineExceeded)) << resp.error().What();
    // When the context's deadline is the earlier one, its own text comes back, without the host.
    EXPECT_EQ(resp.error().What(), "context deadline exceeded");
    cancel();
  }
  {
    // The client's time-out is shorter: the error names the request.
    auto resp = Client({.timeout = 100ms}).Do(Context::Background(), {.url = s.url("/slow")});
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(Errc::DeadlineExceeded)) << resp.error().What();
    EXPECT_EQ(resp.error().What(), Advice(Errc::DeadlineExceeded, "127.0.0.1"));
    // The top message names just the host; the path of the request is found one level down, in the
    // cause.
    ASSERT_NE(resp.error().Cause(), nullptr);
    EXPECT_NE(resp.error().Cause()->What().find("/slow"), std::string::npos);
  }
}

TEST(HttpClient, SinkStreamsAndItsErrorStopsTheTransfer) {
  Server s;
  s.svr.Get("/data", [](const httplib::Request&, httplib::Response& res) {
    // 3 << 20 is 3,145,728 bytes, the total the sink has to count.
    res.set_content(std::string(3 << 20, 'z'), "application/octet-stream");
  });
  s.start();
  size_t got = 0;
  auto resp = Client().Do(Context::Background(),
                          {.url = s.url("/data"), .sink = [&](std::string_view b) -> Status {
                             got += b.size();
                             return {};
                           }});
  ASSERT_TRUE(resp);
  EXPECT_EQ(got, size_t{3} << 20);
  EXPECT_TRUE(resp->body.empty());

  // A refused answer never reaches the sink.
  s.svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  // The first transfer left its byte count here; without the reset the zero check below would
  // fail.
  got = 0;
  auto refused =
      Client().Do(Context::Background(), {.url = s.url("/missing"),
                                          .sink = [&](std::string_view b) -> Status {
                                            got += b.size();
                                            return {};
                                          },
                                          .onResponse = [](int status, const Headers&) -> Status {
                                            // Failing on the status ends the transfer before the
                                            // body, so the 8 bytes of "not here" aren't counted.
                                            if (status != 200)
                                              return Fail("HTTP " + std::to_string(status));
                                            return {};
                                          }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "HTTP 404");
  EXPECT_EQ(got, 0u);

  auto stopped = Client().Do(Context::Background(),
                             {.url = s.url("/data"), .sink = [](std::string_view) -> Status {
                                // The sink refuses the first block it gets, and its error text
                                // must come back unchanged.
                                return Fail("disk full");
                              }});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().What(), "disk full");
}

TEST(HttpClient, RedirectsAreCheckedAndAuthorizationStaysOnItsHost) {
  Server a, b;
  // The server's thread hands its answer over a socket, which orders nothing
  // for the sanitizer: what it saw is read under a lock.
  std::mutex mu;
  std::string seenOnB = "unset";
  auto seenAuthOnB = [&] {
    std::lock_guard lock(mu);
    return seenOnB;
  };
  b.svr.Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seenOnB = req.get_header_value("Authorization");
    res.set_content("from b", "text/plain");
  });
  // The redirect target is a bare path; the final url checked below shows it resolved against the
  // first address.
  a.svr.Get("/same",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  a.svr.Get("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("auth=" + req.get_header_value("Authorization"), "text/plain");
  });
  a.svr.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(b.url("/file"));
  });
  a.start();
  b.start();
  Headers auth{{"Authorization", "Bearer secret"}};

  auto same = Client().Do(Context::Background(), {.url = a.url("/same"), .headers = auth});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, "auth=Bearer secret");
  EXPECT_EQ(same->url, a.url("/final"));

  // Another port is another host: the token is not sent there.
  auto away = Client().Do(Context::Background(), {.url = a.url("/away"), .headers = auth});
  ASSERT_TRUE(away);
  EXPECT_EQ(away->body, "from b");
  EXPECT_EQ(seenAuthOnB(), "");

  std::vector<std::string> hops;
  Client checked({.checkRedirect = [&](const std::string& from, const std::string& to) -> Status {
    hops.push_back(from + " -> " + to);
    return Fail("refused");
  }});
  {
    // Back to "unset" so that two outcomes stay apart: a request that reaches b without a token
    // stores an empty string, while no request at all leaves "unset".
    std::lock_guard lock(mu);
    seenOnB = "unset";
  }
  auto refused = checked.Do(Context::Background(), {.url = a.url("/away"), .headers = auth});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "refused");
  // One hop was offered and refused, with both ends given as full addresses.
  ASSERT_EQ(hops.size(), 1u);
  EXPECT_EQ(hops[0], a.url("/away") + " -> " + b.url("/file"));
  EXPECT_EQ(seenAuthOnB(), "unset");

  a.svr.Get("/loop",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  // /loop redirects to itself, so maxRedirects alone ends this request.
  auto loop = Client({.maxRedirects = 3}).Do(Context::Background(), {.url = a.url("/loop")});
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().What().find("stopped after 3 redirects"), std::string::npos);
}

TEST(HttpClient, ReusesTheConnectionAcrossRequests) {
  Server s;
  std::mutex mu;
  std::set<int> clientPorts;
  s.svr.Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    // remote_port is the client's end of the connection. A new connection would normally bring a
    // new port, so the size of the set stands for the number of connections.
    clientPorts.insert(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  s.start();
  Client c;
  // The server closes a kept-alive connection after five requests.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Do(Context::Background(), {.url = s.url("/n")}));
  Client copy = c;
  // This is the fourth request, still under the server's five, so a second port would mean that
  // the copy didn't share the connection.
  ASSERT_TRUE(copy.Do(Context::Background(), {.url = s.url("/n")}));
  std::lock_guard lock(mu);
  EXPECT_EQ(clientPorts.size(), 1u);
}

TEST(HttpClient, RefusedConnectionAndBadSchemeAreErrors) {
  // A port that was free a moment ago and has no listener.
  int port = 0;
  {
    // Leaving the inner scope destroys the server and frees its port, while the number stays in
    // the outer variable.
    Server gone;
    gone.start();
    port = gone.port;
  }
  auto refused =
      Client().Do(Context::Background(), {.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(refused);
  // Any error will do here; its kind isn't checked.
  auto ftp = Client().Do(Context::Background(), {.url = "ftp://127.0.0.1/x"});
  ASSERT_FALSE(ftp);

  // Each failure says what failed, with libcurl's own account as the cause.
  Server plain;
  plain.svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain", "text/plain");
  });
  plain.start();
  struct Case {
    std::string url;
    Errc kind;
    std::string host;
  };
  // One case per stage of connecting: no listener on the port, a name under .invalid, which is
  // reserved and never resolves, and a TLS handshake with a server that speaks plain HTTP.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(port) + "/", Errc::Connect, "127.0.0.1"},
      {"http://no-such-host.invalid/", Errc::Resolve, "no-such-host.invalid"},
      {"https://127.0.0.1:" + std::to_string(plain.port) + "/", Errc::Tls, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = Client({.timeout = 10s}).Do(Context::Background(), {.url = c.url});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(c.kind)) << r.error().What();
    // The player reads the host and what to try; the request and libcurl's
    // account stay below it.
    EXPECT_EQ(r.error().What(), Advice(c.kind, c.host));
    ASSERT_NE(r.error().Cause(), nullptr);
    EXPECT_TRUE(r.error().Cause()->What().starts_with("GET " + c.url + ": "))
        << r.error().Cause()->What();
    // Errors nest three deep: advice for the host, then the method and url, then libcurl's
    // account.
    ASSERT_NE(r.error().Cause()->Cause(), nullptr);
    EXPECT_FALSE(r.error().Cause()->Cause()->What().empty());
  }
}

TEST(HttpClient, ABodyCutShortKeepsTheStatusInTheError) {
  Server s;
  s.svr.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.status = 409;
    // The answer promises 1000 bytes but delivers 9, so the client can tell that the body is
    // incomplete.
    res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{\"ready\":", 9);
      return false;  // drops the connection mid-body
    });
  });
  s.start();
  auto r = Client().Do(Context::Background(), {.url = s.url("/cut")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().HttpStatus(), 409);
  // The 409 is kept as data only: the error's kind tells of the broken transfer, not of an answer
  // from the API.
  EXPECT_FALSE(r.error().Is(Errc::Api));
  EXPECT_TRUE(r.error().Is(Errc::Partial));
  EXPECT_EQ(r.error().What(), Advice(Errc::Partial, "127.0.0.1"));
  // Without an answer there is no status.
  EXPECT_EQ(Client().Do(Context::Background(), {.url = "http://127.0.0.1:9/"}).error().HttpStatus(),
            std::nullopt);
}

TEST(HttpClient, HeadersThatWouldInjectLinesAreRefused) {
  // In turn: CR LF in a value, LF in a name, a colon in a name and a NUL in a value. The explicit
  // length 3 keeps the NUL, where a plain literal would end at "x".
  for (const Headers& h :
       {Headers{{"Authorization", "Bearer a\r\nX-Evil: 1"}}, Headers{{"X\nY", "v"}},
        Headers{{"A:B", "v"}}, Headers{{"A", std::string("x\0y", 3)}}}) {
    auto r = Client().Do(Context::Background(), {.url = "http://127.0.0.1:9/", .headers = h});
    ASSERT_FALSE(r);
    // Comparing the start of the message matters, since a failed connection to this address would
    // be an error too.
    EXPECT_EQ(r.error().What().rfind("http: invalid header", 0), 0u) << r.error().What();
  }
}

TEST(HttpClient, EscapeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(Escape("srv-1_a.b~"), "srv-1_a.b~");
  // A space becomes %20, not a plus sign, and the percent sign is itself escaped.
  EXPECT_EQ(Escape("a/b?c#d e%"), "a%2Fb%3Fc%23d%20e%25");
  // Escaping works on bytes: six Cyrillic letters of two UTF-8 bytes each give twelve escapes.
  EXPECT_EQ(Escape("сервер"), "%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80");
}

TEST(HttpClient, FormEncode) {
  // Unlike Escape, a space turns into a plus sign, also at the ends of a value. The & and = inside
  // a value are escaped, so they can't be read as separators.
  EXPECT_EQ(
      FormEncode(
          {{"client_id", " id "}, {"scope", "XboxLive.signin offline_access"}, {"x", "a&b=c/é"}}),
      "client_id=+id+&scope=XboxLive.signin+offline_access&x=a%26b%3Dc%2F%C3%A9");
}

}  // namespace
}  // namespace orvanta::http
