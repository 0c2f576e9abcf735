#include "center/metrics.h"

#include <gtest/gtest.h>

#include "center/router.h"

namespace korvane::center {
namespace {

using namespace std::chrono_literals;

Router twoRoutes() {
  Router r;
  const Handler none = [](Exchange&) -> boost::asio::awaitable<void> { co_return; };
  r.Handle("GET /r/{short}", none);
  r.Handle("POST /api/reports", none);
  return r;
}

TEST(CenterCounts, RequestsLandOnTheirRoutePatternAndCode) {
  metrics::Registry reg;
  const Router router = twoRoutes();
  Metrics m(reg, router);
  struct Case {
    int route;
    unsigned status;
    const char* series;
  } cases[] = {
      {0, 200, R"(korvane_center_requests_total{route="GET /r/{short}",code="200"} 1)"},
      {1, 503, R"(korvane_center_requests_total{route="POST /api/reports",code="503"} 1)"},
      {-1, 404, R"(korvane_center_requests_total{route="unmatched",code="404"} 1)"},
      {-1, 99, R"(korvane_center_requests_total{route="unmatched",code="other"} 1)"},
      {0, 600, R"(korvane_center_requests_total{route="GET /r/{short}",code="other"} 1)"},
  };
  for (const auto& c : cases) m.Request(c.route, c.status, 3ms);
  const std::string text = reg.Text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.series);
    EXPECT_NE(text.find(std::string(c.series) + "\n"), std::string::npos) << text;
  }
  EXPECT_NE(text.find(R"(korvane_center_request_duration_seconds_count{route="GET /r/{short}"} 2)"),
            std::string::npos);
  EXPECT_NE(text.find(R"(korvane_center_request_duration_seconds_bucket{route="unmatched",le="0.0025"} 0)"),
            std::string::npos);
  EXPECT_NE(text.find(R"(korvane_center_request_duration_seconds_bucket{route="unmatched",le="0.005"} 2)"),
            std::string::npos);
}

TEST(CenterCounts, APostCountsByHowItWasAnswered) {
  metrics::Registry reg;
  Metrics m(reg, twoRoutes());
  struct Case {
    unsigned status;
    PostResult result;
  } cases[] = {{200, PostResult::Stored},  {400, PostResult::Invalid}, {413, PostResult::Invalid},
               {429, PostResult::Limited}, {503, PostResult::Failed},  {500, PostResult::Failed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const uint64_t before = m.posts.At(c.result).Value();
    m.Posted(c.status);
    EXPECT_EQ(m.posts.At(c.result).Value(), before + 1);
  }
  EXPECT_NE(reg.Text().find("korvane_center_report_posts_total{result=\"failed\"} 2\n"), std::string::npos);
}

}  // namespace
}  // namespace korvane::center
