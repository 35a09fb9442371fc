// Starting the game: the Java command line of a Forge or Fabric build, the
// native libraries unpacked beside it, the game process with its launch log,
// and the confirmation that the game survived its first seconds.
//
//   ExtractNatives(instance, instance + "/natives", m)
//   Build(instance, instance + "/natives", java, m, player) -> Command
//   Start(command) -> Running;  Confirm(ctx, running, 4s)
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/process.hpp"
#include "manifest/manifest.hpp"

namespace orvanta::mclaunch {

// The identity handed to the game for one session.
struct Player {
  std::string Name{};         // in-game name
  std::string UUID{};         // dashed 36-character form
  std::string AccessToken{};  // game session token
  std::string UserType{};     // "legacy" (offline) or "msa" (Microsoft account)
  std::string XUID{};         // Xbox user id; empty for offline identities
};

// The command that starts the game.
struct Command {
  std::string Java{};               // the Java executable, as chosen
  std::vector<std::string> Args{};  // every argument after the Java path
  std::string Dir{};                // absolute game folder: working folder, parent of "logs"
};

// Checks every value that reaches the command line, then assembles it in the
// fixed order that launch logs are read back by. `natives` is where
// ExtractNatives unpacked the build's native libraries.
Result<Command> Build(const std::string& instanceDir, const std::string& nativesDir,
                      const std::string& java, const manifest::Manifest& m, const Player& player);

// Written in the launch log in place of the session token.
inline constexpr std::string_view kTokenMask = "***";

// How long Confirm watches a started game unless told otherwise.
inline constexpr std::chrono::milliseconds kObservationWindow = std::chrono::seconds(4);

// One started game.
struct Running {
  struct Watch;  // the watcher's result: set once, when the game has ended

  process::Child Cmd;
  std::string LogPath;  // "<Dir>/logs/launch-YYYYMMDD-HHMMSS.log"
  std::shared_ptr<Watch> watch;
  // The session token of the command line, masked in the log lines Confirm
  // reports: a game may print its arguments.
  std::string Token{};
};

// Creates the game folder and its "logs", writes the log header (the command
// with the session token masked), starts the game with its output appended to
// the log and standard input from the null device, and watches it on a
// thread of its own (owned by the Running: its last copy ends the watch,
// never the game).
Result<Running> Start(const Command& cmd);

// Waits `window` (kObservationWindow when zero or negative). Success when the game is still
// running then; a failure carrying the last 30 log lines, the session token
// masked, when it ended; the
// context's error when it is cancelled first. The game keeps running either way.
Status Confirm(const Context& ctx, const Running& running, std::chrono::milliseconds window);

// Kills the game. The launcher itself never stops a game it started.
void Stop(const Running& running);

// Unpacks every native archive of the build into `nativesDir`, in manifest order.
Status ExtractNatives(const std::string& instanceDir, const std::string& nativesDir,
                      const manifest::Manifest& m);

}  // namespace orvanta::mclaunch
