// Starts the real launcher under Xvfb several times and prints how long it
// takes from process start to the page's first render in the window, when
// the page's first call reached the App, and the memory of the launcher with
// the page shown (its own process, and with WebKit's helper processes).
// Each run also starts a bare WebKitGTK window (bare_window: a GtkWindow and
// a web view loading one small inline page, of the same size and with the
// same environment), and the launcher's figures are printed as ratios to
// it: the floor of the stack, measured in the same run.
//
//   first_render_bench [--runs N] [--launcher PATH] [--bare PATH]
//
// First render is when the window first shows the drawn page, seen from the
// X server: its pixels change from the plain window colour to the page.
// Its part after the web view starts loading the page ("page load") leaves
// out the start of the processes, which varies most from run to run.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/process.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace orvanta;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class Pred>
bool waitFor(Clock::duration limit, Clock::duration step, Pred done) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Windows come and go while the tree is walked; such errors are expected.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

Window findWindow(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    bool match = std::string(name) == title;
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

// True once the window shows more than its plain background colour.
bool drawn(Display* d, Window w) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  std::set<unsigned long> seen;
  for (int y = 0; y < a.height && seen.size() <= 20; y += 4) {
    for (int x = 0; x < a.width; x += 4) seen.insert(XGetPixel(img, x, y));
  }
  XDestroyImage(img);
  return seen.size() > 20;
}

void closeWindow(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// A /proc/PID/status or smaps_rollup field in kB.
long fieldKB(const fs::path& file, const std::string& key) {
  std::istringstream in(readAll(file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

std::vector<int> children(int pid) {
  std::vector<int> out;
  for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
    std::istringstream in(readAll(t.path() / "children"));
    int c = 0;
    while (in >> c) out.push_back(c);
  }
  return out;
}

struct Memory {
  long ownRssKB = 0, treeRssKB = 0, treePssKB = 0;
};

std::vector<int> tree(int pid) {
  std::vector<int> all{pid};
  for (size_t i = 0; i < all.size(); ++i) {
    for (int c : children(all[i])) all.push_back(c);
  }
  return all;
}

// CPU seconds (user + system) the process and its children have used so far.
double cpuOf(int pid) {
  double ticks = 0;
  for (int p : tree(pid)) {
    std::string stat = readAll(fs::path("/proc") / std::to_string(p) / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    // Fields after the name: state is the 3rd, utime the 14th, stime the 15th.
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i >= 14) ticks += std::atof(field.c_str());
    }
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Memory memoryOf(int pid) {
  Memory m;
  for (int p : tree(pid)) {
    fs::path proc = fs::path("/proc") / std::to_string(p);
    long rss = fieldKB(proc / "status", "VmRSS:");
    if (p == pid) m.ownRssKB = rss;
    m.treeRssKB += rss;
    m.treePssKB += fieldKB(proc / "smaps_rollup", "Pss:");
  }
  return m;
}

// The display number Xvfb wrote on a line of its own, or empty.
std::string displayNumber(const std::string& out) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
  }
  return {};
}

// Nanoseconds of the steady clock at a trace line, or nullopt.
std::optional<long long> traced(const std::string& trace, const std::string& what) {
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    auto sp = line.find(' ');
    if (sp != std::string::npos && line.substr(sp + 1) == what) return std::atoll(line.c_str());
  }
  return std::nullopt;
}

struct Sample {
  double renderMs = 0, stateMs = 0, cpuMs = 0;
  double pageMs = 0;  // from the web view's load start to the first render
  Memory mem;
};

// The launcher's window: its title and size.
constexpr const char* kTitle = "Orvanta Launcher";
constexpr const char* kBareTitle = "Bare WebKitGTK";
constexpr const char* kWidth = "420";
constexpr const char* kHeight = "780";

// One start of the launcher, or of the bare window when `bare` is set.
std::optional<Sample> once(const std::string& program, bool bare, Display* d,
                           const fs::path& work) {
  fs::path trace = work / "trace";
  fs::remove(trace);
  ::setenv("ORVANTA_SHELL_TRACE", trace.c_str(), 1);
  ::setenv("ORVANTA_LAUNCHER_HOME", (work / "home").c_str(), 1);
  const char* title = bare ? kBareTitle : kTitle;
  process::Invocation how{.program = program, .output = work / "launcher.log"};
  if (bare) how.args = {kBareTitle, kWidth, kHeight};
  auto t0 = Clock::now();
  auto child = process::Start(how);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), child.error().What().c_str());
    return std::nullopt;
  }
  Window w = 0;
  Sample s;
  bool ok = waitFor(60s, 2ms, [&] {
    if (child->Exited()) return true;
    if (w == 0) w = findWindow(d, DefaultRootWindow(d), title);
    return w != 0 && drawn(d, w);
  });
  if (!ok || child->Exited()) {
    std::fprintf(stderr, "the page was not drawn:\n%s\n", readAll(work / "launcher.log").c_str());
    child->Kill();
    (void)child->Wait();
    return std::nullopt;
  }
  s.renderMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  s.cpuMs = cpuOf(child->Pid()) * 1000;
  if (auto at = traced(readAll(trace), "load started")) {
    s.pageMs = s.renderMs - (*at - t0.time_since_epoch().count()) / 1e6;
  }
  if (!bare) {
    waitFor(30s, 10ms, [&] { return traced(readAll(trace), "call State ok").has_value(); });
    if (auto at = traced(readAll(trace), "call State ok")) {
      s.stateMs = (*at - t0.time_since_epoch().count()) / 1e6;
    }
  }
  std::this_thread::sleep_for(1s);  // let the page settle before measuring memory
  s.mem = memoryOf(child->Pid());
  closeWindow(d, w);
  if (!waitFor(30s, 10ms, [&] { return child->Exited(); })) child->Kill();
  auto code = child->Wait();
  if (!code || *code != 0) std::fprintf(stderr, "launcher exit code %d\n", code ? *code : -1);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The launcher's figures, the bare window's, and their ratio.
void stats(const char* name, std::vector<double> v, std::vector<double> bare, const char* unit) {
  std::sort(v.begin(), v.end());
  std::printf("%-26s median %7.1f %s  min %7.1f  max %7.1f", name, median(v), unit, v.front(),
              v.back());
  if (!bare.empty()) {
    std::printf("  | bare %7.1f %s  | ratio %.2f", median(bare), unit, median(v) / median(bare));
  }
  std::printf("\n");
}

struct Series {
  std::vector<double> render, page, state, cpu, own, all, pss;
  void add(const Sample& s) {
    render.push_back(s.renderMs);
    page.push_back(s.pageMs);
    state.push_back(s.stateMs);
    cpu.push_back(s.cpuMs);
    own.push_back(s.mem.ownRssKB / 1024.0);
    all.push_back(s.mem.treeRssKB / 1024.0);
    pss.push_back(s.mem.treePssKB / 1024.0);
  }
};

// The switches the launcher sets for itself (see the GTK shell), given to
// both programs so that the bare window runs in the same environment.
void sameSwitches() {
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  std::error_code ec;
  bool renderNode = false;
  for (auto it = fs::directory_iterator("/dev/dri", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    renderNode = renderNode || it->path().filename().string().starts_with("renderD");
  }
  if (!renderNode) ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string launcher = ORVANTA_LAUNCHER;
  std::string bare = ORVANTA_BARE_WINDOW;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--launcher" && i + 1 < argc) {
      launcher = argv[++i];
    } else if (a == "--bare" && i + 1 < argc) {
      bare = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--launcher PATH] [--bare PATH]\n", argv[0]);
      return 2;
    }
  }
  sameSwitches();
  std::string tmpl = (fs::temp_directory_path() / "render-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  fs::path work = tmpl;

  auto xvfb = process::Start(
      {.program = "Xvfb",
       .args = {"-displayfd", "1", "-screen", "0", "1024x900x24", "-nolisten", "tcp"},
       .output = work / "xvfb.out"});
  if (!xvfb) {
    std::fprintf(stderr, "Xvfb cannot be started: %s\n", xvfb.error().What().c_str());
    return 1;
  }
  waitFor(20s, 10ms, [&] { return !displayNumber(readAll(work / "xvfb.out")).empty(); });
  std::string display = ":" + displayNumber(readAll(work / "xvfb.out"));
  ::setenv("DISPLAY", display.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("ORVANTA_SHELL");
  Display* d = XOpenDisplay(display.c_str());
  XSetErrorHandler(ignoreXErrors);
  if (d == nullptr) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", readAll(work / "xvfb.out").c_str());
    xvfb->Kill();
    return 1;
  }

  // Turn about, so that neither program always starts on the other's heels.
  Series mine, floor;
  bool failed = false;
  for (int i = 0; i < runs && !failed; ++i) {
    for (int k = 0; k < 2 && !failed; ++k) {
      const bool isBare = (i + k) % 2 == 1;
      auto s = once(isBare ? bare : launcher, isBare, d, work);
      if (!s) {
        failed = true;
      } else {
        (isBare ? floor : mine).add(*s);
      }
    }
  }
  XCloseDisplay(d);
  xvfb->Kill();
  (void)xvfb->Wait();
  fs::remove_all(work);
  if (mine.render.empty() || floor.render.empty()) return 1;

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) load[0] = -1;
  std::printf("%zu runs of each under Xvfb, load average %.2f %.2f %.2f on %u cores\n",
              std::min(mine.render.size(), floor.render.size()), load[0], load[1], load[2],
              std::thread::hardware_concurrency());
  stats("first render", mine.render, floor.render, "ms");
  stats("  of it, page load", mine.page, floor.page, "ms");
  stats("State answered", mine.state, {}, "ms");
  stats("CPU until first render", mine.cpu, floor.cpu, "ms");
  stats("RSS own process", mine.own, floor.own, "MB");
  stats("RSS with WebKit helpers", mine.all, floor.all, "MB");
  stats("PSS with WebKit helpers", mine.pss, floor.pss, "MB");
  return failed ? 1 : 0;
}
