/*
 * Checks the error chain and its player-facing sentences, and also the UTF-8, trimming and quoting
 * helpers of base/text.hpp. The error tests build small chains by hand and look at both the outer
 * text and what is still reachable below it. The sentence tests compare properties of the wording,
 * such as naming the host, so the Russian text can be reworded without touching them.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/text.hpp"

namespace orvanta {
namespace {

TEST(Error, WrapKeepsCauseReachable) {
  Error api = Error::Api(404, "HTTP 404");
  // Three links: the two wrappers have kind Other and no status, so Api and 404 below can only be
  // found by walking the chain.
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
  // These spaces lie outside ASCII and take two or three bytes each, so trimming byte by byte with
  // isspace would not do.
  EXPECT_EQ(text::Trim("\u00a0\u3000id\u2009\u0085"), "id");
  EXPECT_EQ(text::Trim("\u00a0"), "");
  EXPECT_EQ(text::Trim("ид"), "ид");  // Cyrillic bytes are not spaces
  EXPECT_EQ(text::Quote("a\"b\\\n\x01й"), "\"a\\\"b\\\\\\n\\x01й\"");
  // A byte that is not valid UTF-8 is escaped on its own, so a bad sequence of three bytes gives
  // three escapes.
  EXPECT_EQ(text::Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(text::Quote("\xed\xa0\x80"), "\"\\xed\\xa0\\x80\"");  // a surrogate is no text
}

TEST(Text, Utf8) {
  struct Case {
    std::string_view in;
    size_t len;
  };
  const Case cases[] = {
      {"a", 1},
      {"й", 2},
      {"€", 3},
      {"😀", 4},
      {"", 0},
      {"\x80", 0},
      {"\xc0\xaf", 0},
      {"\xe0\x80\xaf", 0},
      {"\xed\xa0\x80", 0},
      {"\xf4\x90\x80\x80", 0},
      {"\xd0", 0},
  };
  // Zero means no valid character at the start, whether the text is empty, cut short, overlong, a
  // surrogate or beyond U+10FFFF.
  for (const auto& c : cases) EXPECT_EQ(text::Utf8Len(c.in), c.len) << text::Quote(c.in);
  EXPECT_TRUE(text::ValidUtf8("моды/a.jar"));
  EXPECT_FALSE(text::ValidUtf8("mods/\xff.jar"));
  std::string_view s = "aй\xff😀";
  std::vector<char32_t> runes;
  // NextRune moves i forward itself. For the bad byte it gives U+FFFD and steps over that byte
  // alone, so the emoji after it still decodes.
  for (size_t i = 0; i < s.size();) runes.push_back(text::NextRune(s, i));
  EXPECT_EQ(runes, (std::vector<char32_t>{U'a', U'й', 0xFFFD, U'😀'}));
}

// Each failure kind the player can meet reads as one Russian sentence that
// names the host, not the address, and says what to try.
TEST(Advice, OneSentencePerKindNamingTheHost) {
  const std::vector<Errc> kinds = {Errc::Resolve,          Errc::Connect, Errc::Tls,
                                   Errc::DeadlineExceeded, Errc::Partial, Errc::TooLarge,
                                   Errc::BadJson};
  std::set<std::string> seen;
  for (Errc kind : kinds) {
    const std::string text = Advice(kind, "play.example.org");
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("play.example.org"), std::string::npos);
    EXPECT_EQ(text.find("http"), std::string::npos);
    EXPECT_NE(text.find(": "), std::string::npos) << "what happened, then what to try";
    EXPECT_NE(text.back(), '.');
    // A set top bit in the first byte means a non-ASCII character, which here stands for a
    // Cyrillic letter.
    EXPECT_TRUE(text.starts_with("play.example.org") || (text[0] & 0x80) != 0)
        << "a Russian sentence";
    // insert reports false for a text seen before, so two kinds sharing one sentence fail here.
    EXPECT_TRUE(seen.insert(text).second);
  }
  // With the seven kinds above, these four cover the whole enum; a new kind has to be added to one
  // of the lists by hand.
  for (Errc kind : {Errc::Other, Errc::Canceled, Errc::NotFound, Errc::Api}) {
    EXPECT_EQ(Advice(kind, "play.example.org"), "");
  }
}

TEST(Advice, ExplainKeepsTheCauseBelowTheSentence) {
  // The deadline kind sits on the inner error only, so Explain has to go one link down to find its
  // sentence.
  Error lower("GET https://play.example.org/x: Timeout was reached",
              Error("Operation timed out after 100 milliseconds", Errc::DeadlineExceeded));
  Error e = Explain("play.example.org", lower);
  EXPECT_EQ(e.What(), Advice(Errc::DeadlineExceeded, "play.example.org"));
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->What(), lower.What());
  EXPECT_TRUE(e.Is(Errc::DeadlineExceeded));

  Error plain("disk full");
  EXPECT_EQ(Explain("play.example.org", plain).What(), "disk full");
  // No cause means the error came back as it was, without an empty sentence wrapped around it.
  EXPECT_EQ(Explain("play.example.org", plain).Cause(), nullptr);
}

}  // namespace
}  // namespace orvanta
