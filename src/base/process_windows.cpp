// Child processes on Windows: CreateProcessW with a command line quoted so
// that the C runtime splits it back into exactly the arguments given.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/files_windows.hpp"
#include "base/process.hpp"

namespace orvanta::process {

namespace fs = std::filesystem;

struct Child::State {
  HANDLE process = nullptr;
  DWORD pid = 0;
  std::mutex mu;
  bool reaped = false;  // the exit code has been read
  int code = 0;

  ~State() {
    if (process != nullptr) CloseHandle(process);
  }
};

namespace {

// The exit code a killed child reports; Windows has no signals to add to 128.
constexpr UINT killedExitCode = 1;

fs::path pidPath(DWORD pid) { return fs::path(std::to_string(pid)); }

}  // namespace

int Child::Pid() const { return static_cast<int>(state_->pid); }

Result<int> Child::Wait() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->code;
  }
  // The process handle stays open while any copy lives, so its id is never
  // recycled under a concurrent Kill.
  if (WaitForSingleObject(state_->process, INFINITE) == WAIT_FAILED) {
    return Fail(files::FromWinError("wait", pidPath(state_->pid), GetLastError()));
  }
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) {
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process, &code)) {
      return Fail(files::FromWinError("wait", pidPath(state_->pid), GetLastError()));
    }
    state_->code = static_cast<int>(code);
    state_->reaped = true;
  }
  return state_->code;
}

void Child::Kill() const {
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) TerminateProcess(state_->process, killedExitCode);
}

bool Child::Exited() const {
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return true;
  return WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0;
}

namespace {

// A handle closed when it goes out of scope.
struct Owned {
  HANDLE h = INVALID_HANDLE_VALUE;
  Owned() = default;
  explicit Owned(HANDLE handle) : h(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (valid()) CloseHandle(h);
  }
  bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

HANDLE openInheritable(const wchar_t* name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool isFile(const fs::path& p) {
  DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A bare name is looked up in PATH only (".exe" added when it has no
// extension), never in the current folder, where anyone could plant one.
Result<fs::path> resolve(const fs::path& program) {
  if (program.has_root_path() || program.has_parent_path()) return program;
  fs::path name = program;
  if (!name.has_extension()) name += L".exe";
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring searchPath(n, L'\0');
  if (n != 0) searchPath.resize(GetEnvironmentVariableW(L"PATH", searchPath.data(), n));
  size_t start = 0;
  while (start < searchPath.size()) {
    size_t end = searchPath.find(L';', start);
    if (end == std::wstring::npos) end = searchPath.size();
    std::wstring dir = searchPath.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (candidate.is_absolute() && isFile(candidate)) return candidate;
  }
  return Fail(files::FromWinError("exec", program, ERROR_FILE_NOT_FOUND));
}

// Appends one argument the way CommandLineToArgvW and the C runtime read it
// back: quoted when needed, backslashes doubled only before a quote.
void appendArg(std::wstring& cmd, std::wstring_view arg) {
  cmd += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    backslashes = 0;
    cmd += c;
  }
  // The closing quote must not be escaped by trailing backslashes.
  cmd.append(backslashes * 2, L'\\');
  cmd += L'"';
}

Result<std::wstring> commandLine(const Invocation& inv, const fs::path& program) {
  // The program name is read up to the next quote with no escapes, and a
  // Windows file name cannot hold a quote.
  std::wstring cmd = L"\"" + program.native() + L"\"";
  if (program.native().find(L'"') != std::wstring::npos) {
    return Fail(files::FromWinError("exec", inv.program, ERROR_INVALID_NAME));
  }
  for (const auto& arg : inv.args) {
    if (arg.find('\0') != std::string::npos) {
      return Fail(files::FromWinError("exec", inv.program, ERROR_INVALID_PARAMETER));
    }
    appendArg(cmd, files::Widen(arg));
  }
  return cmd;
}

// Starts the child; when capture is given it becomes the child's stdout+stderr.
Result<Child> spawn(const Invocation& inv, HANDLE capture) {
  auto program = resolve(inv.program);
  if (!program) return Fail(program.error());
  auto cmd = commandLine(inv, *program);
  if (!cmd) return Fail(cmd.error());

  Owned in(openInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
  if (!in.valid()) return Fail(files::FromWinError("open", L"NUL", GetLastError()));
  Owned opened;
  HANDLE out = capture;
  if (out == nullptr) {
    if (!inv.output.empty()) {
      // Append-only access keeps every write at the end, as O_APPEND does.
      opened.h = openInheritable(inv.output.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
      if (!opened.valid()) return Fail(files::FromWinError("open", inv.output, GetLastError()));
    } else {
      opened.h = openInheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
      if (!opened.valid()) return Fail(files::FromWinError("open", L"NUL", GetLastError()));
    }
    out = opened.h;
  }

  // Only these two handles reach the child, even while other threads start
  // children of their own with inheritable handles.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return Fail(files::FromWinError("exec", inv.program, GetLastError()));
  }
  HANDLE inherited[2] = {in.h, out};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return Fail(files::FromWinError("exec", inv.program, err));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // No console window: the output goes to the file or the pipe.
  BOOL ok = CreateProcessW(program->c_str(), cmd->data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                           inv.dir.empty() ? nullptr : inv.dir.c_str(), &si.StartupInfo, &pi);
  DWORD err = ok ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return Fail(files::FromWinError("exec", inv.program, err));
  CloseHandle(pi.hThread);
  auto state = std::make_shared<Child::State>();
  state->process = pi.hProcess;
  state->pid = pi.dwProcessId;
  return Child(state);
}

// Anonymous pipes cannot wait with a time-out, so only what is already there
// is read. False once every writer has closed its end.
bool readAvailable(HANDLE pipe, char* buf, DWORD size, std::string_view& got) {
  got = {};
  DWORD avail = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
  if (avail == 0) return true;
  DWORD n = 0;
  if (!::ReadFile(pipe, buf, avail < size ? avail : size, &n, nullptr) || n == 0) return false;
  got = std::string_view(buf, n);
  return true;
}

}  // namespace

Result<Child> Start(const Invocation& inv) { return spawn(inv, nullptr); }

Result<Captured> Run(const Context& ctx, const Invocation& inv, std::chrono::milliseconds timeout,
                     size_t maxOutput) {
  auto [runCtx, cancel] = WithTimeout(ctx, timeout);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    DWORD err = GetLastError();
    cancel();
    return Fail(files::FromWinError("pipe", inv.program, err));
  }
  // Only the child's end is inherited.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  auto child = spawn(inv, writeEnd);
  CloseHandle(writeEnd);
  if (!child) {
    CloseHandle(readEnd);
    cancel();
    return Fail(child.error());
  }
  Captured out;
  bool open = true;
  char buf[8192];
  auto keep = [&](std::string_view data) {
    size_t room = maxOutput - std::min(maxOutput, out.output.size());
    out.output.append(data.substr(0, room));
  };
  while (!runCtx.Done()) {
    if (!open) {
      if (child->Exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::string_view got;
    open = readAvailable(readEnd, buf, sizeof buf, got);
    if (got.empty()) {
      if (open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    keep(got);
  }
  if (auto err = runCtx.Err(); !err && !child->Exited()) {
    child->Kill();
    out.stopped = err.error();
  }
  auto code = child->Wait();
  // Keep what was written but not read yet; a grandchild may hold the pipe
  // open, so never wait for its end.
  for (std::string_view got;
       open && readAvailable(readEnd, buf, sizeof buf, got) && !got.empty();) {
    keep(got);
  }
  CloseHandle(readEnd);
  cancel();
  if (!code) return Fail(code.error());
  out.exitCode = *code;
  return out;
}

}  // namespace orvanta::process
