// Synthetic game builds for the benchmarks: many small files, some medium
// ones and a few large ones, like a modded game build, with pseudo-random
// content that is the same for the same plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvanta::bench {

struct BuildFile {
  std::string path;  // relative, '/'-separated
  int64_t size = 0;
  std::string sha256;  // filled by MakeBuild
};

// Paths and sizes of `count` files (at least 3) of `totalBytes` together:
// ~87% small (5-200 KB), ~13% medium (1-10 MB) and the rest of the total in a
// few large files of 40-80 MB; log-uniform within each band. The same
// arguments give the same plan.
std::vector<BuildFile> PlanBuild(int count, int64_t totalBytes);

// Writes the planned build under `dir` and returns it with digests, which
// `record` keeps (a text file outside `dir`). A folder that already holds
// this plan (the record names the same files and each file has its size) is
// kept as it is; otherwise it is made afresh.
Result<std::vector<BuildFile>> MakeBuild(const std::filesystem::path& dir,
                                         const std::filesystem::path& record, int count,
                                         int64_t totalBytes);

}  // namespace orvanta::bench
