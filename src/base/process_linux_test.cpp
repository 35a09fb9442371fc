// Child processes on Linux: a shell's view of standard input and output, and
// the descriptors a child inherits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/process.hpp"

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

}  // namespace
}  // namespace orvanta::process
