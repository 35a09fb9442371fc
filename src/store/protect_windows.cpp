// Protection for the current user through the Windows data protection API,
// user scope, no entropy, no prompt.

// windows.h first: wincrypt.h needs its types.
#include <windows.h>

#include <wincrypt.h>

#include <string>
#include <system_error>

#include "store/store.hpp"

namespace orvanta::store {

namespace {

Error lastError(const char* op) {
  DWORD code = GetLastError();
  return Error(std::string(op) + ": " + std::system_category().message(static_cast<int>(code)));
}

DATA_BLOB blobOf(std::string_view data) {
  DATA_BLOB in{};
  in.cbData = static_cast<DWORD>(data.size());
  // An empty input is passed as a null data pointer.
  in.pbData = data.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
  return in;
}

// Copies the system's buffer into our own and releases it; a buffer that
// held plain secrets is wiped first.
std::string takeBlob(DATA_BLOB& out, bool wipe) {
  std::string result;
  if (out.pbData != nullptr) {
    result.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    if (wipe) SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    out.pbData = nullptr;
  }
  return result;
}

}  // namespace

Result<std::string> protect(std::string_view data) {
  if (data.size() > MAXDWORD) return Fail("protect: the data is too large");
  DATA_BLOB in = blobOf(data);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return Fail(lastError("CryptProtectData"));
  }
  return takeBlob(out, false);
}

Result<std::string> unprotect(std::string_view data) {
  if (data.size() > MAXDWORD) return Fail("unprotect: the data is too large");
  DATA_BLOB in = blobOf(data);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return Fail(lastError("CryptUnprotectData"));
  }
  return takeBlob(out, true);
}

}  // namespace orvanta::store
