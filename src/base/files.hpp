// File-system helpers. Paths cross between UTF-8 text and
// std::filesystem::path only through ToPath/FromPath.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"

namespace orvanta::files {

namespace fs = std::filesystem;

fs::path ToPath(std::string_view utf8);
std::string FromPath(const fs::path& path);

// An environment variable as UTF-8 text; nullopt when it is not set.
std::optional<std::string> Getenv(const char* name);

// "op path: reason", kind NotFound for a missing file.
Error FromErrorCode(std::string_view op, const fs::path& path, std::error_code ec);
// The same from errno.
Error FromErrno(std::string_view op, const fs::path& path, int err);

// Creates the folder and all missing parents with mode 0755.
Status MakeDirs(const fs::path& dir);

// Replaces `path` with `data` atomically: a temporary file in the same folder
// is written, flushed to disk and renamed over the target, so a crash or a
// full disk never leaves a truncated file. The file gets mode `mode`. The
// temporary files of `path` that a process killed while writing left behind
// go too, once older than kStaleTemporary.
Status WriteAtomic(const fs::path& path, std::string_view data, fs::perms mode = fs::perms(0600));

// Older than any write in progress: a temporary file of this age belongs to
// a writer that died.
inline constexpr std::chrono::minutes kStaleTemporary{10};

// Removes the temporary files of `path` ("<name>.tmp-*") older than
// kStaleTemporary; what cannot be removed stays. WriteAtomic calls it.
void RemoveStaleTemporaries(const fs::path& path);

// The whole file; NotFound when missing. Refuses files larger than `maxBytes`.
Result<std::string> ReadFile(const fs::path& path, int64_t maxBytes = 64 << 20);

// Reads the file from its start, handing it to `sink` in blocks of at most
// `blockSize` bytes; NotFound when missing. An error from `sink` ends the
// read and is returned.
Status ReadBlocks(const fs::path& path, size_t blockSize,
                  const std::function<Status(std::string_view)>& sink);
// The same through the caller's `buffer` (not empty), so that reading many
// files costs one buffer, not one each.
Status ReadBlocks(const fs::path& path, std::span<char> buffer,
                  const std::function<Status(std::string_view)>& sink);

// Reads the regular file at `path` (links followed) from its start through
// `buffer` into `sink`, when `admit` accepts its size. The file is opened
// once and judged by what was opened: a folder, a pipe or a device is never
// read (a pipe would block). False when nothing is there, it is no regular
// file or `admit` refused; an error from `sink` ends the read and is returned.
Result<bool> ReadRegularFile(const fs::path& path, std::span<char> buffer,
                             const std::function<bool(int64_t)>& admit,
                             const std::function<Status(std::string_view)>& sink);

struct WalkEntry {
  fs::path path;  // root joined with the entry's relative path
  bool isDir = false;
  bool isSymlink = false;  // a symbolic link, or on Windows a junction too
};

// What a walk does after visiting an entry.
enum class WalkStep { Continue, Stop };

// Visits root and everything below it, depth first, the entries of each
// folder in lexical (byte) order, without following symbolic links, until
// `visit` answers Stop. The first error (from the file system or from
// `visit`) ends the walk and is returned.
Status Walk(const fs::path& root, const std::function<Result<WalkStep>(const WalkEntry&)>& visit);
// The same for a visitor that never stops early.
Status Walk(const fs::path& root, const std::function<Status(const WalkEntry&)>& visit);

// The entries of one folder in lexical (byte) order, links not followed.
Result<std::vector<WalkEntry>> List(const fs::path& dir);

// Removes `path` and everything below it; a link is removed, never followed.
// Nothing there is success, and so is an entry that vanishes on its own
// while the tree is removed (on Windows a file another program deleted while
// it still held it open goes away when that program lets go). Unlike
// std::filesystem::remove_all, which MinGW's library turns into an endless
// loop on such an entry, this always ends: an entry it cannot remove is the
// error returned.
Status RemoveTree(const fs::path& path);

}  // namespace orvanta::files
