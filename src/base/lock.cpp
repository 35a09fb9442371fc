#include "base/lock.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvanta::files {

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    FileLock old(std::move(*this));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Result<FileLock> Lock(const Context& ctx, const std::filesystem::path& path) {
  // Neither system wakes a waiter in another process when the holder is
  // done without a blocking call that cannot be cancelled: ask again, soon
  // at first, then every quarter second.
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    auto got = TryLock(path);
    if (!got) return Fail(got.error());
    if (*got) return std::move(**got);
    if (auto st = Sleep(ctx, pause); !st) return Fail(st.error());
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

}  // namespace orvanta::files
