#include "mcsync/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/relpath.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "mcsync/internal.hpp"

namespace orvanta::mcsync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUserAgent = version::kUserAgent;

// The settings Sync downloads with: the given client's, plus the policy on
// every redirect hop so a download never leaves the hosts the policy trusts.
http::Options syncClientOptions(const Options& options) {
  http::Options opt;
  if (options.Client) {
    opt = options.Client->options();
  } else {
    opt.timeout = kDownloadTimeout;
  }
  opt.stall = std::max(options.Stall, std::chrono::seconds(0));
  auto own = opt.checkRedirect;
  opt.checkRedirect = [policy = options.Policy, own](const std::string& from,
                                                     const std::string& to) -> Status {
    if (!allowurl::AllowString(policy, to)) {
      return Fail(fmt::format("URL не из доверенного источника: {}", to));
    }
    if (own) return own(from, to);
    return {};
  };
  return opt;
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (simpleFold(text::NextRune(a, i)) != simpleFold(text::NextRune(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

Result<fs::path> joinSafe(const fs::path& root, std::string_view path) {
  std::error_code ec;
  fs::path absRoot = fs::absolute(root, ec);
  if (ec) return Fail(files::FromErrorCode("abs", root, ec));
  return relpath::JoinUnder(absRoot, path);
}

Result<bool> matches(const Context& ctx, const fs::path& target, const manifest::File& file,
                     std::span<char> buffer) {
  digest::Sha256 sum;
  // A folder, a pipe or a device is never a build file; reading a pipe for
  // its digest would hang.
  auto read = files::ReadRegularFile(
      target, buffer, [&](int64_t size) { return size == file.size; },
      [&](std::string_view data) -> Status {
        if (auto err = ctx.Err(); !err) return err;
        sum.Update(data);
        return {};
      });
  if (!read) return Fail(read.error());
  if (!*read) return false;
  auto hex = sum.HexDigest();
  if (!hex) return Fail(hex.error());
  return text::EqualFoldAscii(*hex, file.sha256);
}

void countSink::Add(size_t bytes) {
  c += static_cast<int64_t>(bytes);
  if (n && c - reported >= kReportEvery) {
    reported = c;
    n(c);
  }
}

void countSink::Flush() {
  if (n && c != reported) {
    reported = c;
    n(c);
  }
}

Status download(const Context& ctx, const http::Client& client, const http::Headers& header,
                const fs::path& target, const std::function<void(int64_t)>& onCount,
                const manifest::File& file) {
  http::Request req;
  req.method = "GET";
  req.url = file.url;
  for (const auto& [name, value] : header) {
    if (!text::EqualFoldAscii(name, "user-agent")) req.headers.emplace_back(name, value);
  }
  req.headers.emplace_back("User-Agent", std::string(kUserAgent));

  fs::path part = target;
  part += ".part";
  std::ofstream out;
  bool opened = false;
  digest::Sha256 sum;
  countSink counter{onCount};
  // One more byte than the largest file tells an oversized body apart.
  constexpr int64_t limit = kMaxFileSize + 1;

  // The ".part" file is made when the first byte arrives, so a transfer that
  // fails early leaves nothing on disk.
  auto open = [&]() -> Status {
    if (auto st = files::MakeDirs(target.parent_path()); !st) return st;
    std::error_code ec;
    // A leftover from a crash is replaced, never written through (it may be
    // a link).
    fs::remove(part, ec);
    errno = 0;
    out.open(part, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(files::FromErrno("open", part, errno != 0 ? errno : EIO));
    opened = true;
    return {};
  };
  auto discard = [&] {
    if (out.is_open()) out.close();
    if (opened) {
      std::error_code ec;
      fs::remove(part, ec);
    }
  };

  // An error answer's body never reaches the ".part" file or the progress.
  req.onResponse = [](int status, const http::Headers&) -> Status {
    if (status != 200) return Fail(fmt::format("HTTP {}", status));
    return {};
  };
  req.sink = [&](std::string_view block) -> Status {
    if (!opened) {
      if (auto st = open(); !st) return st;
    }
    // A body past the limit can never be right: the rest is not read.
    if (static_cast<int64_t>(block.size()) > limit - counter.c) {
      return Fail(fmt::format("размер {}, ожидался {}", limit, file.size));
    }
    sum.Update(block);
    errno = 0;
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out) return Fail(files::FromErrno("write", part, errno != 0 ? errno : EIO));
    counter.Add(block.size());
    return {};
  };

  auto resp = client.Do(ctx, std::move(req));
  if (!resp) {
    discard();
    return Fail(resp.error());
  }
  if (resp->status != 200) {
    discard();
    return Fail(fmt::format("HTTP {}", resp->status));
  }
  if (!opened) {
    if (auto st = open(); !st) {
      discard();
      return st;
    }
  }
  counter.Flush();
  errno = 0;
  out.close();
  if (!out) {
    int err = errno != 0 ? errno : EIO;
    discard();
    return Fail(files::FromErrno("close", part, err));
  }
  if (counter.c != file.size || counter.c > kMaxFileSize) {
    discard();
    return Fail(fmt::format("размер {}, ожидался {}", counter.c, file.size));
  }
  auto got = sum.HexDigest();
  if (!got) {
    discard();
    return Fail(got.error());
  }
  if (!text::EqualFoldAscii(*got, file.sha256)) {
    discard();
    return Fail("SHA-256 не совпал");
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    discard();
    return Fail(files::FromErrorCode("rename", part, ec));
  }
  return {};
}

bool modListed(const std::set<std::string>& listed, std::string_view rel) {
  if (listed.contains(std::string(rel))) return true;
  return std::any_of(listed.begin(), listed.end(),
                     [&](const std::string& m) { return equalFold(m, rel); });
}

Status pruneMods(const fs::path& root, const std::vector<manifest::File>& files) {
  std::set<std::string> listed;
  for (const auto& f : files) {
    std::string p = relpath::Slashed(f.path);
    if (p.starts_with("mods/")) listed.insert(std::move(p));
  }
  // A list without mods never touches the folder the player may fill himself.
  if (listed.empty()) return {};

  std::error_code ec;
  fs::path absRoot = fs::absolute(root, ec);
  if (ec) return Fail(files::FromErrorCode("abs", root, ec));
  fs::path modsDir = absRoot / "mods";
  auto st = fs::symlink_status(modsDir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return Fail(files::FromErrorCode("lstat", modsDir, ec));
  }
  if (!fs::is_directory(st)) return {};

  // modsDir and its separator, as entries under it begin.
  const std::string modsPrefix = files::FromPath(modsDir / "");
  std::vector<fs::path> extra;
  std::vector<fs::path> dirs;
  auto walked = files::Walk(modsDir, [&](const files::WalkEntry& e) -> Status {
    if (e.isDir) {
      if (e.path != modsDir) dirs.push_back(e.path);
      return {};
    }
    // Every entry is modsDir, a separator and more: cut, not compared element
    // by element, which hundreds of mods would feel.
    std::string full = files::FromPath(e.path);
    if (full.size() <= modsPrefix.size() || !full.starts_with(modsPrefix)) {
      return Fail(fmt::format("путь мода вне папки mods: {}", full));
    }
    std::string rel = "mods/" + relpath::Slashed(std::string_view(full).substr(modsPrefix.size()));
    if (!modListed(listed, rel)) extra.push_back(e.path);
    return {};
  });
  if (!walked) return walked;

  for (const auto& p : extra) {
    if (!fs::remove(p, ec) || ec) {
      Error cause =
          ec ? files::FromErrorCode("remove", p, ec)
             : files::FromErrorCode("remove", p,
                                    std::make_error_code(std::errc::no_such_file_or_directory));
      return Fail(Wrap(
          fmt::format("не удалось удалить лишний мод {}", files::FromPath(p.filename())), cause));
    }
  }

  std::stable_sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const auto& d : dirs) {
    auto inside = files::List(d);
    if (!inside) {
      if (inside.error().Is(Errc::NotFound)) continue;
      return Fail(inside.error());
    }
    if (!inside->empty()) continue;
    fs::remove(d, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Fail(files::FromErrorCode("remove", d, ec));
    }
  }
  return {};
}

std::vector<size_t> startOrder(const std::vector<manifest::File>& files) {
  std::vector<size_t> order;
  order.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].size >= kEarlyStartSize) order.push_back(i);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].size < kEarlyStartSize) order.push_back(i);
  }
  return order;
}

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// How long the caller gathers reports after the first one wakes it.
constexpr std::chrono::milliseconds kGather{10};

int attemptsOf(const Options& options) { return options.Retries <= 0 ? 3 : options.Retries; }

// What a worker tells the caller's thread about one file.
struct Event {
  enum class Kind { Count, Skipped, Done, Failed, Retry };
  Kind kind;
  size_t index;
  int64_t count = 0;  // Count: bytes of the current attempt; Retry: the attempt
};

// State the workers share with the caller's thread, under `mu`.
struct Shared {
  std::mutex mu;
  std::condition_variable_any changed;  // the caller waits on it
  std::vector<Event> events;
  std::vector<size_t> order;    // the files in the order they start
  size_t next = 0;              // the next position in `order`
  size_t firstFailure = kNone;  // only files before it still start
  std::optional<Error> firstError;
  int working = 0;  // workers not yet ended
  // Checking files is work for the cores: workers beyond one per core wait
  // until a download begins (they are there for the network) or until a
  // worker runs out of files (then they end).
  size_t eager = 0;  // workers that start at once
  bool allRun = false;
  std::condition_variable_any allMayRun;
  struct Slot {
    size_t index = kNone;
    CancelFunc cancel;
  };
  std::vector<Slot> slots;  // the file each worker handles

  bool callerWaits = false;  // the caller sleeps until the next event

  // Under `mu`. Only the first event the caller waits for wakes it; the
  // events after it are gathered without waking it again.
  bool takeWake() { return std::exchange(callerWaits, false); }

  void letAllRun() {
    {
      std::lock_guard lock(mu);
      if (std::exchange(allRun, true)) return;
    }
    allMayRun.notify_all();
  }

  void post(Event e) {
    bool wake = false;
    {
      std::lock_guard lock(mu);
      events.push_back(e);
      wake = takeWake();
    }
    if (wake) changed.notify_one();
  }
};

// One file: check the entry, skip it when it matches, else download it with
// retries. True when it was skipped.
// `base` is the instance folder as relpath::Base makes it.
Result<bool> syncFile(const Context& ctx, const fs::path& base, const manifest::File& f,
                      const Options& options, const http::Client& client, const WaitFunc& wait,
                      std::span<char> buffer, const std::function<void()>& onDownload,
                      const std::function<void(int64_t)>& onCount,
                      const std::function<void(int)>& onRetry) {
  if (auto st = manifest::ValidateFile(options.Policy, f); !st) return Fail(st.error());
  auto target = relpath::JoinUnderBase(base, f.path);
  if (!target) return Fail(target.error());
  auto same = matches(ctx, *target, f, buffer);
  if (!same) return Fail(same.error());
  if (*same) return true;

  onDownload();
  const int attempts = attemptsOf(options);
  Status last;
  for (int k = 1; k <= attempts; ++k) {
    if (k > 1 && onRetry) onRetry(k);
    last = download(ctx, client, options.Header, *target, onCount, f);
    if (last) return false;
    if (ctx.Done()) return Fail(ctx.Err().error());
    if (k < attempts) {
      (void)wait(ctx, k * options.RetryWait);
      if (ctx.Done()) return Fail(ctx.Err().error());
    }
  }
  return Fail(Wrap(f.path, last.error()));
}

void work(std::stop_token stop, Shared& sh, size_t slot, const Context& runCtx,
          const fs::path& base, const std::vector<manifest::File>& files, const Options& options,
          const http::Client& client, const WaitFunc& wait) {
  if (slot >= sh.eager) {
    std::unique_lock lock(sh.mu);
    sh.allMayRun.wait(lock, stop, [&] { return sh.allRun; });
  }
  // One read buffer for every file this worker checks: a build of many small
  // files would otherwise pay for a fresh buffer, and its pages, per file.
  // Left uninitialised, it takes memory only as far as reads have filled it.
  auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  const std::span<char> buffer(block.get(), kReadBlock);
  // One context serves the worker's files until a failure earlier in the
  // list cancels it: a context per file would cost an allocation and a
  // registration with the run's context, which every worker shares.
  Context ctx = runCtx;
  struct Finished {
    size_t index;
    Result<bool> skipped;
  };
  std::optional<Finished> finished;
  for (;;) {
    size_t i = kNone;
    bool wake = false;
    {
      // The file just handled is recorded and the next one taken under one
      // lock: the workers meet here once per file.
      std::lock_guard lock(sh.mu);
      if (finished) {
        const auto& [done, r] = *finished;
        sh.slots[slot].index = kNone;
        if (!r) {
          sh.events.push_back({Event::Kind::Failed, done});
          if (done < sh.firstFailure) {
            sh.firstFailure = done;
            sh.firstError = r.error();
            // Files after it cannot change the outcome any more.
            for (auto& s : sh.slots) {
              if (s.index != kNone && s.index > done) s.cancel();
            }
          }
        } else {
          sh.events.push_back({*r ? Event::Kind::Skipped : Event::Kind::Done, done});
        }
        wake = sh.takeWake();
        finished.reset();
      }
      // A file after the earliest failure can no longer change the outcome;
      // one before it can still be the failure to report.
      while (!stop.stop_requested() && i == kNone && sh.next < sh.order.size()) {
        size_t candidate = sh.order[sh.next++];
        if (candidate < sh.firstFailure) i = candidate;
      }
      if (i != kNone) {
        // Only this lock's holder cancels a worker's context, so one that
        // is not done here stays usable for this file.
        if (!sh.slots[slot].cancel || ctx.Done()) {
          auto [fresh, cancel] = WithCancel(runCtx);
          ctx = std::move(fresh);
          sh.slots[slot].cancel = std::move(cancel);
        }
        sh.slots[slot].index = i;
      }
    }
    if (wake) sh.changed.notify_one();
    if (i == kNone) break;
    const std::function<void()> onDownload = [&sh] { sh.letAllRun(); };
    std::function<void(int64_t)> onCount;
    std::function<void(int)> onRetry;
    if (options.Progress) {
      onCount = [&sh, i](int64_t c) { sh.post({Event::Kind::Count, i, c}); };
      onRetry = [&sh, i](int k) { sh.post({Event::Kind::Retry, i, k}); };
    }
    finished.emplace(Finished{i, syncFile(ctx, base, files[i], options, client, wait, buffer,
                                          onDownload, onCount, onRetry)});
  }
  sh.letAllRun();
  {
    std::lock_guard lock(sh.mu);
    --sh.working;
  }
  sh.changed.notify_one();
}

// Hands progress to the caller in list order: the first unfinished file
// reports as it goes; later files keep only their latest report until every
// file before them is done.
class Reporter {
 public:
  Reporter(const std::vector<manifest::File>& files, const Options& options)
      : files_(files), options_(options), state_(files.size()) {}

  void Apply(const Event& e) {
    switch (e.kind) {
      case Event::Kind::Count:
        offer(e.index, e.count, false);
        break;
      case Event::Kind::Skipped:
        offer(e.index, 0, true);
        state_[e.index].done = true;
        break;
      case Event::Kind::Done:
        state_[e.index].done = true;
        break;
      case Event::Kind::Failed:
        break;
      case Event::Kind::Retry:
        // Shown at once, with the count where it was: the player sees the
        // file start over without the bar going back.
        state_[e.index].attempt = static_cast<int>(e.count);
        offer(e.index, std::max<int64_t>(state_[e.index].shown, 0), false);
        break;
    }
    while (head_ < state_.size() && state_[head_].done) {
      ++head_;
      if (head_ < state_.size()) {
        auto& s = state_[head_];
        if (s.pending >= 0) {
          emit(head_, s.pending, s.pendingSkipped);
          s.pending = -1;
        }
      }
    }
  }

 private:
  struct FileState {
    int64_t shown = -1;    // the highest count reported or held
    int64_t pending = -1;  // held report, -1: none
    bool pendingSkipped = false;
    bool done = false;
    int attempt = 1;
  };

  void offer(size_t i, int64_t count, bool skipped) {
    auto& s = state_[i];
    // A retried download starts again from zero: it stays quiet until it
    // passes what was shown, so a file's count never falls.
    if (count < s.shown) return;
    s.shown = count;
    if (i == head_) {
      emit(i, count, skipped);
    } else {
      s.pending = count;
      s.pendingSkipped = skipped;
    }
  }

  void emit(size_t i, int64_t count, bool skipped) {
    if (!options_.Progress) return;
    const auto& f = files_[i];
    options_.Progress({static_cast<int>(i) + 1, static_cast<int>(files_.size()), f.path, count,
                       f.size, skipped, state_[i].attempt, attemptsOf(options_)});
  }

  const std::vector<manifest::File>& files_;
  const Options& options_;
  std::vector<FileState> state_;
  size_t head_ = 0;
};

int workerCount(const Options& options, size_t files) {
  int n = options.Workers;
  if (n <= 0) {
    // Two per core: a download of a small file mostly waits for the
    // network. Checking needs only one per core (see Shared::eager).
    n = std::clamp(2 * static_cast<int>(std::thread::hardware_concurrency()), 4, kMaxWorkers);
  }
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(n), files));
}

}  // namespace

Status syncWith(const Context& ctx, const fs::path& root, const std::vector<manifest::File>& files,
                Options options, const WaitFunc& wait) {
  if (auto st = files::MakeDirs(root); !st) return st;
  std::error_code ec;
  const fs::path absRoot = fs::absolute(root, ec);
  if (ec) return Fail(files::FromErrorCode("abs", root, ec));
  const fs::path base = relpath::Base(absRoot);

  Shared sh;
  sh.order = startOrder(files);
  Reporter reporter(files, options);
  const int workers = workerCount(options, files.size());
  sh.working = workers;
  sh.eager =
      std::clamp<size_t>(std::thread::hardware_concurrency(), 1, static_cast<size_t>(workers));
  sh.slots.resize(static_cast<size_t>(workers));
  auto [runCtx, stopRun] = WithCancel(ctx);
  // Each worker keeps its own connections: a client serves one request at a
  // time.
  std::vector<http::Client> clients;
  const http::Options clientOptions = syncClientOptions(options);
  for (int w = 0; w < workers; ++w) clients.emplace_back(clientOptions);
  {
    std::vector<std::jthread> threads;
    // Declared after the threads so it runs first on the way out: files in
    // progress stop (and remove their ".part") before the threads are joined.
    struct StopRun {
      CancelFunc f;
      ~StopRun() { f(); }
    } stopOnExit{stopRun};
    for (int w = 0; w < workers; ++w) {
      try {
        threads.emplace_back(work, std::ref(sh), static_cast<size_t>(w), std::cref(runCtx),
                             std::cref(base), std::cref(files), std::cref(options),
                             std::cref(clients[static_cast<size_t>(w)]), std::cref(wait));
      } catch (const std::system_error& e) {
        // Fewer workers still do the job; none cannot.
        if (threads.empty())
          return Fail(Error(std::string("sync: cannot start a thread: ") + e.what()));
        std::lock_guard lock(sh.mu);
        sh.working -= workers - w;
        break;
      }
    }

    std::vector<Event> batch;
    for (;;) {
      bool last = false;
      {
        std::unique_lock lock(sh.mu);
        // The context's end wakes the caller too: it answers at once.
        sh.callerWaits = sh.events.empty();
        sh.changed.wait(lock, ctx.StopToken(),
                        [&] { return !sh.events.empty() || sh.working == 0; });
        sh.callerWaits = false;
        // What follows within a moment goes out together: woken per file, the
        // caller would cost a thread switch per file of a large build. The
        // last worker's end still wakes it at once.
        sh.changed.wait_for(lock, ctx.StopToken(), kGather, [&] { return sh.working == 0; });
        last = sh.working == 0;
        batch.swap(sh.events);
      }
      for (const auto& e : batch) reporter.Apply(e);
      batch.clear();
      if (last) break;
      if (ctx.Done()) return Fail(ctx.Err().error());
    }
  }

  if (sh.firstError) {
    if (ctx.Done()) return Fail(ctx.Err().error());
    return Fail(*sh.firstError);
  }
  return pruneMods(root, files);
}

Status Sync(const Context& ctx, const fs::path& root, const std::vector<manifest::File>& files,
            Options options) {
  return syncWith(ctx, root, files, std::move(options), Sleep);
}

}  // namespace orvanta::mcsync
