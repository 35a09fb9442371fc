// The Linux side of the entry: the GTK window, and the browser mode ended by
// Ctrl-C or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "main.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/http_shell.hpp"

namespace orvanta::entry {
namespace {

// Written by the signal handler below (a pipe write is safe there).
constexpr int kNoPipe = -1;
int signalPipe[2] = {kNoPipe, kNoPipe};

void onSignal(int) {
  char b = 's';
  (void)!::write(signalPipe[1], &b, 1);
}

}  // namespace

const std::string_view kWindowShell = "gtk";

std::string NoWindow() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return {};
  }
  return "no display to open the window on (DISPLAY is not set); set ORVANTA_SHELL=http to use "
         "the launcher from a browser";
}

void Say(std::string_view text) {
  std::fprintf(stderr, "orvanta-launcher: %.*s\n", static_cast<int>(text.size()), text.data());
}

int ShowWindow(const shell::Window& window, shell::Assets assets, const shell::Bindings& bindings,
               const std::shared_ptr<shell::Link>& link) {
  auto shown = shell::RunWindow(window, assets, bindings, link);
  if (!shown) {
    Say(shown.error().What());
    return 1;
  }
  return 0;
}

int ServeBrowser(shell::Assets assets, const shell::Bindings& bindings,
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
    Say(served.error().What());
    return 1;
  }
  return 0;
}

}  // namespace orvanta::entry
