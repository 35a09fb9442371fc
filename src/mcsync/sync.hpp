// File synchronisation: brings the files a build lists into a folder so that
// each has exactly the size and SHA-256 the list states. Missing or differing
// files are downloaded again, with retries, through a ".part" file that
// replaces the target only after its size and digest are verified. When every
// file is in place, mods the list does not name are removed from "mods".
//
// Size and digest alone decide: no resuming, no modification times.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "allowurl/allowurl.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "manifest/manifest.hpp"

namespace orvanta::mcsync {

// The largest file a build may list (512 MiB).
inline constexpr int64_t kMaxFileSize = manifest::kMaxFileSize;

// Time-out of one download request (connection, headers and body together)
// of the client Sync makes when none is given.
inline constexpr std::chrono::seconds kDownloadTimeout{300};

// Extra request headers: each name with all its values.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// One progress report.
struct Progress {
  int Index = 0;           // position of the file in the list, from 1
  int Total = 0;           // number of files in the list
  std::string Path;        // the file's manifest path as written
  int64_t Downloaded = 0;  // bytes received in the current attempt; 0 when skipped
  int64_t Size = 0;        // the size the list states
  bool Skipped = false;    // the file on disk already matched
};

struct Options {
  // Client for all downloads. Absent: one with a kDownloadTimeout time-out per
  // request. Either way Sync downloads through a client with this client's
  // settings plus a check of every redirect hop against Policy, shared by all
  // files of the call so connections are reused.
  std::optional<http::Client> Client;
  // Applied to every entry's URL and to every redirect hop.
  allowurl::Policy Policy;
  // Sent with every download. The Authorization header only ever goes to the
  // host and port of the URL the list names, never to a redirect's other host.
  HeaderMap Header;
  // Download attempts per file, the first included; 0 or less means 3.
  int Retries = 0;
  // Receives reports on the caller's thread, in order; must not block long.
  std::function<void(const mcsync::Progress&)> Progress;
  // After failed attempt k the next one waits k times this.
  std::chrono::milliseconds RetryWait{200};
};

// Brings `files` into `root` (created when missing), in list order, then
// prunes unlisted mods. The first failure ends the call and is returned:
// the entry's check error, a path error, "PATH: cause" once every attempt of
// a file failed, the context's own error when it was cancelled, or a pruning
// error. Files handled earlier stay; a failed file keeps its earlier content
// and leaves no ".part" file behind; pruning runs only after every file
// succeeded.
Status Sync(const Context& ctx, const std::filesystem::path& root,
            const std::vector<manifest::File>& files, Options options);

}  // namespace orvanta::mcsync
