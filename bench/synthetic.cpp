/*
 * Plans a repeatable set of file sizes, fills files with pseudo-random bytes to match, and reuses
 * an earlier build when it still fits. MakeBuild takes paths and sizes from PlanBuild, then
 * compares them with the record and the folder. On a match the recorded digests come back without
 * reading file contents; otherwise the files are rewritten and hashed as their bytes are produced.
 * The record is written last, once every file has succeeded.
 */
#include "synthetic.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "base/digest.hpp"
#include "base/files.hpp"

namespace orvanta::bench {

namespace fs = std::filesystem;

std::vector<BuildFile> PlanBuild(int count, int64_t totalBytes) {
  // The fixed seed makes the plan repeatable, so the order of the draws below is part of the
  // result: an extra or moved draw changes later sizes and makes existing builds stale.
  std::mt19937_64 rng(1);
  auto logUniform = [&](double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return static_cast<int64_t>(std::exp(u(rng)));
  };
  constexpr double kKB = 1000, kMB = 1000 * 1000;
  count = std::max(count, 3);
  int medium = std::max(1, count * 40 / 300);
  int64_t used = 0;
  std::vector<BuildFile> out;
  for (int i = 0; i < medium; ++i) {
    out.push_back({"mods/mod-" + std::to_string(i) + ".jar", logUniform(1 * kMB, 10 * kMB)});
    used += out.back().size;
  }
  // 53 KB is about the mean of a log-uniform draw from 5 to 200 KB, so it estimates the small
  // files before they are drawn. With 300 files, 600 MB and about 156 MB of medium files, (600 -
  // 156 - 13.8) / 60 + 0.5 truncates to 7. The upper bound leaves at least one small file; with 3
  // files it is 1.
  int large = std::clamp(
      static_cast<int>((totalBytes - used - (count - medium) * 53 * kKB) / (60 * kMB) + 0.5), 1,
      count - medium - 1);
  int small = count - medium - large;
  for (int i = 0; i < small; ++i) {
    std::string path =
        i % 3 == 0 ? "config/group" + std::to_string(i % 9) + "/conf-" + std::to_string(i) + ".json"
                   : "lib/group" + std::to_string(i % 17) + "/lib-" + std::to_string(i) + ".jar";
    out.push_back({path, logUniform(5 * kKB, 200 * kKB)});
    used += out.back().size;
  }
  // Small totals: the small and medium files shrink so that the large ones
  // keep about half of the bytes.
  if (totalBytes - used < large * 40 * kMB) {
    // With a total of 100 MB and 170 MB used, f is about 0.29 and leaves about 50 MB for the large
    // files. The cap at 1 keeps files from growing.
    double f = std::min(1.0, 0.5 * static_cast<double>(totalBytes) / static_cast<double>(used));
    used = 0;
    for (auto& file : out) {
      file.size = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(file.size) * f));
      used += file.size;
    }
  }
  int64_t rest = std::max<int64_t>(totalBytes - used, large);
  for (int i = 0; i < large; ++i) {
    // The last file takes the division's remainder: 10 bytes over 3 files give 3, 3 and 4.
    int64_t size = i + 1 < large ? rest / large : rest - (rest / large) * (large - 1);
    out.push_back({"assets/pack-" + std::to_string(i) + ".bin", size});
  }
  return out;
}

namespace {

// Pseudo-random content seeded by the file's place in the plan.
Result<std::string> writeContent(const fs::path& file, int64_t size, uint64_t seed) {
  if (auto st = files::MakeDirs(file.parent_path()); !st) return Fail(st.error());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(seed);
  digest::Sha256 sum;
  std::vector<uint64_t> block(1 << 15);
  for (int64_t left = size; left > 0;) {
    for (auto& w : block) w = rng();
    auto n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size() * 8)));
    std::string_view bytes(reinterpret_cast<const char*>(block.data()), n);
    sum.Update(bytes);
    out.write(bytes.data(), static_cast<std::streamsize>(n));
    left -= static_cast<int64_t>(n);
  }
  // Closing flushes the buffered bytes, so a late write failure shows in the check below.
  out.close();
  if (!out) return Fail(files::FromErrno("write", file, EIO));
  return sum.HexDigest();
}

// The record: one "path<TAB>size<TAB>sha256" line per file.
std::vector<BuildFile> readRecord(const fs::path& record) {
  std::vector<BuildFile> out;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    BuildFile f;
    std::string size;
    if (std::getline(fields, f.path, '\t') && std::getline(fields, size, '\t') &&
        std::getline(fields, f.sha256)) {
      f.size = std::atoll(size.c_str());
      out.push_back(std::move(f));
    }
  }
  return out;
}

// Compares in plan order and checks sizes on disk, not contents, so a same-size edit goes
// unnoticed.
bool holds(const fs::path& dir, const std::vector<BuildFile>& plan,
           const std::vector<BuildFile>& recorded) {
  if (plan.size() != recorded.size()) return false;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].path != recorded[i].path || plan[i].size != recorded[i].size) return false;
    std::error_code ec;
    auto size = fs::file_size(dir / plan[i].path, ec);
    if (ec || static_cast<int64_t>(size) != plan[i].size) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<BuildFile>> MakeBuild(const fs::path& dir, const fs::path& record, int count,
                                         int64_t totalBytes) {
  auto plan = PlanBuild(count, totalBytes);
  auto recorded = readRecord(record);
  if (holds(dir, plan, recorded)) return recorded;

  std::error_code ec;
  fs::remove(record, ec);
  fs::remove_all(dir, ec);
  if (ec) return Fail(files::FromErrorCode("remove", dir, ec));
  std::string text;
  for (size_t i = 0; i < plan.size(); ++i) {
    auto sum = writeContent(dir / plan[i].path, plan[i].size, i + 1);
    if (!sum) return Fail(sum.error());
    plan[i].sha256 = *sum;
    text += plan[i].path + "\t" + std::to_string(plan[i].size) + "\t" + *sum + "\n";
  }
  if (auto st = files::WriteAtomic(record, text, fs::perms(0644)); !st) return Fail(st.error());
  return plan;
}

}  // namespace orvanta::bench
