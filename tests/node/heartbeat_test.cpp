/*
 * Runs a node's registration beats against pretend centers and checks what was posted, what was
 * logged and what state the beat left in the Heartbeat. Most tests replace the post function with
 * a coroutine that answers from memory; one talks HTTP to a listener on loopback. Clock, queue
 * state and jitter are replaceable functions too, so outages and retry delays are tested without
 * waiting. State carries over from beat to beat, so the order of calls on one Heartbeat matters.
 */
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/json.h"
#include "node/heartbeat.h"
#include "support/sockets.h"
#include "test_cert.h"

namespace korvane::node {
namespace {

namespace asio = boost::asio;
using Answer = std::expected<base::HttpResponse, base::Error>;

// A center that answers from a script and remembers what it was sent.
struct FakeCenter {
  // Used up from the front, one per post. Once empty, posts get a plain 200 with an empty JSON
  // object.
  std::deque<Answer> answers;
  std::vector<base::HttpRequest> seen;
  std::vector<std::string> logs;

  // The returned functions keep a pointer to this center, so it must outlive the Heartbeat and
  // must not be moved.
  Heartbeat heartbeat(std::shared_ptr<CertBox> box, std::string token = "") {
    Heartbeat hb;
    hb.center = "http://127.0.0.1:1";
    hb.token = std::move(token);
    hb.record.ID = "kr-01";
    hb.record.WebHost = "kr-01.example.net";
    hb.record.WebPort = 443;
    hb.box = std::move(box);
    // Busy with two waiting; the register body is expected to repeat both.
    hb.queue = [] { return QueueState{true, 2}; };
    hb.log = [this](const std::string& line) { logs.push_back(line); };
    // The coroutine reaches its captures through the lambda stored in hb.post, so hb has to stay
    // alive until the post finishes. run() guarantees that by returning after the beat is done.
    hb.post = [this](base::HttpRequest req) -> asio::awaitable<Answer> {
      seen.push_back(req);
      Answer a = answers.empty() ? Answer(base::HttpResponse{200, "OK", "{}"}) : answers.front();
      if (!answers.empty()) answers.pop_front();
      co_return a;
    };
    return hb;
  }
};

// Runs one beat to its end on a fresh io_context. An exception inside the coroutine is rethrown
// from the completion handler, so it leaves io.run() and fails the test instead of being lost.
void run(asio::awaitable<void> task) {
  asio::io_context io;
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

// A successful registration answer. The certificate and its key are added together, and left out
// when cert is empty.
base::HttpResponse ok(const std::string& cert = "", const std::string& key = "") {
  base::Json j = base::Json::object();
  j["host"] = "198.51.100.7";
  j["ok"] = "1";
  if (!cert.empty()) {
    j["web_cert"] = cert;
    j["web_key"] = key;
  }
  return {200, "OK", base::DumpJson(j)};
}

// A body without web_ready counts as not ready.
bool sentReady(const base::HttpRequest& req) { return base::Json::parse(req.body).value("web_ready", false); }

TEST(Heartbeat, AUsableCertificateRegistersTwiceThenStaysQuiet) {
  const auto pem = testcert::MakeCert("kr-01.example.net", 30);
  FakeCenter center;
  // The first beat uses two answers: the first installs the certificate, and the post that follows
  // tells the center about it. The third answer is for the second beat.
  center.answers = {ok(pem.cert, pem.key), ok(pem.cert, pem.key), ok(pem.cert, pem.key)};
  auto box = std::make_shared<CertBox>();
  Heartbeat hb = center.heartbeat(box, "s3cret");
  run(sendBeat(hb));
  ASSERT_EQ(center.seen.size(), 2u);
  EXPECT_FALSE(sentReady(center.seen[0]));
  EXPECT_TRUE(sentReady(center.seen[1]));
  EXPECT_TRUE(box->Ready());
  ASSERT_EQ(center.logs.size(), 1u);
  // The prefix stops after the first digit of the expiry, so the rest of the line may differ from
  // run to run.
  EXPECT_TRUE(center.logs[0].starts_with("网页测速证书已就绪：https://kr-01.example.net:443（证书到期 2"));

  run(sendBeat(hb));  // the same certificate again
  // One more post and no new line: a certificate that is already installed triggers neither the
  // second registration nor the log.
  EXPECT_EQ(center.seen.size(), 3u);
  EXPECT_EQ(center.logs.size(), 1u);

  const base::HttpRequest& req = center.seen[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "http://127.0.0.1:1/api/nodes/register");
  const base::Json body = base::Json::parse(req.body);
  EXPECT_EQ(body["busy"], true);
  EXPECT_EQ(body["waiting"], 2);
  EXPECT_NE(std::find(req.headers.begin(), req.headers.end(),
                      std::pair<std::string, std::string>("X-Korvane-Token", "s3cret")),
            req.headers.end());
}

TEST(Heartbeat, FailuresAreLoggedAndLeaveTheBoxAlone) {
  const auto pem = testcert::MakeCert("kr-01.example.net", 30);
  // Same host name but a separate key pair, so its key does not fit the certificate in pem.
  const auto other = testcert::MakeCert("kr-01.example.net", 30);
  struct Case {
    const char* name;
    Answer answer;
    const char* log;  // prefix, or empty for no line
  };
  const Case cases[] = {
      {"refused", base::HttpResponse{403, "Forbidden", "forbidden\n"}, "注册到中心被拒绝: 403 Forbidden"},
      {"unreachable", std::unexpected(base::Error("http: dial 127.0.0.1:1: Connection refused")),
       "注册到中心失败: http: dial 127.0.0.1:1: Connection refused"},
      {"not a certificate", ok("garbage", pem.key), "中心下发的网页测速证书无法使用: "},
      {"key of another certificate", ok(pem.cert, other.key), "中心下发的网页测速证书无法使用: "},
      {"answer without a certificate", ok(), ""},
      {"answer that is not json", base::HttpResponse{200, "OK", "<html>"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCenter center;
    center.answers = {c.answer};
    auto box = std::make_shared<CertBox>();
    Heartbeat hb = center.heartbeat(box);
    run(sendBeat(hb));
    // With nothing installed there is no reason for a second post, even where the center answered
    // 200.
    EXPECT_EQ(center.seen.size(), 1u);
    EXPECT_FALSE(hb.record.WebReady);
    EXPECT_FALSE(box->Ready());
    if (*c.log) {
      ASSERT_EQ(center.logs.size(), 1u);
      EXPECT_TRUE(center.logs[0].starts_with(c.log)) << center.logs[0];
    } else {
      EXPECT_TRUE(center.logs.empty());
    }
    // This Heartbeat has an empty token, and then the header is left out instead of being sent
    // empty.
    for (const auto& h : center.seen[0].headers) EXPECT_NE(h.first, "X-Korvane-Token");
  }
}

// An outage is one line when it begins and one when the center answers again,
// however many beats fail in between; a 5xx is an outage, a 4xx a refusal
// logged each time.
TEST(Heartbeat, AnOutageIsLoggedOnceEachWay) {
  const Answer down = std::unexpected(base::Error("http: dial 127.0.0.1:1: Connection refused"));
  const Answer unavailable = base::HttpResponse{503, "Service Unavailable", "", {{"Retry-After", "7"}}};
  const Answer forbidden = base::HttpResponse{403, "Forbidden", "forbidden\n"};
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<std::string> logs;  // prefixes, in order
    // Failures and 503 answers add to the count, while a success or a 403 puts it back to 0,
    // because a refusal still proves that the center can be reached.
    int failures;                   // in a row at the end
  };
  const Case cases[] = {
      {"down, down, 503, down, then back",
       {down, down, unavailable, down, ok()},
       {"注册到中心失败: http: dial 127.0.0.1:1: Connection refused", "已重新连上中心（中断 16.4s，其间 4 次注册失败）"},
       0},
      {"a 503 begins an outage too", {unavailable, unavailable}, {"注册到中心失败: 中心返回 503 Service Unavailable"}, 2},
      {"refusals are no outage and each is logged",
       {forbidden, forbidden},
       {"注册到中心被拒绝: 403 Forbidden", "注册到中心被拒绝: 403 Forbidden"},
       0},
      {"back but refusing", {down, forbidden}, {"注册到中心失败: ", "已重新连上中心（", "注册到中心被拒绝: 403 Forbidden"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCenter center;
    center.answers = {c.answers.begin(), c.answers.end()};
    // Without a box no certificate is taken and no beat posts twice, so posts and scripted answers
    // match one to one.
    Heartbeat hb = center.heartbeat(nullptr);
    BeatClock::time_point now{};
    hb.now = [&now] { return now; };
    for (size_t i = 0; i < c.answers.size(); ++i) {
      run(sendBeat(hb));
      // In the first case failures fall at 0, 4.1, 8.2 and 12.3 s and the success at 16.4 s. The
      // logged length thus runs from the first failure to the recovery.
      now += std::chrono::milliseconds(4100);
    }
    EXPECT_EQ(center.seen.size(), c.answers.size());
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(center.logs.size(), c.logs.size()) << testing::PrintToString(center.logs);
    for (size_t i = 0; i < c.logs.size(); ++i) EXPECT_TRUE(center.logs[i].starts_with(c.logs[i])) << center.logs[i];
    EXPECT_EQ(hb.outage.failures, c.failures);
  }
}

TEST(Heartbeat, RetriesBackOffToTheGapWithJitter) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The full delay doubles from 1 s per failure up to the cap, and jitter picks a point between
  // its half and its whole. Six failures would give 32 s, capped to 30 s, so jitter 0 waits 15 s;
  // jitter 0.25 adds a quarter of the other 15 s, making 18.75 s. The 1000-failure case needs the
  // doubling to stop at the cap, as it would overflow otherwise.
  struct Case {
    int failures;
    BeatClock::duration cap;
    double jitter;
    BeatClock::duration want;
  };
  const Case cases[] = {
      {1, seconds(30), 0.0, milliseconds(500)},  {1, seconds(30), 1.0, seconds(1)},
      {2, seconds(30), 0.5, milliseconds(1500)}, {4, seconds(30), 0.0, seconds(4)},
      {5, seconds(30), 1.0, seconds(16)},        {6, seconds(30), 0.0, seconds(15)},
      {6, seconds(30), 1.0, seconds(30)},        {60, seconds(30), 1.0, seconds(30)},
      {1000, seconds(30), 0.25, milliseconds(18750)},
      {3, seconds(2), 1.0, seconds(2)},  // a short gap caps early
      {1, seconds(30), 7.0, seconds(1)}, // jitter is kept within 0..1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures, jitter " + std::to_string(c.jitter));
    EXPECT_EQ(RetryDelay(c.failures, c.cap, c.jitter), c.want);
  }
  // Nodes that failed together spread over the half before the delay.
  std::set<BeatClock::duration> spread;
  // Steps of 0.125 are exact in binary, so the loop takes eight values from 0 to 0.875, giving
  // delays from 15 s to 28.125 s.
  for (double j = 0; j < 1; j += 0.125) spread.insert(RetryDelay(6, seconds(30), j));
  EXPECT_EQ(spread.size(), 8u);
}

// The wait honours the center's Retry-After, up to the gap.
TEST(Heartbeat, RetryWaitHonoursRetryAfterWithinTheGap) {
  using std::chrono::seconds;
  // The longer of the backoff and Retry-After wins, and the gap limits the result: 7 s beats a 1 s
  // backoff, 120 s is cut to 30 s, and after six failures the 30 s backoff beats 7 s.
  struct Case {
    int failures;
    BeatClock::duration retryAfter, gap, want;
  };
  const Case cases[] = {
      {1, seconds(0), seconds(30), seconds(1)},
      {1, seconds(7), seconds(30), seconds(7)},
      {1, seconds(120), seconds(30), seconds(30)},
      {6, seconds(7), seconds(30), seconds(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures, Retry-After " + std::to_string(c.retryAfter.count()));
    Heartbeat hb;
    hb.gap = c.gap;
    // Full jitter makes the backoff its whole length, so the expected waits are exact.
    hb.jitter = [] { return 1.0; };
    hb.outage.failures = c.failures;
    hb.outage.retryAfter = c.retryAfter;
    EXPECT_EQ(RetryWait(hb), c.want);
  }
}

TEST(Heartbeat, WithoutABoxTheAnswerIsNotUsed) {
  const auto pem = testcert::MakeCert("kr-01.example.net", 30);
  FakeCenter center;
  // The certificate is a usable one, so the missing box is what keeps it from being taken and
  // posted back.
  center.answers = {ok(pem.cert, pem.key)};
  Heartbeat hb = center.heartbeat(nullptr);
  run(sendBeat(hb));
  EXPECT_EQ(center.seen.size(), 1u);
  EXPECT_FALSE(hb.record.WebReady);
  EXPECT_TRUE(center.logs.empty());
}

// A center reached over each family from its own source address, filling in
// the addresses a registration leaves empty as the real one does. A family
// without a source is unreachable.
struct TwoFamilyCenter {
  std::map<int, std::string> source;  // family -> the address the center sees
  // Posts that got through, as family and body; an unreachable family returns before it is
  // recorded.
  std::vector<std::pair<int, base::Json>> seen;
  std::vector<std::string> logs;

  Heartbeat heartbeat(std::string host = "", std::string host6 = "") {
    Heartbeat hb;
    hb.center = "http://center.example:8080";
    hb.record.ID = "kr-01";
    hb.record.Host = std::move(host);
    hb.record.Host6 = std::move(host6);
    // IPv4 is posted first, and the expected bodies depend on that order.
    hb.families = {4, 6};
    hb.log = [this](const std::string& line) { logs.push_back(line); };
    hb.post = [this](base::HttpRequest req) -> asio::awaitable<Answer> {
      const auto from = source.find(req.family);
      if (from == source.end())
        co_return std::unexpected(base::Error("http: dial center.example:8080: Network is unreachable"));
      base::Json body = base::Json::parse(req.body);
      seen.emplace_back(req.family, body);
      base::Json a = base::Json::object();
      // A host sent by the node is returned as it is; an empty one becomes the source address,
      // whichever family the post came over.
      a["host"] = body.value("host", "").empty() ? from->second : body.value("host", "");
      std::string host6 = body.value("host6", "");
      // An empty host6 is filled in over IPv6 alone. An IPv4 post without one gets an answer that
      // has no host6 key.
      if (host6.empty() && req.family == 6) host6 = from->second;
      if (!host6.empty()) a["host6"] = host6;
      a["ok"] = "1";
      co_return base::HttpResponse{200, "OK", base::DumpJson(a)};
    };
    return hb;
  }
  // What the last `posts` posts carried: "family host host6" each, "-" for empty.
  std::vector<std::string> lastBeat(size_t posts) const {
    std::vector<std::string> out;
    const auto text = [](const base::Json& j, const char* key) {
      const std::string v = j.value(key, "");
      return v.empty() ? std::string("-") : v;
    };
    // Taking the smaller number keeps the unsigned subtraction from wrapping when more posts are
    // asked for than were seen.
    for (size_t i = seen.size() - std::min(posts, seen.size()); i < seen.size(); ++i)
      out.push_back(std::to_string(seen[i].first) + " " + text(seen[i].second, "host") + " " +
                    text(seen[i].second, "host6"));
    return out;
  }
};

// Each post leaves its own family's address for the center to fill in and
// carries what the center saw over the other family last time.
TEST(Heartbeat, EachFamilyCarriesWhatTheCenterSawOverTheOther) {
  // One round of posts, with the reachability set just before it.
  struct Beat {
    bool v4, v6;                     // which families reach the center
    std::vector<std::string> posts;  // "family host host6" as sent
    std::vector<std::string> logs;   // lines logged by this beat
  };
  struct Case {
    const char* name;
    std::string host, host6;  // named by the options
    std::vector<Beat> beats;
    int outage = 0;  // beats failed in a row at the end: only when no family got through
  };
  const std::string v4 = "198.51.100.7", v6 = "2001:db8::7";
  // Expected after the failure line when the options do not name an address for that family. With
  // a named address the center can list it anyway, and the line ends at the error.
  const std::string hint6 = "；中心不会列出本节点的 IPv6 地址，可用 --host6 指定";
  const std::string down = "http: dial center.example:8080: Network is unreachable";
  // Within a beat the IPv6 post already carries the IPv4 address just learned, while the IPv4 post
  // carries the IPv6 address from the beat before. When IPv6 fails, that beat's IPv4 post has
  // already gone out with the old address, so the address disappears one beat later. The failure
  // line is expected in the first failing beat and not in the next.
  const Case cases[] = {
      {"both families reach the center",
       "",
       "",
       {{true,
         true,
         {"4 - -", "6 " + v4 + " -"},
         {"中心看到本节点的 IPv4 地址: " + v4, "中心看到本节点的 IPv6 地址: " + v6}},
        {true, true, {"4 - " + v6, "6 " + v4 + " -"}, {}}}},
      {"IPv6 goes away and comes back",
       "",
       "",
       {{true,
         true,
         {"4 - -", "6 " + v4 + " -"},
         {"中心看到本节点的 IPv4 地址: " + v4, "中心看到本节点的 IPv6 地址: " + v6}},
        {true, false, {"4 - " + v6}, {"经 IPv6 注册不上中心: " + down + hint6}},
        {true, false, {"4 - -"}, {}},
        {true, true, {"4 - -", "6 " + v4 + " -"}, {"中心看到本节点的 IPv6 地址: " + v6}}}},
      {"an IPv4-only center",
       "",
       "",
       {{true,
         false,
         {"4 - -"},
         {"中心看到本节点的 IPv4 地址: " + v4, "经 IPv6 注册不上中心: " + down + hint6}},
        {true, false, {"4 - -"}, {}}}},
      {"an IPv6-only center fills host from the IPv6 post",
       "",
       "",
       {{false,
         true,
         {"6 - -"},
         {"中心看到本节点的 IPv6 地址: " + v6,
          "经 IPv4 注册不上中心: " + down + "；中心不会列出本节点的 IPv4 地址，可用 --host 指定"}}}},
      {"named addresses are sent as they are and never learned",
       "kr-01.example.net",
       "2001:db8::1",
       {{true, true, {"4 kr-01.example.net 2001:db8::1", "6 kr-01.example.net 2001:db8::1"}, {}},
        {true, false, {"4 kr-01.example.net 2001:db8::1"}, {"经 IPv6 注册不上中心: " + down}}}},
      {"no family reaches the center: one line when the outage begins",
       "",
       "",
       {{false, false, {}, {"注册到中心失败: " + down}}, {false, false, {}, {}}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFamilyCenter center;
    // One Heartbeat serves all beats of a case, since the addresses it learned and the failures it
    // logged must carry over.
    Heartbeat hb = center.heartbeat(c.host, c.host6);
    for (size_t i = 0; i < c.beats.size(); ++i) {
      SCOPED_TRACE("beat " + std::to_string(i + 1));
      const Beat& b = c.beats[i];
      center.source.clear();
      if (b.v4) center.source[4] = v4;
      if (b.v6) center.source[6] = v6;
      // Earlier totals are kept so that the checks below look at this beat's posts and lines
      // alone.
      const size_t seenBefore = center.seen.size(), logsBefore = center.logs.size();
      run(sendBeat(hb));
      EXPECT_EQ(center.seen.size() - seenBefore, b.posts.size());
      EXPECT_EQ(center.lastBeat(center.seen.size() - seenBefore), b.posts);
      EXPECT_EQ(
          std::vector<std::string>(center.logs.begin() + static_cast<long>(logsBefore), center.logs.end()),
          b.logs);
    }
    // One family getting through is enough to keep this at 0; the last case, with neither, counts
    // its two beats.
    EXPECT_EQ(hb.outage.failures, c.outage);
  }
}

// A certificate installed by the IPv4 post is carried by the IPv6 post of the
// same beat; installed by the last post, it is posted once more.
TEST(Heartbeat, WebReadyReachesTheCenterInTheSameBeat) {
  const auto pem = testcert::MakeCert("kr-01.example.net", 30);
  for (bool v4 : {true, false}) {
    SCOPED_TRACE(v4 ? "both families" : "IPv6 only");
    TwoFamilyCenter center;
    center.source[6] = "2001:db8::7";
    if (v4) center.source[4] = "198.51.100.7";
    Heartbeat hb = center.heartbeat();
    hb.record.WebHost = "kr-01.example.net";
    hb.record.WebPort = 443;
    hb.box = std::make_shared<CertBox>();
    // Copies the original function before hb.post is overwritten; the wrapper calls that copy and
    // adds a certificate to the answer.
    auto post = hb.post;
    hb.post = [post, pem](base::HttpRequest req) -> asio::awaitable<Answer> {
      Answer a = co_await post(std::move(req));
      // An unreachable family gives an error with no body to extend, so it is passed on unchanged.
      if (a) {
        base::Json j = base::Json::parse(a->body);
        j["web_cert"] = pem.cert;
        j["web_key"] = pem.key;
        a->body = base::DumpJson(j);
      }
      co_return a;
    };
    run(sendBeat(hb));
    // Two posts either way. With both families they are IPv4, then IPv6 already marked ready. With
    // IPv6 alone the failed IPv4 attempt is not recorded, and the IPv6 post is repeated after the
    // certificate is installed.
    ASSERT_EQ(center.seen.size(), 2u);
    EXPECT_FALSE(center.seen[0].second.value("web_ready", false));
    EXPECT_TRUE(center.seen[1].second.value("web_ready", false));
    EXPECT_EQ(center.seen[1].first, 6);
  }
}

// A center on loopback that answers every registration with `body`.
class LongCenter {
 public:
  // The thread starts in the constructor body, when every member, including those declared after
  // the listener, is initialised.
  explicit LongCenter(std::string body) : body_(std::move(body)), ln_(testsupport::TcpListen()) {
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before joining, or serve() would never return. The join also keeps the members
  // alive for as long as the thread uses them.
  ~LongCenter() {
    stop_ = true;
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(testsupport::LocalPort(ln_.get())); }

 private:
  void serve() {
    while (!stop_) {
      // The 50 ms timeout lets the loop look at stop_ again when no connection arrives.
      pollfd p{ln_.get(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      testsupport::Fd c(accept(ln_.get(), nullptr, nullptr));
      if (!c) continue;
      std::string req;
      char buf[4096];
      // Reads until the blank line has been found and the body announced by Content-Length has
      // arrived. The 4 is the length of that blank line's CRLF pair, and the length is not looked
      // up until the headers are complete.
      for (size_t end = std::string::npos;
           end == std::string::npos || req.size() < end + 4 + contentLength(req);) {
        const ssize_t n = recv(c.get(), buf, sizeof(buf), 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        end = req.find("\r\n\r\n");
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
      // The node stops reading at its limit: a failed send is expected.
      testsupport::SendAll(c.get(), {reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
    }
  }
  // Without the header the body counts as empty. The offset 16 skips the searched text itself, and
  // stoul stops at the carriage return after the digits.
  static size_t contentLength(const std::string& req) {
    const auto at = req.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(req.substr(at + 16));
  }

  std::string body_;
  testsupport::Fd ln_;
  // Written by the destroying thread and read by serve(), hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Heartbeat, AnswersPastTheLimitAreReadToItAndDecodedAsFarAsTheyGo) {
  const auto pem = testcert::MakeCert("kr-01.example.net", 30);
  const std::string padding(3 << 19, ' ');  // 1.5 MiB
  // In the first case the JSON object ends before the padding, so cutting the answer loses nothing
  // but spaces. In the second the cut falls inside a string that has not been closed, so there is
  // no certificate to take.
  struct Case {
    const char* name;
    std::string body;
    bool box;
    bool ready;
  } cases[] = {
      {"certificate followed by more than the limit", ok(pem.cert, pem.key).body + padding, true, true},
      {"answer cut inside its value", "{\"web_cert\": \"" + padding + "\"}", true, false},
      {"no box: the answer is not used", ok(pem.cert, pem.key).body + padding, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LongCenter center(c.body);
    Heartbeat hb;
    hb.center = center.URL();
    hb.record.ID = "kr-01";
    hb.box = c.box ? std::make_shared<CertBox>() : nullptr;
    std::vector<std::string> logs;
    hb.log = [&logs](const std::string& line) { logs.push_back(line); };
    // hb.post keeps its default here, so the beat makes a real HTTP exchange with the listener.
    run(sendBeat(hb));
    EXPECT_EQ(hb.record.WebReady, c.ready);
    // The center accepted the registration: nothing counts as a failure.
    for (const auto& line : logs) EXPECT_TRUE(line.starts_with("网页测速证书已就绪")) << line;
    EXPECT_EQ(logs.size(), c.ready ? 1u : 0u);
  }
}

TEST(Heartbeat, BeatDue) {
  using std::chrono::seconds;
  // What the center was last told: idle, nobody waiting.
  report::Node rec;
  rec.Busy = false;
  rec.Waiting = 0;
  struct Case {
    QueueState q;
    seconds since;
    bool due;
  };
  // A queue state that differs from the record is due after 2 s already; an unchanged one waits
  // until 30 s, with 29 s still too early.
  const Case cases[] = {
      {{false, 0}, seconds(2), false},  {{true, 0}, seconds(2), true},   {{false, 1}, seconds(2), true},
      {{false, 0}, seconds(29), false}, {{false, 0}, seconds(30), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since.count());
    EXPECT_EQ(beatDue(rec, c.q, c.since), c.due);
  }
}

TEST(CertBox, SetReadyNotAfter) {
  const auto pem = testcert::MakeCert("kr-01.example.net", 400);
  CertBox box;
  EXPECT_FALSE(box.Ready());
  EXPECT_TRUE(box.NotAfter().IsZero());
  auto first = box.Set(pem.cert, pem.key);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_TRUE(*first);
  EXPECT_TRUE(box.Ready());
  // The division drops the unfinished day, and some time has passed since the certificate was
  // made, so a 400-day certificate usually shows 399.
  const auto days = box.NotAfter().Sub(base::Time::Now()) / std::chrono::hours(24);
  EXPECT_TRUE(days >= 398 && days <= 400) << days;
  EXPECT_FALSE(*box.Set(pem.cert, pem.key));  // same leaf: not changed
  // Shorter-lived than the first, so the expiry check further down can tell which of the two the
  // box holds.
  const auto renewed = testcert::MakeCert("kr-01.example.net", 10);
  EXPECT_TRUE(*box.Set(renewed.cert, renewed.key));
  EXPECT_FALSE(box.Set(pem.cert, renewed.key).has_value());  // mismatched pair: box unchanged
  // Under 11 days means the 10-day certificate is still in place after the mismatched pair was
  // turned down.
  EXPECT_LT(box.NotAfter(), base::Time::Now().Add(std::chrono::hours(24 * 11)));
  // No box at all and a box that is still empty give different messages, which separates a node
  // without HTTPS from one waiting for its certificate.
  EXPECT_EQ(UseCert(nullptr, nullptr).error().Message(), "node: HTTPS not configured");
  EXPECT_EQ(CertBox().Use(nullptr).error().Message(), "node: no HTTPS certificate yet");
}

}  // namespace
}  // namespace korvane::node
