/*
 * Pins what the parser, the dumper and the field reader promise. The decoding tests push parsed
 * text through one record decoder shared by both modes, so strict and lenient results differ only
 * by the mode passed in. Other tests feed Parse malformed, very large, colliding and deeply nested
 * text, and check key order, repeated keys, error messages and the nesting limit.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include "testing/support/hash_flood.hpp"

namespace orvanta::json {
namespace {

struct Rec {
  std::string name;
  int64_t size = 0;
  int port = 0;
  bool on = false;
  std::optional<int64_t> players;
  std::vector<std::string> tags;
};

// Get returns nothing, so a strict mismatch surfaces only at Done, which has to come after the
// last Get. On failure the half-filled record is dropped and only the error is returned.
Result<Rec> decode(const Json& j, Mode mode) {
  Rec r;
  Fields f(j, mode);
  f.Get("name", r.name);
  f.Get("size", r.size);
  f.Get("port", r.port);
  f.Get("on", r.on);
  f.Get("players", r.players);
  f.Get("tags", r.tags);
  if (auto st = f.Done(); !st) return Fail(st.error());
  return r;
}

// Strict decoding must accept or refuse each text as strictOk says. Lenient decoding must succeed
// on all of them, even on the array that is no object, with a mismatched size or players left at
// its default.
TEST(Json, StrictAndLenientDecoding) {
  struct Case {
    const char* text;
    bool strictOk;
    int64_t size;  // after lenient decoding
    std::optional<int64_t> players;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row shows sizes are not read
  // through floating point. 4294967296 is 2^32, which would turn into 0 if cut to a 32-bit int
  // instead of being refused.
  const Case cases[] = {
      {R"({"name":"a","size":9007199254740993,"players":null,"extra":[1]})", true, 9007199254740993,
       std::nullopt},
      {R"({"size":"12"})", false, 0, std::nullopt},
      {R"({"size":1.5})", false, 0, std::nullopt},
      {R"({"size":99999999999999999999})", false, 0, std::nullopt},
      {R"({"size":-5,"players":0})", true, -5, 0},
      {R"({"port":4294967296})", false, 0, std::nullopt},
      {R"({"players":"x"})", false, 0, std::nullopt},
      {R"({"tags":["a",1]})", false, 0, std::nullopt},
      {R"({"name":null,"size":null})", true, 0, std::nullopt},
      {R"([1,2])", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto j = Parse(c.text);
    ASSERT_TRUE(j);
    EXPECT_EQ(decode(*j, Mode::Strict).has_value(), c.strictOk);
    auto lenient = decode(*j, Mode::Lenient);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->size, c.size);
    EXPECT_EQ(lenient->players, c.players);
  }
}

TEST(Json, StrictErrorNamesTheKey) {
  auto j = Parse(R"({"on":"yes"})");
  auto r = decode(*j, Mode::Strict);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "json: \"on\": expected boolean, got string");
}

TEST(Json, BadTextIsAnErrorNotACrash) {
  std::string deep(100000, '[');
  const std::string cases[] = {"", "{", "nul", "{\"a\":\"\xff\"}", deep, "{} x"};
  for (const auto& text : cases) {
    auto r = Parse(text);
    ASSERT_FALSE(r) << text.substr(0, 20);
    // The message stays short even for the input of 100000 brackets.
    EXPECT_LE(r.error().What().size(), 220u);
  }
  // A hundred balanced arrays stay under the default depth of 128.
  EXPECT_TRUE(Parse(std::string(100, '[') + std::string(100, ']')));
  // A cut-off answer never echoes what it held.
  auto cut = Parse(R"({"access_token":"eyJsecret)");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().What().find("eyJ"), std::string::npos) << cut.error().What();
}

TEST(Json, LargeObjectsKeepDocumentOrderAndLastValue) {
  // Far more keys than an index is built for; a quadratic parse of this
  // takes minutes (bench/json_bench measures it).
  constexpr int kKeys = 200000;
  std::string text = "{";
  // Counting down puts k199999 first and k0 last, so document order cannot be mistaken for sorted
  // order. The comma after the last entry leads into the two repeated keys.
  for (int i = kKeys - 1; i >= 0; --i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k7":"again","k199999":null})";
  auto j = Parse(text);
  ASSERT_TRUE(j) << j.error().What();
  // The two repeats replace values and add no entries.
  ASSERT_EQ(j->size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(j->begin().key(), "k199999");  // document order, not sorted
  EXPECT_EQ(j->get_ref<const Json::object_t&>().back().first, "k0");
  EXPECT_TRUE((*j)["k199999"].is_null());  // a repeated key keeps its first place
  EXPECT_EQ((*j)["k7"], "again");          // and its last value
  EXPECT_EQ((*j)["k123456"], 123456);

  // The same in a small object, below the index, and nested.
  auto small = Parse(R"({"b":1,"a":{"y":[1,{"z":2}],"x":3},"b":2})");
  ASSERT_TRUE(small);
  EXPECT_EQ(Dump(*small), R"({"b":2,"a":{"y":[1,{"z":2}],"x":3}})");
}

TEST(Json, KeysBuiltToCollideStillParse) {
  const auto keys = orvanta::testing::StdHashCollisions(2048);
  auto j = Parse(orvanta::testing::JsonObjectOf(keys));
  ASSERT_TRUE(j) << j.error().What();
  ASSERT_EQ(j->size(), keys.size());
  size_t i = 0;
  for (const auto& [k, v] : j->items()) {
    // Keys sharing one standard hash must still be told apart by their text, each with its own
    // place and value.
    EXPECT_EQ(k, keys[i]);
    EXPECT_EQ(v.get<size_t>(), i);
    ++i;
  }
}

TEST(Json, NestingLimitCountsContainers) {
  auto nest = [](int n, const std::string& inner) {
    return std::string(n, '[') + inner + std::string(n, ']');
  };
  EXPECT_TRUE(Parse(nest(3, "1"), 3));
  // The 1 sits inside four arrays, one more than the limit.
  EXPECT_FALSE(Parse(nest(4, "1"), 3));
  EXPECT_TRUE(Parse(nest(4, ""), 3));  // the innermost empty array holds nothing deeper
  EXPECT_FALSE(Parse(nest(5, ""), 3));
  EXPECT_TRUE(Parse(R"({"a":{"b":{"c":1}}})", 3));
  auto deep = Parse(R"({"a":{"b":{"c":{"d":1}}}})", 3);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().What(), "json: nesting deeper than 3");
}

TEST(Json, DumpKeepsOrder) {
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = "б";
  // Non-ASCII text is written as it is, not as an escape.
  EXPECT_EQ(Dump(j), R"({"z":1,"a":"б"})");
  EXPECT_EQ(Dump(j, 2), "{\n  \"z\": 1,\n  \"a\": \"б\"\n}");
}

}  // namespace
}  // namespace orvanta::json
