/*
 * Checks that the first array or object can be taken from a text whatever follows it. Each text
 * goes through FirstJsonValue and the result into ParseJson, which is where failures show up.
 */
#include "base/json_first.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace korvane::base {
namespace {

TEST(FirstJsonValue, TakesTheFirstValueAndIgnoresTheRest) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // compact first value, or nullptr for an error
  };
  // The cut falls where the opening bracket is closed, so "[1,2]]]{" gives "[1,2]". Brackets
  // inside strings do not count, and an escaped quote does not end a string. "1 x" is not cut, so
  // its trailing word makes ParseJson fail.
  const Case cases[] = {
      {"trailing words", R"({"a":1} x)", R"({"a":1})"},
      {"a second document", "{\"a\":1}\n{\"b\":2}\n", R"({"a":1})"},
      {"trailing garbage right after", R"([1,2]]]{)", "[1,2]"},
      {"braces inside strings", R"({"a":"}]"} tail)", R"({"a":"}]"})"},
      {"escaped quote inside a string", R"({"a":"\"}"}{)", R"({"a":"\"}"})"},
      {"escaped backslash ends before the quote", R"({"a":"\\"}{)", R"({"a":"\\"})"},
      {"leading blanks", " \t\r\n{\"a\":[{}]} [", R"({"a":[{}]})"},
      {"cut off", R"({"a":[1,2)", nullptr},
      {"broken first value", R"({"a":1] x)", nullptr},
      {"a bare value keeps the strict rule", "1 x", nullptr},
      {"empty", "", nullptr},
      {"too deep before the rest",
       std::string(kMaxJsonDepth + 1, '[') + "1" + std::string(kMaxJsonDepth + 1, ']') + " {}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseJson(FirstJsonValue(c.text));
    if (!c.want) {
      ASSERT_FALSE(parsed.has_value()) << DumpJson(*parsed);
      // Searching backwards from position 0 can match only there, so this means "starts with".
      EXPECT_EQ(parsed.error().Message().rfind("json: ", 0), 0u);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_EQ(DumpJson(*parsed), c.want);
  }
}

}  // namespace
}  // namespace korvane::base
