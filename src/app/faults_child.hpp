// What the fault tests' child launcher writes, shared with the tests that
// read it back after killing it.
#pragma once

#include <string>

#include "store/store.hpp"

namespace orvanta::app::faults {

// The settings of write `i` by the writer `tag`: two alternating versions,
// each large enough that a write is not one block.
inline store::Settings SettingsOf(const std::string& tag, long i) {
  const bool odd = i % 2 != 0;
  return store::Settings{.APIBase = "https://" + tag + (odd ? "-b" : "-a") + ".example/",
                         .Java8 = std::string(96 << 10, odd ? 'b' : 'a'),
                         .Java21 = "/opt/" + tag + "/java21",
                         .Remember = odd,
                         .MemoryMB = odd ? 4096 : 2048,
                         .TechnicalMode = odd};
}

inline store::Secrets SecretsOf(const std::string& tag, long i) {
  const bool odd = i % 2 != 0;
  return store::Secrets{.RefreshToken = tag + (odd ? "-refresh-b-" : "-refresh-a-") +
                                        std::string(48 << 10, odd ? 'b' : 'a'),
                        .MicrosoftRefresh = tag + (odd ? "-ms-b" : "-ms-a"),
                        .Site = "https://" + tag + ".example"};
}

}  // namespace orvanta::app::faults
