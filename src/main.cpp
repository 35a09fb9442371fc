// The launcher's entry: one App bound to the page, shown in the GTK window,
// or served to a browser on 127.0.0.1 when ORVANTA_SHELL=http.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.hpp"
#include "shell/frontend.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/http_shell.hpp"
#include "shell/shell.hpp"

using namespace orvanta;

namespace {

Result<json::Json> view(Result<app::View> r) {
  if (!r) return Fail(r.error());
  return app::ToJson(*r);
}

// An operation with no result: null on success.
Result<json::Json> done(Status st) {
  if (!st) return Fail(st.error());
  return json::Json();
}

shell::Bindings bind(app::App& a) {
  using shell::Bind;
  shell::Bindings b;
  auto& ops = b.Operations;
  ops["State"] = Bind<>([&a] { return view(a.State()); });
  ops["SaveSettings"] = Bind<std::string, std::string, std::string>(
      [&a](std::string site, std::string java8, std::string java21) {
        return view(a.SaveSettings(std::move(site), std::move(java8), std::move(java21)));
      });
  ops["SetMemory"] = Bind<int64_t>([&a](int64_t mb) { return view(a.SetMemory(mb)); });
  ops["SetTechnicalMode"] = Bind<bool>([&a](bool on) { return view(a.SetTechnicalMode(on)); });
  ops["Login"] = Bind<std::string, std::string, bool>(
      [&a](std::string login, std::string password, bool remember) {
        return view(a.Login(login, password, remember));
      });
  ops["Logout"] = Bind<>([&a] { return view(a.Logout()); });
  ops["RefreshServers"] = Bind<>([&a] { return view(a.RefreshServers()); });
  ops["Connect"] =
      Bind<std::string, int64_t, bool>([&a](std::string id, int64_t mb, bool technical) {
        return done(a.Connect(id, mb, technical));
      });
  ops["OpenMods"] = Bind<std::string>([&a](std::string id) { return done(a.OpenMods(id)); });
  b.Startup = [&a](const Context& ctx) { a.startup(ctx); };
  return b;
}

// The window of the launcher.
shell::Window window() {
  return shell::Window{.Title = "Orvanta Launcher",
                       .Width = 420,
                       .Height = 780,
                       .MinWidth = 380,
                       .MinHeight = 700,
                       .Resizable = true,
                       .Background = {16, 22, 20, 255},
                       .Dark = true};
}

// Written by the signal handler below (a pipe write is safe there).
constexpr int kNoPipe = -1;
int signalPipe[2] = {kNoPipe, kNoPipe};

void onSignal(int) {
  char b = 's';
  (void)!::write(signalPipe[1], &b, 1);
}

// Serves the page to a browser until Ctrl-C, SIGTERM or the App closes it.
int serveHttp(shell::Assets assets, const shell::Bindings& bindings,
              const std::shared_ptr<shell::Link>& link) {
  // Libraries start threads of their own before main, so a handler, not a
  // blocked mask, catches the signals.
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
    std::perror("orvanta-launcher: pipe");
    return 1;
  }
  struct sigaction act {};
  act.sa_handler = onSignal;
  sigemptyset(&act.sa_mask);
  ::sigaction(SIGINT, &act, nullptr);
  ::sigaction(SIGTERM, &act, nullptr);
  std::jthread waiter([&] {
    char b = 0;
    while (::read(signalPipe[0], &b, 1) < 0 && errno == EINTR) {
    }
    // A signal or the end of the run: either way the run ends.
    shell::Quit(*link);
  });
  auto served =
      shell::RunHttp(assets, bindings, link, {.OnListening = [](const std::string& url) {
                       std::printf("Orvanta Launcher: open %s in a browser\n", url.c_str());
                       std::fflush(stdout);
                     }});
  onSignal(0);
  waiter = {};
  if (!served) {
    std::fprintf(stderr, "orvanta-launcher: %s\n", served.error().What().c_str());
    return 1;
  }
  return 0;
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace

int main() {
  const char* env = std::getenv("ORVANTA_SHELL");
  std::string_view mode = env != nullptr ? env : "";
  if (mode != "" && mode != "gtk" && mode != "http") {
    std::fprintf(stderr,
                 "orvanta-launcher: ORVANTA_SHELL must be \"gtk\" or \"http\", not \"%s\"\n", env);
    return 1;
  }
  shell::Assets assets = shell::Frontend();
  if (shell::FindAsset(assets, "index.html") == nullptr) {
    std::fprintf(stderr, "orvanta-launcher: the page is missing from this build (frontend/dist)\n");
    return 1;
  }
  if (mode != "http" && !hasDisplay()) {
    std::fprintf(stderr,
                 "orvanta-launcher: no display to open the window on (DISPLAY is not set); "
                 "set ORVANTA_SHELL=http to use the launcher from a browser\n");
    return 1;
  }
  auto link = shell::NewLink();
  app::App launcher(app::Host{
      .Emit = [link](const std::string& event,
                     const json::Json& value) { shell::Emit(*link, event, value); },
      .Close = [link] { shell::Quit(*link); },
  });
  shell::Bindings bindings = bind(launcher);
  if (mode == "http") return serveHttp(assets, bindings, link);
  auto shown = shell::RunWindow(window(), assets, bindings, link);
  if (!shown) {
    std::fprintf(stderr, "orvanta-launcher: %s\n", shown.error().What().c_str());
    return 1;
  }
  return 0;
}
