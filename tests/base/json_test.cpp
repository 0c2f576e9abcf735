/*
 * Pins down both directions of the JSON helpers: parsing must refuse bad or too deeply nested text
 * with a `json: ` error instead of an exception or crash, and dumping must yield valid JSON even
 * from strings that are not UTF-8. Several tests feed dumped text back to the parser to show that
 * it still parses. Others fix the exact text written for numbers, times, indentation and HTML-safe
 * output.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text.h"

namespace korvane::base {
namespace {

// A depth of 2 with square brackets gives [[1]]; the inner 1 adds no level. `open` may carry a key
// as well as a brace, which is how objects are nested.
std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ParseJson, RefusesNestingBombsWithoutCrashing) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"arrays", nested(100'000, "[", "]")},
      {"objects", nested(100'000, "{\"a\":", "}")},
      {"unterminated", std::string(100'000, '[')},
      {"one level too deep", nested(kMaxJsonDepth + 1, "[", "]")},
      {"deep inside a wide document", "{\"ok\":1,\"x\":" + nested(kMaxJsonDepth + 5, "[", "]") + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseJson(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Message().rfind("json: ", 0), 0u) << parsed.error().Message();
  }
  // With one level more refused above, this fixes the limit as inclusive; the dump has to manage
  // the same depth.
  auto deepest = ParseJson(nested(kMaxJsonDepth, "[", "]"));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().Message();
  EXPECT_EQ(DumpJson(*deepest), nested(kMaxJsonDepth, "[", "]"));
}

// A list of objects as long as a request body allows: each object once, not
// the list again at the end of every object (which took hours for 8 MiB).
TEST(ParseJson, LongListsOfObjectsParseInOnePass) {
  constexpr size_t kObjects = 1'000'000;
  std::string text = "[{}";
  text.reserve(3 * kObjects);
  for (size_t i = 1; i < kObjects; ++i) text += ",{}";
  text += "]";
  auto parsed = ParseJson(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  EXPECT_EQ(parsed->size(), kObjects);
}

TEST(ParseJson, RefusesBadSyntaxWithoutThrowing) {
  for (std::string_view text : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x", "\"a\xff\"", "'a'",
                                "{\"a\":1,\"a\"}", "NaN", "01"}) {
    // PrintToString escapes the raw \xff byte, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    auto parsed = ParseJson(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Message().rfind("json: ", 0), 0u);
  }
}

TEST(ParseJson, KeepsKeyOrderAndNumberKinds) {
  // 18446744073709551615 is 2^64 - 1; going through a double would round it to 2^64, so its digits
  // survive only as an unsigned integer.
  auto parsed = ParseJson(R"({"z":1,"a":-2,"m":2.5,"big":18446744073709551615})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(DumpJson(*parsed), R"({"z":1,"a":-2,"m":2.5,"big":18446744073709551615})");
  EXPECT_TRUE((*parsed)["z"].is_number_unsigned());
  EXPECT_TRUE((*parsed)["a"].is_number_integer());
  EXPECT_TRUE((*parsed)["m"].is_number_float());
}

TEST(DumpJson, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string text, want;
  };
  // The first literal is split before b because a hex escape would take that letter as another
  // digit. \xe5 starts a three-byte sequence, and cut off it becomes a single replacement
  // character.
  const Case cases[] = {
      {"a\xff"
       "b",
       "\"a\ufffdb\""},
      {"ok\xe5", "\"ok\ufffd\""},  // cut off at the end
      {"在线", "\"在线\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const std::string out = DumpJson(Json(c.text));
    EXPECT_EQ(out, c.want);
    EXPECT_TRUE(ParseJson(out).has_value());
  }
  // Covers bad bytes in a key as well as in a value. Only validity is checked here, not how many
  // replacement characters come out.
  const std::string mixed = DumpJson(Json{{"k\xc0",
                                           "a\xe5\x9c"
                                           "b"}});
  EXPECT_TRUE(ValidUTF8(mixed));
  EXPECT_TRUE(ParseJson(mixed).has_value()) << mixed;
}

TEST(DumpJson, IndentedForm) {
  const Json doc = {{"a", 1}, {"b", Json::array({true})}};
  EXPECT_EQ(DumpJson(doc, 2), "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}");
}

TEST(DumpJsonHTML, EscapesAngleBracketsAndAmpersand) {
  const Json doc = {{"<k>", "</script><script>alert(1)&"}, {"n", 1}};
  const std::string out = DumpJsonHTML(doc);
  EXPECT_EQ(out, R"({"\u003ck\u003e":"\u003c/script\u003e\u003cscript\u003ealert(1)\u0026","n":1})");
  auto back = ParseJson(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, doc);
  EXPECT_EQ(DumpJsonHTML(Json("a\xff")), "\"a\ufffd\"");
}

TEST(JsonNumber, WholeNumbersWithoutFraction) {
  struct Case {
    double value;
    std::string_view want;
  };
  // JSON has no NaN or infinity, so those become null; 1e300 is whole too but keeps its exponent
  // form.
  const Case cases[] = {
      {5.0, "5"},
      {-3.0, "-3"},
      {0.0, "0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {123456789012345.0, "123456789012345"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DumpJson(JsonNumber(c.value)), c.want);
  }
}

TEST(JsonTime, WritesRFC3339) {
  EXPECT_EQ(JsonTime(Time()), Json("0001-01-01T00:00:00Z"));
  // Half a second past the epoch is 08:00:00.5 at +08:00; the fraction is written without trailing
  // zeros.
  EXPECT_EQ(JsonTime(Time::FromUnix(0, 500'000'000).Beijing()), Json("1970-01-01T08:00:00.5+08:00"));
}

}  // namespace
}  // namespace korvane::base
