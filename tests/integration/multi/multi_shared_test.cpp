#include <atomic>
#include <mutex>

#include "multi_fixture.h"

namespace korvane::testsupport {
namespace {

using Shared = TwoCenters;

TEST_F(Shared, AReportPublishedThroughTheBalancerIsServedByBoth) {
  const base::HttpResponse posted = PostJSON(lb("/api/reports"), ReportJSON());
  ASSERT_EQ(posted.status, 200) << posted.body;
  const std::string shortID = JsonOf(posted)["short"];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const base::HttpResponse doc = Http("GET", at(i, "/r/" + shortID + ".json"));
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(JsonOf(doc)["id"], JsonOf(posted)["id"]);
    const base::Json listed = JsonOf(Http("GET", at(i, "/api/reports")));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["short"], shortID);
  }
  // Round robin: four page views through the balancer reach both centers.
  for (int n = 0; n < 4; ++n) EXPECT_EQ(Http("GET", lb("/r/" + shortID)).status, 200);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(centers[static_cast<size_t>(i)]->WaitForLog("GET /r/" + shortID + " "))
        << "center " << i << " served no page:\n" << centers[static_cast<size_t>(i)]->Stderr();
}

TEST_F(Shared, ACodeRequestedOnOneIsVerifiedOnTheOtherAndWrongGuessesAddUp) {
  const std::string body = R"({"email":"a@example.com"})";
  ASSERT_EQ(PostJSON(at(0, "/api/auth/start"), body).status, 200);
  const std::string code = waitCode(1);
  const base::HttpResponse in =
      PostJSON(at(1, "/api/auth/verify"), R"({"email":"a@example.com","client":true,"code":")" + code + "\"}");
  ASSERT_EQ(in.status, 200) << in.body;
  const std::string token = JsonOf(in)["token"];
  EXPECT_TRUE(JsonOf(in)["created"].get<bool>());
  const base::HttpResponse me = Http("GET", at(0, "/api/auth/me"), "", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(JsonOf(me)["email"], "a@example.com");

  // A second code; five wrong guesses alternated over the two end it.
  ASSERT_EQ(PostJSON(at(1, "/api/auth/start"), body).status, 200);
  const std::string second = waitCode(2);
  const std::string wrong = second == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) {
    const base::HttpResponse r =
        PostJSON(at(i % 2, "/api/auth/verify"), R"({"email":"a@example.com","code":")" + wrong + "\"}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(JsonOf(r)["error"], i < 4 ? "验证码不对" : "验证码输错次数过多，请重新获取") << i;
  }
  const base::HttpResponse late =
      PostJSON(at(1, "/api/auth/verify"), R"({"email":"a@example.com","code":")" + second + "\"}");
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(JsonOf(late)["error"], "验证码不存在或已过期，请重新获取");
}

TEST_F(Shared, AHandoffRacedByBothCentersSignsInOnce) {
  ASSERT_EQ(PostJSON(lb("/api/auth/start"), R"({"email":"h@example.com"})").status, 200);
  const base::HttpResponse in = PostJSON(
      lb("/api/auth/verify"), R"({"email":"h@example.com","client":true,"code":")" + waitCode(1) + "\"}");
  ASSERT_EQ(in.status, 200) << in.body;
  const std::string bearer = "Bearer " + std::string(JsonOf(in)["token"]);
  for (int round = 0; round < 3; ++round) {
    const base::HttpResponse link = PostJSON(at(round % 2, "/api/auth/handoff"), "{}", {{"Authorization", bearer}});
    ASSERT_EQ(link.status, 200) << link.body;
    const std::string url = JsonOf(link)["url"];
    const std::string form = "c=" + url.substr(url.find('=') + 1);
    std::atomic<int> signedIn{0}, refused{0};
    {
      std::vector<std::jthread> racers;
      for (int i = 0; i < 8; ++i)
        racers.emplace_back([&, i] {
          const base::HttpResponse r = Http("POST", at(i % 2, "/auth/handoff"), form,
                                            {{"Content-Type", "application/x-www-form-urlencoded"}});
          if (r.status == 303 && r.Header("Location") == "/me" && !r.Header("Set-Cookie").empty()) ++signedIn;
          if (r.status == 303 && r.Header("Location") == "/login?next=/me") ++refused;
        });
    }
    EXPECT_EQ(signedIn.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 7) << "round " << round;
  }
}

TEST_F(Shared, ANodeHeartbeatingToOneIsListedByBothAndDropsOutOfBoth) {
  const std::string node = R"({"id":"kr-01","host":"198.51.100.7","mode":"range","ports":"443"})";
  const auto heartbeat = [&] {
    return Http("POST", at(0, "/api/nodes/register"), node, {{"X-Korvane-Token", kCenterToken}}).status;
  };
  ASSERT_EQ(heartbeat(), 200);
  const auto online = [&](int i) -> std::optional<bool> {
    const base::Json list = JsonOf(Http("GET", at(i, "/api/nodes")));
    if (!list.is_array() || list.empty()) return std::nullopt;
    return list[0].value("online", false);
  };
  const auto waitFor = [&](int i, bool want, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (online(i) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  ASSERT_TRUE(waitFor(1, true, std::chrono::seconds(2))) << "the other center lists it at once";
  // Heartbeats keep it listed past its window; then it falls silent.
  const auto window = std::chrono::milliseconds(kTestOnlineWindowMs);
  // The last heartbeat is seen at some moment after it was sent: its window
  // is counted from the sending, whatever the answer's delay.
  auto silent = std::chrono::steady_clock::now();
  for (int n = 0; n < 4; ++n) {
    std::this_thread::sleep_for(window / 3);
    silent = std::chrono::steady_clock::now();
    ASSERT_EQ(heartbeat(), 200);
    EXPECT_EQ(online(1), true);
  }
  EXPECT_TRUE(waitFor(0, false, window * 2));
  EXPECT_TRUE(waitFor(1, false, window));
  EXPECT_GE(std::chrono::steady_clock::now() - silent, window - std::chrono::milliseconds(100))
      << "not before its window has passed";
  EXPECT_EQ(JsonOf(Http("GET", lb("/api/nodes"))).size(), 1u) << "an offline node stays listed";
}

TEST_F(Shared, RateLimitsHoldAcrossCenters) {
  // Five codes an hour per address, counted wherever they were asked for.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(PostJSON(at(i % 2, "/api/auth/start"), R"({"email":"l@example.com"})").status, 200) << i;
  const base::HttpResponse sixth = PostJSON(at(1, "/api/auth/start"), R"({"email":"l@example.com"})");
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(JsonOf(sixth)["error"], "这个邮箱一小时内已收到 5 封验证码，请先查收（含垃圾邮件箱），或稍后再试");
  // Through the balancer, per client address (the one haproxy appends).
  int allowed = 0;
  for (int i = 0; i < 12; ++i)
    if (PostJSON(lb("/api/auth/start"), R"({"email":"m)" + std::to_string(i) + R"(@example.com"})").status == 200)
      ++allowed;
  // The sixth request above, refused by the address limit, had counted
  // against the client's: six of its ten are gone.
  EXPECT_EQ(allowed, 10 - 6) << "ten an hour from one client";
}

}  // namespace
}  // namespace korvane::testsupport
