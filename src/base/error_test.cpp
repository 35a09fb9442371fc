#include "base/error.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvanta
