#pragma once

// The test process's resident memory, now and at its highest while a piece
// of a test runs.

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <unistd.h>

#include <fstream>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace orvanta::testing {

// Bytes of this process resident in memory; 0 when the system does not say.
inline size_t ResidentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return 0;
  return c.WorkingSetSize;
#else
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  if (!(statm >> total >> resident)) return 0;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Samples ResidentBytes every millisecond from its start until Stop, and
// keeps the highest value.
class PeakResident {
 public:
  PeakResident()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            size_t now = ResidentBytes();
            size_t seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}

  // The highest resident size seen.
  size_t Stop() {
    sampler_.request_stop();
    if (sampler_.joinable()) sampler_.join();
    return std::max(peak_.load(), ResidentBytes());
  }

 private:
  std::atomic<size_t> peak_{ResidentBytes()};
  std::jthread sampler_;
};

}  // namespace orvanta::testing
