/*
 * Answers fake-java's questions about its own process through the Win32 API, reading wide strings
 * and handing the arguments on as UTF-8.
 */
#include <windows.h>

#include <shellapi.h>

#include "testing/fake_java/platform.hpp"

namespace orvanta::fakejava {

namespace {

std::string narrow(const wchar_t* wide) {
  // The count includes the closing NUL: "-version" gives 9, an empty string 1 and a failure 0.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::filesystem::path SelfPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A path that does not fit fills the buffer, so n equal to its size counts as failure too.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return std::filesystem::path(buf);
}

std::vector<std::string> Args() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  // One block holds the array and its strings; narrow() has copied them by now.
  LocalFree(argv);
  return args;
}

void StayUp() {
  for (;;) Sleep(INFINITE);
}

bool StdinIsNull() {
  // The null device is a character device that is not a console.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != nullptr && in != INVALID_HANDLE_VALUE && GetFileType(in) == FILE_TYPE_CHAR &&
         !GetConsoleMode(in, &mode);
}

}  // namespace orvanta::fakejava
