#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/files.hpp"
#include "game/internal.hpp"

namespace orvanta::game {

struct InstanceLock::Handle {
  int fd = -1;
};

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    InstanceLock old(std::move(*this));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_ == nullptr) return;
  // Closing the descriptor drops the lock; the file itself stays, so a run
  // that opened it meanwhile still locks the same file.
  ::close(handle_->fd);
  delete handle_;
}

Result<InstanceLock> lockInstance(const std::filesystem::path& instanceDir) {
  if (auto ok = files::MakeDirs(instanceDir); !ok) return Fail(ok.error());
  const std::filesystem::path path = instanceDir / kLockName;
  // Close-on-exec: the game started by this run must not inherit the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(files::FromErrno("open", path, errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Fail(std::string(kBusyMessage));
    return Fail(files::FromErrno("flock", path, err));
  }
  return InstanceLock(new InstanceLock::Handle{fd});
}

}  // namespace orvanta::game
