/*
 * Takes the instance lock through files::TryLock and tells an attempt that failed from one that
 * found the lock already held.
 */
#include "base/files.hpp"
#include "game/internal.hpp"

namespace orvanta::game {

Result<InstanceLock> lockInstance(const std::filesystem::path& instanceDir) {
  if (auto ok = files::MakeDirs(instanceDir); !ok) return Fail(ok.error());
  auto got = files::TryLock(instanceDir / kLockName);
  if (!got) return Fail(got.error());
  if (!*got) return Fail(std::string(kBusyMessage));
  return std::move(**got);
}

}  // namespace orvanta::game
