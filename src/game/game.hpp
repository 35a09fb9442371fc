// The connect pipeline: from the player's Connect to a game process that
// survived its start-up. One call asks the site for a game session, obtains
// and checks the build manifest (or, in technical mode, rebuilds it from what
// earlier runs left on disk), brings the build's files into the server's
// instance folder, chooses the Java, obtains the player identity, starts the
// game and watches it. Every stage is reported through Request::OnProgress,
// synchronously and in order, on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "game/request.hpp"
#include "manifest/manifest.hpp"

namespace orvanta::game {

// Runs the whole pipeline. Success once the game has been started and has
// kept running for Request::Observe. The first failure ends the run and is
// returned; what the run put on disk stays. A second run for a server whose
// run is still going (in this or another launcher process) fails at once with
// "подключение к этому серверу уже выполняется".
Status Connect(const Context& ctx, Request req);

// The site's words for a platform.
struct PlatformNames {
  std::string OS;    // "windows", "linux" or "osx"
  std::string Arch;  // "amd64", "arm64" or "x86"
};

// Maps the platform words ("linux"/"windows"/"darwin", "amd64"/"arm64"/"386")
// to the site's; the system is judged before the architecture.
Result<PlatformNames> Platform(std::string_view os, std::string_view arch);

// Puts the player's memory into the manifest: 0 keeps the manifest's own
// value, anything else must pass ValidMemory.
Status ApplyMemory(manifest::Manifest& m, int64_t memoryMB);

}  // namespace orvanta::game
