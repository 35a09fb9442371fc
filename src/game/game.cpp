/*
 * Runs one launch, from a site session to a game process that has been confirmed running. The
 * first stage that fails ends the run, and its error is passed up through Result or Status.
 * connect fetches the session and locks the instance before it obtains a Built, either from
 * normalBuild, which polls the site and syncs files, or from what is already on disk. Both ways
 * then share the same path: pick a Java, adjust the manifest in memory, build the command, start
 * and watch it. The manifest wait takes its time from Clocks, so its loop can run without real
 * delays.
 */
#include "game/game.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "allowurl/allowurl.hpp"
#include "base/files.hpp"
#include "game/internal.hpp"
#include "javaruntime/javaruntime.hpp"
#include "mclaunch/mclaunch.hpp"
#include "mcsync/sync.hpp"

namespace orvanta::game {

namespace {

// The default 0/0 marks a stage that has no count, and Path stays empty because only syncProgress
// reports single files.
Progress record(std::string phase, std::string message, int64_t index = 0, int64_t total = 0) {
  return Progress{.Phase = std::move(phase),
                  .Index = index,
                  .Total = total,
                  .Path = {},
                  .Message = std::move(message)};
}

std::string hashingMessage(int64_t hashed, int64_t total) {
  return fmt::format("Считаю контрольные суммы: {} из {}", hashed, total);
}

// What the manifest stage hands on: the manifest and, in technical mode, the
// Java of the launch it was rebuilt from.
struct Built {
  manifest::Manifest m;
  std::string javaHint;
};

// The order is fixed: the manifest is checked, then saved, then its files are synced, and natives
// are unpacked last because their archives are among the synced files.
Result<Built> normalBuild(const Context& ctx, const PlatformNames& names, const ProgressFunc& send,
                          const Request& req, const std::filesystem::path& instance,
                          const allowurl::Policy& policy, const http::Headers& header,
                          const Clocks& clocks) {
  send(record("prepare", "Проверяю манифест " + req.ProfileID));
  auto m = waitManifest(ctx, names.OS, names.Arch, send, req, clocks);
  if (!m) return Fail(m.error());
  if (auto ok = manifest::Validate(*m, policy); !ok) return Fail(ok.error());
  // Must precede both the save and the sync, which work under this profile's name and folder;
  // another profile's manifest would otherwise replace this one's copy and files.
  if (m->id != req.ProfileID) return Fail("манифест относится к другому профилю");
  // The copy only helps a later technical run; this run does not need it.
  (void)saveManifest(req.DataRoot, req.ProfileID, *m);

  send(record("download", "Сверяю файлы сборки", 0, static_cast<int64_t>(m->files.size())));
  mcsync::Options options;
  options.Policy = policy;
  options.Header = header;
  options.Retries = 3;
  // A zero or negative Stall keeps the default of mcsync::Options.
  if (req.Stall.count() > 0) options.Stall = req.Stall;
  options.Progress = syncProgress(send);
  if (auto ok = mcsync::Sync(ctx, instance, m->files, std::move(options)); !ok) {
    return Fail(ok.error());
  }
  const std::string dir = files::FromPath(instance);
  if (auto ok = mclaunch::ExtractNatives(dir, files::FromPath(instance / "natives"), *m); !ok) {
    return Fail(ok.error());
  }
  // The manifest is moved out only here, since Sync and ExtractNatives still read it above.
  return Built{.m = std::move(*m), .javaHint = {}};
}

// Sources are tried by rank, without falling back: technical mode stays offline, then a configured
// path wins, then the site's archive. A configured Java that fails ends the run even when the
// manifest offers a runtime.
Result<javaruntime::Java> chooseJava(const Context& ctx, const ProgressFunc& send,
                                     const Request& req, const manifest::Manifest& m, int major,
                                     const std::string& javaHint, const allowurl::Policy& policy,
                                     const http::Headers& header) {
  // There are two settings for all majors: 8 and below read Java8, everything above reads Java21.
  // A Java 17 build therefore uses the Java21 path.
  const std::string& configured = major <= 8 ? req.Java8 : req.Java21;
  if (req.TechnicalMode) {
    send(record("java", "Технический режим: беру уже установленную Java"));
    return javaOffline(ctx, req.DataRoot, major, configured, javaHint);
  }
  if (!configured.empty()) {
    send(record("java", "Проверяю выбранную Java " + m.javaVersion));
    return javaruntime::Find(ctx, major, configured);
  }
  if (m.runtime) {
    send(record("java", "Скачиваю Java " + m.javaVersion + " с сайта"));
    auto path = javaruntime::Install(ctx, req.DataRoot, header, *m.runtime, policy);
    if (!path) return Fail(path.error());
    return javaruntime::Inspect(ctx, *path);
  }
  return Fail("на сайте нет архива Java для этой сборки");
}

}  // namespace

Result<PlatformNames> Platform(std::string_view os, std::string_view arch) {
  PlatformNames names;
  // The match is exact, so "Windows" and an empty string are refused.
  if (os == "windows" || os == "linux") {
    names.OS = std::string(os);
  } else if (os == "darwin") {
    names.OS = "osx";
  } else {
    return Fail("эта система не поддерживается лаунчером");
  }
  if (arch == "amd64" || arch == "arm64") {
    names.Arch = std::string(arch);
  } else if (arch == "386") {
    names.Arch = "x86";
  } else {
    return Fail("эта архитектура не поддерживается лаунчером");
  }
  return names;
}

Status ApplyMemory(manifest::Manifest& m, int64_t memoryMB) {
  if (memoryMB == 0) return {};
  // The check comes before the assignment, so a refused value leaves the manifest as it was.
  if (!ValidMemory(memoryMB)) return Fail(std::string(MemoryMessage));
  m.memoryMB = memoryMB;
  return {};
}

Status sleepCtx(const Context& ctx, Clock::duration d) { return orvanta::Sleep(ctx, d); }

ProgressFunc forwarder(const Request& req) {
  // Copies the callback, so the result does not depend on the request's lifetime; an empty
  // callback becomes a no-op and stages can call send unconditionally.
  return [on = req.OnProgress](const Progress& p) {
    if (on) on(p);
  };
}

std::function<void(const mcsync::Progress&)> syncProgress(ProgressFunc send) {
  return [send = std::move(send)](const mcsync::Progress& p) {
    std::string message = (p.Skipped ? "Без изменений " : "Загрузка ") + p.Path;
    // The suffix appears from the second attempt on: attempt 2 of 3 adds ": попытка 2 из 3", a
    // first attempt adds nothing.
    if (p.Attempt > 1) message += fmt::format(": попытка {} из {}", p.Attempt, p.Attempts);
    send(Progress{.Phase = "download",
                  .Index = p.Index,
                  .Total = p.Total,
                  .Path = p.Path,
                  .Message = std::move(message)});
  };
}

// Each cycle asks for the manifest and ends in one of four ways: return it, back off after 429,
// fail, or request preparation and wait before asking again.
Result<manifest::Manifest> waitManifest(const Context& ctx, std::string_view siteOS,
                                        std::string_view siteArch, const ProgressFunc& send,
                                        const Request& req, const Clocks& clocks) {
  if (!req.API) return Fail("нет подключения к сайту");
  const client::Client site = req.API->WithToken(req.AccessToken);
  const Clock::time_point deadline = clocks.now() + kManifestWait;
  for (;;) {
    // Checked only when a cycle begins, and strictly: a cycle starting exactly at the deadline
    // still runs.
    if (clocks.now() > deadline) return Fail("подготовка сборки заняла слишком много времени");
    client::ManifestReply reply = site.Manifest(ctx, req.ProfileID, siteOS, siteArch);
    if (reply.Manifest && reply.HTTPStatus < 400) return std::move(*reply.Manifest);
    // Has to come before the general error test below, which would turn a 429 into a failure.
    if (reply.HTTPStatus == 429) {
      send(record("prepare", "Слишком много запросов, жду и повторяю"));
      if (auto ok = clocks.sleep(ctx, kBusyWait); !ok) return Fail(ok.error());
      continue;
    }
    // 409 and status 0, meaning no answer was received, go on to the preparation request; other
    // failed replies end the wait.
    if (!reply.Manifest && reply.HTTPStatus != 0 && reply.HTTPStatus != 409) {
      return Fail(reply.Manifest.error());
    }
    const client::Prepare& state = reply.Prepare;
    send(record("prepare",
                state.Total > 0 ? hashingMessage(state.Hashed, state.Total)
                                : std::string("Считаю контрольные суммы"),
                state.Hashed, state.Total));
    auto prepared = site.Prepare(ctx, req.ProfileID, siteOS, siteArch);
    if (!prepared) return Fail(prepared.error());
    // The preparation request can succeed and still carry an error in its body.
    if (!prepared->Error.empty()) return Fail(prepared->Error);
    send(record("prepare", hashingMessage(prepared->Hashed, prepared->Total), prepared->Hashed,
                prepared->Total));
    if (auto ok = clocks.sleep(ctx, kPrepareWait); !ok) return Fail(ok.error());
  }
}

Status connect(const Context& ctx, Request req, const Clocks& clocks) {
  const ProgressFunc send = forwarder(req);
  if (!req.API) return Fail("нет подключения к сайту");

  // These words serve only an empty req.OS, and then req.Arch is ignored too: "" with "386" asks
  // for windows/amd64.
  PlatformNames names{.OS = "windows", .Arch = "amd64"};
  if (auto p = Platform(req.OS, req.Arch)) {
    names = std::move(*p);
  } else if (!req.OS.empty()) {
    return Fail(p.error());
  }

  const client::Client site = req.API->WithToken(req.AccessToken);
  auto session = site.GameSession(ctx, req.ProfileID);
  if (!session) return Fail(session.error());
  // Needed in technical mode as well, where the session's address is written into the local
  // manifest.
  if (session->ServerHost.empty() || session->ServerPort <= 0) {
    return Fail("адрес сервера не задан в административной панели, подключение невозможно");
  }

  auto instance = InstanceDir(req.DataRoot, req.ProfileID);
  if (!instance) return Fail(instance.error());
  // Two runs for one server would download through the same ".part" files.
  auto lock = lockInstance(*instance);
  // The lock is held until connect returns, so it covers the sync, the start and the observation,
  // but not the rest of the game's life.
  if (!lock) return Fail(lock.error());

  const allowurl::Policy policy = allowurl::ForBase(site.Base);
  const http::Headers header{{"Authorization", "Bearer " + req.AccessToken}};

  Built build;
  if (req.TechnicalMode) {
    send(record("prepare", "Технический режим: список файлов не запрашиваю"));
    auto local = localManifest(req.DataRoot, *instance, req.ProfileID);
    if (!local) return Fail(local.error());
    build.m = std::move(local->Manifest);
    build.javaHint = std::move(local->JavaHint);
    // The address comes from the fresh session, because the local manifest reflects an earlier
    // run.
    build.m.serverHost = session->ServerHost;
    build.m.serverPort = session->ServerPort;
  } else {
    auto got = normalBuild(ctx, names, send, req, *instance, policy, header, clocks);
    if (!got) return Fail(got.error());
    build = std::move(*got);
  }
  manifest::Manifest& m = build.m;
  const std::filesystem::path natives = *instance / "natives";

  auto major = manifest::Major(m.javaVersion);
  if (!major) return Fail(major.error());
  auto java = chooseJava(ctx, send, req, m, *major, build.javaHint, policy, header);
  if (!java) return Fail(java.error());
  // Applies to whichever source chooseJava used; the major must match exactly, so Java 21 is
  // refused for a Java 17 build.
  if (java->Major != *major) {
    return Fail(fmt::format("найдена Java {}, нужна Java {}", java->Major, *major));
  }

  // Runs after normalBuild has saved its copy, so the saved manifest keeps the site's memory
  // value. A bad value is therefore reported only after the downloads.
  if (auto ok = ApplyMemory(m, req.MemoryMB); !ok) return ok;

  auto player = playerIdentity(ctx, send, req, *session);
  if (!player) return Fail(player.error());

  // The player joins from the game's own menu.
  m.autoConnect = false;
  m.connectStyle = "none";

  auto command = mclaunch::Build(files::FromPath(*instance), files::FromPath(natives),
                                 files::FromPath(java->Path), m, *player);
  if (!command) return Fail(command.error());

  send(record("launch", "Запускаю Minecraft"));
  auto running = mclaunch::Start(*command);
  if (!running) return Fail(running.error());
  // A process that started is not yet a success: "done" is sent only if Confirm accepts it over
  // req.Observe.
  if (auto ok = mclaunch::Confirm(ctx, *running, req.Observe); !ok) return ok;

  send(record("done", "Minecraft запущен, лаунчер закрывается"));
  return {};
}

Status Connect(const Context& ctx, Request req) { return connect(ctx, std::move(req), Clocks{}); }

}  // namespace orvanta::game
