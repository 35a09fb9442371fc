// The Windows program as tests can see it without a WebView2 runtime (wine
// has none): the loader is found beside the program, a missing runtime is
// told apart, and the browser mode serves the page to an inherited output.
#include "shell/webview2_shell.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "testing/support/support.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 60s;

template <class Pred>
bool waitFor(std::chrono::seconds limit, Pred done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(WebView2Shell, RuntimeHasAVersionOrIsReportedMissing) {
  // The build copies WebView2Loader.dll beside this program.
  auto v = shell::WebView2Version();
  if (v) {
    EXPECT_FALSE(v->empty());
  } else {
    EXPECT_TRUE(v.error().Is(Errc::NotFound)) << v.error().What();
    EXPECT_NE(v.error().What().find("WebView2 runtime is not installed"), std::string::npos);
  }
}

TEST(WindowsEntry, RefusesAnUnknownShell) {
  testing::TempDir dir("entry");
  testing::EnvVar home("ORVANTA_LAUNCHER_HOME", (dir.path / "home").string());
  testing::EnvVar shell("ORVANTA_SHELL", "gtk");
  auto run = process::Run(Context::Background(), {.program = ORVANTA_LAUNCHER}, 60s);
  ASSERT_TRUE(run) << run.error().What();
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_NE(run->output.find(R"(ORVANTA_SHELL must be "webview2" or "http")"), std::string::npos)
      << run->output;
}

// Both ways to the browser mode print the address to the inherited output
// and serve the page there.
TEST(WindowsEntry, BrowserModeServesThePage) {
  struct Row {
    const char* name;
    std::optional<std::string> shell, missing;
  } rows[] = {
      {"ORVANTA_SHELL=http", "http", std::nullopt},
      {"no runtime, browser chosen", std::nullopt, "browser"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::TempDir dir("entry");
    testing::EnvVar home("ORVANTA_LAUNCHER_HOME", (dir.path / "home").string());
    testing::EnvVar shell("ORVANTA_SHELL", r.shell);
    testing::EnvVar missing("ORVANTA_WEBVIEW2_MISSING", r.missing);
    fs::path log = dir.path / "launcher.log";
    auto launcher = process::Start({.program = ORVANTA_LAUNCHER, .output = log});
    ASSERT_TRUE(launcher) << launcher.error().What();
    std::string url;
    waitFor(kStartLimit, [&] {
      std::string out = testing::ReadAll(log);
      auto at = out.find("open http://127.0.0.1:");
      auto end = out.find(" in a browser", at);
      if (at != std::string::npos && end != std::string::npos)
        url = out.substr(at + 5, end - at - 5);
      return launcher->Exited() || !url.empty();
    });
    if (url.empty()) {
      launcher->Kill();
      (void)launcher->Wait();
      ADD_FAILURE() << "no address printed:\n" << testing::ReadAll(log);
      continue;
    }
    // http://127.0.0.1:PORT/SECRET/
    auto slash = url.find('/', 7);
    std::string host = url.substr(7, slash - 7);
    httplib::Client client("127.0.0.1", std::stoi(host.substr(host.find(':') + 1)));
    client.set_read_timeout(30, 0);
    auto page = client.Get(url.substr(slash));
    launcher->Kill();
    (void)launcher->Wait();
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("__launcher/bridge.js"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvanta
