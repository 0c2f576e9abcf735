/*
 * Checks how reports become tied to an account and who can open them afterwards. Reports arrive in
 * two ways: the client runs a port test against a node and publishes it, or a test posts JSON
 * directly with the stored bearer token. The first way needs startNode() before publish(), and
 * login() before either if the report is to have an owner. The results are then read back through
 * the account list, the public list, report links and the stored files.
 */
#include <regex>

#include "account_fixture.h"

namespace korvane::testsupport {
namespace {

// Adds a node process for the client to measure against. The pointer stays null in tests that only
// post reports directly.
class AccountPublish : public AccountCenter {
 protected:
  void startNode() {
    nodePort = FreePort();
    node = std::make_unique<Process>(std::vector<std::string>{
        BinPath("korvaned"), "--id", "it-01", "--bind", "127.0.0.1", "--host", "127.0.0.1", "--ports",
        std::to_string(nodePort), "--iperf3", "", "--center", base(), "--token", token});
    ASSERT_TRUE(WaitForPort(nodePort)) << node->Stderr();
    // An open port doesn't yet mean that the center knows the node. The client names its target by
    // ID, so publishing has to wait until the node shows up in the center's list.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until && getJSON("/api/nodes").empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Publishes one port test; the short ID and the client's output.
  std::pair<std::string, std::string> publish() {
    const auto [code, out] = run({"port", std::to_string(nodePort), "--to", "it-01", "--center", base(),
                                  "--dur", "1s", "--streams", "1", "--publish", "--no-color"});
    std::smatch m;
    // The short ID is the six upper-case hex digits of the printed link. Without a match the
    // failure is recorded and an empty ID returned, so callers still get the output to print.
    EXPECT_TRUE(std::regex_search(out, m, std::regex(base() + "/r/([0-9A-F]{6})"))) << out;
    return {m.empty() ? "" : std::string(m[1]), out};
  }

  int nodePort = 0;
  std::unique_ptr<Process> node;
};

TEST_F(AccountPublish, PublishedAndPostedReportsAreListedUnderTheAccount) {
  startNode();
  login("owner@example.com");
  const auto [shortID, out] = publish();
  EXPECT_NE(out.find("已归入账户 owner@example.com · " + base() + "/me"), std::string::npos) << out;
  // A private report posted directly with the token.
  const base::HttpResponse priv = withBearer("POST", "/api/reports", storedToken(), ReportJSON(false));
  ASSERT_EQ(priv.status, 200) << priv.body;
  const base::Json posted = base::Json::parse(priv.body);
  EXPECT_EQ(posted["account"], "owner@example.com");

  const base::HttpResponse mine = withBearer("GET", "/api/me/reports", storedToken());
  ASSERT_EQ(mine.status, 200);
  const base::Json list = base::Json::parse(mine.body);
  ASSERT_EQ(list.size(), 2u) << mine.body;
  // The private report was posted second, so it comes first.
  EXPECT_EQ(list[0]["short"], posted["short"]) << "newest first";
  EXPECT_EQ(list[1]["short"], shortID);
  EXPECT_FALSE(getJSON("/r/" + shortID + ".json").contains("owner"));
  EXPECT_EQ(listedShorts(), std::vector<std::string>{shortID}) << "the private one stays off the public list";
}

// A private report over the wire: its link carries a secret; without it, or
// without its owner's session, it answers as an unknown ID does.
TEST_F(AccountPublish, PrivateReportsOpenOnlyWithTheirSecretOrToTheirOwner) {
  login("secret@example.com");
  const base::HttpResponse posted = withBearer("POST", "/api/reports", storedToken(), ReportJSON(false));
  ASSERT_EQ(posted.status, 200) << posted.body;
  const std::string link = base::Json::parse(posted.body)["url"],
                    shortID = base::Json::parse(posted.body)["short"];
  std::smatch m;
  // regex_match has to cover the whole link, so the link holds nothing beyond the short ID and a
  // secret of 32 lower-case hex digits.
  ASSERT_TRUE(std::regex_match(link, m, std::regex("/r/" + shortID + R"(\?k=([0-9a-f]{32}))"))) << link;
  const std::string secret = m[1];
  std::string wrong = secret;
  // Changing one digit keeps the length and alphabet right: a leading "a" becomes "b", anything
  // else becomes "a". The refusal is then about the value, not the format.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const base::HttpResponse issued = withBearer("POST", "/api/auth/handoff", storedToken(), "{}");
  const std::string owner = redeemHandoff(base::Json::parse(issued.body)["url"]);
  ASSERT_TRUE(owner.starts_with("kv_session="));

  // The reference answer for an ID that doesn't exist. The 404 rows below must match it in body,
  // type and length, or the difference would reveal that a private report is there.
  const base::HttpResponse unknown = Http("GET", url("/r/000000"));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string path, cookie;
    int status;
  };
  const Case cases[] = {
      {"/r/" + shortID, "", 404},
      {"/r/" + shortID + ".json", "", 404},
      {"/r/" + shortID + "?k=" + wrong, "", 404},
      {link, "", 200},
      {"/r/" + shortID + ".json?k=" + secret, "", 200},
      {"/r/" + shortID, owner, 200},
      {"/r/" + shortID + ".json", owner, 200},
  };
  for (const Case& c : cases) {
    // The first 11 characters are just "kv_session=", enough to mark the owner's rows without
    // printing the session value.
    SCOPED_TRACE(c.path + " " + c.cookie.substr(0, 11));
    const base::HttpResponse res =
        Http("GET", url(c.path), "", c.cookie.empty() ? Headers{} : Headers{{"Cookie", c.cookie}});
    EXPECT_EQ(res.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(res.body, unknown.body);
      EXPECT_EQ(res.Header("Content-Type"), unknown.Header("Content-Type"));
      EXPECT_EQ(res.Header("Content-Length"), unknown.Header("Content-Length"));
    } else if (c.path.find(".json") != std::string::npos) {
      EXPECT_EQ(res.body.find(secret), std::string::npos) << "the JSON form carries no secret";
    }
  }
  // Forwarding by mail does not tell a stranger it exists either.
  const base::HttpResponse forward =
      Http("POST", url("/api/reports/" + shortID + "/email"), R"({"to":["a@example.com"]})",
           {{"Content-Type", "application/json"}});
  EXPECT_EQ(forward.status, 404);
  // The owner's account page links to it with its secret: a link to hand on.
  const base::HttpResponse me = Http("GET", url("/me"), "", {{"Cookie", owner}});
  EXPECT_NE(me.body.find("href=\"" + link + "\""), std::string::npos);
}

TEST_F(AccountPublish, AStaleTokenStillPublishesWithoutOwner) {
  startNode();
  login("gone@example.com");
  // The session ends at the center only; the client still has its file and goes on to publish with
  // a token that is no longer accepted.
  ASSERT_EQ(withBearer("POST", "/api/auth/logout", storedToken(), "{}").status, 200);
  const auto [shortID, out] = publish();
  EXPECT_FALSE(shortID.empty());
  EXPECT_NE(out.find("登录已失效，这份报告没有归到账户。运行 korvane login 重新登录"), std::string::npos)
      << out;
  EXPECT_EQ(fs::file_size(data / "reports" / (shortID + ".json")) > 0, true);
  std::ostringstream stored;
  stored << std::ifstream(data / "reports" / (shortID + ".json")).rdbuf();
  // The warning alone would not prove it, so the stored report itself is checked for an owner
  // field.
  EXPECT_EQ(stored.str().find("\"owner\""), std::string::npos);
}

}  // namespace
}  // namespace korvane::testsupport
