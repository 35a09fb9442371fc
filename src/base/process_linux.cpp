#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/files_linux.hpp"
#include "base/process.hpp"
#include "base/process_linux.hpp"

extern char** environ;

namespace orvanta::process {

using files::UniqueFd;

struct Child::State {
  pid_t pid = -1;
  // Readable once the child has exited; invalid on kernels without pidfd,
  // where a wait cannot be woken by a context.
  UniqueFd pidfd;
  std::mutex mu;
  bool reaped = false;
  int code = 0;
};

int Child::Pid() const { return state_->pid; }

namespace {

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// An eventfd that turns readable when the context is done, for poll(). Its
// descriptor is -1 (ignored by poll) for a context that can never end.
class DoneFd {
 public:
  DoneFd() = default;
  DoneFd(const DoneFd&) = delete;
  DoneFd& operator=(const DoneFd&) = delete;

  Status Arm(const Context& ctx) {
    std::stop_token token = ctx.StopToken();
    if (!token.stop_possible()) return {};
    fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd_.valid()) return Fail(files::FromErrno("eventfd", "", errno));
    wake_.emplace(std::move(token), Signal{fd_.get()});
    return {};
  }
  int get() const { return fd_.get(); }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
  };
  UniqueFd fd_;
  std::optional<std::stop_callback<Signal>> wake_;
};

// Waits until the child has exited, without reaping it (so Kill never signals
// a recycled pid), or until `done` turns readable.
Status waitExited(const Child::State& s, const Context& ctx) {
  DoneFd done;
  if (auto st = done.Arm(ctx); !st) return st;
  if (s.pidfd.valid()) {
    pollfd p[2] = {{s.pidfd.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Fail(files::FromErrno("wait", std::to_string(s.pid), errno));
      }
      if (p[0].revents != 0) return {};
      if (p[1].revents != 0) return ctx.Err();
    }
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    if (errno == ECHILD) break;  // reaped by a concurrent Wait
    return Fail(files::FromErrno("wait", std::to_string(s.pid), errno));
  }
  return {};
}

}  // namespace

Result<int> Child::Wait(const Context& ctx) const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->code;
  }
  if (auto st = waitExited(*state_, ctx); !st) return Fail(st.error());
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(state_->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Fail(files::FromErrno("wait", std::to_string(state_->pid), errno));
    state_->code = exitCode(status);
    state_->reaped = true;
  }
  return state_->code;
}

void Child::Kill() const {
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) ::kill(state_->pid, SIGKILL);
}

bool Child::Exited() const {
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid != 0;
}

namespace {

struct Actions {
  posix_spawn_file_actions_t fa;
  Actions() { posix_spawn_file_actions_init(&fa); }
  ~Actions() { posix_spawn_file_actions_destroy(&fa); }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
};

// Names the variables set by SetOwnEnv, each followed by ':'. Kept in the
// environment itself, which is this process's one copy of that state.
constexpr char kOwnEnv[] = "ORVANTA_OWN_ENV";

// The environment a child gets: this process's, less what SetOwnEnv set.
std::vector<char*> childEnvironment() {
  const char* own = ::getenv(kOwnEnv);
  std::string_view names = own != nullptr ? own : "";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool mine = name == kOwnEnv;
    for (size_t at = 0; !mine && at < names.size();) {
      size_t end = names.find(':', at);
      if (end == std::string_view::npos) end = names.size();
      mine = names.substr(at, end - at) == name;
      at = end + 1;
    }
    if (!mine) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// Starts the child; when captureFd >= 0 it becomes the child's stdout+stderr.
Result<std::shared_ptr<Child::State>> spawn(const Invocation& inv, int captureFd) {
  Actions a;
  posix_spawn_file_actions_addopen(&a.fa, 0, "/dev/null", O_RDONLY, 0);
  if (captureFd >= 0) {
    posix_spawn_file_actions_adddup2(&a.fa, captureFd, 1);
    posix_spawn_file_actions_adddup2(&a.fa, captureFd, 2);
  } else if (!inv.output.empty()) {
    posix_spawn_file_actions_addopen(&a.fa, 1, inv.output.c_str(), O_WRONLY | O_APPEND | O_CREAT,
                                     0600);
    posix_spawn_file_actions_adddup2(&a.fa, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&a.fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&a.fa, 1, 2);
  }
  // The game outlives the launcher: it must not keep the launcher's sockets,
  // pipes or files open, whether or not their owner marked them close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&a.fa, 3);
  if (!inv.dir.empty()) posix_spawn_file_actions_addchdir_np(&a.fa, inv.dir.c_str());

  std::string program = inv.program.native();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = inv.args;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> env = childEnvironment();
  pid_t pid = -1;
  bool search = program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, program.c_str(), &a.fa, &attr, argv.data(), env.data())
                  : ::posix_spawn(&pid, program.c_str(), &a.fa, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(files::FromErrno("exec", inv.program, rc));
  auto state = std::make_shared<Child::State>();
  state->pid = pid;
  // Safe from pid reuse: the child stays a zombie until this process reaps it.
  // (The system call, as glibc 2.36's header declares its wrapper unusable from C++.)
  state->pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return state;
}

}  // namespace

void SetOwnEnv(const char* name, const char* value) {
  if (::getenv(name) != nullptr) return;
  ::setenv(name, value, 1);
  const char* own = ::getenv(kOwnEnv);
  std::string names = own != nullptr ? own : "";
  names += name;
  names += ':';
  ::setenv(kOwnEnv, names.c_str(), 1);
}

Result<Child> Start(const Invocation& inv) {
  auto state = spawn(inv, -1);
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
  DoneFd done;
  if (auto st = done.Arm(runCtx); !st) return Fail(st.error());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(files::FromErrno("pipe", inv.program, errno));
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  auto state = spawn(inv, writeEnd.get());
  writeEnd.reset();
  if (!state) return Fail(state.error());
  const Child child(*state);

  Captured out;
  bool open = true;
  char buf[8192];
  auto keep = [&](std::string_view data) {
    size_t room = maxOutput - std::min(maxOutput, out.output.size());
    out.output.append(data.substr(0, room));
  };
  // Reads until the child exits or the context ends; each poll wakes on
  // output, the child's exit or the context.
  const int pidfd = (*state)->pidfd.get();
  for (bool exited = false; !exited && !runCtx.Done();) {
    pollfd p[3] = {
        {done.get(), POLLIN, 0}, {open ? readEnd.get() : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (pidfd < 0 && !open) {
      // No pidfd: only the end of the output can be waited for.
      exited = child.Wait(runCtx).has_value();
      break;
    }
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[2].revents != 0) exited = true;
    if (p[1].revents != 0) {
      ssize_t r = ::read(readEnd.get(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        open = false;
        continue;
      }
      keep(std::string_view(buf, static_cast<size_t>(r)));
    }
  }
  if (auto err = runCtx.Err(); !err && !child.Exited()) {
    child.Kill();
    out.stopped = err.error();
  }
  auto code = child.Wait();
  // Keep what was written but not read yet; a grandchild may hold the pipe
  // open, so never wait for its end.
  for (pollfd p{readEnd.get(), POLLIN, 0}; open && ::poll(&p, 1, 0) > 0;) {
    ssize_t r = ::read(readEnd.get(), buf, sizeof buf);
    if (r <= 0) break;
    keep(std::string_view(buf, static_cast<size_t>(r)));
  }
  if (!code) return Fail(code.error());
  out.exitCode = *code;
  return out;
}

}  // namespace orvanta::process
