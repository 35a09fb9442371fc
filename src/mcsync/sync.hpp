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

// A download that receives nothing for this long is stalled: the attempt
// fails and the next one starts, long before the time-out would end it.
inline constexpr std::chrono::seconds kStallTimeout{30};

// One progress report.
struct Progress {
  int Index = 0;           // position of the file in the list, from 1
  int Total = 0;           // number of files in the list
  std::string Path;        // the file's manifest path as written
  int64_t Downloaded = 0;  // bytes received in the current attempt; 0 when skipped
  int64_t Size = 0;        // the size the list states
  bool Skipped = false;    // the file on disk already matched
  int Attempt = 1;         // the download attempt under way, from 1
  int Attempts = 1;        // the attempts a file is given
};

struct Options {
  // Client for all downloads. Absent: one with a kDownloadTimeout time-out per
  // request. Either way Sync downloads through clients with this client's
  // settings plus a check of every redirect hop against Policy, one per
  // worker, each reusing its connections for the files it handles.
  std::optional<http::Client> Client;
  // Applied to every entry's URL and to every redirect hop.
  allowurl::Policy Policy;
  // Sent with every download. The Authorization header only ever goes to the
  // host and port of the URL the list names, never to a redirect's other host.
  http::Headers Header;
  // Download attempts per file, the first included; 0 or less means 3.
  int Retries = 0;
  // Receives reports on the caller's thread, in order; must not block long.
  std::function<void(const mcsync::Progress&)> Progress;
  // After failed attempt k the next one waits k times this.
  std::chrono::milliseconds RetryWait{200};
  // A download attempt that receives nothing for this long fails (a retry
  // follows); zero or less: never. Applies to the given client too.
  std::chrono::seconds Stall = kStallTimeout;
  // Files handled at a time (checked or downloaded, each over its own
  // connection); 0 or less: two per core, at least 4 and at most kMaxWorkers.
  // Until the first download begins, at most one per core checks files.
  int Workers = 0;
};

// The most files Sync handles at a time when Options::Workers is not set.
inline constexpr int kMaxWorkers = 8;

// Brings `files` into `root` (created when missing), then prunes unlisted
// mods. Files start several at a time, in list order except that files of
// 8 MiB or more start first: present files are hashed on every core and
// missing ones download over several connections. Once a file has failed,
// only files before it in the list still start; those in progress before it
// finish, those after it are stopped, and the error of the earliest failing
// file in the list is returned: the entry's check error, a path error, or
// "PATH: cause" once every attempt failed. When the
// context ends, its own error is returned as soon as the files in progress
// have stopped. Files done stay; a failed file keeps its earlier content and
// leaves no ".part" file behind; pruning runs only after every file
// succeeded, and its error is returned.
//
// Progress is reported on the caller's thread, in list order, so the
// position never moves back: a file reports as it goes once every file
// before it is done; until then only its latest report is kept. A file's
// byte count never falls: a retried download is reported once as it starts
// (its Attempt) and is quiet then until it passes what was already shown.
Status Sync(const Context& ctx, const std::filesystem::path& root,
            const std::vector<manifest::File>& files, Options options);

}  // namespace orvanta::mcsync
