// SHA-256 throughput of the build's digest (OpenSSL on Linux, CNG on
// Windows): hashes an in-memory buffer in 1 MiB blocks, as a sync hashes a
// file, and prints MB/s. Run the Windows build under wine beside the Linux
// build to compare them on one machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/digest.hpp"

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 512;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    orvanta::digest::Sha256 h;
    for (long i = 0; i < mb; ++i) h.Update(block);
    auto hex = h.HexDigest();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!hex) {
      std::fprintf(stderr, "sha256_bench: %s\n", hex.error().What().c_str());
      return 1;
    }
    best = std::max(best, static_cast<double>(mb) / s);
  }
  // Many small digests: the cost of setting one up, as for small files.
  const int small = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < small; ++i) {
    orvanta::digest::Sha256 h;
    h.Update(std::string_view(block).substr(0, 4096));
    if (!h.HexDigest()) return 1;
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      small;
  std::printf("sha256: %ld MiB best of %d: %.0f MiB/s; 4 KiB digests: %.1f us each\n", mb, rounds,
              best, us);
  return 0;
}
