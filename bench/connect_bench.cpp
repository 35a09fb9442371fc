// Connect on an unchanged build: how long the player waits from pressing
// Connect until the game process starts, and where that time goes, against
// the demo site with a large build already in place.
//
//   connect_bench [--files N] [--mb TOTAL] [--runs R] [--dir WORK]
//
// The demo site (in this process) serves its "demo" server with N synthetic
// files of TOTAL MB added to the demo build (default 300 files, 600 MB). The
// App signs in and connects once to download everything; then, R times
// (default 5), a bare verify of the same folder by mcsync alone and a Connect
// are run one after the other. Each Connect is split by its progress records:
// session (up to the first "prepare" record), manifest (up to the first
// "download" record), verify (up to the last "download" record), natives and
// pruning (up to "java"), the Java check, the identity ("auth"), and the
// command line with the process start (from "launch" to "done"; the game is
// watched for 1 ms instead of the player's 4 s). Medians are printed with the
// load average. With --dir the site's build is kept there and reused.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "allowurl/allowurl.hpp"
#include "app/app.hpp"
#include "client/client.hpp"
#include "devsite/devsite.hpp"
#include "devsite/platform.hpp"
#include "mcsync/sync.hpp"
#include "store/store.hpp"
#include "synthetic.hpp"

namespace fs = std::filesystem;
using namespace orvanta;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

// When each phase's first and last record arrived.
// The progress records of one Connect, each with when it came. The App's
// thread adds them under the caller's lock while the Connect runs; they are
// read once it has returned.
struct Timeline {
  std::vector<std::pair<std::string, Clock::time_point>> records;

  void add(const std::string& phase) { records.emplace_back(phase, Clock::now()); }
  std::optional<Clock::time_point> first(const std::string& phase) const {
    for (const auto& [p, t] : records) {
      if (p == phase) return t;
    }
    return std::nullopt;
  }
  std::optional<Clock::time_point> last(const std::string& phase) const {
    std::optional<Clock::time_point> out;
    for (const auto& [p, t] : records) {
      if (p == phase) out = t;
    }
    return out;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 300, runs = 5;
  int64_t totalMB = 600;
  fs::path work;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--files" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (a == "--mb" && i + 1 < argc) {
      totalMB = std::atoll(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      work = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--files N] [--mb TOTAL] [--runs R] [--dir WORK]\n", argv[0]);
      return 2;
    }
  }
  if (count < 3 || totalMB < 1) {
    std::fprintf(stderr, "need at least 3 files and 1 MB\n");
    return 2;
  }
  const bool ownWork = work.empty();
  if (ownWork) {
    std::string tmpl = (fs::temp_directory_path() / "connect-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    work = tmpl;
  }
  work = fs::absolute(work);
  const fs::path siteDir = work / "site", home = work / "home";

  // The site's build: the demo, with the synthetic files in the demo server.
  // The game quits by itself soon after each run.
  if (!fs::exists(siteDir / "devsite.json")) {
    auto st = devsite::GenerateDemo(
        siteDir, {.fakeJava = devsite::DefaultFakeJava(), .gameLifetimeMs = 500});
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().What().c_str());
      return 1;
    }
  }
  auto made = bench::MakeBuild(siteDir / "servers" / "demo" / "files" / "bench", work / "bench.tsv",
                               count, totalMB * 1000 * 1000);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().What().c_str());
    return 1;
  }
  auto site = devsite::Site::Start({.build = siteDir});
  if (!site) {
    std::fprintf(stderr, "%s\n", site.error().What().c_str());
    return 1;
  }
  const std::string url = (*site)->Url();

  ::setenv("ORVANTA_LAUNCHER_HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  fs::remove_all(home);
  if (auto st = store::SaveSettings(home, {.APIBase = url}); !st) {
    std::fprintf(stderr, "%s\n", st.error().What().c_str());
    return 1;
  }

  Timeline* timeline = nullptr;
  std::mutex timelineMu;
  app::App launcher(app::Host{.Emit =
                                  [&](const std::string&, const json::Json& value) {
                                    std::lock_guard lock(timelineMu);
                                    if (timeline != nullptr) {
                                      timeline->add(value.value("phase", std::string()));
                                    }
                                  }},
                    app::Options{.observe = std::chrono::milliseconds(1)});
  launcher.startup(Context::Background());
  if (auto view = launcher.Login("demo", "demo", false); !view) {
    std::fprintf(stderr, "sign-in: %s\n", view.error().What().c_str());
    return 1;
  }

  // The build as the site lists it, for the bare verify.
  client::Client anon{.Base = url};
  auto tokens = anon.Login(Context::Background(), "demo", "demo");
  if (!tokens) {
    std::fprintf(stderr, "sign-in: %s\n", tokens.error().What().c_str());
    return 1;
  }
  auto reply = anon.WithToken(tokens->AccessToken)
                   .Manifest(Context::Background(), "demo", std::string(devsite::ThisPlatform().os),
                             "amd64");
  if (!reply.Manifest) {
    std::fprintf(stderr, "manifest: %s\n", reply.Manifest.error().What().c_str());
    return 1;
  }
  const std::vector<manifest::File>& files = reply.Manifest->files;
  int64_t bytes = 0;
  for (const auto& f : files) bytes += f.size;

  auto connect = [&](Timeline& t) -> std::optional<double> {
    auto t0 = Clock::now();
    t.records.emplace_back("start", t0);  // before the App's thread sees `t`
    {
      std::lock_guard lock(timelineMu);
      timeline = &t;
    }
    auto st = launcher.Connect("demo", 2048, false);
    auto end = Clock::now();
    {
      std::lock_guard lock(timelineMu);
      timeline = nullptr;
    }
    if (!st) {
      std::fprintf(stderr, "connect: %s\n", st.error().What().c_str());
      return std::nullopt;
    }
    return msSince(t0, end);
  };

  Timeline firstRun;
  auto first = connect(firstRun);
  if (!first) return 1;

  struct Part {
    const char* name;
    std::vector<double> ms;
  };
  std::vector<Part> parts = {
      {"session (to \"prepare\")", {}},         {"manifest (to \"download\")", {}},
      {"verify (\"download\" records)", {}},    {"natives, pruning (to \"java\")", {}},
      {"Java check (to next record)", {}},      {"identity (\"auth\" to \"launch\")", {}},
      {"command line, start (to \"done\")", {}}};
  std::vector<double> totals, bare;
  const fs::path instance = home / "instances" / "demo";
  mcsync::Options verifyOptions;
  verifyOptions.Policy = allowurl::ForBase(url);
  verifyOptions.Header = {{"Authorization", "Bearer " + tokens->AccessToken}};
  for (int r = 0; r < runs; ++r) {
    auto v0 = Clock::now();
    if (auto st = mcsync::Sync(Context::Background(), instance, files, verifyOptions); !st) {
      std::fprintf(stderr, "verify: %s\n", st.error().What().c_str());
      return 1;
    }
    bare.push_back(msSince(v0, Clock::now()));

    Timeline t;
    auto total = connect(t);
    if (!total) return 1;
    totals.push_back(*total);
    // A record the Connect did not send would give a bogus part.
    bool complete = true;
    auto at = [&](const char* phase, bool last = false) {
      auto v = last ? t.last(phase) : t.first(phase);
      if (!v) {
        std::fprintf(stderr, "connect: no \"%s\" record\n", phase);
        complete = false;
      }
      return v.value_or(Clock::time_point{});
    };
    const Clock::time_point marks[] = {at("start"),    at("prepare"),
                                       at("download"), at("download", true),
                                       at("java"),     t.first("auth") ? at("auth") : at("launch"),
                                       at("launch"),   at("done")};
    if (!complete) return 1;
    for (size_t k = 0; k < parts.size(); ++k) {
      parts[k].ms.push_back(msSince(marks[k], marks[k + 1]));
    }
  }

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) load[0] = -1;
  std::printf(
      "demo server: %zu files, %.1f MB (%d synthetic files, %lld MB, plus the demo build)\n",
      files.size(), bytes / 1e6, count, static_cast<long long>(totalMB));
  std::printf("%d runs, load average %.2f %.2f %.2f on %u cores\n", runs, load[0], load[1], load[2],
              std::thread::hardware_concurrency());
  std::printf("first Connect (downloads the build and Java): %.0f ms\n", *first);
  std::printf("%-36s %9s\n", "Connect, medians", "ms");
  for (const auto& p : parts) std::printf("  %-34s %9.1f\n", p.name, median(p.ms));
  const double total = median(totals), verify = median(parts[2].ms), alone = median(bare);
  std::printf("  %-34s %9.1f\n", "Connect to game started", total);
  std::printf("bare verify of the same folder (mcsync alone): %.1f ms\n", alone);
  std::printf("Connect minus its verify: %.1f ms; minus the bare verify: %.1f ms (aim: <= 150)\n",
              total - verify, total - alone);

  site->reset();
  if (ownWork) fs::remove_all(work);
  return 0;
}
