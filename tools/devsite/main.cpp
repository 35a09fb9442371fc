// devsite: runs the local community site until interrupted. See README.md.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.hpp"
#include "devsite/devsite.hpp"
#include "devsite/stop.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::devsite::Fault;
using orvanta::devsite::FaultKind;

constexpr const char* kUsage =
    "usage: devsite [--build DIR] [--init] [--port N] [--log FILE]\n"
    "               [--fake-java PATH] [--login NAME] [--password TEXT]\n"
    "               [--prepare-cycles N] [--microsoft-client-id ID] [--game-lifetime MS]\n"
    "               [--fault KIND[:MATCH[:TIMES]]] [--throttle N] [--platform OS]\n"
    "  KIND: truncate, short, wrong-bytes, 500, 502, stall, silent, redirect, oversize\n"
    "  OS: the runtime and natives of --init's build: linux or windows\n";

// Succeeds only if the whole text is one decimal number that fits an int: an empty value, "80x"
// and "+5" are refused. A minus sign is accepted, so limits on the range are left to the caller.
bool parseInt(std::string_view s, int& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits KIND[:MATCH[:TIMES]]. For "stall:mods/a.jar:2" the kind ends at the first colon, the last
// colon gives times 2, and match becomes "mods/a.jar". An unknown kind returns false before f is
// changed.
bool parseFault(std::string_view arg, Fault& f) {
  static constexpr std::pair<std::string_view, FaultKind> kinds[] = {
      {"truncate", FaultKind::Truncate}, {"wrong-bytes", FaultKind::WrongBytes},
      {"500", FaultKind::Status500},     {"stall", FaultKind::Stall},
      {"redirect", FaultKind::Redirect}, {"short", FaultKind::ShortBody},
      {"502", FaultKind::Html502},       {"silent", FaultKind::Silent},
      {"oversize", FaultKind::Oversize},
  };
  std::string_view kind = arg.substr(0, arg.find(':'));
  auto it = std::find_if(std::begin(kinds), std::end(kinds),
                         [&](const auto& k) { return k.first == kind; });
  if (it == std::end(kinds)) return false;
  f.kind = it->second;
  // Equal lengths mean there was no colon, so match and times keep their defaults.
  if (kind.size() == arg.size()) return true;
  std::string_view rest = arg.substr(kind.size() + 1);
  size_t colon = rest.rfind(':');
  // The tail counts as TIMES only if it is a number; otherwise the colon belongs to MATCH, as in
  // "stall:a:b". In "stall:2" no second colon is left, so "2" is the match.
  if (colon != std::string_view::npos && parseInt(rest.substr(colon + 1), f.times)) {
    rest = rest.substr(0, colon);
  }
  f.match = std::string(rest);
  return true;
}

}  // namespace

// Exit status 2 means a bad command line, 1 a failure to generate the build, open the log or start
// the site, and 0 a normal stop or --help.
int main(int argc, char** argv) {
  fs::path build = "devsite-build";
  bool init = false;
  int port = 8765;
  std::string logPath;
  int throttle = 0;
  Fault fault;
  orvanta::devsite::DemoOptions demo{.fakeJava = orvanta::devsite::DefaultFakeJava()};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Moves i on to the value, so the loop does not read it as an option. The next argument is
    // taken whatever it looks like, even if it begins with dashes.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devsite: %s needs a value\n%s", argv[i], kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    bool good = true;
    if (a == "--build") {
      build = orvanta::files::ToPath(value());
    } else if (a == "--init") {
      init = true;
    } else if (a == "--port") {
      good = parseInt(value(), port);
    } else if (a == "--log") {
      logPath = value();
    } else if (a == "--platform") {
      demo.platform = value();
    } else if (a == "--fake-java") {
      demo.fakeJava = orvanta::files::ToPath(value());
    } else if (a == "--login") {
      demo.login = value();
    } else if (a == "--password") {
      demo.password = value();
    } else if (a == "--prepare-cycles") {
      good = parseInt(value(), demo.prepareCycles);
    } else if (a == "--microsoft-client-id") {
      demo.microsoftClientId = value();
    } else if (a == "--game-lifetime") {
      good = parseInt(value(), demo.gameLifetimeMs);
    } else if (a == "--fault") {
      good = parseFault(value(), fault);
    } else if (a == "--throttle") {
      good = parseInt(value(), throttle);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      good = false;
    }
    if (!good) {
      // After an option with a value, argv[i] is the value, so "--port abc" is reported as abc; an
      // unknown option is reported by its own name.
      std::fprintf(stderr, "devsite: bad argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }

  // An existing build is reused as it is: without --init, the login, password, platform and other
  // demo options have no effect on it.
  if (init || !fs::exists(build / "devsite.json")) {
    if (auto st = orvanta::devsite::GenerateDemo(build, demo); !st) {
      std::fprintf(stderr, "devsite: %s\n", st.error().What().c_str());
      return 1;
    }
    std::fprintf(stderr, "devsite: demo build written to %s (login %s, password %s)\n",
                 orvanta::files::FromPath(build).c_str(), demo.login.c_str(),
                 demo.password.c_str());
  }

  // Must come before Site::Start, whose threads would otherwise keep the default action for these
  // signals, and the orderly stop below would be skipped.
  orvanta::devsite::HoldStopSignals();

  // The log callback holds the mutex and logFile by reference, so both have to outlive the site.
  std::mutex logMu;
  std::FILE* logFile = stdout;
  if (!logPath.empty()) {
    logFile = std::fopen(logPath.c_str(), "a");
    if (logFile == nullptr) {
      std::fprintf(stderr, "devsite: %s: %s\n", logPath.c_str(), std::strerror(errno));
      return 1;
    }
  }
  auto site = orvanta::devsite::Site::Start(orvanta::devsite::Options{
      .build = build,
      .port = port,
      .log =
          [&](const std::string& line) {
            std::lock_guard lock(logMu);
            std::fprintf(logFile, "%s\n", line.c_str());
            std::fflush(logFile);
          },
  });
  if (!site) {
    std::fprintf(stderr, "%s\n", site.error().What().c_str());
    return 1;
  }
  if (fault.kind != FaultKind::None) (*site)->SetFault(fault);
  if (throttle > 0) (*site)->Throttle(throttle);
  {
    // Shares the callback's lock because the log may also go to stdout and requests can arrive by
    // now. The flush lets a program reading a pipe see the address at once.
    std::lock_guard lock(logMu);
    std::printf("%s\n", (*site)->Url().c_str());
    std::fflush(stdout);
  }
  orvanta::devsite::WaitForStopSignal();
  // Destroys the site first, so that no callback writes to the log file after it is closed.
  site->reset();
  if (logFile != stdout) std::fclose(logFile);
  return 0;
}
