// The steps of a connect run, open to tests: the manifest wait, the player
// identity and technical mode's local manifest recovery.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/lock.hpp"
#include "client/client.hpp"
#include "game/request.hpp"
#include "javaruntime/javaruntime.hpp"
#include "manifest/manifest.hpp"
#include "mclaunch/mclaunch.hpp"
#include "mcsync/sync.hpp"

namespace orvanta::game {

// The whole manifest wait, the wait after a 429 answer and the wait between
// preparation cycles.
inline constexpr std::chrono::seconds kManifestWait{900};
inline constexpr std::chrono::seconds kBusyWait{15};
inline constexpr std::chrono::seconds kPrepareWait{2};

// Waits `d` or until the context ends, whichever is first; the context's
// error when it ended the wait.
Status sleepCtx(const Context& ctx, Clock::duration d);

// Where a run reads the time and waits. The program always uses real time;
// tests replace both to record the waits instead of waiting.
struct Clocks {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<Status(const Context&, Clock::duration)> sleep = sleepCtx;
};

using ProgressFunc = std::function<void(const Progress&)>;

// Connect with replaceable clocks.
Status connect(const Context& ctx, Request req, const Clocks& clocks);

// Calls the request's OnProgress when it is set.
ProgressFunc forwarder(const Request& req);
// Turns the file synchronisation's reports into "download" records.
std::function<void(const mcsync::Progress&)> syncProgress(ProgressFunc send);

// The site's manifest for req.ProfileID, asking the site to prepare the build
// while it answers 409 and waiting after a 429, for at most kManifestWait.
Result<manifest::Manifest> waitManifest(const Context& ctx, std::string_view siteOS,
                                        std::string_view siteArch, const ProgressFunc& send,
                                        const Request& req, const Clocks& clocks = {});

// Holds the per-instance lock of a run; released when destroyed.
using InstanceLock = files::FileLock;

// Creates the instance folder and takes its lock file without waiting;
// "подключение к этому серверу уже выполняется" when another run holds it.
Result<InstanceLock> lockInstance(const std::filesystem::path& instanceDir);
inline constexpr std::string_view kBusyMessage = "подключение к этому серверу уже выполняется";
inline constexpr std::string_view kLockName = ".connect.lock";

// Player identity.

// The identity the game is started under: the player's Microsoft account
// when the session's authMode is "microsoft", else the site's offline one.
Result<mclaunch::Player> playerIdentity(const Context& ctx, const ProgressFunc& send,
                                        const Request& req, const client::Session& session);
// 32 lower-case hexadecimal digits from 16 random bytes.
Result<std::string> randomToken();

// Technical mode.

// A manifest and the Java executable of the launch it came from (empty when
// it came from the saved copy).
struct LocalManifest {
  manifest::Manifest Manifest;
  std::string JavaHint;
};

// dataRoot/manifests/<profileID>.json, written whole with mode 0600.
Status saveManifest(const std::filesystem::path& dataRoot, std::string_view profileID,
                    const manifest::Manifest& m);
Result<manifest::Manifest> loadManifest(const std::filesystem::path& dataRoot,
                                        std::string_view profileID);
// The newest usable launch log, else the saved copy.
Result<LocalManifest> localManifest(const std::filesystem::path& dataRoot,
                                    const std::filesystem::path& instanceDir,
                                    std::string_view profileID);
Result<LocalManifest> manifestFromLogs(const std::filesystem::path& instanceDir,
                                       std::string_view profileID);
Result<LocalManifest> manifestFromLaunchFile(const std::filesystem::path& logFile,
                                             const std::filesystem::path& instanceDir,
                                             std::string_view profileID);
// Reads the first line of a launch log back into a manifest: the quoted form
// word for word, the unquoted one of earlier versions by searching for the
// main class, the last " -cp " and the last value of each game argument.
Result<LocalManifest> parseLaunchCommand(std::string_view line,
                                         const std::filesystem::path& instanceDir,
                                         std::string_view profileID);
// "--key value --key2 value two" to {"--key": "value", "--key2": "value two"}.
Result<std::map<std::string, std::string>> parseGameFlags(std::string_view text);

struct VersionLabel {
  std::string Game;
  std::string Loader;
  std::string LoaderVersion;
};
// Undoes the "--version" labels the command line writes.
VersionLabel parseVersionLabel(std::string_view label);
// The log4j configuration of the JVM options relative to the instance
// folder, '/'-separated; empty when there is none or it lies outside.
std::string loggingRel(std::string_view jvmOptions, const std::filesystem::path& absInstanceDir);
// The same for the option's value alone.
std::string loggingInside(std::string_view value, const std::filesystem::path& absInstanceDir);
// "8", "17", "21" or empty, from the folder names of a Java path.
std::string javaMajorFromPath(std::string_view path);
// Every class path file of the manifest exists in the instance folder.
Status classpathPresent(const std::filesystem::path& instanceDir, const manifest::Manifest& m);
// The Java of a technical run: the configured one, else the hint of the last
// launch, else an installed runtime, else a search of the machine.
Result<javaruntime::Java> javaOffline(const Context& ctx, const std::filesystem::path& dataRoot,
                                      int major, std::string_view configured,
                                      std::string_view hint);
// The first java executable in a bin folder of dataRoot/runtimes/java-<major>-*.
Result<std::filesystem::path> bundledJava(const std::filesystem::path& dataRoot, int major);

}  // namespace orvanta::game
