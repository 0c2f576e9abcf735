/*
 * Runs publishReport, mostly against local fake centers, and checks what it sends, when it tries
 * again and what it gives back. A report goes out as POST /api/reports, marked public and under a
 * publish key. The result is a link with a note, or an error with a message and mayPass, which
 * tells whether a later try may succeed. Waits go through a hook in PublishOptions, so the retry
 * tests record them and do not sleep.
 */
#include "directory/publish.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fake_http.h"
#include "support/ports.h"

namespace korvane::directory {
namespace {

// The center's answer is read up to 64 KiB and decoded from that: a longer
// answer is not a transport error.
TEST(Publish, AnswerReadUpTo64KiB) {
  // 102400 bytes, well past the 65536 that are read. After a complete document the cut leaves only
  // trailing blanks, which JSON allows; inside the string x it leaves the document open, so no
  // link can be read and the status becomes the message.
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
    PublishOptions once;
    once.attempts = 1;
    // The base ends in a slash here, yet neither the request path nor the link may get a double
    // one.
    const auto got = publishReport({}, center.URL() + "/", r, once);
    // The caller's own report must come back marked public, after a refusal too.
    EXPECT_TRUE(r.Public);
    EXPECT_EQ(center.Requests(), std::vector<std::string>{"POST /api/reports"});
    if (*c.error != '\0') {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->link, center.URL() + c.link);
  }
}

using std::chrono::milliseconds;
using testsupport::FakeHttp;

// Content-Length is taken from the body, so the client knows where it ends; an empty retryAfter
// leaves the header out altogether.
std::string answer(const std::string& status, const std::string& body, const std::string& retryAfter = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" +
         (retryAfter.empty() ? "" : "Retry-After: " + retryAfter + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kStored = R"({"id":"KV-20260314-3FA9C0","short":"3FA9C0","url":"/r/3FA9C0"})";

// A center that answers from a script, the last answer again once it runs out.
struct Script {
  // Guards answers, as the responder does not run on the test's own thread.
  std::mutex mu;
  std::deque<std::string> answers;
  FakeHttp::Responder responder() {
    // The lambda keeps a pointer to this Script, which must therefore outlive the center: declare
    // it first. answers needs at least one entry before the first request, as front() on an empty
    // deque is undefined.
    return [this](const std::string&) {
      std::lock_guard lock(mu);
      std::string a = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return a;
    };
  }
};

report::Report sample() {
  report::Report r;
  r.Title = "端口深测";
  return r;
}

std::string bodyOf(const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); }

// Without a set number of attempts there are three at most, with waits of 1 s and then 2 s between
// them. Retry-After takes the place of that back-off: advice of 1 makes both waits 1000 ms. Advice
// of 60 s is not waited for; the call ends after one request but still reports mayPass.
TEST(Publishing, RetriesWhatMayPassAndStopsAtWhatWillNot) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int requests;
    std::vector<milliseconds> waits;
    bool ok;
    std::string message;  // of the failure
    bool mayPass;
  };
  const Case cases[] = {
      {"503 twice, then stored",
       {answer("503 Service Unavailable", R"({"error":"中心存储出错"})", "1"),
        answer("503 Service Unavailable", R"({"error":"中心存储出错"})", "1"), answer("200 OK", kStored)},
       3, {milliseconds(1000), milliseconds(1000)}, true, "", false},
      {"5xx without advice backs off",
       {answer("500 Internal Server Error", "oops")}, 3, {milliseconds(1000), milliseconds(2000)}, false,
       "中心返回 500 Internal Server Error", true},
      {"429 asking for longer than the client waits",
       {answer("429 Too Many Requests", R"({"error":"同一来源每分钟最多发布 2 份报告，请稍后再试"})", "60")},
       1, {}, false, "同一来源每分钟最多发布 2 份报告，请稍后再试", true},
      {"408 then stored", {answer("408 Request Timeout", ""), answer("200 OK", kStored)}, 2, {milliseconds(1000)},
       true, "", false},
      {"a refusal is not retried",
       {answer("400 Bad Request", R"({"error":"report: 端口 8443 的测量实际落在 8080 上，拒绝发布"})")}, 1, {},
       false, "report: 端口 8443 的测量实际落在 8080 上，拒绝发布", false},
      {"200 without a link", {answer("200 OK", "{}")}, 1, {}, false, "中心返回 200 OK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.answers = {c.answers.begin(), c.answers.end()};
    FakeHttp center(script.responder());
    std::vector<milliseconds> waits;
    PublishOptions opts;
    // Records the pause and returns true, which lets the next attempt go ahead at once.
    opts.wait = [&waits](milliseconds d) {
      waits.push_back(d);
      return true;
    };
    report::Report r = sample();
    auto got = publishReport({}, center.URL() + "/", r, opts);
    const auto raw = center.RawRequests();
    EXPECT_EQ(raw.size(), static_cast<size_t>(c.requests));
    EXPECT_EQ(waits, c.waits);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->link, center.URL() + "/r/3FA9C0");
      EXPECT_EQ(got->note, "提示：korvane login 登录后，发布的报告会归到你的账户");
    } else {
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(got.error().mayPass, c.mayPass);
    }
    // Every attempt is the same post: public, under one publish key.
    ASSERT_FALSE(r.PublishKey.empty());
    for (const std::string& req : raw) {
      EXPECT_TRUE(req.starts_with("POST /api/reports HTTP/1.1\r\n")) << req;
      const base::Json sent = base::Json::parse(bodyOf(req));
      EXPECT_EQ(sent["public"], true);
      EXPECT_EQ(sent["publish_key"], r.PublishKey);
    }
  }
}

TEST(Publishing, NoCenterAtAllIsTriedAgainAndMayPass) {
  const int port = testsupport::FreePort();  // nothing listens there
  int waits = 0;
  PublishOptions opts;
  // Counts the call and is true each time, so the attempts run out by themselves: two waits lie
  // between three attempts.
  opts.wait = [&waits](milliseconds) { return ++waits > 0; };
  report::Report r = sample();
  auto got = publishReport({}, "http://127.0.0.1:" + std::to_string(port), r, opts);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().mayPass);
  EXPECT_NE(got.error().message.find("refused"), std::string::npos) << got.error().message;
  EXPECT_EQ(waits, 2);
}

// A key the report already has is kept: sent again later, the center knows it.
TEST(Publishing, KeepsTheKeyTheLoginAndTheCancellation) {
  FakeHttp center(answer("200 OK", R"({"url":"/r/3FA9C0","account":"u@example.com"})"));
  report::Report r = sample();
  r.PublishKey = "0123456789abcdef0123456789abcdef";
  PublishOptions opts;
  opts.bearer = "tok";
  auto got = publishReport({}, center.URL(), r, opts);
  ASSERT_TRUE(got.has_value());
  // With a login and an account in the answer, the note names that account and the page /me in
  // place of the hint to log in.
  EXPECT_EQ(got->note, "已归入账户 u@example.com · " + center.URL() + "/me");
  EXPECT_EQ(r.PublishKey, "0123456789abcdef0123456789abcdef");
  const std::string raw = center.RawRequests().at(0);
  EXPECT_NE(raw.find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos) << raw;

  // Cancelled while waiting to try again: no further attempt.
  FakeHttp busy(answer("503 Service Unavailable", "{}"));
  std::stop_source stop;
  PublishOptions cancelled;
  // Acts as a wait cut short: it requests the stop and returns false, after which the 503 must not
  // be followed by a second post.
  cancelled.wait = [&stop](milliseconds) {
    stop.request_stop();
    return false;
  };
  report::Report other = sample();
  EXPECT_FALSE(publishReport(stop.get_token(), busy.URL(), other, cancelled).has_value());
  EXPECT_EQ(busy.RawRequests().size(), 1u);
}

// A center that takes the post and never answers counts as no answer.
TEST(Publishing, AnAttemptThatHangsEndsAtItsLimit) {
  // Declared ahead of the center, whose responder refers to these three, so that they are
  // destroyed after it.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  FakeHttp hung([&](const std::string&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    return answer("200 OK", kStored);
  });
  PublishOptions opts;
  opts.attempts = 1;
  opts.attemptLimit = milliseconds(200);
  report::Report r = sample();
  const auto start = std::chrono::steady_clock::now();
  auto got = publishReport({}, hung.URL(), r, opts);
  const auto took = std::chrono::steady_clock::now() - start;
  {
    // Released before the assertions: a fatal one returns from the test at once and would leave
    // the responder waiting for a done that is never set.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().mayPass);
  // Far above the limit of 200 ms, so a slow machine still passes, yet it shows that the call did
  // not wait for the answer.
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace korvane::directory
