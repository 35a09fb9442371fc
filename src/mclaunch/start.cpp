/*
 * Starts the game process, watches it on a thread of its own and reports whether it outlived the
 * first seconds. Start writes the log header, launches the child with its output going to that
 * log, and hands the child to watch(), which waits for the exit and records it in Running::Watch
 * under mu. Confirm sleeps on the same condition variable until that record appears, the window
 * closes or the context ends. Copies of a Running share one Watch, so they see the same exit.
 */
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "mclaunch/internal.hpp"
#include "mclaunch/mclaunch.hpp"

namespace orvanta::mclaunch {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns the thread that waits for the game. The last copy of a Running stops
// the wait (not the game) and joins the thread.
struct Running::Watch {
  std::mutex mu;
  std::condition_variable_any cv;
  bool exited = false;
  std::optional<Error> err;  // empty when the game ended with code 0
  CancelFunc stop;           // ends the thread's wait
  std::jthread thread;       // declared last: joined before the fields above go

  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    // Runs before the jthread member joins; without it the join would last as long as the game.
    if (stop) stop();
  }
};

namespace {

constexpr size_t kTailLines = 30;
constexpr size_t kMaxLine = 1 << 20;

// The header line: the command as run, except the session token.
std::string header(const Command& cmd) {
  std::string line = "command: " + cmd.Java;
  bool token = false;
  for (const std::string& a : cmd.Args) {
    line += ' ';
    line += token ? kTokenMask : std::string_view(a);
    token = a == "--accessToken";
  }
  return line + "\n\n";
}

// The argument after "--accessToken", or empty.
std::string tokenOf(const Command& cmd) {
  for (size_t i = 0; i + 1 < cmd.Args.size(); ++i) {
    if (cmd.Args[i] == "--accessToken") return cmd.Args[i + 1];
  }
  return {};
}

std::string masked(std::string text, std::string_view token) {
  // find matches an empty token at every position, so the loop below would insert masks without
  // end.
  if (token.empty()) return text;
  for (size_t at = 0; (at = text.find(token, at)) != std::string::npos;) {
    text.replace(at, token.size(), kTokenMask);
    // Skips the inserted mask, so a token that itself occurs in the mask is not matched there
    // again.
    at += kTokenMask.size();
  }
  return text;
}

// Creates or truncates the log and writes its header. A failed header write
// does not stop the game.
Status createLog(const fs::path& path, const Command& cmd) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return Fail(files::FromErrno("open", path, errno));
  // The log is the launcher's own file: player name, UUID and game output.
  std::error_code ec;
  fs::permissions(path, fs::perms(0600), ec);
  f << header(cmd);
  return {};
}

void watch(const Context& ctx, const process::Child& child, Running::Watch& w) {
  auto code = child.Wait(ctx);
  if (ctx.Done()) return;  // nobody holds the game any more
  std::optional<Error> err;
  if (!code) {
    err = code.error();
  } else if (*code != 0) {
    err = Error("exit status " + std::to_string(*code));
  }
  // Both fields change under one lock, so a waiter that sees exited also sees the final err.
  std::lock_guard lock(w.mu);
  w.err = std::move(err);
  w.exited = true;
  w.cv.notify_all();
}

}  // namespace

// Fixed-width fields from year down to second make sorting by name the same as sorting by local
// time.
std::string logName(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "launch-%04d%02d%02d-%02d%02d%02d.log", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

Result<Running> Start(const Command& cmd) {
  if (cmd.Java.empty()) return Fail("не выбрана Java");
  const fs::path dir = files::ToPath(cmd.Dir);
  if (auto st = files::MakeDirs(dir); !st) return Fail(st.error());
  if (auto st = files::MakeDirs(dir / "logs"); !st) return Fail(st.error());
  const fs::path log = dir / "logs" / logName(localTime(std::time(nullptr)));
  // Truncates the file, so it must run before the child opens the same path for its output.
  if (auto st = createLog(log, cmd); !st) return Fail(st.error());

  process::Invocation inv;
  inv.program = files::ToPath(cmd.Java);
  inv.args = cmd.Args;
  inv.dir = dir;
  inv.output = log;
  auto child = process::Start(inv);
  if (!child) return Fail(Wrap("не удалось запустить процесс", child.error()));

  auto w = std::make_shared<Running::Watch>();
  auto [ctx, stop] = WithCancel(Context::Background());
  w->stop = stop;
  try {
    // The thread gets a plain pointer: a shared_ptr would keep the Watch alive from its own
    // thread, and dropping the last Running would no longer end the wait.
    w->thread = std::jthread([ctx, game = *child, raw = w.get()] { watch(ctx, game, *raw); });
  } catch (const std::system_error& e) {
    // An unwatched game could never be confirmed.
    child->Kill();
    (void)child->Wait();
    return Fail(Wrap("не удалось запустить процесс", Error(e.what())));
  }
  return Running{.Cmd = *child, .LogPath = files::FromPath(log), .watch = w, .Token = tokenOf(cmd)};
}

Status Confirm(const Context& ctx, const Running& running, std::chrono::milliseconds window) {
  if (window <= 0ms) window = kObservationWindow;
  const auto until = Clock::now() + window;
  Running::Watch& w = *running.watch;
  std::unique_lock lock(w.mu);
  WaitUntil(ctx, w.cv, lock, until, [&] { return w.exited; });
  // Tested before the context, so a game that has ended is reported even when the context is
  // cancelled too.
  if (w.exited) {
    std::optional<Error> err = w.err;
    lock.unlock();
    const std::string tail =
        masked(tailFile(files::ToPath(running.LogPath), kTailLines), running.Token);
    if (err)
      return Fail(Error("игра завершилась во время запуска: " + err->What() + "\n" + tail, *err));
    return Fail("игра завершилась сразу после старта\n" + tail);
  }
  return ctx.Err();
}

void Stop(const Running& running) { running.Cmd.Kill(); }

// Reads the file from the top in 64 KiB chunks and keeps at most maxLines lines, so memory use
// does not grow with the length of the log. `line` carries an unfinished line over to the next
// chunk. A line longer than kMaxLine ends the reading, and the lines kept before it are returned.
std::string tailFile(const fs::path& path, size_t maxLines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::deque<std::string> lines;
  std::string line;
  auto keep = [&](std::string l) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
    if (lines.size() > maxLines) lines.pop_front();
  };
  char buf[64 * 1024];
  bool tooLong = false;
  while (!tooLong && in) {
    in.read(buf, sizeof buf);
    const std::string_view chunk(buf, static_cast<size_t>(in.gcount()));
    size_t start = 0;
    for (size_t nl; (nl = chunk.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      line.append(chunk.substr(start, nl - start));
      if (line.size() > kMaxLine) {
        tooLong = true;
        break;
      }
      keep(std::move(line));
      line.clear();
    }
    if (tooLong) break;
    line.append(chunk.substr(start));
    tooLong = line.size() > kMaxLine;
  }
  if (!tooLong && !line.empty()) keep(std::move(line));
  std::string out;
  for (const std::string& l : lines) {
    if (&l != &lines.front()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace orvanta::mclaunch
