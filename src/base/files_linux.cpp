// The POSIX side of the file helpers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/files_linux.hpp"

namespace orvanta::files {

// Copies the value, because a later change to the environment may invalidate the pointer getenv
// returns. A variable set to nothing gives an empty string; only an unset one gives nullopt.
std::optional<std::string> Getenv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Status MakeDirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Walk up to the first existing ancestor, then create downwards with 0755.
  std::vector<fs::path> missing;
  // Collects the missing folders deepest first. With only a present, a/b/c yields a/b/c then a/b
  // and stops at a; the reverse loop below then makes a/b before a/b/c. A relative path ends the
  // walk when its parent becomes empty.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail(FromErrno("mkdir", p, ENOTDIR));
      break;
    }
    // A plain file further up ends here: for f/sub with f a file, stat reports ENOTDIR rather than
    // ENOENT.
    if (errno != ENOENT) return Fail(FromErrno("mkdir", p, errno));
    missing.push_back(p);
    // The root is its own parent, so without this the walk would not end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is no failure: another process may have made the folder since the stat, and a path
    // with a trailing slash lists the same folder twice.
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(FromErrno("mkdir", *it, errno));
    }
  }
  return {};
}

namespace {

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno("write", path, errno));
    }
    // write may take fewer bytes than offered, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string randomSuffix() {
  static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 10; ++i) s += chars[rd() % (sizeof(chars) - 1)];
  return s;
}

}  // namespace

Status WriteAtomic(const fs::path& path, std::string_view data, fs::perms mode) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    if (auto st = MakeDirs(dir); !st) return st;
  }
  // The temporary sits beside the target because rename cannot cross file systems. Readers of the
  // target see the old content or the new, never a part.
  fs::path tmp = path;
  tmp += ".tmp-" + randomSuffix();
  // O_EXCL makes an existing file of that name an error, so two writers cannot share a temporary.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     static_cast<mode_t>(mode) & 0777));
  if (!fd.valid()) return Fail(FromErrno("open", tmp, errno));
  // Callers build the Error from errno before this runs, so close and unlink cannot overwrite the
  // code being reported.
  auto cleanup = [&](Error e) {
    fd.reset();
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  // open's mode is cut down by the umask; fchmod sets exactly the bits asked for.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode) & 0777) != 0) {
    return cleanup(FromErrno("chmod", tmp, errno));
  }
  if (auto st = writeAll(fd.get(), data, tmp); !st) return cleanup(st.error());
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return cleanup(FromErrno("sync", tmp, errno));
  if (fd.reset() != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(FromErrno("close", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(FromErrno("rename", path, err));
  }
  // Make the rename itself durable.
  if (!dir.empty()) {
    // The target is already replaced at this point, so a folder that cannot be opened does not
    // turn the write into a failure.
    if (UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd.valid()) {
      ::fsync(dfd.get());
    }
  }
  RemoveStaleTemporaries(path);
  return {};
}

namespace {

// Hands each block to the sink as it arrives, until end of file or the first error. The view
// points into the buffer, which the next read overwrites, so a sink must copy what it keeps.
Status readAll(int fd, const fs::path& path, std::span<char> buffer,
               const std::function<Status(std::string_view)>& sink) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno("read", path, errno));
    }
    if (n == 0) return {};
    if (auto st = sink(std::string_view(buffer.data(), static_cast<size_t>(n))); !st) return st;
  }
}

}  // namespace

Status ReadBlocks(const fs::path& path, std::span<char> buffer,
                  const std::function<Status(std::string_view)>& sink) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(FromErrno("open", path, errno));
  return readAll(fd.get(), path, buffer, sink);
}

Result<bool> ReadRegularFile(const fs::path& path, std::span<char> buffer,
                             const std::function<bool(int64_t)>& admit,
                             const std::function<Status(std::string_view)>& sink) {
  // Without O_NONBLOCK, opening a pipe would wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    return Fail(FromErrno("open", path, errno));
  }
  // Asking the open descriptor, not the path, ties the answer to the very file that is read, even
  // if the name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(FromErrno("stat", path, errno));
  // The order matters: admit is asked only about regular files. A refusal is false, not an error,
  // and the sink has then seen nothing.
  if (!S_ISREG(st.st_mode) || !admit(static_cast<int64_t>(st.st_size))) return false;
  if (auto r = readAll(fd.get(), path, buffer, sink); !r) return Fail(r.error());
  return true;
}

Result<std::vector<WalkEntry>> List(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(FromErrno("open", dir, errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, &::closedir);
  std::vector<std::pair<std::string, WalkEntry>> named;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return Fail(FromErrno("readdir", dir, errno));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    WalkEntry entry{dir / name, e->d_type == DT_DIR, e->d_type == DT_LNK};
    // The kind comes with the name on most file systems; the others need a
    // look of their own, which never follows a link.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(entry.path.c_str(), &st) != 0) return Fail(FromErrno("lstat", entry.path, errno));
      entry.isDir = S_ISDIR(st.st_mode);
      entry.isSymlink = S_ISLNK(st.st_mode);
    }
    named.emplace_back(name, std::move(entry));
  }
  // Sorts on bare names, compared byte by byte, since readdir promises no order.
  std::sort(named.begin(), named.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WalkEntry> entries;
  entries.reserve(named.size());
  for (auto& [name, entry] : named) entries.push_back(std::move(entry));
  return entries;
}

}  // namespace orvanta::files
