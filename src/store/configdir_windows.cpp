#include <windows.h>

#include <string>

#include "store/internal.hpp"

namespace orvanta::store {

Result<std::filesystem::path> userConfigDir() {
  // The roaming application-data folder, as the environment names it.
  DWORD n = GetEnvironmentVariableW(L"AppData", nullptr, 0);
  if (n == 0) return Fail("%AppData% is not defined");
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(L"AppData", value.data(), n);
  if (n == 0) return Fail("%AppData% is not defined");
  value.resize(n);
  return std::filesystem::path(value);
}

}  // namespace orvanta::store
