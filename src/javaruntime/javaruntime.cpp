/*
 * Installs a Java runtime from an archive, or finds one already on the machine. Installing takes a
 * lock, syncs the archive into a cache, unpacks it, locates its executable and last writes the
 * archive's hash as a marker, which lets a later call reuse the folder. Finding tries a configured
 * path alone if there is one; otherwise it goes through matching installation folders and then the
 * search path. Folder names only choose what to try: the version that the program prints decides.
 */
#include "javaruntime/javaruntime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/files.hpp"
#include "base/lock.hpp"
#include "base/process.hpp"
#include "base/relpath.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "javaruntime/internal.hpp"

namespace orvanta::javaruntime {

namespace fs = std::filesystem;

namespace {

Error tooBig() { return Error("архив Java слишком большой"); }

// The explicit length 4 makes the NUL one of the refused characters; without it the view would end
// before it. A separator here would turn the single folder name built in install into several path
// levels.
bool usableInFolderName(std::string_view s) {
  return s.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

void removeAll(const fs::path& dir) { (void)files::RemoveTree(dir); }

}  // namespace

Status unzipRuntime(const fs::path& archive, const fs::path& dest, const UnpackLimits& limits) {
  auto zip = zip::Archive::Open(archive);
  if (!zip) return Fail(zip.error());
  // The count is checked before any folder is created, so an archive refused here leaves nothing
  // on disk.
  if (zip->Entries().size() > limits.Entries) return Fail("в архиве Java слишком много файлов");
  std::error_code ec;
  fs::path absDest = fs::absolute(dest, ec);
  if (ec) return Fail(files::FromErrorCode("abs", dest, ec));
  // The containment check below compares path components as text, so the base must be absolute and
  // free of "." and ".." parts.
  absDest = absDest.lexically_normal();
  if (auto st = files::MakeDirs(absDest); !st) return st;

  int64_t total = 0;
  for (const auto& e : zip->Entries()) {
    std::string name = relpath::Slashed(e.name);
    fs::path rel = files::ToPath(name);
    // Any ".." in the name is refused, even inside a component such as "a..b", which is stricter
    // than path rules need.
    if (name.empty() || rel.is_absolute() || rel.has_root_path() ||
        name.find("..") != std::string::npos) {
      return Fail("архив Java содержит недопустимый путь");
    }
    fs::path target = (absDest / rel).lexically_normal();
    // Relative to the destination, an entry "bin/java" gives back "bin/java"; a leading ".." or an
    // empty result means the target lies elsewhere.
    fs::path back = target.lexically_relative(absDest);
    if (back.empty() || (back.begin() != back.end() && *back.begin() == "..")) {
      return Fail("архив Java выходит за каталог распаковки");
    }
    // The check above is purely textual and cannot see where a link leads, so a link could
    // redirect entries that come after it.
    if (e.isSymlink) return Fail("ссылки в архиве Java запрещены");
    if (e.isDir) {
      if (auto st = files::MakeDirs(target); !st) return st;
      continue;
    }
    if (auto st = files::MakeDirs(target.parent_path()); !st) return st;
    // Each entry may use only what earlier ones left: with a limit of 100 and 60 already written,
    // the next gets 40. The budget is passed into the extraction instead of being checked after
    // it.
    auto written = zip->Extract(e, target, static_cast<uint64_t>(limits.Bytes - total), tooBig());
    if (!written) return Fail(written.error());
    total += static_cast<int64_t>(*written);
    // The parent folder's name matters for archives without permission bits: on Linux their files
    // in "bin" become executable.
    auto parent = target.parent_path().filename().string();
    applyMode(target, e.mode, text::EqualFoldAscii(parent, "bin"));
  }
  return {};
}

// The search covers the whole tree because archives may wrap the runtime in a top folder of their
// own, whose name is not known here.
Result<fs::path> findJava(const fs::path& folder) {
  fs::path found;
  auto walked = files::Walk(folder, [&](const files::WalkEntry& e) -> Result<files::WalkStep> {
    if (e.isDir) return files::WalkStep::Continue;
    std::string name = files::FromPath(e.path.filename());
    std::string parent = files::FromPath(e.path.parent_path().filename());
    if ((text::EqualFoldAscii(name, "java") || text::EqualFoldAscii(name, "java.exe")) &&
        text::EqualFoldAscii(parent, "bin")) {
      found = e.path;
      return files::WalkStep::Stop;
    }
    return files::WalkStep::Continue;
  });
  // A hit is returned before the walk's own result is looked at; an error counts only when nothing
  // was found.
  if (!found.empty()) return found;
  if (!walked) return Fail(walked.error());
  return Fail("в архиве Java нет bin/java");
}

Result<fs::path> Install(const Context& ctx, const fs::path& dataRoot, const http::Headers& header,
                         const manifest::Runtime& runtime, const allowurl::Policy& policy) {
  return install(ctx, dataRoot, header, runtime, policy, kUnpackLimits);
}

Result<fs::path> install(const Context& ctx, const fs::path& dataRoot, const http::Headers& header,
                         const manifest::Runtime& runtime, const allowurl::Policy& policy,
                         const UnpackLimits& limits) {
  if (runtime.url.empty() || runtime.sha256.empty() || runtime.path.empty()) {
    return Fail("в манифесте нет архива Java");
  }
  if (!usableInFolderName(runtime.os) || !usableInFolderName(runtime.arch)) {
    return Fail(fmt::format("недопустимая платформа архива Java: {} {}", text::Quote(runtime.os),
                            text::Quote(runtime.arch)));
  }

  fs::path runtimes = dataRoot / "runtimes";
  fs::path cache = runtimes / "cache";
  // Another launcher on this home may be installing a runtime: both would
  // download through one ".part" file and unpack into one folder. This one
  // waits, then finds the archive and the install finished.
  auto lock = files::Lock(ctx, runtimes / kInstallLock);
  if (!lock) return Fail(lock.error());
  // The archive is described as an ordinary manifest file, so the sync code can fetch it into the
  // cache under its manifest path.
  manifest::File archiveFile;
  archiveFile.path = runtime.path;
  archiveFile.size = runtime.size;
  archiveFile.sha256 = runtime.sha256;
  archiveFile.url = runtime.url;
  archiveFile.source = "orvanta";
  mcsync::Options opt;
  opt.Client = http::Client(http::Options{.timeout = mcsync::kDownloadTimeout});
  opt.Policy = policy;
  opt.Header = header;
  opt.Retries = 3;
  if (auto st = mcsync::Sync(ctx, cache, {archiveFile}, opt); !st) return Fail(st.error());

  auto archive = relpath::JoinUnder(cache, runtime.path);
  if (!archive) return Fail(archive.error());
  // The name holds no hash: a new archive for the same major, system and architecture lands in the
  // same folder and replaces the old runtime. The marker inside tells the two apart.
  fs::path installDir =
      runtimes / fmt::format("java-{}-{}-{}", runtime.major, runtime.os, runtime.arch);
  fs::path marker = installDir / ".sha256";

  // Reuse needs both a matching hash and a java still present; if either is missing, control falls
  // through to a full reinstall.
  if (auto have = files::ReadFile(marker, 4096); have && text::Trim(*have) == runtime.sha256) {
    if (auto java = findJava(installDir)) return java;
  }
  // Unpacking starts from an empty place, so files of an earlier runtime or an interrupted attempt
  // cannot mix with the new ones.
  if (auto st = files::RemoveTree(installDir); !st) return Fail(st.error());
  if (auto st = unzipRuntime(*archive, installDir, limits); !st) {
    removeAll(installDir);
    return Fail(st.error());
  }
  // The marker goes last and only onto a runtime that has its java: a folder
  // without it is never taken for a finished install.
  auto java = findJava(installDir);
  if (!java) {
    removeAll(installDir);
    return Fail(java.error());
  }
  if (auto st = files::WriteAtomic(marker, runtime.sha256, fs::perms(0644)); !st) {
    removeAll(installDir);
    return Fail(st.error());
  }
  return java;
}

std::optional<std::string_view> versionText(std::string_view output) {
  constexpr std::string_view kOpen = "version \"";
  for (size_t at = output.find(kOpen); at != std::string_view::npos;
       at = output.find(kOpen, at + 1)) {
    size_t start = at + kOpen.size();
    size_t end = output.find('"', start);
    // No later match is possible here: another opening would itself contain a quote, and none
    // follows.
    if (end == std::string_view::npos) return std::nullopt;
    // An empty pair of quotes is passed over and the search goes on from the next position.
    if (end > start) return output.substr(start, end - start);
  }
  return std::nullopt;
}

Result<int> majorOf(std::string_view version) {
  // "1.8.0_402" becomes "8.0_402" and then the head "8", while "17.0.10" keeps its head "17".
  if (version.size() > 1 && version.starts_with("1.")) version.remove_prefix(2);
  std::string_view head = version.substr(0, version.find('.'));
  int major = 0;
  // The whole head must be digits: "17-ea" stops at the hyphen and is refused instead of being
  // read as 17.
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), major);
  // The old numbering's leading "1" alone names no major.
  if (ec != std::errc() || end != head.data() + head.size() || head.empty() || major <= 1) {
    return Fail(fmt::format("непонятная версия Java {}", text::Quote(version)));
  }
  return major;
}

std::string oneLine(std::string_view s) {
  s = text::Trim(s);
  s = s.substr(0, s.find('\n'));
  // The text ends up in an error shown on the page: keep it valid UTF-8, and
  // never end it inside a character the cut split.
  s = text::CutUtf8(s, 180);
  // A replaced byte grows to three, so the cap holds on what comes out too.
  std::string out;
  while (!s.empty()) {
    size_t n = text::Utf8Len(s);
    std::string_view piece = n == 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(0, n);
    // Sixty replacement characters fill the 180 bytes exactly; a piece that does not fit is
    // dropped whole, never split.
    if (out.size() + piece.size() > 180) break;
    out.append(piece);
    s.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

namespace {

struct Probed {
  std::string output;  // standard output and error together
  Status ran;          // a failure to start, a non-zero exit or the kill
};

// Runs "-version"; what the program printed still counts after it failed or
// had to be killed.
Probed probe(const Context& ctx, const fs::path& program, std::chrono::milliseconds timeout) {
  process::Invocation inv;
  inv.program = program;
  inv.args = {"-version"};
  auto r = process::Run(ctx, inv, timeout, 64 << 10);
  if (!r) return {"", Fail(r.error())};
  Probed p{std::move(r->output), {}};
  // A stopped run is reported by its stop reason, ahead of the exit code. The output is kept in
  // either case for Inspect to read.
  if (r->stopped) {
    p.ran = Fail(*r->stopped);
  } else if (r->exitCode != 0) {
    p.ran = Fail(fmt::format("exit status {}", r->exitCode));
  }
  return p;
}

}  // namespace

Result<Java> Inspect(const Context& ctx, const fs::path& path, std::chrono::milliseconds timeout) {
  if (path.empty()) return Fail("путь к Java пуст");
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return Fail(fmt::format("Java не найдена: {}", files::FromPath(path)));

  auto [output, ran] = probe(ctx, path, timeout);
  // A failed run is fatal only if it printed nothing; with output, the version is still looked for
  // and the failure is not reported.
  if (!ran && output.empty()) return Fail(Wrap("не удалось запустить Java", ran.error()));
  auto version = versionText(output);
  if (!version) {
    return Fail(fmt::format("не удалось прочитать версию Java: {}", oneLine(output)));
  }
  auto major = majorOf(*version);
  if (!major) return Fail(major.error());
  return Java{path, *major, std::string(text::Trim(*version))};
}

// The markers match anywhere in the name, so "jdk-17" also accepts "jdk-170". That is enough for a
// first choice, because Find compares the major that the program reports. Names must arrive in
// lower case, as candidates passes them.
bool matchesMajor(std::string_view name, int major) {
  std::vector<std::string> markers;
  if (major == 8) {
    markers = {"jdk-8", "jre-8", "jdk1.8", "jre1.8", "8u"};
  } else {
    markers = {fmt::format("jdk-{}", major), fmt::format("jre-{}", major)};
  }
  for (auto& m : platformMarkers(major)) markers.push_back(std::move(m));
  return std::any_of(markers.begin(), markers.end(),
                     [&](const std::string& m) { return name.find(m) != std::string_view::npos; });
}

std::vector<fs::path> candidates(int major, const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    auto entries = files::List(root);
    if (!entries) continue;  // a missing install folder is common
    for (const auto& e : *entries) {
      if (!e.isDir) continue;
      std::string name = text::AsciiLower(files::FromPath(e.path.filename()));
      // The path is built without checking that the file exists; Inspect turns a missing one into
      // an error and Find goes on.
      if (matchesMajor(name, major)) out.push_back(e.path / "bin" / executableName());
    }
  }
  return out;
}

Places DefaultPlaces() { return Places{installFolders(), environmentSearchPath()}; }

Result<Java> Find(const Context& ctx, int major, std::string_view configured, const Places& places,
                  std::chrono::milliseconds timeout) {
  // A configured path is binding: if it fails or has another major, the caller gets that error and
  // no other place is tried.
  if (!configured.empty()) {
    auto java = Inspect(ctx, files::ToPath(configured), timeout);
    if (!java) return Fail(java.error());
    if (java->Major != major) {
      return Fail(
          fmt::format("по пути {} найдена Java {}, нужна Java {}", configured, java->Major, major));
    }
    return java;
  }
  // Errors from guessed places are dropped, so a broken installation does not block the next. The
  // first match in root order wins.
  for (const auto& p : candidates(major, places.Roots)) {
    if (auto java = Inspect(ctx, p, timeout); java && java->Major == major) return java;
  }
  // Only the first hit on the search path is probed; if its major differs, the search ends with
  // the error below.
  if (fs::path p = lookPath(executableName(), places.SearchPath); !p.empty()) {
    if (auto java = Inspect(ctx, p, timeout); java && java->Major == major) return java;
  }
  return Fail(fmt::format("Java {} не найдена. Укажите путь в настройках лаунчера", major));
}

}  // namespace orvanta::javaruntime
