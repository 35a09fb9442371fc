/*
 * Implements the file lock with an exclusive LockFileEx lock on one byte at offset 0. TryLock
 * opens the file and hands its handle to the FileLock, whose destructor unlocks and closes it.
 */
#include <windows.h>

#include <system_error>

#include "base/files.hpp"
#include "base/lock.hpp"

namespace orvanta::files {

struct FileLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

FileLock::~FileLock() {
  if (handle_ == nullptr) return;
  OVERLAPPED at{};
  // The range must match the one TryLock locked: one byte at offset 0.
  UnlockFileEx(handle_->file, 0, 1, 0, &at);
  CloseHandle(handle_->file);
  delete handle_;
}

// The file is opened with full sharing, so a second holder gets past the open and contention shows
// up at LockFileEx.
Result<std::optional<FileLock>> TryLock(const std::filesystem::path& path) {
  if (auto ok = MakeDirs(path.parent_path()); !ok) return Fail(ok.error());
  auto failed = [&](const char* op, DWORD err) {
    return FromErrorCode(op, path, std::error_code(static_cast<int>(err), std::system_category()));
  };
  // Not inheritable: a program the holder starts must not keep the lock.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(failed("open", GetLastError()));
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    // Read before CloseHandle, which may overwrite it.
    const DWORD err = GetLastError();
    CloseHandle(file);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::optional<FileLock>();
    return Fail(failed("lock", err));
  }
  return std::optional<FileLock>(FileLock(new FileLock::Handle{file}));
}

}  // namespace orvanta::files
