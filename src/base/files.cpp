/*
 * Reads files in blocks, clears out old temporary files, and walks or removes folder trees.
 * ReadFile and the block-size form of ReadBlocks both end in the ReadBlocks that takes a caller's
 * buffer. Walk and RemoveTree look at the root without following links, then recurse over what
 * List returns for each folder. Failures travel up as Error values, with a missing file marked
 * NotFound, which removal relies on to treat vanished entries as done.
 */
#include "base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace orvanta::files {

// A char8_t string tells path that the bytes are UTF-8; plain char would be read in the system's
// code page on Windows.
fs::path ToPath(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string FromPath(const fs::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

Error FromErrorCode(std::string_view op, const fs::path& path, std::error_code ec) {
  std::string text = std::string(op) + " " + FromPath(path) + ": " + ec.message();
  bool missing = ec == std::errc::no_such_file_or_directory;
  return Error(std::move(text), missing ? Errc::NotFound : Errc::Other);
}

Error FromErrno(std::string_view op, const fs::path& path, int err) {
  return FromErrorCode(op, path, std::error_code(err, std::generic_category()));
}

Status ReadBlocks(const fs::path& path, size_t blockSize,
                  const std::function<Status(std::string_view)>& sink) {
  // A size of 0 becomes 1, since the overload below needs a buffer that is not empty; the upper
  // bound is 1 GiB.
  std::vector<char> buffer(std::clamp<size_t>(blockSize, 1, 1 << 30));
  return ReadBlocks(path, std::span<char>(buffer), sink);
}

Result<std::string> ReadFile(const fs::path& path, int64_t maxBytes) {
  std::string out;
  auto st = ReadBlocks(path, 65536, [&](std::string_view block) -> Status {
    // Tested before appending, so out never grows past the limit; a file of exactly maxBytes
    // passes. The error's kind is Other, not TooLarge.
    if (static_cast<int64_t>(out.size() + block.size()) > maxBytes) {
      return Fail(FromErrno("read", path, EFBIG));
    }
    out.append(block);
    return {};
  });
  if (!st) return Fail(st.error());
  return out;
}

void RemoveStaleTemporaries(const fs::path& path) {
  const std::string prefix = FromPath(path.filename()) + ".tmp-";
  // A bare file name has an empty parent, which cannot be listed; "." is the folder it lives in.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!FromPath(it->path().filename()).starts_with(prefix)) continue;
    std::error_code one;
    // is_regular_file follows links, so a link to a file needs the second test to be left alone.
    if (!it->is_regular_file(one) || it->is_symlink(one)) continue;
    const auto when = it->last_write_time(one);
    // When the time cannot be read, the file is kept. One written 9 minutes ago stays too, as does
    // one dated in the future, whose age is negative.
    if (one || now - when < kStaleTemporary) continue;
    fs::remove(it->path(), one);
  }
}

namespace {

using Visit = std::function<Result<WalkStep>(const WalkEntry&)>;

Result<WalkStep> walkDir(const fs::path& dir, const Visit& visit) {
  auto entries = List(dir);
  if (!entries) return Fail(entries.error());
  for (const auto& e : *entries) {
    auto step = visit(e);
    // A folder is visited before its contents. Stop is passed up through each level of the
    // recursion, so it ends the whole walk and not just this folder.
    if (!step || *step == WalkStep::Stop) return step;
    if (e.isDir) {
      step = walkDir(e.path, visit);
      if (!step || *step == WalkStep::Stop) return step;
    }
  }
  return WalkStep::Continue;
}

// Deeper than any tree the launcher makes: a loop of folders ends here.
constexpr int kMaxRemoveDepth = 64;

// Removes one entry that is not a folder, or an emptied folder.
Status removeEntry(const fs::path& path) {
  std::error_code ec;
  // false without an error: it was gone already.
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(FromErrorCode("remove", path, ec));
  }
  return {};
}

Status removeTree(const fs::path& path, bool isDir, int depth) {
  if (!isDir) return removeEntry(path);
  // The root has depth 0, so entries down to depth 64 are handled and a folder at 65 is refused.
  if (depth > kMaxRemoveDepth) {
    return Fail(FromErrorCode("remove", path,
                              std::make_error_code(std::errc::too_many_symbolic_link_levels)));
  }
  // Listed again while entries were there: one that vanished between the
  // listing and its removal, or came back, is handled by the next listing.
  for (int pass = 0; pass < 3; ++pass) {
    auto entries = List(path);
    if (!entries) {
      if (entries.error().Is(Errc::NotFound)) return {};
      // A folder that cannot be listed gets two more tries; only the third failure is returned.
      if (pass == 2) return Fail(entries.error());
      continue;
    }
    if (entries->empty()) break;
    for (const auto& e : *entries) {
      // A link to a folder counts as a plain entry here: the link goes and its target's contents
      // stay.
      if (auto st = removeTree(e.path, e.isDir && !e.isSymlink, depth + 1); !st) return st;
    }
  }
  // If entries remain after three passes, removing the folder fails because it is not empty, and
  // that becomes the error.
  return removeEntry(path);
}

}  // namespace

Status RemoveTree(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  // A missing path can show up as an error code or as a not-found status; both are success. A
  // dangling link does exist here, and is removed.
  if (ec || !fs::exists(st)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return {};
    return Fail(FromErrorCode("lstat", path, ec));
  }
  return removeTree(path, fs::is_directory(st), 0);
}

Status Walk(const fs::path& root, const Visit& visit) {
  std::error_code ec;
  auto st = fs::symlink_status(root, ec);
  if (ec) return Fail(FromErrorCode("lstat", root, ec));
  WalkEntry top{root, fs::is_directory(st), fs::is_symlink(st)};
  auto step = visit(top);
  if (!step) return Fail(step.error());
  // A root that is a file or a link gets this one visit and nothing more.
  if (*step == WalkStep::Stop || !top.isDir) return {};
  if (auto r = walkDir(root, visit); !r) return Fail(r.error());
  return {};
}

Status Walk(const fs::path& root, const std::function<Status(const WalkEntry&)>& visit) {
  // Success becomes Continue, so only an error ends this walk early. Holding visit by reference is
  // enough, as the inner Walk finishes before this call returns.
  return Walk(root, Visit([&visit](const WalkEntry& e) -> Result<WalkStep> {
                if (auto st = visit(e); !st) return Fail(st.error());
                return WalkStep::Continue;
              }));
}

}  // namespace orvanta::files
