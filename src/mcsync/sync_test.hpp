// The fixture the synchronisation tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "allowurl/allowurl.hpp"
#include "base/digest.hpp"
#include "mcsync/sync.hpp"
#include "testing/fake_site/fake_site.hpp"
#include "testing/support/support.hpp"

namespace orvanta::mcsync {

inline constexpr const char* kToken = "Bearer player-secret-token";

class SyncTest : public ::testing::Test {
 protected:
  // A list entry for `content`, served by the site at /files/<path>.
  manifest::File serve(const std::string& path, const std::string& content) {
    site.File("/files/" + path, content);
    return entry(path, content);
  }
  // Describes `content` without publishing it, so a test can list a file the site does not serve
  // or serves with other bytes. For "mod a" the size is 5, and the digest is taken over the same
  // bytes.
  manifest::File entry(const std::string& path, const std::string& content) {
    manifest::File f;
    f.path = path;
    f.size = static_cast<int64_t>(content.size());
    f.sha256 = digest::Sha256Hex(content);
    f.url = site.Url() + "/files/" + path;
    f.source = "orvanta";
    return f;
  }
  Options options() {
    Options o;
    o.Policy = allowurl::ForBase(site.Url());
    o.Header = {{"authorization", kToken}, {"user-agent", "Other/2.0"}};
    o.RetryWait = std::chrono::milliseconds(1);
    // Holds the fixture's address, so the options must not outlive the test; reports pile up over
    // runs until a test clears them.
    o.Progress = [this](const Progress& p) { reports.push_back(p); };
    return o;
  }

  orvanta::testing::TempDir tmp{"mcsync"};
  orvanta::testing::FakeSite site;
  // Initialised from tmp, so it must stay declared after it.
  std::filesystem::path root = tmp.path;
  std::vector<Progress> reports;
};

}  // namespace orvanta::mcsync
