// The steps of Sync, open to tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "manifest/manifest.hpp"
#include "mcsync/sync.hpp"

namespace orvanta::mcsync {

// The absolute target of a manifest path under `root`; either '/' or '\'
// separates elements. Fails for paths that leave the root.
Result<std::filesystem::path> joinSafe(const std::filesystem::path& root, std::string_view path);

// How much of a file is read at a time to check its digest.
inline constexpr size_t kReadBlock = 1 << 20;

// Files of this size or more start before the others: hashing or fetching
// one takes long enough that, left at the end of the list, it would run
// alone while the other workers sit idle.
inline constexpr int64_t kEarlyStartSize = 8 << 20;

// The order in which Sync starts the files of a list: those of
// kEarlyStartSize or more first, then the rest, each group in list order.
std::vector<size_t> startOrder(const std::vector<manifest::File>& files);

// True when the target is a regular file of the stated size and digest. A
// missing target (or one that is not a regular file) does not match. The
// context's error when it ends while the file is read. The file is read
// through `buffer` (not empty), which a worker keeps for all its files.
Result<bool> matches(const Context& ctx, const std::filesystem::path& target,
                     const manifest::File& file, std::span<char> buffer);

// How Sync waits between attempts; Sleep in production.
using WaitFunc = std::function<Status(const Context&, Clock::duration)>;

// Sync with the wait between attempts supplied, so its schedule can be seen.
Status syncWith(const Context& ctx, const std::filesystem::path& root,
                const std::vector<manifest::File>& files, Options options, const WaitFunc& wait);

// Counts the bytes of one download attempt and reports the running count.
// Reports are batched to one per kReportEvery bytes, plus the final count on
// Flush, so progress stays a few thousand reports per build.
struct countSink {
  static constexpr int64_t kReportEvery = 256 << 10;
  std::function<void(int64_t)> n;  // may be absent
  int64_t c = 0;
  int64_t reported = 0;

  void Add(size_t bytes);
  void Flush();
};

// One download attempt of `file` into `target` through "<target>.part".
Status download(const Context& ctx, const http::Client& client, const http::Headers& header,
                const std::filesystem::path& target, const std::function<void(int64_t)>& onCount,
                const manifest::File& file);

// Removes the files under root/mods that `files` does not list (when it lists
// any mod at all), then the folders left empty below root/mods.
Status pruneMods(const std::filesystem::path& root, const std::vector<manifest::File>& files);

// True when `rel` is listed, exactly or ignoring case.
bool modListed(const std::set<std::string>& listed, std::string_view rel);

// Equality under Unicode simple case folding of UTF-8 texts; a byte that is
// not UTF-8 stands for U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

// The code point a code point folds to under simple case folding (itself when
// it has no folding).
char32_t simpleFold(char32_t r);

}  // namespace orvanta::mcsync
