/*
 * Unpacks the native archives a manifest lists into one folder, in list order, so a later archive
 * replaces a same-named file of an earlier one. A single budget of bytes and entries is made per
 * run and handed by reference to the unpacking of each archive, which deducts from it as it goes.
 * The first failure ends the run, and files written before it stay on disk.
 */
#include <algorithm>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/relpath.hpp"
#include "base/zip.hpp"
#include "mclaunch/internal.hpp"
#include "mclaunch/mclaunch.hpp"

namespace orvanta::mclaunch {

namespace fs = std::filesystem;

namespace {

Error unsafeName(const std::string& name) { return Error("небезопасный путь в архиве: " + name); }

Error tooLarge(const std::string& name) { return Error("файл в архиве больше 256 МиБ: " + name); }

Error overspent() { return Error("natives сборки больше допустимого объёма"); }

Error tooMany() { return Error("в архивах natives сборки слишком много файлов"); }

}  // namespace

Status unzip(const fs::path& archivePath, const fs::path& dest, const NativeLimits& limits,
             NativeBudget& budget) {
  auto archive = zip::Archive::Open(archivePath);
  if (!archive) return Fail(archive.error());
  // Folders and skipped META-INF entries count too. Comparing before subtracting keeps the
  // unsigned budget from wrapping: with 2 entries left, an archive of 3 is refused before it
  // writes anything.
  if (archive->Entries().size() > budget.Entries) return Fail(tooMany());
  budget.Entries -= archive->Entries().size();
  std::error_code ec;
  const fs::path root = fs::absolute(dest, ec).lexically_normal();
  if (ec) return Fail(files::FromErrorCode("abs", dest, ec));
  const std::string rootText = files::FromPath(root);

  for (const zip::Entry& entry : archive->Entries()) {
    std::string name = entry.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Matched on the raw name with its slash, so "META-INFO/x.dll" is still unpacked.
    if (name == "META-INF" || name.starts_with("META-INF/")) continue;
    const std::string clean = relpath::Clean(name);
    // "a/.." cleans to "." and would name the destination itself. The prefix test also refuses a
    // plain name such as "..hidden.dll".
    if (clean == "." || clean.starts_with("..")) return Fail(unsafeName(entry.name));
    // Joined as text: a leading '/' of the name stays below the destination.
    const fs::path target = files::ToPath(rootText + "/" + clean).lexically_normal();
    const fs::path rel = target.lexically_relative(root);
    // Checks the result once more as a filesystem path, because the platform may split or root the
    // joined text differently from the text check above.
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return Fail(unsafeName(entry.name));
    // Archives made on Windows may mark a folder only by a trailing backslash.
    if (entry.isDir || name.ends_with('/')) {
      if (auto st = files::MakeDirs(target); !st) return st;
      continue;
    }
    // The stated size lets an honest oversized entry fail before its folder or file is made; a
    // size equal to a limit passes.
    if (entry.size > limits.EntryBytes) return Fail(tooLarge(entry.name));
    if (entry.size > budget.Bytes) return Fail(overspent());
    if (auto st = files::MakeDirs(target.parent_path()); !st) return st;
    // Counted as written: entries may state less than they hold, or share
    // their compressed data.
    const bool entryBound = limits.EntryBytes <= budget.Bytes;
    // The smaller limit is the cap and picks the message: with 1000 bytes per entry but 700 left,
    // the cap is 700 and the budget is named. On a tie the entry is named.
    auto n = archive->Extract(entry, target, std::min(limits.EntryBytes, budget.Bytes),
                              entryBound ? tooLarge(entry.name) : overspent());
    if (!n) return Fail(n.error());
    budget.Bytes -= *n;
  }
  return {};
}

Status ExtractNatives(const std::string& instanceDir, const std::string& nativesDir,
                      const manifest::Manifest& m) {
  return extractNatives(instanceDir, nativesDir, m, kNativeLimits);
}

Status extractNatives(const std::string& instanceDir, const std::string& nativesDir,
                      const manifest::Manifest& m, const NativeLimits& limits) {
  NativeBudget budget{.Bytes = limits.TotalBytes, .Entries = limits.Entries};
  const fs::path natives = files::ToPath(nativesDir);
  if (auto st = files::MakeDirs(natives); !st) return st;
  const fs::path instance = files::ToPath(instanceDir);
  for (const manifest::File& f : m.files) {
    if (!f.native) continue;
    // A bad manifest path is reported as it is; only errors from unpacking get the "natives
    // <path>" prefix below.
    auto archive = relpath::JoinUnder(instance, f.path);
    if (!archive) return Fail(archive.error());
    if (auto st = unzip(*archive, natives, limits, budget); !st) {
      return Fail(Wrap("natives " + f.path, st.error()));
    }
  }
  return {};
}

}  // namespace orvanta::mclaunch
