// A launcher in a child process for the fault tests: it runs the real store
// and App code and is killed, starved of disk or denied writes from outside.
//
//   faults-child settings HOME TAG COUNT   write launcher.json COUNT times (0: until killed)
//   faults-child secrets HOME TAG COUNT    the same for secrets.bin
//   faults-child connect SERVER [fsize BYTES] [nodac]
//                                          sign in as demo/demo and connect; the home and
//                                          the site come from the environment and launcher.json
//
// Each write and each progress record prints one line, flushed, so the test
// can choose when to kill it.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "app/faults_child.hpp"
#include "store/store.hpp"

namespace {

using namespace orvanta;

void say(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Root passes permission bits; without these capabilities it meets them
// like any other owner.
bool dropDac() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &head, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return syscall(SYS_capset, &head, data) == 0;
}

int writes(const std::string& what, const std::string& home, const std::string& tag, long count) {
  for (long i = 0; count == 0 || i < count; ++i) {
    Status st =
        what == "settings" ? store::SaveSettings(home, app::faults::SettingsOf(tag, i)) : [&] {
          store::Secrets s = app::faults::SecretsOf(tag, i);
          return store::SaveSecrets(home, s.RefreshToken, s.MicrosoftRefresh, s.Site);
        }();
    if (!st) {
      say("error: " + st.error().What());
      return 1;
    }
    say("wrote " + std::to_string(i));
  }
  return 0;
}

int connect(int argc, char** argv) {
  std::string server = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "fsize" && i + 1 < argc) {
      rlim_t n = std::strtoull(argv[++i], nullptr, 10);
      rlimit lim{n, n};
      // A write past the limit fails with EFBIG instead of killing.
      std::signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    } else if (a == "nodac") {
      if (!dropDac()) return 3;
    }
  }
  app::App launcher(
      app::Host{.Emit = [](const std::string&,
                           const json::Json& value) { say("progress " + json::Dump(value)); }},
      app::Options{.observe = std::chrono::milliseconds(100)});
  launcher.startup(Context::Background());
  if (auto in = launcher.Login("demo", "demo", false); !in) {
    say("error: " + in.error().What());
    return 1;
  }
  if (auto st = launcher.Connect(server, 0, false); !st) {
    say("error: " + st.error().What());
    return 1;
  }
  say("ok");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "settings" || mode == "secrets") && argc == 5) {
    return writes(mode, argv[2], argv[3], std::strtol(argv[4], nullptr, 10));
  }
  if (mode == "connect" && argc >= 3) return connect(argc, argv);
  std::fputs("usage: faults-child settings|secrets HOME TAG COUNT | connect SERVER ...\n", stderr);
  return 2;
}
