// Parse time of JSON objects with many keys, the shape a site's answer (up to
// 8 MiB) can take. Prints keys, megabytes and seconds per parse. With
// --colliding the keys are built to collide under the standard string hash.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "testing/support/hash_flood.hpp"

int main(int argc, char** argv) {
  std::vector<int> counts;
  bool colliding = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--colliding") {
      colliding = true;
    } else {
      counts.push_back(std::atoi(argv[i]));
    }
  }
  if (counts.empty()) counts = {50000, 200000, 400000};
  for (int n : counts) {
    std::string text = "{";
    if (colliding) {
      text = orvanta::testing::JsonObjectOf(
          orvanta::testing::StdHashCollisions(static_cast<size_t>(n)));
    } else {
      for (int i = 0; i < n; ++i) {
        if (i > 0) text += ',';
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
      }
      text += '}';
    }
    const auto start = std::chrono::steady_clock::now();
    auto j = orvanta::json::Parse(text);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!j || j->size() != static_cast<size_t>(n)) {
      std::fprintf(stderr, "json_bench: parse of %d keys failed\n", n);
      return 1;
    }
    std::printf("%7d keys  %5.1f MB  %7.3f s\n", n, static_cast<double>(text.size()) / 1e6, s);
  }
  return 0;
}
