#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace orvanta::files {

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

Status MakeDirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Walk up to the first existing ancestor, then create downwards with 0755.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail(FromErrno("mkdir", p, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return Fail(FromErrno("mkdir", p, errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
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
  fs::path tmp = path;
  tmp += ".tmp-" + randomSuffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(mode) & 0777);
  if (fd < 0) return Fail(FromErrno("open", tmp, errno));
  auto cleanup = [&](Error e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (::fchmod(fd, static_cast<mode_t>(mode) & 0777) != 0) {
    return cleanup(FromErrno("chmod", tmp, errno));
  }
  if (auto st = writeAll(fd, data, tmp); !st) return cleanup(st.error());
  if (::fsync(fd) != 0) return cleanup(FromErrno("sync", tmp, errno));
  if (::close(fd) != 0) {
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
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

Result<std::string> ReadFile(const fs::path& path, int64_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(FromErrno("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(FromErrno("read", path, err));
    }
    if (n == 0) break;
    if (static_cast<int64_t>(out.size()) + n > maxBytes) {
      ::close(fd);
      return Fail(FromErrno("read", path, EFBIG));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

Status walkDir(const fs::path& dir, const std::function<Status(const WalkEntry&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail(FromErrorCode("open", dir, ec));
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(FromErrorCode("readdir", dir, ec));
    entries.push_back(*it);
  }
  if (ec) return Fail(FromErrorCode("readdir", dir, ec));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& e : entries) {
    WalkEntry we;
    we.path = e.path();
    auto st = e.symlink_status(ec);
    if (ec) return Fail(FromErrorCode("lstat", e.path(), ec));
    we.isSymlink = fs::is_symlink(st);
    we.isDir = fs::is_directory(st);
    if (auto r = visit(we); !r) return r;
    if (we.isDir) {
      if (auto r = walkDir(we.path, visit); !r) return r;
    }
  }
  return {};
}

}  // namespace

Status Walk(const fs::path& root, const std::function<Status(const WalkEntry&)>& visit) {
  std::error_code ec;
  auto st = fs::symlink_status(root, ec);
  if (ec) return Fail(FromErrorCode("lstat", root, ec));
  WalkEntry top{root, fs::is_directory(st), fs::is_symlink(st)};
  if (auto r = visit(top); !r) return r;
  if (!top.isDir) return {};
  return walkDir(root, visit);
}

}  // namespace orvanta::files
