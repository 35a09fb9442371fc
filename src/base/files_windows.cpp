// The Win32 side of the file helpers. Paths reach the wide API straight from
// std::filesystem::path, which holds UTF-16 on Windows.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <vector>

#include "base/files.hpp"
#include "base/files_windows.hpp"

namespace orvanta::files {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

namespace {

std::string narrow(std::wstring_view wide);

}  // namespace

std::optional<std::string> Getenv(const char* name) {
  std::wstring wide = Widen(name);
  // The wide block is the real one: the narrow copy is in the ANSI code page.
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(n);
  return narrow(value);
}

namespace {

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text(buf != nullptr ? buf : L"", n);
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "Windows error " + std::to_string(code);
  return narrow(text);
}

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

Error FromWinError(std::string_view op, const fs::path& path, unsigned long code) {
  std::string text = std::string(op) + " " + FromPath(path) + ": " + systemMessage(code);
  return Error(std::move(text), isMissing(code) ? Errc::NotFound : Errc::Other);
}

Status MakeDirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Walk up to the first existing ancestor, then create downwards.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      // Named like the Linux twin: the folder asked for, not the file in its way.
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(FromErrno("mkdir", dir, ENOTDIR));
      break;
    }
    DWORD err = GetLastError();
    if (!isMissing(err)) return Fail(FromWinError("mkdir", p, err));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(it->c_str(), nullptr)) {
      DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS) return Fail(FromWinError("mkdir", *it, err));
    }
  }
  return {};
}

namespace {

std::string randomSuffix() {
  static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 10; ++i) s += chars[rd() % (sizeof(chars) - 1)];
  return s;
}

Status writeAll(HANDLE h, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return Fail(FromWinError("write", path, GetLastError()));
    }
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace

// Windows keeps no Unix mode bits: the file takes the folder's access rules,
// which for the launcher's home under %AppData% admit only the user.
Status WriteAtomic(const fs::path& path, std::string_view data, fs::perms) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    if (auto st = MakeDirs(dir); !st) return st;
  }
  fs::path tmp = path;
  tmp += ".tmp-" + randomSuffix();
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(FromWinError("open", tmp, GetLastError()));
  auto cleanup = [&](Error e) {
    CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return Fail(std::move(e));
  };
  if (auto st = writeAll(h, data, tmp); !st) return cleanup(st.error());
  if (!FlushFileBuffers(h)) return cleanup(FromWinError("sync", tmp, GetLastError()));
  if (!CloseHandle(h)) {
    DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    return Fail(FromWinError("close", tmp, err));
  }
  // Write-through makes the rename itself durable before the call returns.
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    return Fail(FromWinError("rename", path, err));
  }
  RemoveStaleTemporaries(path);
  return {};
}

namespace {

// Opens `path` for reading in sequence, sharing it with every other user.
HANDLE openForReading(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

Status readAll(HANDLE h, const fs::path& path, std::span<char> buffer,
               const std::function<Status(std::string_view)>& sink) {
  const auto block = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1 << 30));
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer.data(), block, &n, nullptr)) {
      return Fail(FromWinError("read", path, GetLastError()));
    }
    if (n == 0) return {};
    if (auto st = sink(std::string_view(buffer.data(), n)); !st) return st;
  }
}

using HandleCloser = std::unique_ptr<void, decltype(&CloseHandle)>;

}  // namespace

Status ReadBlocks(const fs::path& path, std::span<char> buffer,
                  const std::function<Status(std::string_view)>& sink) {
  HANDLE h = openForReading(path);
  if (h == INVALID_HANDLE_VALUE) return Fail(FromWinError("open", path, GetLastError()));
  const HandleCloser closer(h, &CloseHandle);
  return readAll(h, path, buffer, sink);
}

Result<bool> ReadRegularFile(const fs::path& path, std::span<char> buffer,
                             const std::function<bool(int64_t)>& admit,
                             const std::function<Status(std::string_view)>& sink) {
  HANDLE h = openForReading(path);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    // A folder is refused this way; it is no regular file either.
    std::error_code ec;
    if (err == ERROR_ACCESS_DENIED && fs::is_directory(path, ec)) return false;
    return Fail(FromWinError("open", path, err));
  }
  const HandleCloser closer(h, &CloseHandle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  if (!GetFileInformationByHandle(h, &info)) {
    return Fail(FromWinError("stat", path, GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  const auto size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  if (!admit(size)) return false;
  if (auto st = readAll(h, path, buffer, sink); !st) return Fail(st.error());
  return true;
}

// FindFirstFileW on the extended-length form of the folder: the C library's
// directory reading stops at MAX_PATH, which a deep instance under a long
// profile path passes.
Result<std::vector<WalkEntry>> List(const fs::path& dir) {
  std::wstring pattern = fs::absolute(dir).lexically_normal().native();
  if (!pattern.starts_with(LR"(\\)")) pattern.insert(0, LR"(\\?\)");
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return Fail(FromWinError("open", dir, GetLastError()));
  std::vector<WalkEntry> entries;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // A junction names another folder just as a symbolic link does: walking
    // into one would reach, and could delete, files outside the tree.
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      IsReparseTagNameSurrogate(found.dwReserved0);
    const bool isDir = !link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back({dir / fs::path(std::wstring(name)), isDir, link});
  } while (FindNextFileW(h, &found));
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return Fail(FromWinError("readdir", dir, err));
  // Every path is dir\name with the same dir, so the whole paths sort as the
  // names do, without a name object made per comparison.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path.native() < b.path.native(); });
  return entries;
}

}  // namespace orvanta::files
