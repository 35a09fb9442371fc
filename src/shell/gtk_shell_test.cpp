// The real launcher binary in a real GTK window under Xvfb: it opens the
// window with its options, the page reaches the App through the bridge, the
// page is drawn, and closing the window ends the process with code 0. Then
// the window shell in this process: its bridge, what it refuses, and how a
// run ends (the window closed, a signal, the page's process crashing).
// Without Xvfb these tests are skipped, except in CI (ORVANTA_CI set), where
// that is a failure.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/process.hpp"
#include "shell/gtk_shell.hpp"
#include "testing/support/support.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The machine may be busy: generous limits, each ending as soon as it can.
constexpr auto kStartLimit = 20s;
constexpr auto kPageLimit = 90s;
constexpr auto kExitLimit = 30s;

template <class Pred>
bool waitFor(std::chrono::seconds limit, Pred done) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Xvfb {
  std::optional<process::Child> child;
  std::string display;  // ":N"
  ~Xvfb() {
    if (child) {
      child->Kill();
      (void)child->Wait();
    }
  }
};

// The display number Xvfb wrote on a line of its own (its warnings share
// the output), or empty.
std::string displayNumber(const std::string& out) {
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = out.substr(at, end - at);
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
    at = end + 1;
  }
  return {};
}

// Starts Xvfb on a free display; an empty display when it cannot start.
void startXvfb(Xvfb& x, const fs::path& dir, std::string& why) {
  fs::path out = dir / "xvfb.out";
  auto child = process::Start(
      {.program = "Xvfb",
       .args = {"-displayfd", "1", "-screen", "0", "1024x900x24", "-nolisten", "tcp"},
       .output = out});
  if (!child) {
    why = "Xvfb cannot be started: " + child.error().What();
    return;
  }
  x.child = *child;
  waitFor(kStartLimit,
          [&] { return x.child->Exited() || !displayNumber(testing::ReadAll(out)).empty(); });
  std::string number = displayNumber(testing::ReadAll(out));
  if (number.empty() || x.child->Exited()) {
    why = "Xvfb did not start: " + testing::ReadAll(out);
    return;
  }
  x.display = ":" + number;
}

bool inCI() {
  const char* v = std::getenv("ORVANTA_CI");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

// One Xvfb for the whole program: GTK keeps its connection to the display
// after a window's run, and a display that went away would end this process.
struct SharedXvfb {
  testing::TempDir dir{"gtk-xvfb"};
  Xvfb x;
  std::string why;
  SharedXvfb() { startXvfb(x, dir.path, why); }
};

SharedXvfb& sharedXvfb() {
  static SharedXvfb shared;
  return shared;
}

// The shared Xvfb as this process's display.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const SharedXvfb& shared = sharedXvfb();
    if (shared.x.display.empty()) {
      if (inCI()) FAIL() << shared.why;
      GTEST_SKIP() << shared.why;
    }
    display_.emplace("DISPLAY", shared.x.display);
    wayland_.emplace("WAYLAND_DISPLAY", std::nullopt);
  }

  testing::TempDir dir_{"gtk"};
  const Xvfb& x_ = sharedXvfb().x;
  std::optional<testing::EnvVar> display_;
  std::optional<testing::EnvVar> wayland_;
};

// Windows come and go while the tree is walked; such errors are expected.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

Window findWindow(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) != 0) {
    for (unsigned i = 0; i < n && found == 0; ++i) found = findWindow(d, kids[i], title);
    if (kids != nullptr) XFree(kids);
  }
  return found;
}

// How many different colours the window shows: a painted page has many,
// an empty window one.
size_t colours(Display* d, Window w, int width, int height) {
  XImage* img = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  std::set<unsigned long> seen;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) seen.insert(XGetPixel(img, x, y));
  }
  XDestroyImage(img);
  return seen.size();
}

void closeWindow(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

using GtkSmoke = WindowTest;
TEST_F(GtkSmoke, WindowShowsThePageAndClosesCleanly) {
  const Xvfb& x = x_;
  fs::path trace = dir_.path / "trace";
  fs::path log = dir_.path / "launcher.log";
  testing::EnvVar home("ORVANTA_LAUNCHER_HOME", (dir_.path / "home").string());
  testing::EnvVar tracing("ORVANTA_SHELL_TRACE", trace.string());
  testing::EnvVar shell("ORVANTA_SHELL", std::nullopt);
  auto launcher = process::Start({.program = ORVANTA_LAUNCHER, .output = log});
  ASSERT_TRUE(launcher) << launcher.error().What();
  auto stop = [&] {
    if (!launcher->Exited()) launcher->Kill();
    (void)launcher->Wait();
  };

  // The page called State through the bridge, got its answer, and was drawn.
  bool ready = waitFor(kPageLimit, [&] {
    std::string t = testing::ReadAll(trace);
    return launcher->Exited() || (t.find(" call State ok\n") != std::string::npos &&
                                  t.find(" ready\n") != std::string::npos);
  });
  if (!ready || launcher->Exited()) {
    stop();
    FAIL() << "the page did not come up; trace:\n"
           << testing::ReadAll(trace) << "launcher output:\n"
           << testing::ReadAll(log);
  }
  // The page's script ran only once the page had loaded: its first paint
  // waited for no script.
  {
    std::string t = testing::ReadAll(trace);
    size_t loaded = t.find(" loaded\n"), started = t.find(" scripts started\n");
    EXPECT_NE(started, std::string::npos) << t;
    EXPECT_LT(loaded, started) << t;
  }

  Display* d = XOpenDisplay(x.display.c_str());
  XSetErrorHandler(ignoreXErrors);
  ASSERT_NE(d, nullptr);
  Window w = findWindow(d, DefaultRootWindow(d), "Orvanta Launcher");
  if (w == 0) {
    XCloseDisplay(d);
    stop();
    FAIL() << "no window titled Orvanta Launcher";
  }
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, w, &attrs);
  EXPECT_EQ(attrs.width, 420);
  EXPECT_EQ(attrs.height, 780);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(d, w, &hints, &supplied);
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 380);
  EXPECT_EQ(hints.min_height, 700);
  // Drawing may trail the page's readiness on a busy machine.
  EXPECT_TRUE(waitFor(kPageLimit, [&] { return colours(d, w, attrs.width, attrs.height) > 20; }))
      << "the page is not drawn";

  fs::path shot = fs::path(ORVANTA_ARTIFACTS) / "gtk-window.png";
  fs::create_directories(shot.parent_path());
  auto taken = process::Run(
      Context::Background(),
      {.program = "import",
       .args = {"-display", x.display, "-window", "root", "-crop", "420x780+0+0", shot.string()}},
      30s);
  EXPECT_TRUE(taken && taken->exitCode == 0) << (taken ? taken->output : taken.error().What());
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);

  closeWindow(d, w);
  XCloseDisplay(d);
  bool exited = waitFor(kExitLimit, [&] { return launcher->Exited(); });
  if (!exited) {
    stop();
    FAIL() << "the launcher did not end after its window was closed";
  }
  auto code = launcher->Wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << testing::ReadAll(log);
}

// The test page drives the bridge and reports what it saw; `remote` (set
// before this script) is a loopback server that must never be asked for
// anything. The frame's message handlers are tried directly: a message
// from any frame but the top one must not be taken.
constexpr std::string_view kBridgePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="page.js"></script></head>
<body><img id="remote-img"><iframe id="frame"></iframe></body></html>)";
// The same with its script deferred: one the window runs after the first paint.
constexpr std::string_view kDeferredBridgePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="page.js" defer></script></head>
<body><img id="remote-img"><iframe id="frame"></iframe></body></html>)";

constexpr std::string_view kBridgeScript = R"js(
const seen = { ticks: [], order: [] };
launcher.on("tick", (v) => { seen.ticks.push(v); seen.order.push("tick " + v); });
const main = async () => {
  seen.methods = Object.keys(launcher).sort();
  const echo = await launcher.Echo("Вход", 2048, true);
  seen.order.push("echo");
  seen.echo = echo;
  try { await launcher.Fails(); seen.fails = "resolved"; } catch (e) { seen.fails = e; }
  const many = await Promise.all([...Array(20).keys()].map((i) => launcher.Echo(i)));
  seen.many = many.map((v) => v[0]);
  seen.opened = window.open(remote) === null;
  try { await fetch(remote); seen.fetched = true; } catch (e) { seen.fetched = false; }
  const img = document.getElementById("remote-img");
  seen.img = await new Promise((resolve) => {
    img.onload = () => resolve("loaded");
    img.onerror = () => resolve("refused");
    img.src = remote + "img.png";
  });
  const frame = document.getElementById("frame").contentWindow;
  const h = frame.webkit && frame.webkit.messageHandlers;
  seen.frame = "no handlers";
  if (h && h.launcher && h.launcherReady) {
    h.launcherReady.postMessage("");
    h.launcher.postMessage(JSON.stringify({ id: "frame-1", method: "Frame", params: [] }));
    seen.frame = "posted";
  }
  seen.frame += ", launcher " + typeof frame.launcher;
  // The shell's answer to this navigation is waited for by Report.
  location.href = remote;
  launcher.Report(seen);
};
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", main);
else main();
)js";

// Waits for `what` on a line of the shell's trace file.
bool traced(const fs::path& trace, const std::string& what) {
  return waitFor(kPageLimit, [&] {
    return testing::ReadAll(trace).find(" " + what + "\n") != std::string::npos;
  });
}

using GtkShell = WindowTest;
TEST_F(GtkShell, BridgeCallsEventsAndNothingRemote) {
  fs::path trace = dir_.path / "trace";
  testing::EnvVar tracing("ORVANTA_SHELL_TRACE", trace.string());
  httplib::Server remote;
  std::atomic<int> asked{0};
  remote.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content("remote", "text/html");
  });
  int port = remote.bind_to_any_port("127.0.0.1");
  std::jthread serving([&] { remote.listen_after_bind(); });
  // Stops the server before `serving` is joined, however the test ends.
  struct StopRemote {
    httplib::Server& server;
    ~StopRemote() { server.stop(); }
  } stopRemote{remote};

  std::string script = "const remote = \"http://127.0.0.1:" + std::to_string(port) + "/\";\n" +
                       std::string(kBridgeScript);
  // A theme set before the test is the player's, which children keep.
  const bool playerTheme = std::getenv("GTK_THEME") != nullptr;
  for (std::string_view index : {kBridgePage, kDeferredBridgePage}) {
    SCOPED_TRACE(index == kBridgePage ? "script run while parsed" : "deferred script");
    fs::remove(trace);
    asked = 0;
    const shell::Asset assets[] = {{"index.html", index}, {"page.js", script}};
    auto link = shell::NewLink();
    json::Json report;
    std::atomic<int> fromFrame{0};
    std::string children;
    bool refused = false;
    shell::Bindings b;
    b.Operations["Echo"] = [&](const Context&, const json::Json& p) -> Result<json::Json> {
      if (p.size() == 3) shell::Emit(*link, "tick", 2);
      return p;
    };
    b.Operations["Fails"] = [](const Context&, const json::Json&) -> Result<json::Json> {
      return Fail("сначала войдите");
    };
    b.Operations["Frame"] = [&](const Context&, const json::Json&) -> Result<json::Json> {
      ++fromFrame;
      return json::Json();
    };
    b.Operations["Report"] = [&](const Context& run, const json::Json& p) -> Result<json::Json> {
      report = p.at(0);
      refused = traced(trace, "navigation refused");
      // What a child started while the window is open sees.
      auto env = process::Run(run, {.program = "env"}, 30s);
      children = env ? env->output : env.error().What();
      shell::Quit(*link);
      return json::Json();
    };
    // Pushed before the page is there: it must still arrive, and first.
    b.Startup = [&](const Context&) { shell::Emit(*link, "tick", 1); };

    auto run = shell::RunWindow({.Title = "bridge test", .Width = 300, .Height = 200, .Dark = true},
                                assets, b, link);
    ASSERT_TRUE(run) << run.error().What();
    ASSERT_TRUE(report.is_object()) << "the page never reported";
    EXPECT_EQ(report["methods"], json::Json::parse(R"(["Echo","Fails","Frame","Report","on"])"));
    EXPECT_EQ(report["echo"], json::Json::parse(R"(["Вход",2048,true])"));
    EXPECT_EQ(report["fails"], "сначала войдите");
    EXPECT_EQ(report["ticks"], json::Json::parse("[1,2]"));
    // The event pushed during the call reaches the page before the call's answer.
    EXPECT_EQ(report["order"], json::Json::parse(R"(["tick 1","tick 2","echo"])"));
    json::Json many = json::Json::array();
    for (int i = 0; i < 20; ++i) many.push_back(i);
    EXPECT_EQ(report["many"], many);
    EXPECT_EQ(report["opened"], true);
    EXPECT_EQ(report["fetched"], false);
    EXPECT_EQ(report["img"], "refused");
    EXPECT_TRUE(refused) << "the navigation away was not refused:\n" << testing::ReadAll(trace);
    EXPECT_EQ(asked.load(), 0);
    // The frame reached the handlers yet was not heard; only the top frame has
    // the bridge.
    EXPECT_EQ(report["frame"], "posted, launcher undefined");
    EXPECT_EQ(fromFrame.load(), 0) << "a frame's message was taken";
    // The window's switches for its own libraries stay out of children.
    std::vector<std::string> own = {
        "GDK_GL=", "WEBKIT_DISABLE_DMABUF_RENDERER=", "ORVANTA_OWN_ENV="};
    if (!playerTheme) own.emplace_back("GTK_THEME=");
    for (const std::string& name : own) {
      EXPECT_EQ(children.find("\n" + name), std::string::npos) << name << "\n" << children;
      EXPECT_FALSE(children.starts_with(name)) << name;
    }
    EXPECT_NE(children.find("\nDISPLAY="), std::string::npos) << children;
  }
}

// A page that tells the test it is there, and starts a call that lasts
// until the run ends.
constexpr std::string_view kWaitingPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="page.js"></script></head><body>x</body></html>)";
constexpr std::string_view kWaitingScript = R"js(
document.addEventListener("DOMContentLoaded", () => { launcher.Hang(); });
)js";

// A run whose page starts a call that waits for the run's end, and whose
// start-up hook, once that call runs, does `end` and then waits for the
// run's end too. Each wait is bounded; the results say whether the run's
// context ended them.
struct Waiting {
  bool callCancelled = false;
  bool startupCancelled = false;
  bool ended = false;
  Result<void> run;  // (Xlib defines Status)
};

Waiting runUntilEnded(const std::function<void(const std::string& title)>& end) {
  const shell::Asset assets[] = {{"index.html", kWaitingPage}, {"page.js", kWaitingScript}};
  const std::string title = "run end test";
  auto link = shell::NewLink();
  Waiting w;
  std::promise<void> calling;
  shell::Bindings b;
  b.Operations["Hang"] = [&](const Context& run, const json::Json&) -> Result<json::Json> {
    calling.set_value();
    auto st = Sleep(run, kExitLimit);
    w.callCancelled = !st && st.error().Is(Errc::Canceled);
    return json::Json();
  };
  b.Startup = [&](const Context& run) {
    if (calling.get_future().wait_for(kPageLimit) != std::future_status::ready) {
      shell::Quit(*link);
      return;
    }
    w.ended = true;
    end(title);
    auto st = Sleep(run, kExitLimit);
    w.startupCancelled = !st && st.error().Is(Errc::Canceled);
    // A run that `end` did not end still ends, and the test fails.
    if (!w.startupCancelled) shell::Quit(*link);
  };
  w.run = shell::RunWindow({.Title = title, .Width = 300, .Height = 200}, assets, b, link);
  return w;
}

// Closing the window ends the run: a call still running and the start-up
// hook are both cancelled, and the run returns.
TEST_F(GtkShell, ClosingTheWindowCancelsACallAndStartup) {
  const std::string display = x_.display;
  auto w = runUntilEnded([&](const std::string& title) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    XSetErrorHandler(ignoreXErrors);
    Window win = findWindow(d, DefaultRootWindow(d), title);
    if (win != 0) closeWindow(d, win);
    XCloseDisplay(d);
  });
  ASSERT_TRUE(w.ended) << "the page's call never ran";
  EXPECT_TRUE(w.run) << w.run.error().What();
  EXPECT_TRUE(w.callCancelled);
  EXPECT_TRUE(w.startupCancelled);
}

// SIGINT and SIGTERM close the window as its close button does.
TEST_F(GtkShell, SignalsCloseTheWindow) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    auto w = runUntilEnded([sig](const std::string&) { ::kill(::getpid(), sig); });
    ASSERT_TRUE(w.ended) << "the page's call never ran";
    EXPECT_TRUE(w.run) << w.run.error().What();
    EXPECT_TRUE(w.callCancelled);
    EXPECT_TRUE(w.startupCancelled);
  }
}

// The processes below this one whose name begins with `name`.
std::vector<pid_t> descendants(const std::string& name) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> comm;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testing::ReadAll(e.path() / "stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
      continue;
    }
    pid_t pid = std::stoi(n);
    comm[pid] = stat.substr(open + 1, close - open - 1);
    parent[pid] = std::atoi(stat.c_str() + close + 4);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, name_] : comm) {
    if (!name_.starts_with(name)) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent[p]) {
      if (p == ::getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The page's process crashing ends the run with an error that says so.
TEST_F(GtkShell, CrashedPageProcessEndsTheRunWithAnError) {
  auto w = runUntilEnded([](const std::string&) {
    // The kernel truncates process names to 15 characters.
    for (pid_t pid : descendants("WebKitWebProces")) ::kill(pid, SIGKILL);
  });
  ASSERT_TRUE(w.ended) << "the page's call never ran";
  ASSERT_FALSE(w.run);
  EXPECT_EQ(w.run.error().What(), "the web view's page process crashed");
  EXPECT_TRUE(w.callCancelled);
  EXPECT_TRUE(w.startupCancelled);
}

// A page of the launcher's own that does not load, after the first one
// did, ends the run with an error that names it, rather than leaving the
// player before an empty window.
TEST_F(GtkShell, APageThatDoesNotLoadEndsTheRunWithAnError) {
  const shell::Asset assets[] = {
      {"index.html", "<!doctype html><script src=\"page.js\"></script><p>first page</p>"},
      {"page.js", "addEventListener(\"load\", () => { location.href = \"missing.html\"; });"}};
  auto link = shell::NewLink();
  shell::Bindings b;
  // A window left blank still ends, and the test fails.
  b.Startup = [link](const Context& run) {
    if (Sleep(run, kExitLimit)) shell::Quit(*link);
  };
  auto run =
      shell::RunWindow({.Title = "no page test", .Width = 300, .Height = 200}, assets, b, link);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().What(),
            "the page orvanta://app/missing.html did not load: no page file missing.html");
}

TEST(LauncherEntry, WithoutADisplayItSaysSoUnlessServingABrowser) {
  testing::TempDir dir("entry");
  testing::EnvVar display("DISPLAY", std::nullopt);
  testing::EnvVar wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::EnvVar home("ORVANTA_LAUNCHER_HOME", (dir.path / "home").string());
  {
    testing::EnvVar shell("ORVANTA_SHELL", std::nullopt);
    auto run = process::Run(Context::Background(), {.program = ORVANTA_LAUNCHER}, 30s);
    ASSERT_TRUE(run) << run.error().What();
    EXPECT_EQ(run->exitCode, 1);
    EXPECT_NE(run->output.find("no display"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("ORVANTA_SHELL=http"), std::string::npos) << run->output;
  }
  {
    testing::EnvVar shell("ORVANTA_SHELL", "window");
    auto run = process::Run(Context::Background(), {.program = ORVANTA_LAUNCHER}, 30s);
    ASSERT_TRUE(run) << run.error().What();
    EXPECT_EQ(run->exitCode, 1);
    EXPECT_NE(run->output.find("ORVANTA_SHELL must be"), std::string::npos) << run->output;
  }

  // The browser mode prints its address and ends cleanly on SIGTERM.
  testing::EnvVar shell("ORVANTA_SHELL", "http");
  fs::path log = dir.path / "http.log";
  auto served = process::Start({.program = ORVANTA_LAUNCHER, .output = log});
  ASSERT_TRUE(served) << served.error().What();
  bool listening = waitFor(kStartLimit, [&] {
    return served->Exited() ||
           testing::ReadAll(log).find("open http://127.0.0.1:") != std::string::npos;
  });
  EXPECT_TRUE(listening && !served->Exited()) << testing::ReadAll(log);
  ::kill(served->Pid(), SIGTERM);
  if (!waitFor(kExitLimit, [&] { return served->Exited(); })) served->Kill();
  auto code = served->Wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << testing::ReadAll(log);
}

}  // namespace
}  // namespace orvanta
