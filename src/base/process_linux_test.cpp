// Child processes on Linux: a shell's view of standard input and output, and
// the descriptors a child inherits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/process_linux.hpp"
#include "testing/support/support.hpp"

namespace orvanta::process {

namespace {

using namespace std::chrono_literals;

TEST(Process, ShellSeesNullInputAndInterleavedOutput) {
  auto r = process::Run(
      Context::Background(),
      {.program = "sh", .args = {"-c", "echo out; echo err >&2; read x; echo \"[$x]\"; exit 3"}},
      10s);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->output, "out\nerr\n[]\n");  // stdin is the null device
}

TEST(Process, ChildrenInheritOnlyTheirStandardStreams) {
  // A descriptor the launcher left inheritable, as libraries sometimes do.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  constexpr int kHigh = 200;
  ASSERT_EQ(::dup2(fd, kHigh), kHigh);
  ::close(fd);
  auto r = process::Run(
      Context::Background(),
      {.program = "sh", .args = {"-c", "[ -e /proc/self/fd/200 ] && echo leaked; true"}}, 10s);
  ::close(kHigh);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->output, "");
}

// Switches meant for this process alone stay out of a child's environment;
// what the user set stays in, even under the same name.
TEST(Process, OwnSwitchesAreNotInherited) {
  testing::EnvVar user("ORVANTA_TEST_USER_SWITCH", "users");
  testing::EnvVar longer("ORVANTA_TEST_OWN_SWITCH_LONGER", "plain");
  SetOwnEnv("ORVANTA_TEST_OWN_SWITCH", "own");
  SetOwnEnv("ORVANTA_TEST_USER_SWITCH", "own");
  EXPECT_STREQ(std::getenv("ORVANTA_TEST_OWN_SWITCH"), "own");
  EXPECT_STREQ(std::getenv("ORVANTA_TEST_USER_SWITCH"), "users");

  auto r = process::Run(Context::Background(), {.program = "env"}, 10s);
  ASSERT_TRUE(r) << r.error().What();
  ASSERT_EQ(r->exitCode, 0) << r->output;
  std::vector<std::string> lines;
  for (size_t at = 0; at < r->output.size();) {
    size_t end = r->output.find('\n', at);
    if (end == std::string::npos) end = r->output.size();
    lines.push_back(r->output.substr(at, end - at));
    at = end + 1;
  }
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  auto named = [&](const std::string& name) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(name + "="); });
  };
  struct Row {
    std::string name;
    bool present;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"set for this process", false, "ORVANTA_TEST_OWN_SWITCH"},
      {"the list of own switches", false, "ORVANTA_OWN_ENV"},
      {"set by the user first", true, "ORVANTA_TEST_USER_SWITCH=users"},
      {"a longer name", true, "ORVANTA_TEST_OWN_SWITCH_LONGER=plain"},
  };
  for (const Row& row : rows) {
    if (row.present) {
      EXPECT_TRUE(has(row.line)) << row.name << "\n" << r->output;
    } else {
      EXPECT_FALSE(named(row.line)) << row.name << "\n" << r->output;
    }
  }
}

}  // namespace
}  // namespace orvanta::process
