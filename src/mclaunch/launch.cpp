/*
 * Turns a manifest, two folders, a Java path and a player into the command that starts the game.
 * Build checks its input in a fixed order and returns the first failure, then asks classpath and
 * versionName for their parts and appends JVM options, the class path, the main class and game
 * options to one list. A last scan of the finished list covers manifest values that no earlier
 * check reads. The functions share no state, and nothing here starts a process.
 */
#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/relpath.hpp"
#include "base/version.hpp"
#include "identity/identity.hpp"
#include "mclaunch/internal.hpp"
#include "mclaunch/mclaunch.hpp"

namespace orvanta::mclaunch {

namespace fs = std::filesystem;

namespace {

// Stands in for a manifest memory of 0, which means "not given" and so must not reach the range
// check.
constexpr int64_t kDefaultMemoryMB = 2048;

// Without the trailing separator a folder path may carry after cleaning.
fs::path dropTrailingSeparator(fs::path p) {
  // After cleaning, "inst/" still ends in an empty file name, and its parent is "inst". A bare
  // root has no relative part and stays as it is.
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// Resolves against the current directory and cleans by text alone, so "inst/./natives" loses its
// dot and symbolic links are not followed.
Result<fs::path> absoluteDir(const std::string& dir) {
  std::error_code ec;
  fs::path abs = fs::absolute(files::ToPath(dir), ec);
  if (ec) return Fail(files::FromErrorCode("abs", files::ToPath(dir), ec));
  return dropTrailingSeparator(abs.lexically_normal());
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The operating system ends an argument at a NUL byte: the game would run
// with a value other than the one checked and logged.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

// Loader names are matched exactly, so "Forge" gets the plain version. An empty loader version
// does too, which avoids a label ending in "-Forge".
std::string versionName(const manifest::Manifest& m) {
  if (m.loader == "forge" && !m.loaderVersion.empty()) {
    return m.minecraftVersion + "-Forge" + m.loaderVersion;
  }
  if (m.loader == "fabric" && !m.loaderVersion.empty()) {
    return "fabric-loader-" + m.loaderVersion + "-" + m.minecraftVersion;
  }
  return m.minecraftVersion;
}

// One bad entry fails the whole class path. Files not flagged for it are skipped before their
// paths are looked at.
Result<std::string> classpath(const std::string& instanceDir, const manifest::Manifest& m) {
  struct Item {
    int64_t order = 0;
    std::string path{};
  };
  std::vector<Item> items;
  const fs::path dir = files::ToPath(instanceDir);
  for (const manifest::File& f : m.files) {
    if (!f.classpath) continue;
    // This runs before the separator check, so "C:x.jar" is reported as an absolute path. The
    // check below reads f.path and not the joined path, since a Windows instance folder has a
    // drive colon of its own.
    auto full = relpath::JoinUnder(dir, f.path);
    if (!full) return Fail(full.error());
    // Either platform's list separator would split the entry into other
    // paths once joined, and manifests are shared between platforms.
    if (f.path.find_first_of(":;") != std::string::npos) {
      return Fail("путь classpath содержит разделитель списка: " + f.path);
    }
    items.push_back({f.order, files::FromPath(*full)});
  }
  if (items.empty()) return Fail("в манифесте нет файлов classpath");
  // The JVM takes a class from the first entry that has it, so order matters. Orders 2, 1, 1 give
  // second, third, first; an unstable sort could swap the two equal ones.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.order < b.order; });
  std::string out;
  for (const Item& it : items) {
    if (!out.empty()) out += pathListSeparator();
    out += it.path;
  }
  return out;
}

// The order of the checks decides which message is returned when several inputs are bad. `java` is
// passed on as given.
Result<Command> Build(const std::string& instanceDir, const std::string& nativesDir,
                      const std::string& java, const manifest::Manifest& m, const Player& p) {
  // Runs with auto-connect off too: a port of 0 is refused even when the game would not connect.
  if (auto st = manifest::ValidateHostPort(m.serverHost, m.serverPort, m.autoConnect); !st) {
    return Fail(st.error());
  }
  if (!identity::ValidGameName(p.Name)) {
    return Fail("ник Minecraft должен быть 3–16 символов: латиница, цифры и _");
  }
  if (!identity::ValidUUID(p.UUID)) return Fail("некорректный UUID игрока");
  if (p.AccessToken.empty() || p.AccessToken.find_first_of(" \r\n") != std::string::npos) {
    return Fail("токен сессии игры пуст или содержит пробелы");
  }
  if (p.UserType != "legacy" && p.UserType != "msa") {
    return Fail("userType должен быть legacy или msa");
  }
  // The Xbox user id is decimal digits; the launch log and the game read any
  // other text as more arguments.
  if (p.UserType == "msa" && !p.XUID.empty() &&
      !std::ranges::all_of(p.XUID, [](char c) { return c >= '0' && c <= '9'; })) {
    return Fail("некорректный Xbox user id");
  }
  // Only 0 picks the default. A negative value goes on to the range check and fails there; both
  // bounds are allowed.
  const int64_t memory = m.memoryMB == 0 ? kDefaultMemoryMB : m.memoryMB;
  if (memory < manifest::kMinMemoryMB || memory > manifest::kMaxMemoryMB) {
    return Fail("недопустимый объём памяти");
  }
  auto cp = classpath(instanceDir, m);
  if (!cp) return Fail(cp.error());
  auto gameDir = absoluteDir(instanceDir);
  if (!gameDir) return Fail(gameDir.error());
  auto nativesPath = absoluteDir(nativesDir);
  if (!nativesPath) return Fail(nativesPath.error());
  const std::string game = files::FromPath(*gameDir);
  const std::string natives = files::FromPath(*nativesPath);
  // Depends on the loader name alone, so a forge manifest without a loader version still gets the
  // forge options.
  const bool forge = m.loader == "forge";

  // Java reads options only up to the main class, so these come first. The fixed -Xms512M must not
  // exceed -Xmx, or the JVM will not start.
  std::vector<std::string> args = {
      "-Xms512M",
      "-Xmx" + std::to_string(memory) + "M",
      "-Djava.net.preferIPv4Stack=true",
      "-Djava.library.path=" + natives,
      "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
      "-Dio.netty.native.workdir=" + natives,
      "-Dlog4j2.formatMsgNoLookups=true",
      "-Dminecraft.launcher.brand=Orvanta",
      "-Dminecraft.launcher.version=" + std::string(version::kVersion),
  };
  if (!m.loggingPath.empty()) {
    // Joined to the absolute folder, so the option does not depend on the working directory.
    auto logging = relpath::JoinUnder(*gameDir, m.loggingPath);
    if (!logging) return Fail(logging.error());
    args.push_back("-Dlog4j.configurationFile=" + files::FromPath(*logging));
  }
  if (forge) {
    args.push_back("-Dfml.ignoreInvalidMinecraftCertificates=true");
    args.push_back("-Dfml.ignorePatchDiscrepancies=true");
  }
  // The main class ends the JVM options: whatever is added after it goes to the game.
  args.insert(args.end(), {"-cp", *cp, m.mainClass});
  args.insert(args.end(), {"--username", p.Name, "--version", versionName(m), "--gameDir", game,
                           "--assetsDir", files::FromPath(*gameDir / "assets"), "--assetIndex",
                           m.assetIndex, "--uuid", p.UUID, "--accessToken", p.AccessToken,
                           "--userType", p.UserType, "--versionType", "release"});
  if (forge && !m.tweakClass.empty()) args.insert(args.end(), {"--tweakClass", m.tweakClass});
  args.insert(args.end(), {"--userProperties", "{}"});
  // A legacy player's XUID is dropped without an error, and its digits were not checked above.
  if (p.UserType == "msa" && !p.XUID.empty()) args.insert(args.end(), {"--xuid", p.XUID});
  // The style is read only here, so an unknown one is an error only when auto-connect is on.
  if (m.autoConnect) {
    if (m.connectStyle == "legacy") {
      args.insert(args.end(), {"--server", m.serverHost, "--port", std::to_string(m.serverPort)});
    } else if (m.connectStyle == "quickplay") {
      args.insert(args.end(),
                  {"--quickPlayMultiplayer", m.serverHost + ":" + std::to_string(m.serverPort)});
    } else {
      return Fail("автоподключение запрошено, но способ подключения не задан");
    }
  }
  // Covers values with no check of their own, such as assetIndex, mainClass and tweakClass. It
  // runs before the NUL scan, so a line break is reported first.
  if (std::any_of(args.begin(), args.end(), hasLineBreak)) {
    return Fail("аргумент запуска содержит перевод строки");
  }
  // `java` is not part of args and needs its own test.
  if (hasNul(java) || std::any_of(args.begin(), args.end(), hasNul)) {
    return Fail("аргумент запуска содержит нулевой байт");
  }
  return Command{.Java = java, .Args = std::move(args), .Dir = game};
}

}  // namespace orvanta::mclaunch
