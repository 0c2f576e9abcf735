#include <gtest/gtest.h>

#include "account_fixture.h"
#include "base/digest.h"
#include "support/resend_stub.h"

namespace korvane::center {
namespace {

using testsupport::ResendStub;

constexpr const char* kHostile = "<script>alert(1)</script>";

class Forwarding : public testing::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    stub_ = std::make_unique<ResendStub>("re_key");
    useMailer(mailer::Config{"re_key", "korvane <noreply@center.test>", stub_->URL(), {}});
  }
  std::string stored(bool pub, std::string owner = "") {
    report::Report r;
    r.Source = "cli";
    r.CreatedAt = now_.In(8 * 3600);
    r.Title = "端口深测";
    r.Node.ID = "kr-01";
    r.Public = pub;
    r.Owner = std::move(owner);
    r.Verdict.Kind = "ok";
    r.Verdict.Title = std::string(kHostile) + "\n第二行";
    records::Result t;
    t.Port = 443;
    t.Proto = "tcp";
    t.Dir = "down";
    t.ObservedPort = 443;
    t.Reach = records::kReachOK;
    t.Samples = {{0, 10}, {100, 20}};
    r.Tests = std::vector{t};
    auto put = store_->Put(r);
    EXPECT_TRUE(put.has_value()) << put.error().Message();
    return put ? put->Short() : "";
  }
  Exchange forward(const std::string& shortID, const std::string& body,
                   const std::string& ip = "203.0.113.9") {
    Exchange ex = jsonPost("/api/reports/" + shortID + "/email", body);
    ex.params["short"] = shortID;
    ex.remoteHost = ip;
    call(emailReport(s_), ex);
    return ex;
  }
  std::unique_ptr<ResendStub> stub_;
};

TEST_F(Forwarding, SendsPageAndDocumentWithoutOwner) {
  // The request names center.test as its host; the mail's links come from --origin alone.
  s_.origin = "https://korvane.example.com/";
  const std::string id = stored(true, "0123456789abcdef");
  Exchange ex = forward(
      id, R"({"to":["", "a@example.com", " b@example.com "],"note":"看看\n这个","from_hint":"me@x.com"})");
  ASSERT_EQ(ex.res.result_int(), 200u) << ex.res.body();
  EXPECT_EQ(ex.res.body(), "{\"ok\":true,\"sent\":2}\n");
  ASSERT_EQ(stub_->Mails().size(), 1u);
  const auto mail = stub_->Mails()[0];
  EXPECT_EQ(mail["from"], "korvane <noreply@center.test>");
  EXPECT_EQ(mail["to"], (nlohmann::ordered_json{"a@example.com", "b@example.com"}));
  EXPECT_EQ(mail["subject"], "[korvane] " + store_->Get(id)->ID + " — " + kHostile);
  const std::string text = mail["text"];
  EXPECT_NE(text.find("对方留言\n"), std::string::npos);
  EXPECT_NE(text.find("\n看看 这个\n"), std::string::npos);
  EXPECT_NE(text.find("对方自称的邮箱（未经验证，回复前请自行确认）：me@x.com\n"), std::string::npos);
  EXPECT_TRUE(text.starts_with("有人从 https://korvane.example.com 把"));
  EXPECT_NE(text.find("  https://korvane.example.com/r/" + id + "\n"), std::string::npos);
  EXPECT_EQ(text.find("center.test"), std::string::npos);
  ASSERT_EQ(mail["attachments"].size(), 2u);
  EXPECT_EQ(mail["attachments"][0]["filename"], id + ".html");
  EXPECT_EQ(mail["attachments"][1]["filename"], id + ".json");
  // The stand-in got Base64; the center rendered these exact bytes.
  auto page = store_->Get(id);
  const std::string html = *renderReport(s_, *page, "https://korvane.example.com");
  EXPECT_EQ(mail["attachments"][0]["content"], base::Base64Std(html));
  EXPECT_EQ(html.find(kHostile), std::string::npos) << "a hostile title stays text";
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(html.find("转发这份报告"), std::string::npos) << "no form in the attachment";
  const std::string doc = base::DumpJson(ToJson(page->Shareable()), 2);
  EXPECT_EQ(mail["attachments"][1]["content"], base::Base64Std(doc));
  EXPECT_EQ(doc.find("owner"), std::string::npos);
}

TEST_F(Forwarding, RefusalsInOrder) {
  const std::string pub = stored(true);
  const std::string priv = stored(false);
  struct Case {
    const char* name;
    std::string shortID, body;
    unsigned status;
    std::string error;
  };
  const Case cases[] = {
      {"missing report", "ABCDEF", R"({"to":["a@x.com"]})", 404, "报告不存在"},
      {"private report: to a stranger it does not exist", priv, R"({"to":["a@x.com"]})", 404, "报告不存在"},
      {"not JSON", pub, "{", 400, "请求格式不对"},
      {"bad recipient", pub, R"({"to":["a@x.com","nope"]})", 400, "收件人地址不合法：nope"},
      {"no recipient", pub, R"({"to":[" "]})", 400, "请填写收件人"},
      {"four recipients", pub, R"({"to":["a@x.com","b@x.com","c@x.com","d@x.com"]})", 400,
       "一次最多 3 个收件人"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex = forward(c.shortID, c.body);
    EXPECT_EQ(ex.res.result_int(), c.status);
    EXPECT_EQ(body(ex)["error"], c.error);
  }
  EXPECT_TRUE(stub_->Mails().empty());
  // Its owner knows it exists, and hears why it is not sent.
  const std::string cookie = "kv_session=" + sessionFor("o@example.com", account::kKindWeb);
  const std::string owned = stored(false, userID_);
  Exchange byOwner = jsonPost("/api/reports/" + owned + "/email", R"({"to":["a@x.com"]})");
  byOwner.params["short"] = owned;
  byOwner.req.set(http::field::cookie, cookie);
  call(emailReport(s_), byOwner);
  EXPECT_EQ(byOwner.res.result_int(), 403u);
  EXPECT_EQ(body(byOwner)["error"], "这份报告是私有的，不能转发");
  Exchange three = forward(pub, R"({"to":["a@x.com","b@x.com","c@x.com",""]})");
  EXPECT_EQ(body(three)["sent"], 3);
  noMail();
  EXPECT_EQ(forward(pub, R"({"to":["a@x.com"]})").res.result_int(), 503u);
}

TEST_F(Forwarding, RateLimitsPerAddressAndPerReport) {
  const std::string a = stored(true);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(forward(a, R"({"to":["a@x.com"]})").res.result_int(), 200u);
  Exchange sixth = forward(a, R"({"to":["a@x.com"]})");
  EXPECT_EQ(sixth.res.result_int(), 429u);
  EXPECT_EQ(body(sixth)["error"], "同一来源每小时最多转发 5 次");
  // The refused sixth attempt isn't counted for the report: these five bring it to exactly ten,
  // and the next one trips the report's own limit from an address not used before.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(forward(a, R"({"to":["a@x.com"]})", "198.51.100.1").res.result_int(), 200u);
  Exchange eleventh = forward(a, R"({"to":["a@x.com"]})", "198.51.100.2");
  EXPECT_EQ(body(eleventh)["error"], "这份报告今天的转发次数已达上限");
}

// Forwarding across all reports is capped too: the hundredth mail in an hour
// is the last, whatever address or report asks next, until the hour passes.
TEST_F(Forwarding, GlobalLimitAcrossAddressesAndReports) {
  std::vector<std::string> reports;
  for (int i = 0; i < 10; ++i) reports.push_back(stored(true));
  for (int i = 0; i < 100; ++i) {
    // Every address sends once and each of the ten reports goes out ten times, its full allowance,
    // so only the shared limit can be reached next.
    Exchange ex = forward(reports[i % 10], R"({"to":["a@x.com"]})", "198.51.100." + std::to_string(i));
    ASSERT_EQ(ex.res.result_int(), 200u) << i << ": " << ex.res.body();
  }
  const std::string fresh = stored(true);
  Exchange over = forward(fresh, R"({"to":["a@x.com"]})", "192.0.2.1");
  EXPECT_EQ(over.res.result_int(), 429u);
  EXPECT_EQ(body(over)["error"], "本站转发量已达上限，请稍后再试");
  EXPECT_EQ(stub_->Mails().size(), 100u);
  // Moving this clock just past the hour frees the shared allowance again; now_ stays put.
  limiterNow_ += std::chrono::hours(1) + std::chrono::seconds(1);
  EXPECT_EQ(forward(fresh, R"({"to":["a@x.com"]})", "192.0.2.1").res.result_int(), 200u);
}

// The form on a report page appears only when the center can send mail, by
// API key or into an outbox, and only on public reports.
TEST_F(Forwarding, ReportPageFormOnlyWhenMailIsConfigured) {
  const std::string pub = stored(true);
  const std::string cookie = "kv_session=" + sessionFor("o@example.com", account::kKindWeb);
  const std::string priv = stored(false, userID_);  // shown to its owner
  const mailer::Config apiKey{"re_key", "k@center.test", stub_->URL(), {}};
  const mailer::Config outbox{"", "b@center.test", mailer::kDefaultResendURL, dir_ / "outbox"};
  struct Case {
    const char* name;
    std::optional<mailer::Config> mail;
    std::string shortID;
    bool form;
  };
  const Case cases[] = {
      {"API key", apiKey, pub, true},
      {"outbox", outbox, pub, true},
      {"no mail", std::nullopt, pub, false},
      {"private report", outbox, priv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mail) {
      useMailer(*c.mail);
    } else {
      noMail();
    }
    Exchange ex = request(http::verb::get, "/r/" + c.shortID);
    ex.req.set(http::field::host, "center.test");
    ex.req.set(http::field::cookie, cookie);
    ex.params["short"] = c.shortID;
    call(reportPage(s_), ex);
    ASSERT_EQ(ex.res.result_int(), 200u);
    const std::string& page = ex.res.body();
    EXPECT_EQ(page.find("id=\"mailform\"") != std::string::npos, c.form);
    EXPECT_EQ(page.find("转发这份报告") != std::string::npos, c.form);
    if (c.form) {
      EXPECT_NE(page.find(c.mail->From), std::string::npos) << "the sender is named";
    }
  }
}

TEST_F(Forwarding, UpstreamAnswersMapTo400Or502) {
  const std::string id = stored(true);
  struct Case {
    ResendStub::Mode mode;
    unsigned status;
    std::string error;
    const char* retryAfter;
  };
  const Case cases[] = {
      {ResendStub::Mode::Refuse422, 400, "发信服务拒绝（422）：The to address is invalid.", ""},
      {ResendStub::Mode::Fail500, 502, "发信服务拒绝（500）：500 Internal Server Error", "5"},
  };
  for (const Case& c : cases) {
    ResendStub stub("re_key", c.mode, "The to address is invalid.");
    useMailer(mailer::Config{"re_key", "f@center.test", stub.URL(), {}});
    Exchange ex = forward(id, R"({"to":["a@x.com"]})", "198.51.100." + std::to_string(c.status % 250));
    EXPECT_EQ(ex.res.result_int(), c.status);
    EXPECT_EQ(body(ex)["error"], c.error);
    EXPECT_EQ(ex.res[http::field::retry_after], c.retryAfter);
  }
}

}  // namespace
}  // namespace korvane::center
