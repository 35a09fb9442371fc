#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/lock.hpp"

namespace orvanta::files {

struct FileLock::Handle {
  int fd = -1;
};

FileLock::~FileLock() {
  if (handle_ == nullptr) return;
  // Closing the descriptor drops the lock; the file stays, so a process that
  // opened it meanwhile still locks the same file.
  ::close(handle_->fd);
  delete handle_;
}

Result<std::optional<FileLock>> TryLock(const std::filesystem::path& path) {
  if (auto ok = MakeDirs(path.parent_path()); !ok) return Fail(ok.error());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(FromErrno("open", path, errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<FileLock>();
    return Fail(FromErrno("flock", path, err));
  }
  return std::optional<FileLock>(FileLock(new FileLock::Handle{fd}));
}

}  // namespace orvanta::files
