/*
 * Checks the page built from a template with the configured origin inserted, along with its
 * content security policy. The origin lands inside an inline script, so the tests look at how it
 * is escaped and that the placeholder is gone. The other texts are searched for as plain
 * substrings, which pins wording without fixing the layout.
 */
#include "node/web_page.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::node {
namespace {

// The search resumes one character after each hit, so overlapping matches count too.
size_t count(const std::string& hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(WebPage, OriginGoesIntoTheScriptAsAJSONString) {
  struct Case {
    const char* name;
    std::string_view origin;
    std::string_view literal;
  } cases[] = {
      {"configured", "https://korvane.example.com", "const ORIGIN = \"https://korvane.example.com\";"},
      {"empty", "", "const ORIGIN = \"\";"},
      {"markup cannot end the script", "x</script><script>alert(1)//",
       "const ORIGIN = \"x\\u003c/script\\u003e\\u003cscript\\u003ealert(1)//\";"},
      {"quotes stay inside the string", "a\"b", "const ORIGIN = \"a\\\"b\";"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = t80Page(c.origin);
    EXPECT_NE(page.find(c.literal), std::string::npos);
    EXPECT_EQ(page.find("__KORVANE_ORIGIN__"), std::string::npos);
    // The page's own closing tag is the single one expected; a second would have come from the
    // origin.
    EXPECT_EQ(count(page, "</script>"), 1u);
  }
}

TEST(WebPage, PageCarriesItsFixedTexts) {
  const std::string page = t80Page("");
  // Exactly one placeholder, so one substitution is enough.
  EXPECT_EQ(count(std::string(t80Template()), "__KORVANE_ORIGIN__"), 1u);
  for (const char* text :
       {"<title>korvane · HTTP/80 检测</title>", "等待开始", "开始检测 HTTP/80", "保存并发布报告",
        "下行 HTTP/80", "上行 HTTP/80", "从 korvane 页面打开这个窗口才能发布报告",
        "节点正在服务另一组测试，排队中… ", "节点一直在服务别的测试，请稍后再试", "korvane80-ready",
        "korvane80-publish", "korvane80-start", "korvane80-published", "X-Korvane-Client", "korvane-web80"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(page.find(text), std::string::npos);
  }
}

TEST(WebPage, PolicyKeepsRequestsHomeAndForbidsFraming) {
  const std::string csp(kT80CSP);
  for (const char* part :
       {"default-src 'self'", "script-src 'self' 'unsafe-inline'",
        "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com", "font-src https://fonts.gstatic.com",
        "connect-src 'self'", "frame-ancestors 'none'"}) {
    SCOPED_TRACE(part);
    EXPECT_NE(csp.find(part), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane::node
