// Locks on a file that every process on the machine sees, for work two
// launchers sharing one home must not do at once. The lock ends with its
// owner, or with the process however it ends, so a crash never leaves a
// folder locked. The lock file itself stays.
#pragma once

#include <filesystem>
#include <optional>

#include "base/context.hpp"
#include "base/error.hpp"

namespace orvanta::files {

// Holds a lock taken by TryLock or Lock; released when destroyed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  struct Handle;
  explicit FileLock(Handle* handle) : handle_(handle) {}

 private:
  Handle* handle_ = nullptr;
};

// Takes the lock of `path` (created 0600 with its folder when missing)
// without waiting: nullopt while another holder has it, in this process or
// another. Programs the holder starts do not inherit it.
Result<std::optional<FileLock>> TryLock(const std::filesystem::path& path);

// Takes the lock of `path`, waiting as long as another holder has it; the
// context's error when it ends first.
Result<FileLock> Lock(const Context& ctx, const std::filesystem::path& path);

}  // namespace orvanta::files
