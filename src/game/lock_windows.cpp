/*
 * Guards an instance folder with an exclusive lock on the first byte of its lock file.
 * lockInstance creates the folder and the file, takes the lock without waiting and hands the open
 * handle to an InstanceLock. Moving that object passes the handle on and leaves the source empty,
 * so just one destructor unlocks and closes it.
 */
#include <windows.h>

#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "game/internal.hpp"

namespace orvanta::game {

struct InstanceLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Takes over the lock held so far and releases it at the end of this block, once the new
    // handle is in place.
    InstanceLock old(std::move(*this));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_ == nullptr) return;
  OVERLAPPED at{};
  // Names the same range as LockFileEx did: one byte at offset 0.
  UnlockFileEx(handle_->file, 0, 1, 0, &at);
  CloseHandle(handle_->file);
  delete handle_;
}

Result<InstanceLock> lockInstance(const std::filesystem::path& instanceDir) {
  if (auto ok = files::MakeDirs(instanceDir); !ok) return Fail(ok.error());
  const std::filesystem::path path = instanceDir / kLockName;
  // Not inheritable: the game started by this run must not keep the lock.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(files::FromErrorCode(
        "open", path, std::error_code(static_cast<int>(GetLastError()), std::system_category())));
  }
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    // Read before CloseHandle, which may change the last error.
    const DWORD err = GetLastError();
    CloseHandle(file);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      return Fail(std::string(kBusyMessage));
    }
    return Fail(files::FromErrorCode(
        "lock", path, std::error_code(static_cast<int>(err), std::system_category())));
  }
  return InstanceLock(new InstanceLock::Handle{file});
}

}  // namespace orvanta::game
