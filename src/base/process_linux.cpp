#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"

extern char** environ;

namespace orvanta::process {

struct Child::State {
  pid_t pid = -1;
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

}  // namespace

Result<int> Child::Wait() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->code;
  }
  // Wait without reaping, so Kill never signals a recycled pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    if (errno == ECHILD) break;  // reaped by a concurrent Wait
    return Fail(files::FromErrno("wait", std::to_string(state_->pid), errno));
  }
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

// Starts the child; when captureFd >= 0 it becomes the child's stdout+stderr.
Result<Child> spawn(const Invocation& inv, int captureFd) {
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

  pid_t pid = -1;
  bool search = program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, program.c_str(), &a.fa, &attr, argv.data(), environ)
                  : ::posix_spawn(&pid, program.c_str(), &a.fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(files::FromErrno("exec", inv.program, rc));
  auto state = std::make_shared<Child::State>();
  state->pid = pid;
  return Child(state);
}

}  // namespace

Result<Child> Start(const Invocation& inv) { return spawn(inv, -1); }

Result<Captured> Run(const Context& ctx, const Invocation& inv, std::chrono::milliseconds timeout,
                     size_t maxOutput) {
  auto [runCtx, cancel] = WithTimeout(ctx, timeout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(files::FromErrno("pipe", inv.program, errno));
  auto child = spawn(inv, fds[1]);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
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
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, 20);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      open = false;
      continue;
    }
    keep(std::string_view(buf, static_cast<size_t>(r)));
  }
  if (auto err = runCtx.Err(); !err && !child->Exited()) {
    child->Kill();
    out.stopped = err.error();
  }
  auto code = child->Wait();
  // Keep what was written but not read yet; a grandchild may hold the pipe
  // open, so never wait for its end.
  for (pollfd p{fds[0], POLLIN, 0}; open && ::poll(&p, 1, 0) > 0;) {
    ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r <= 0) break;
    keep(std::string_view(buf, static_cast<size_t>(r)));
  }
  ::close(fds[0]);
  cancel();
  if (!code) return Fail(code.error());
  out.exitCode = *code;
  return out;
}

}  // namespace orvanta::process
