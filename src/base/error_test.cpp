#include "base/error.hpp"

#include <gtest/gtest.h>

#include "base/context.hpp"
#include "base/text.hpp"

namespace orvanta {
namespace {

TEST(Error, WrapKeepsCauseReachable) {
  Error api = Error::Api(404, "HTTP 404");
  Error outer = Wrap("файл 3", Wrap("mods/a.jar", api));
  EXPECT_EQ(outer.What(), "файл 3: mods/a.jar: HTTP 404");
  EXPECT_TRUE(outer.Is(Errc::Api));
  EXPECT_FALSE(outer.Is(Errc::Canceled));
  EXPECT_EQ(outer.HttpStatus(), 404);
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->What(), "mods/a.jar: HTTP 404");
  EXPECT_EQ(Error("x").HttpStatus(), std::nullopt);
}

TEST(Text, TrimAndQuote) {
  EXPECT_EQ(text::Trim(" \t id \r\n"), "id");
  EXPECT_EQ(text::Trim("\u00a0\u3000id\u2009\u0085"), "id");
  EXPECT_EQ(text::Trim("\u00a0"), "");
  EXPECT_EQ(text::Trim("ид"), "ид");  // Cyrillic bytes are not spaces
  EXPECT_EQ(text::Quote("a\"b\\\n\x01й"), "\"a\\\"b\\\\\\n\\x01й\"");
  EXPECT_EQ(text::Quote("\xff"), "\"\\xff\"");
}

TEST(Context, CancelReachesChildrenAndEndsSleep) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithTimeout(parent, std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c();
  });
  auto start = Clock::now();
  Status st = Sleep(child, std::chrono::seconds(30));
  t.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Errc::Canceled));
  EXPECT_EQ(st.error().What(), "context canceled");
  EXPECT_TRUE(parent.Done());
  cancelChild();
}

TEST(Context, DeadlineEndsSleepAndChildInheritsIt) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(30));
  auto [child, cancelChild] = WithTimeout(ctx, std::chrono::hours(1));
  ASSERT_TRUE(child.Deadline());
  EXPECT_LE(*child.Deadline(), *ctx.Deadline());
  Status st = Sleep(child, std::chrono::seconds(30));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Errc::DeadlineExceeded));
  EXPECT_EQ(st.error().What(), "context deadline exceeded");
  cancel();
  cancelChild();
}

TEST(Context, ChildOfCancelledParentStartsDoneAndSleepWithoutCancelFinishes) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Sleep(Context::Background(), std::chrono::milliseconds(1)));
  auto [live, cancelLive] = WithCancel(Context::Background());
  EXPECT_TRUE(Sleep(live, std::chrono::milliseconds(1)));
  cancelChild();
  cancelLive();
}

}  // namespace
}  // namespace orvanta
