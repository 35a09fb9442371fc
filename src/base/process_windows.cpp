// Child processes on Windows: CreateProcessW with a command line quoted so
// that the C runtime splits it back into exactly the arguments given.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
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

// An event that is set when the context is done, for the waits below. Null
// for a context that can never end.
class DoneEvent {
 public:
  DoneEvent() = default;
  DoneEvent(const DoneEvent&) = delete;
  DoneEvent& operator=(const DoneEvent&) = delete;

  Status Arm(const Context& ctx) {
    std::stop_token token = ctx.StopToken();
    if (!token.stop_possible()) return {};
    event_.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event_.valid()) return Fail(files::FromWinError("wait", L"event", GetLastError()));
    wake_.emplace(std::move(token), Signal{event_.h});
    return {};
  }
  HANDLE get() const { return event_.valid() ? event_.h : nullptr; }

 private:
  struct Signal {
    HANDLE h;
    void operator()() const noexcept { SetEvent(h); }
  };
  Owned event_;
  std::optional<std::stop_callback<Signal>> wake_;
};

}  // namespace

int Child::Pid() const { return static_cast<int>(state_->pid); }

Result<int> Child::Wait(const Context& ctx) const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->code;
  }
  DoneEvent done;
  if (auto st = done.Arm(ctx); !st) return Fail(st.error());
  // The process handle stays open while any copy lives, so its id is never
  // recycled under a concurrent Kill.
  HANDLE handles[2] = {state_->process, done.get()};
  DWORD w = WaitForMultipleObjects(done.get() != nullptr ? 2 : 1, handles, FALSE, INFINITE);
  if (w == WAIT_FAILED) {
    return Fail(files::FromWinError("wait", pidPath(state_->pid), GetLastError()));
  }
  if (w == WAIT_OBJECT_0 + 1) {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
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
Result<std::shared_ptr<Child::State>> spawn(const Invocation& inv, HANDLE capture) {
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
  return state;
}

// A pipe whose read end takes overlapped reads (an anonymous pipe's does
// not), so that one wait covers the output, the child's exit and the
// context. The write end is inheritable.
Status overlappedPipe(Owned& readEnd, Owned& writeEnd, const fs::path& program) {
  std::random_device rd;
  for (int attempt = 0;; ++attempt) {
    std::wstring name = L"\\\\.\\pipe\\orvanta-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(rd()) + std::to_wstring(rd());
    readEnd.h = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr);
    if (!readEnd.valid()) {
      DWORD err = GetLastError();
      if ((err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY) && attempt < 8) continue;
      return Fail(files::FromWinError("pipe", program, err));
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    writeEnd.h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!writeEnd.valid()) return Fail(files::FromWinError("pipe", program, GetLastError()));
    return {};
  }
}

// One overlapped read at a time from the pipe's read end.
struct PipeReader {
  HANDLE pipe;
  OVERLAPPED ov{};
  Owned event;
  char buf[8192];
  bool pending = false;
  bool open = true;

  // Starts a read unless one is pending; data that is there at once goes to
  // `keep`.
  template <class Keep>
  void start(Keep& keep) {
    while (open && !pending) {
      DWORD n = 0;
      if (ReadFile(pipe, buf, sizeof buf, &n, &ov)) {
        keep(std::string_view(buf, n));
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        open = false;  // every writer has gone (or the pipe broke)
      }
    }
  }
  // Collects a finished read; with `wait`, waits for it.
  template <class Keep>
  void finish(Keep& keep, bool wait) {
    if (!pending) return;
    DWORD n = 0;
    if (GetOverlappedResult(pipe, &ov, &n, wait ? TRUE : FALSE)) {
      keep(std::string_view(buf, n));
    } else if (DWORD err = GetLastError(); err == ERROR_IO_INCOMPLETE) {
      return;
    } else if (err != ERROR_OPERATION_ABORTED) {
      open = false;
    }
    pending = false;
  }
  // Ends a pending read, keeping what it got, then reads what is already in
  // the pipe without waiting for more.
  template <class Keep>
  void drain(Keep& keep) {
    if (pending) {
      CancelIoEx(pipe, &ov);
      finish(keep, true);
    }
    for (DWORD avail = 0;
         open && PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) && avail > 0;) {
      DWORD n = 0;
      // Bytes that are there complete the read at once.
      if (!ReadFile(pipe, buf, avail < sizeof buf ? avail : sizeof buf, &n, &ov) &&
          (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(pipe, &ov, &n, TRUE))) {
        break;
      }
      keep(std::string_view(buf, n));
    }
  }
};

}  // namespace

Result<Child> Start(const Invocation& inv) {
  auto state = spawn(inv, nullptr);
  if (!state) return Fail(state.error());
  return Child(*state);
}

Result<Captured> Run(const Context& ctx, const Invocation& inv, std::chrono::milliseconds timeout,
                     size_t maxOutput) {
  auto [runCtx, cancel] = WithTimeout(ctx, timeout);
  struct Cancel {
    CancelFunc f;
    ~Cancel() { f(); }
  } cancelOnReturn{cancel};
  DoneEvent done;
  if (auto st = done.Arm(runCtx); !st) return Fail(st.error());
  Owned readEnd, writeEnd;
  if (auto st = overlappedPipe(readEnd, writeEnd, inv.program); !st) return Fail(st.error());
  auto state = spawn(inv, writeEnd.h);
  CloseHandle(writeEnd.h);
  writeEnd.h = INVALID_HANDLE_VALUE;
  if (!state) return Fail(state.error());
  const Child child(*state);

  Captured out;
  auto keep = [&](std::string_view data) {
    size_t room = maxOutput - std::min(maxOutput, out.output.size());
    out.output.append(data.substr(0, room));
  };
  PipeReader reader{.pipe = readEnd.h};
  reader.event.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!reader.event.valid()) {
    DWORD err = GetLastError();
    child.Kill();
    (void)child.Wait();
    return Fail(files::FromWinError("pipe", inv.program, err));
  }
  reader.ov.hEvent = reader.event.h;
  // Each wait wakes on output, the child's exit or the context's end.
  for (bool exited = false; !exited && !runCtx.Done();) {
    reader.start(keep);
    HANDLE handles[3];
    DWORD n = 0;
    if (done.get() != nullptr) handles[n++] = done.get();
    const DWORD readAt = reader.pending ? n : MAXDWORD;
    if (reader.pending) handles[n++] = reader.event.h;
    const DWORD exitAt = n;
    handles[n++] = (*state)->process;
    DWORD w = WaitForMultipleObjects(n, handles, FALSE, INFINITE);
    if (w == WAIT_FAILED || w < WAIT_OBJECT_0 || w >= WAIT_OBJECT_0 + n) break;
    const DWORD at = w - WAIT_OBJECT_0;
    if (at == readAt) reader.finish(keep, false);
    if (at == exitAt) exited = true;
  }
  if (auto err = runCtx.Err(); !err && !child.Exited()) {
    child.Kill();
    out.stopped = err.error();
  }
  auto code = child.Wait();
  // Keep what was written but not read yet; a grandchild may hold the pipe
  // open, so never wait for its end.
  reader.drain(keep);
  if (!code) return Fail(code.error());
  out.exitCode = *code;
  return out;
}

}  // namespace orvanta::process
