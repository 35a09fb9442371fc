#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "allowurl/allowurl.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/relpath.hpp"
#include "mcsync/internal.hpp"
#include "mcsync/sync.hpp"
#include "mcsync/sync_test.hpp"
#include "testing/fake_site/fake_site.hpp"
#include "testing/support/support.hpp"

namespace orvanta::mcsync {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::FakeSite;
using testing::PartFiles;
using testing::ReadAll;
using testing::WriteAll;

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 7 % 251);
  return s;
}

TEST_F(SyncTest, DownloadsWhatIsMissingThenSkipsWhatMatches) {
  std::string big = pattern(700 << 10, 'a');
  std::vector<manifest::File> list = {serve("lib/a/big.jar", big), serve("config/x.json", "{}"),
                                      serve("config/empty.txt", "")};
  list[1].path = "config\\x.json";  // either separator names the same file

  ASSERT_TRUE(Sync(Context::Background(), root / "inst", list, options()));
  EXPECT_EQ(ReadAll(root / "inst/lib/a/big.jar"), big);
  EXPECT_EQ(ReadAll(root / "inst/config/x.json"), "{}");
  EXPECT_TRUE(fs::is_regular_file(root / "inst/config/empty.txt"));
  EXPECT_TRUE(PartFiles(root).empty());

  // Reports come in order, batched, and each download ends on its full size.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_LE(reports.size(), 4u);
  int64_t last = 0;
  for (const auto& p : reports) {
    EXPECT_FALSE(p.Skipped);
    EXPECT_EQ(p.Total, 3);
    if (p.Index == 1) {
      EXPECT_GT(p.Downloaded, last);
      last = p.Downloaded;
    }
  }
  EXPECT_EQ(reports[0].Path, "lib/a/big.jar");
  EXPECT_EQ(last, static_cast<int64_t>(big.size()));
  EXPECT_EQ(reports.back().Index, 2);  // an empty body reports nothing
  EXPECT_EQ(reports.back().Downloaded, 2);
  EXPECT_EQ(reports.back().Path, "config\\x.json");

  auto got = site.Requests("GET", "/files/lib/a/big.jar");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Authorization"), kToken);
  EXPECT_EQ(got[0].Header("User-Agent"), "Orvanta/1.0");
  // Names go out as the caller wrote them (HTTP ignores their case).
  bool asGiven = false;
  for (const auto& [k, v] : got[0].headers) asGiven = asGiven || k == "authorization";
  EXPECT_TRUE(asGiven);

  site.ClearRequests();
  reports.clear();
  ASSERT_TRUE(Sync(Context::Background(), root / "inst", list, options()));
  EXPECT_TRUE(site.Requests().empty());
  ASSERT_EQ(reports.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(reports[i].Skipped);
    EXPECT_EQ(reports[i].Downloaded, 0);
    EXPECT_EQ(reports[i].Index, i + 1);
    EXPECT_EQ(reports[i].Size, list[i].size);
  }
}

TEST_F(SyncTest, SameSizeOtherContentIsDownloadedAgain) {
  auto f = serve("mods/a.jar", "right content");
  WriteAll(root / "mods/a.jar", "wrong content");
  auto first = Sync(Context::Background(), root, {f}, options());
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_EQ(ReadAll(root / "mods/a.jar"), "right content");
  EXPECT_EQ(site.Requests().size(), 1u);
}

TEST_F(SyncTest, ServerFaultsAreRetriedAndLeaveTheOldTarget) {
  const std::string good = "the good content";
  struct Case {
    std::string name;
    std::vector<Answer> queued;  // answers before the standing good one
    bool serveGood;
    int retries;
    std::string wantErr;  // empty: success
    size_t wantRequests;
  };
  auto body = [](std::string b) { return Answer{.body = std::move(b), .contentType = "x/y"}; };
  std::vector<Case> cases = {
      {"404 always", {}, false, 0, "mods/a.jar: HTTP 404", 3},
      {"404 then success", {Answer{.status = 404}}, true, 3, "", 2},
      {"one attempt", {}, false, 1, "mods/a.jar: HTTP 404", 1},
      {"one byte short",
       {body(good.substr(1)), body(good.substr(1))},
       false,
       2,
       "mods/a.jar: размер 15, ожидался 16",
       2},
      {"one byte long",
       {body(good + "!"), body(good + "!")},
       false,
       2,
       "mods/a.jar: размер 17, ожидался 16",
       2},
      {"wrong digest",
       {body("THE GOOD CONTENT"), body("THE GOOD CONTENT")},
       false,
       2,
       "mods/a.jar: SHA-256 не совпал",
       2},
      {"server error then short then good", {Answer{.status = 500}, body("x")}, true, 3, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite s;
    for (const auto& a : c.queued) s.Queue("GET", "/files/mods/a.jar", a);
    if (c.serveGood) s.File("/files/mods/a.jar", good);
    fs::path dir = root / "case";
    WriteAll(dir / "mods/a.jar", "old");
    WriteAll(dir / "mods/extra.jar", "unlisted");

    manifest::File f = entry("mods/a.jar", good);
    f.url = s.Url() + "/files/mods/a.jar";
    Options o = options();
    o.Policy = allowurl::ForBase(s.Url());
    o.Retries = c.retries;

    auto st = Sync(Context::Background(), dir, {f}, o);
    EXPECT_EQ(s.Requests().size(), c.wantRequests);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(st) << st.error().What();
      EXPECT_EQ(ReadAll(dir / "mods/a.jar"), good);
      EXPECT_FALSE(fs::exists(dir / "mods/extra.jar"));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), c.wantErr);
      EXPECT_EQ(ReadAll(dir / "mods/a.jar"), "old");
      EXPECT_TRUE(fs::exists(dir / "mods/extra.jar")) << "pruned after a failure";
    }
    EXPECT_TRUE(PartFiles(dir).empty());
    fs::remove_all(dir);
  }
}

TEST_F(SyncTest, RedirectsAreCheckedAndNeverCarryTheTokenToAnotherHost) {
  // Another loopback server: the site's policy trusts every loopback host.
  FakeSite other;
  other.File("/mirror/a.jar", "mirrored");
  auto f = entry("mods/a.jar", "mirrored");
  std::string otherUrl = "http://localhost:" + std::to_string(other.Port()) + "/mirror/a.jar";
  site.On("GET", "/files/mods/a.jar",
          Answer{.status = 302, .contentType = "", .headers = {{"Location", otherUrl}}});

  auto first = Sync(Context::Background(), root, {f}, options());
  ASSERT_TRUE(first) << first.error().What();
  EXPECT_EQ(ReadAll(root / "mods/a.jar"), "mirrored");
  ASSERT_EQ(site.Requests().size(), 1u);
  EXPECT_EQ(site.Requests()[0].Header("Authorization"), kToken);
  auto hop = other.Requests();
  ASSERT_EQ(hop.size(), 1u);
  EXPECT_FALSE(hop[0].HasHeader("Authorization"));
  EXPECT_EQ(hop[0].Header("User-Agent"), "Orvanta/1.0");

  // A hop the policy refuses fails the attempt without any request to it.
  for (std::string foreign : {std::string("http://files.example.net/a.jar"),
                              "https://127.0.0.1:" + std::to_string(other.Port()) + "/a.jar"}) {
    SCOPED_TRACE(foreign);
    other.ClearRequests();
    site.On("GET", "/files/mods/b.jar",
            Answer{.status = 302, .contentType = "", .headers = {{"Location", foreign}}});
    auto g = entry("mods/b.jar", "whatever");
    auto st = Sync(Context::Background(), root, {g}, options());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(), "mods/b.jar: URL не из доверенного источника: " + foreign);
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_FALSE(fs::exists(root / "mods/b.jar"));
  }
}

// Serves /stall/<name>: half of a `size`-byte body, then nothing until the
// server ends; counts the transfers that reached the stall.
class StallingServer {
 public:
  // The first `stalls` transfers stall; later ones get the whole body.
  explicit StallingServer(size_t size, int stalls = 1 << 30) {
    server_.Get("/stall/.*", [this, size, stalls](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        if (started_++ >= stalls) {
          res.set_content(std::string(size, 'x'), "application/octet-stream");
          return;
        }
      }
      res.set_content_provider(size, "application/octet-stream",
                               [this, size](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   std::string half(size / 2, 'x');
                                   sink.write(half.data(), half.size());
                                   std::lock_guard lock(mu_);
                                   ++stalled_;
                                   cv_.notify_all();
                                   return true;
                                 }
                                 std::unique_lock lock(mu_);
                                 cv_.wait_for(lock, std::chrono::seconds(20),
                                              [&] { return released_; });
                                 return false;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!testing::WaitUntil([this] { return server_.is_running(); })) {
      ADD_FAILURE() << "the stalling server did not start";
    }
  }
  ~StallingServer() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/stall/" + name;
  }
  bool WaitStalled(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return stalled_ >= n; });
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  int stalled_ = 0;
  int started_ = 0;
  bool released_ = false;
};

// A download whose bytes stop arriving is retried after the stall time, long
// before the overall time-out, and the retry is reported.
TEST_F(SyncTest, AStalledDownloadIsRetried) {
  EXPECT_EQ(Options{}.Stall, std::chrono::seconds(30));
  constexpr size_t kSize = 1 << 20;
  StallingServer slow(kSize, 1);
  manifest::File f = entry("mods/big.jar", std::string(kSize, 'x'));
  f.url = slow.Url("big.jar");
  Options o = options();
  o.Stall = std::chrono::seconds(1);
  // Bounds the test only: the server holds the stalled transfer for 20 s.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  auto st = Sync(ctx, root, {f}, o);
  cancel();
  ASSERT_TRUE(st) << st.error().What();
  EXPECT_EQ(ReadAll(root / "mods/big.jar"), std::string(kSize, 'x'));
  std::vector<int> attempts;
  for (const auto& p : reports) {
    if (attempts.empty() || attempts.back() != p.Attempt) attempts.push_back(p.Attempt);
    EXPECT_EQ(p.Attempts, 3);
  }
  EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
}

TEST_F(SyncTest, CancelDuringABodyReturnsTheContextError) {
  StallingServer slow(1 << 20);
  WriteAll(root / "big.bin", "old");
  manifest::File f = entry("big.bin", std::string(1 << 20, 'x'));
  f.url = slow.Url("slow.bin");
  auto [ctx, cancel] = WithCancel(Context::Background());
  Options o = options();
  o.Progress = [&](const Progress& p) {
    if (p.Downloaded > 0) cancel();
  };
  auto st = Sync(ctx, root, {f}, o);

  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Errc::Canceled));
  EXPECT_EQ(st.error().What(), "context canceled");
  EXPECT_EQ(ReadAll(root / "big.bin"), "old");
  EXPECT_TRUE(PartFiles(root).empty());
}

TEST_F(SyncTest, DeadlineDuringARetryWaitReturnsTheContextError) {
  site.On("GET", "/files/a.jar", Answer{.status = 503});
  auto f = entry("a.jar", "a");
  Options o = options();
  o.RetryWait = std::chrono::seconds(30);
  // Long enough for the first attempt on a loaded machine or under wine, far
  // short of the retry wait it must cut.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(2));
  auto st = Sync(ctx, root, {f}, o);
  cancel();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Errc::DeadlineExceeded));
  EXPECT_EQ(st.error().What(), "context deadline exceeded");
  EXPECT_EQ(site.Requests().size(), 1u);
}

TEST_F(SyncTest, RetriesWaitLongerAfterEachAttempt) {
  EXPECT_EQ(Options{}.RetryWait, std::chrono::milliseconds(200));
  site.On("GET", "/files/a.jar", Answer{.status = 404});
  auto f = entry("a.jar", "a");
  for (auto [retries, want] : std::vector<std::pair<int, std::vector<int>>>{
           {0, {200, 400}}, {1, {}}, {4, {200, 400, 600}}}) {
    SCOPED_TRACE(retries);
    std::vector<int> waits;
    Options o = options();
    o.RetryWait = Options{}.RetryWait;
    o.Retries = retries;
    auto st = syncWith(Context::Background(), root, {f}, o, [&](const Context&, Clock::duration d) {
      waits.push_back(
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
      return Status{};
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(), "a.jar: HTTP 404");
    EXPECT_EQ(waits, want);
  }
}

TEST_F(SyncTest, CancelDuringParallelDownloadsLeavesNoPartFile) {
  constexpr size_t kSize = 1 << 20;
  StallingServer stall(kSize);
  std::vector<manifest::File> list;
  for (std::string name : {"a.bin", "b.bin", "c.bin"}) {
    manifest::File f = entry("mods/" + name, std::string(kSize, 'x'));
    f.url = stall.Url(name);
    list.push_back(f);
    WriteAll(root / f.path, "old");
  }
  Options o = options();
  o.Workers = 3;
  auto [ctx, cancel] = WithCancel(Context::Background());
  Clock::time_point canceledAt;
  std::jthread canceler([&, cancel = cancel] {
    ASSERT_TRUE(stall.WaitStalled(3));
    // Every file is half written into its ".part".
    EXPECT_TRUE(testing::WaitUntil([&] { return PartFiles(root).size() == 3; }));
    canceledAt = Clock::now();
    cancel();
  });
  auto st = Sync(ctx, root, list, o);
  auto took = Clock::now() - canceledAt;
  canceler.join();

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "context canceled");
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(PartFiles(root).empty());
  for (const auto& f : list) EXPECT_EQ(ReadAll(root / f.path), "old");
}

TEST_F(SyncTest, AFailureStopsLaterFilesAndStartsNoOther) {
  constexpr size_t kSize = 1 << 20;
  StallingServer stall(kSize);
  // The first file fails once the second is under way; the rest never start.
  site.On("GET", "/files/mods/bad.jar", [&](const testing::Received&) {
    EXPECT_TRUE(stall.WaitStalled(1));
    return Answer{.status = 404};
  });
  manifest::File stalled = entry("mods/stalled.jar", std::string(kSize, 'x'));
  stalled.url = stall.Url("stalled.jar");
  std::vector<manifest::File> list = {entry("mods/bad.jar", "bad"), stalled};
  for (int i = 0; i < 6; ++i) list.push_back(serve("mods/later-" + std::to_string(i), "later"));
  Options o = options();
  o.Workers = 2;
  o.Retries = 1;

  auto start = Clock::now();
  auto st = Sync(Context::Background(), root, list, o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "mods/bad.jar: HTTP 404");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the stalled file was not stopped";
  EXPECT_EQ(site.Requests().size(), 1u);
  EXPECT_FALSE(fs::exists(root / "mods/stalled.jar"));
  EXPECT_TRUE(PartFiles(root).empty());
}

// A flag one handler of the site raises and another waits for. Shared by
// pointer: the site keeps its handlers until its threads are joined.
class Signal {
 public:
  void Raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return raised_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

TEST_F(SyncTest, TheEarliestFailingFileIsReportedAndEarlierOnesFinish) {
  // The third file fails first, while the files before it are still under
  // way; they answer only once the run has taken in that failure, the first
  // one well, the second one with an error. The run shows that it has: it
  // stops the fourth file, whose ".part" then goes.
  constexpr size_t kSize = 1 << 20;
  StallingServer stall(kSize);
  const fs::path fourthPart = root / "mods/fourth.jar.part";
  auto thirdFailed = std::make_shared<Signal>();
  auto afterTheFailure = [thirdFailed, fourthPart](Answer a) {
    return [thirdFailed, fourthPart, a](const testing::Received&) {
      EXPECT_TRUE(thirdFailed->WaitFor(std::chrono::seconds(20)));
      EXPECT_TRUE(testing::WaitUntil([&] { return !fs::exists(fourthPart); }))
          << "the fourth file was not stopped";
      return a;
    };
  };
  site.On("GET", "/files/mods/first.jar",
          afterTheFailure(Answer{.body = "first", .contentType = "x/y"}));
  site.On("GET", "/files/mods/second.jar", afterTheFailure(Answer{.status = 500}));
  site.On("GET", "/files/mods/third.jar",
          [thirdFailed, fourthPart, &stall](const testing::Received&) {
            EXPECT_TRUE(stall.WaitStalled(1));
            EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(fourthPart); }));
            thirdFailed->Raise();
            return Answer{.status = 404};
          });
  manifest::File fourth = entry("mods/fourth.jar", std::string(kSize, 'x'));
  fourth.url = stall.Url("fourth.jar");
  std::vector<manifest::File> list = {entry("mods/first.jar", "first"),
                                      entry("mods/second.jar", "second"),
                                      entry("mods/third.jar", "third"), fourth};
  Options o = options();
  o.Workers = 4;
  o.Retries = 1;
  auto st = Sync(Context::Background(), root, list, o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "mods/second.jar: HTTP 500");
  EXPECT_EQ(ReadAll(root / "mods/first.jar"), "first");
  EXPECT_FALSE(fs::exists(root / "mods/fourth.jar"));
  EXPECT_TRUE(PartFiles(root).empty());
}

TEST_F(SyncTest, AWorkerStoppedForALaterFileStillSyncsAnEarlierOne) {
  // Large files start first: the first worker takes big.bin, the second the
  // stalled huge.bin. big.bin fails once huge.bin stalls, which stops the
  // second worker's file; the first worker takes a.jar, whose answer waits
  // until b.jar is asked for, and b.jar can only come from the stopped
  // worker. It must reach the site, and the failure reported stays big.bin's.
  const size_t large = static_cast<size_t>(kEarlyStartSize);
  StallingServer stall(large);
  auto bAsked = std::make_shared<Signal>();
  site.On("GET", "/files/mods/a.jar", [bAsked](const testing::Received&) {
    EXPECT_TRUE(bAsked->WaitFor(std::chrono::seconds(10))) << "b.jar was never asked for";
    return Answer{.body = "a", .contentType = "x/y"};
  });
  site.On("GET", "/files/mods/b.jar", [bAsked](const testing::Received&) {
    bAsked->Raise();
    return Answer{.body = "b", .contentType = "x/y"};
  });
  site.On("GET", "/files/big.bin", [&stall](const testing::Received&) {
    EXPECT_TRUE(stall.WaitStalled(1));
    return Answer{.status = 404};
  });
  manifest::File huge = entry("huge.bin", std::string(large, 'x'));
  huge.url = stall.Url("huge.bin");
  std::vector<manifest::File> list = {entry("mods/a.jar", "a"), entry("mods/b.jar", "b"),
                                      entry("big.bin", pattern(large, 'L')), huge};
  Options o = options();
  o.Workers = 2;
  o.Retries = 1;
  auto st = Sync(Context::Background(), root, list, o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "big.bin: HTTP 404");
  EXPECT_EQ(ReadAll(root / "mods/a.jar"), "a");
  EXPECT_EQ(ReadAll(root / "mods/b.jar"), "b");
  EXPECT_TRUE(PartFiles(root).empty());
}

TEST_F(SyncTest, LargeFilesStartFirstAndTheEarliestFailureInListOrderWins) {
  // One worker makes the start order the order of the site's requests.
  const std::string big = pattern(static_cast<size_t>(kEarlyStartSize), 'L');
  struct Case {
    std::string name;
    std::vector<std::string> failing;
    std::vector<std::string> wantRequests;
    std::string wantErr;  // empty: success
  };
  const std::vector<Case> cases = {
      {"none-fails", {}, {"big.bin", "a", "b", "c"}, ""},
      // The files before the failed large one still start: one of them may
      // be the failure to report, and the others stay synchronised.
      {"the-large-one-fails", {"big.bin"}, {"big.bin", "a", "b", "c"}, "big.bin: HTTP 404"},
      {"an-earlier-one-fails-too", {"big.bin", "b"}, {"big.bin", "a", "b"}, "b: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<manifest::File> list;
    for (std::string name : {"a", "b", "c", "big.bin"}) {
      const std::string content = name == "big.bin" ? big : "small " + name;
      const std::string path = c.name + "/" + name;
      const bool fails = std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end();
      list.push_back(fails ? entry(path, content) : serve(path, content));
    }
    site.ClearRequests();
    Options o = options();
    o.Workers = 1;
    o.Retries = 1;
    auto st = Sync(Context::Background(), root, list, o);

    std::vector<std::string> requested;
    for (const auto& r : site.Requests()) {
      requested.push_back(r.path.substr(r.path.rfind('/') + 1));
    }
    EXPECT_EQ(requested, c.wantRequests);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(st) << st.error().What();
      EXPECT_EQ(ReadAll(root / c.name / "big.bin"), big);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), c.name + "/" + c.wantErr);
    }
    EXPECT_EQ(ReadAll(root / c.name / "a"), "small a");
    EXPECT_TRUE(PartFiles(root).empty());
  }
}

TEST_F(SyncTest, ProgressKeepsListOrderAndNeverFalls) {
  const std::string big = pattern(900 << 10, 'b');
  std::vector<manifest::File> list;
  // The first file's first attempt breaks off late: its retry starts from 0.
  site.Queue("GET", "/files/f0",
             Answer{.body = big.substr(0, big.size() - 1), .contentType = "x/y"});
  list.push_back(serve("f0", big));
  for (int i = 1; i < 16; ++i) {
    std::string name = "f" + std::to_string(i);
    std::string content = pattern(i % 3 == 0 ? 5 : (300 << 10) * (i % 4), char('a' + i));
    list.push_back(serve(name, content));
    if (i % 3 == 0) WriteAll(root / name, content);  // present: skipped
  }
  Options o = options();
  o.Workers = 4;
  o.Retries = 2;
  ASSERT_TRUE(Sync(Context::Background(), root, list, o));

  int lastIndex = 0;
  std::map<int, int64_t> lastCount;
  std::map<int, int> skips;
  for (const auto& p : reports) {
    SCOPED_TRACE(p.Path);
    EXPECT_GE(p.Index, lastIndex) << "the position moved back";
    lastIndex = p.Index;
    EXPECT_EQ(p.Total, 16);
    EXPECT_EQ(p.Path, list[static_cast<size_t>(p.Index - 1)].path);
    if (p.Skipped) {
      ++skips[p.Index];
      EXPECT_EQ(p.Downloaded, 0);
    } else {
      EXPECT_GE(p.Downloaded, lastCount[p.Index]) << "the count fell";
    }
    lastCount[p.Index] = p.Downloaded;
  }
  EXPECT_EQ(site.Requests("GET", "/files/f0").size(), 2u);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    if (i % 3 == 0 && i > 0) {
      EXPECT_EQ(skips[i + 1], 1);
    } else if (list[static_cast<size_t>(i)].size > 0) {
      EXPECT_EQ(lastCount[i + 1], list[static_cast<size_t>(i)].size);
    }
  }
}

TEST_F(SyncTest, DiskFaultsFailTheFileAndKeepTheOldTarget) {
  // The target is a folder: the verified download cannot replace it.
  auto a = serve("mods/a.jar", "content");
  WriteAll(root / "mods/a.jar/inside.txt", "keep");
  auto st = Sync(Context::Background(), root, {a}, options());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().What().starts_with("mods/a.jar: rename ")) << st.error().What();
  EXPECT_EQ(ReadAll(root / "mods/a.jar/inside.txt"), "keep");
  EXPECT_TRUE(PartFiles(root).empty());

  // A parent that is a plain file: the look-up of the target already fails,
  // or on Windows, which reports such a target as missing, making its folder.
  auto b = serve("cfg/b.txt", "content");
  WriteAll(root / "cfg", "a file, not a folder");
  st = Sync(Context::Background(), root, {b}, options());
  ASSERT_FALSE(st);
#ifdef _WIN32
  EXPECT_EQ(st.error().What(), "cfg/b.txt: mkdir " + (root / "cfg").string() + ": Not a directory");
#else
  EXPECT_EQ(st.error().What(), "open " + (root / "cfg/b.txt").string() + ": Not a directory");
#endif
  EXPECT_EQ(ReadAll(root / "cfg"), "a file, not a folder");
}

TEST_F(SyncTest, PartLeftByACrashIsReplacedNotFollowed) {
  auto a = serve("mods/a.jar", "fresh");
  WriteAll(root / "mods/b.jar.part", std::string(4096, 'z'));
  auto b = serve("mods/b.jar", "fresh b");
  // A leftover that is a link must not be written through.
  WriteAll(root / "outside.txt", "untouched");
  if (!testing::MakeSymlink(root / "outside.txt", root / "mods/a.jar.part")) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }

  ASSERT_TRUE(Sync(Context::Background(), root, {a, b}, options()));
  EXPECT_EQ(ReadAll(root / "mods/a.jar"), "fresh");
  EXPECT_EQ(ReadAll(root / "mods/b.jar"), "fresh b");
  EXPECT_EQ(ReadAll(root / "outside.txt"), "untouched");
  EXPECT_TRUE(PartFiles(root).empty());
}

TEST_F(SyncTest, EntryChecksStopTheRunAndKeepEarlierFiles) {
  auto good = serve("mods/a.jar", "a");
  struct Case {
    manifest::File bad;
    std::string wantErr;
  };
  auto foreign = entry("mods/b.jar", "b");
  foreign.url = "http://files.example.net/b.jar";
  auto climbing = entry("../b.jar", "b");
  auto exe = entry("mods/tool.EXE", "b");
  std::vector<Case> cases = {
      {foreign, "URL не из доверенного источника: http://files.example.net/b.jar"},
      {climbing, "выход за каталог сборки запрещён"},
      {exe, "исполняемый файл запрещён: mods/tool.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantErr);
    auto st = Sync(Context::Background(), root / "i", {good, c.bad}, options());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(), c.wantErr);
    EXPECT_EQ(ReadAll(root / "i/mods/a.jar"), "a");
  }
}

TEST_F(SyncTest, PruneRemovesOnlyUnlistedModsAndEmptiedFolders) {
  std::vector<manifest::File> list = {entry("mods/a.jar", ""), entry("mods\\sub\\b.jar", ""),
                                      entry("mods/Мод.jar", ""), entry("Mods/x.jar", ""),
                                      entry("config/c.json", "")};
  for (auto p :
       {"mods/A.JAR", "mods/sub/b.jar", "mods/c.jar", "mods/sub/d.jar",
        "mods/sub/deeper/deepest/e.txt", "mods/мОД.JAR", "mods/x.jar", "config/keep.txt"}) {
    WriteAll(root / files::ToPath(p), "x");
  }
  fs::create_directories(root / "mods/empty");

  ASSERT_TRUE(pruneMods(root, list));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    left.push_back(relpath::Slashed(files::FromPath(e.path().lexically_relative(root))));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config", "config/keep.txt", "mods", "mods/A.JAR",
                                            "mods/sub", "mods/sub/b.jar", "mods/мОД.JAR"}));
}

TEST_F(SyncTest, PruneLeavesModsAloneWithoutListedModsOrFolder) {
  WriteAll(root / "mods/players-own.jar", "x");
  ASSERT_TRUE(pruneMods(root, {entry("config/a.txt", ""), entry("Mods/x.jar", "")}));
  EXPECT_TRUE(fs::exists(root / "mods/players-own.jar"));

  fs::remove_all(root / "mods");
  WriteAll(root / "mods", "a file named mods");
  ASSERT_TRUE(pruneMods(root, {entry("mods/a.jar", "")}));
  EXPECT_EQ(ReadAll(root / "mods"), "a file named mods");

  fs::remove(root / "mods");
  EXPECT_TRUE(pruneMods(root, {entry("mods/a.jar", "")}));

  // Through Sync too: a "mods" that is a file is not touched.
  WriteAll(root / "mods", "a file named mods");
  auto st = Sync(Context::Background(), root, {serve("config/a.txt", "a")}, options());
  EXPECT_TRUE(st);
  EXPECT_EQ(ReadAll(root / "mods"), "a file named mods");
}

TEST(ModListed, MatchesExactlyOrUnderSimpleCaseFolding) {
  std::set<std::string> listed = {"mods/a.jar",     "mods/Мод-Ёж.jar", "mods/Straße.jar",
                                  "mods/ΣΟΦΙΑ.jar", "mods/Ẽ.jar",      "mods/İ.jar",
                                  "mods/µ.jar"};
  struct Case {
    std::string rel;
    bool want;
  };
  std::vector<Case> cases = {
      {"mods/a.jar", true},
      {"mods/A.JAR", true},
      {"MODS/a.jar", true},
      {"mods/мод-ёж.JAR", true},
      {"mods/МОД-ЁЖ.jar", true},
      {"mods/STRASSE.jar", false},
      {"mods/straße.JAR", true},
      {"mods/σοφια.jar", true},
      {"mods/b.jar", false},
      {"mods/мод-еж.jar", false},
      {"mods/a.jar ", false},
      {"mods/a.ja", false},
      {"mods/\xff.jar", false},
      // Beyond Latin-1, Greek and Cyrillic; dotted and dotless I have no simple folding.
      {"mods/ẽ.jar", true},
      {"mods/STRAẞE.jar", true},
      {"mods/Μ.jar", true},
      {"mods/ı.jar", false},
      {"mods/i.jar", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modListed(listed, c.rel), c.want) << c.rel;
  }
}

TEST(JoinSafe, KeepsPathsInsideTheRoot) {
  // /srv/inst, or the same folder on the current drive on Windows.
  const fs::path root = fs::current_path().root_path() / "srv" / "inst";
  struct Case {
    std::string path;
    std::string want;  // target under the root, or the error text
    bool ok;
  };
  std::vector<Case> cases = {
      {"mods/a.jar", "mods/a.jar", true},
      {"mods\\sub\\a.jar", "mods/sub/a.jar", true},
      {"a/./b//c", "a/b/c", true},
      {"mods/../x", "x", true},
      {"../x", "выход за каталог сборки запрещён", false},
      {"/etc/passwd", "абсолютный путь запрещён", false},
      {"", "пустой путь", false},
  };
  for (const auto& c : cases) {
    auto got = joinSafe(root, c.path);
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    // A target is the root joined with the cleaned path, in the platform's form.
    EXPECT_EQ(c.ok ? got->string() : got.error().What(),
              c.ok ? (root / files::ToPath(c.want).make_preferred()).string() : c.want);
  }
}

}  // namespace
}  // namespace orvanta::mcsync
