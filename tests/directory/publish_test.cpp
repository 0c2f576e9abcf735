#include "directory/publish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_http.h"

namespace korvane::directory {
namespace {

// The center's answer is read up to 64 KiB and decoded from that: a longer
// answer is not a transport error.
TEST(Publish, AnswerReadUpTo64KiB) {
  const std::string blanks(100 << 10, ' ');
  struct Case {
    const char* name;
    std::string answer;
    const char* link;   // empty: refused
    const char* error;  // the refusal
  } cases[] = {
      {"a short answer", testsupport::HttpAnswer("200 OK", R"({"url":"/r/3F7A2C"})"), "/r/3F7A2C", ""},
      // A private report's link holds its secret: printed as the center gave it.
      {"a link with its secret",
       testsupport::HttpAnswer("200 OK", R"({"url":"/r/3F7A2C?k=0123456789abcdef0123456789abcdef"})"),
       "/r/3F7A2C?k=0123456789abcdef0123456789abcdef", ""},
      {"an answer padded past 64 KiB", testsupport::HttpAnswer("200 OK", R"({"url":"/r/3F7A2C"})" + blanks),
       "/r/3F7A2C", ""},
      {"a refusal padded past 64 KiB",
       testsupport::HttpAnswer("400 Bad Request", R"({"error":"报告太大"})" + blanks), "", "报告太大"},
      {"the document itself cut at 64 KiB",
       testsupport::HttpAnswer("200 OK", R"({"url":"/r/3F7A2C","x":")" + blanks + "\"}"), "",
       "中心返回 200 OK"},
      {"a streamed answer of unknown length",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(R"({"url":"/r/ABCDEF"})") + blanks,
       "/r/ABCDEF", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeHttp center(c.answer);
    report::Report r;
    const auto got = publishReport({}, center.URL() + "/", r, std::nullopt);
    EXPECT_TRUE(r.Public);
    EXPECT_EQ(center.Requests(), std::vector<std::string>{"POST /api/reports"});
    if (*c.error != '\0') {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->link, center.URL() + c.link);
  }
}

}  // namespace
}  // namespace korvane::directory
