#include <algorithm>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "mclaunch/internal.hpp"
#include "mclaunch/mclaunch.hpp"

namespace orvanta::mclaunch {

namespace fs = std::filesystem;

namespace {

Error unsafeName(const std::string& name) { return Error("небезопасный путь в архиве: " + name); }

Error tooLarge(const std::string& name) { return Error("файл в архиве больше 256 МиБ: " + name); }

}  // namespace

Status unzip(const fs::path& archivePath, const fs::path& dest) {
  auto archive = zip::Archive::Open(archivePath);
  if (!archive) return Fail(archive.error());
  std::error_code ec;
  const fs::path root = fs::absolute(dest, ec).lexically_normal();
  if (ec) return Fail(files::FromErrorCode("abs", dest, ec));
  const std::string rootText = files::FromPath(root);

  for (const zip::Entry& entry : archive->Entries()) {
    std::string name = entry.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name == "META-INF" || name.starts_with("META-INF/")) continue;
    const std::string clean = manifest::cleanPath(name);
    if (clean == "." || clean.starts_with("..")) return Fail(unsafeName(entry.name));
    // Joined as text: a leading '/' of the name stays below the destination.
    const fs::path target = files::ToPath(rootText + "/" + clean).lexically_normal();
    const fs::path rel = target.lexically_relative(root);
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return Fail(unsafeName(entry.name));
    // Archives made on Windows may mark a folder only by a trailing backslash.
    if (entry.isDir || name.ends_with('/')) {
      if (auto st = files::MakeDirs(target); !st) return st;
      continue;
    }
    if (entry.size > kMaxNativeEntry) return Fail(tooLarge(entry.name));
    if (auto st = files::MakeDirs(target.parent_path()); !st) return st;
    if (auto n = archive->Extract(entry, target, kMaxNativeEntry, tooLarge(entry.name)); !n) {
      return Fail(n.error());
    }
  }
  return {};
}

Status ExtractNatives(const std::string& instanceDir, const std::string& nativesDir,
                      const manifest::Manifest& m) {
  const fs::path natives = files::ToPath(nativesDir);
  if (auto st = files::MakeDirs(natives); !st) return st;
  const fs::path instance = files::ToPath(instanceDir);
  for (const manifest::File& f : m.files) {
    if (!f.native) continue;
    auto archive = manifest::joinUnder(instance, f.path);
    if (!archive) return Fail(archive.error());
    if (auto st = unzip(*archive, natives); !st) {
      return Fail(Wrap("natives " + f.path, st.error()));
    }
  }
  return {};
}

}  // namespace orvanta::mclaunch
