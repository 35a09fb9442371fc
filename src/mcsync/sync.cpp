#include "mcsync/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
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

// The client Sync downloads through: the given settings, plus the policy on
// every redirect hop so a download never leaves the hosts the policy trusts.
http::Client syncClient(const Options& options) {
  http::Options opt;
  if (options.Client) {
    opt = options.Client->options();
  } else {
    opt.timeout = kDownloadTimeout;
  }
  auto own = opt.checkRedirect;
  opt.checkRedirect = [policy = options.Policy, own](const std::string& from,
                                                     const std::string& to) -> Status {
    if (!allowurl::AllowString(policy, to)) {
      return Fail(fmt::format("URL не из доверенного источника: {}", to));
    }
    if (own) return own(from, to);
    return {};
  };
  return http::Client(std::move(opt));
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (simpleFold(text::NextRune(a, i)) != simpleFold(text::NextRune(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::string canonicalHeaderKey(std::string_view name) {
  auto token = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), token)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = char(c + 32);
    upper = c == '-';
  }
  return out;
}

Result<fs::path> joinSafe(const fs::path& root, std::string_view path) {
  std::error_code ec;
  fs::path absRoot = fs::absolute(root, ec);
  if (ec) return Fail(files::FromErrorCode("abs", root, ec));
  return relpath::JoinUnder(absRoot, path);
}

Result<std::string> fileSHA256(const fs::path& path) { return digest::FileSha256(path); }

Result<bool> matches(const fs::path& target, const manifest::File& file) {
  std::error_code ec;
  auto st = fs::status(target, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return false;
    return Fail(files::FromErrorCode("stat", target, ec));
  }
  // A folder, a pipe or a device is never a build file; reading a pipe for
  // its digest would hang.
  if (!fs::is_regular_file(st)) return false;
  auto size = fs::file_size(target, ec);
  if (ec) return Fail(files::FromErrorCode("stat", target, ec));
  if (static_cast<int64_t>(size) != file.size) return false;
  auto sum = fileSHA256(target);
  if (!sum) return Fail(sum.error());
  return text::EqualFoldAscii(*sum, file.sha256);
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

Status download(const Context& ctx, const http::Client& client, const HeaderMap& header,
                const fs::path& target, const std::function<void(int64_t)>& onCount,
                const manifest::File& file) {
  http::Request req;
  req.method = "GET";
  req.url = file.url;
  for (const auto& [name, values] : header) {
    std::string key = canonicalHeaderKey(name);
    if (key == "User-Agent") continue;
    for (const auto& v : values) req.headers.emplace_back(key, v);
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
  bool limitReached = false;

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
    if (static_cast<int64_t>(block.size()) > limit - counter.c) {
      block = block.substr(0, static_cast<size_t>(limit - counter.c));
      limitReached = true;
    }
    sum.Update(block);
    errno = 0;
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out) return Fail(files::FromErrno("write", part, errno != 0 ? errno : EIO));
    counter.Add(block.size());
    if (limitReached) return Fail("body over the limit");  // ends the transfer; not an error
    return {};
  };

  auto resp = client.Do(ctx, std::move(req));
  if (!resp && !limitReached) {
    discard();
    return Fail(resp.error());
  }
  if (resp && resp->status != 200) {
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
  if (!text::EqualFoldAscii(sum.HexDigest(), file.sha256)) {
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

  std::vector<fs::path> extra;
  std::vector<fs::path> dirs;
  auto walked = files::Walk(modsDir, [&](const files::WalkEntry& e) -> Status {
    if (e.isDir) {
      if (e.path != modsDir) dirs.push_back(e.path);
      return {};
    }
    std::string rel = relpath::Slashed(files::FromPath(e.path.lexically_relative(absRoot)));
    if (!rel.starts_with("mods/")) return Fail(fmt::format("путь мода вне папки mods: {}", rel));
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
    fs::directory_iterator it(d, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) continue;
      return Fail(files::FromErrorCode("open", d, ec));
    }
    if (it != fs::directory_iterator()) continue;
    fs::remove(d, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Fail(files::FromErrorCode("remove", d, ec));
    }
  }
  return {};
}

Status Sync(const Context& ctx, const fs::path& root, const std::vector<manifest::File>& files,
            Options options) {
  http::Client client = syncClient(options);
  int attempts = options.Retries <= 0 ? 3 : options.Retries;
  if (auto st = files::MakeDirs(root); !st) return st;

  const int total = static_cast<int>(files.size());
  for (int i = 0; i < total; ++i) {
    const manifest::File& f = files[static_cast<size_t>(i)];
    if (auto st = manifest::ValidateFile(options.Policy, f); !st) return st;
    auto target = joinSafe(root, f.path);
    if (!target) return Fail(target.error());
    auto same = matches(*target, f);
    if (!same) return Fail(same.error());
    if (*same) {
      if (options.Progress) options.Progress({i + 1, total, f.path, 0, f.size, true});
      continue;
    }

    std::function<void(int64_t)> onCount;
    if (options.Progress) {
      onCount = [&](int64_t c) { options.Progress({i + 1, total, f.path, c, f.size, false}); };
    }
    Status last;
    for (int k = 1; k <= attempts; ++k) {
      last = download(ctx, client, options.Header, *target, onCount, f);
      if (last) break;
      if (ctx.Done()) return Fail(ctx.Err().error());
      if (k < attempts) {
        (void)Sleep(ctx, k * options.RetryWait);
        if (ctx.Done()) return Fail(ctx.Err().error());
      }
    }
    if (!last) return Fail(Wrap(f.path, last.error()));
  }
  return pruneMods(root, files);
}

}  // namespace orvanta::mcsync
