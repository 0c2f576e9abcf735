/*
 * Runs the HTTP throughput test and its WebClient against FakeWebFront, a server that answers
 * through a callback and keeps the requests it received. Most tests build Options, call
 * throughputHTTP, and then check both sides: the Result (reach, busy flag, error text, byte count)
 * and the recorded requests. An upload starts with an empty POST that asks for admission and sends
 * its chunks only after a 200, while a download is a single GET. The later tests cover refused
 * ports, replaced connections, invalid headers and HTTPS.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "engine_wrap_ca.h"
#include "engine_wrap_web_peer.h"
#include "measure/throughput_http.h"

namespace korvane::measure {
namespace {

using testsupport::FakeWebFront;
using Reply = FakeWebFront::Reply;
using std::chrono::seconds;

class EngineWrapWeb : public ::testing::Test {
 protected:
  records::Result run(const FakeWebFront& web, const char* dir, const char* headers = "tool",
                      base::Duration dur = seconds(1)) {
    const Options opts = options(web.Port(), dir, headers, dur);
    return throughputHTTP(cancel_, opts);
  }
  // Kept apart from run so that tests can change the options or hand them to a WebClient. The test
  // ID 0xbeef appears in request targets as hexadecimal, "t=beef". The defaults are applied last,
  // over the fields a test has set.
  static Options options(int port, const char* dir, const char* headers, base::Duration dur) {
    Options o{
        .Host = "127.0.0.1", .Port = port, .Dir = dir, .Dur = dur, .Headers = headers, .TestID = 0xbeef};
    o.applyDefaults();
    return o;
  }

  std::stop_source stop_;
  Canceler cancel_{stop_.get_token()};
};

// The JSON body carries no byte count, so even a 200 built here is no valid answer to an upload
// chunk; the last admission case below depends on that.
Reply status(int code) { return {.status = code, .headers = {}, .body = R"({"error": "x"})"}; }

TEST_F(EngineWrapWeb, UploadAdmissionAnswers) {
  struct Case {
    const char* name;
    int admission, chunk;
    bool busy;
    const char* reach;
    const char* err;
  };
  // Busy is not a failure to reach the node: a 503 gives reach "ok" with the busy flag set, at
  // admission or later, while other refusals give "error". A chunk status of 0 marks cases where
  // no chunk may be sent.
  const Case cases[] = {
      {"admission busy", 503, 0, true, "ok", "节点忙"},
      {"admission refused", 403, 0, false, "error", "measure: 节点拒绝了上行测试（HTTP 403）"},
      {"admitted, every chunk busy", 200, 503, true, "ok", "measure: 节点忙"},
      {"admitted, chunk refused", 200, 400, false, "error", "measure: 节点返回 HTTP 400"},
      {"admitted, chunk answer without a count", 200, 200, false, "error", "measure: 节点返回 HTTP 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty body identifies the admission request. With {200, 503} the empty POST is admitted
    // and the first chunk after it is told the node is busy.
    FakeWebFront web(
        [&c](const FakeWebFront::Request& req) { return status(req.bodySize == 0 ? c.admission : c.chunk); });
    const records::Result r = run(web, "up");
    EXPECT_EQ(r.busy, c.busy);
    EXPECT_EQ(r.Reach.Text(), c.reach);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Bytes, 0);
    const auto reqs = web.Requests();
    // A refused admission must end the test before any payload is sent, hence one request; an
    // admitted one is followed by exactly one chunk, because its answer ends the upload.
    ASSERT_EQ(reqs.size(), c.admission == 200 ? 2u : 1u);
    EXPECT_EQ(reqs[0].target, "/kv/up?t=beef");
    EXPECT_EQ(reqs[0].contentLength, "0");
    if (reqs.size() == 2) {
      EXPECT_EQ(reqs[1].bodySize, 256u * 1024);
      EXPECT_EQ(reqs[1].conn, 1) << "the admission's connection is kept for the upload";
    }
  }
}

TEST_F(EngineWrapWeb, RequestsCarryTheModesHeaders) {
  // Admitting the upload and then refusing its first chunk gives one request of each kind, both of
  // which must carry the same headers.
  FakeWebFront web([](const FakeWebFront::Request& req) { return status(req.bodySize == 0 ? 200 : 503); });
  run(web, "up", "browser");
  const auto reqs = web.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string base = "http://127.0.0.1:" + std::to_string(web.Port());
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.host, "127.0.0.1:" + std::to_string(web.Port()));
    // ElementsAre compares the order and the whole list, so an added, missing or moved header
    // fails the test. Host is recorded separately and checked above.
    EXPECT_THAT(
        req.headers,
        ::testing::ElementsAre(
            ::testing::Pair("User-Agent", ::testing::StartsWith("Mozilla/5.0 (Windows NT 10.0")),
            ::testing::Pair("Accept", "*/*"), ::testing::Pair("Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"),
            ::testing::Pair("Accept-Encoding", "gzip, deflate"), ::testing::Pair("Origin", base),
            ::testing::Pair("Referer", base + "/kv/t80"),
            ::testing::Pair("X-Korvane-Client", "korvane-web80")));
  }
}

TEST_F(EngineWrapWeb, DownloadCountsTheBodyAndReadsTheNodesHeaders) {
  const std::string body(3 << 20, 'x');
  FakeWebFront web([&body](const FakeWebFront::Request&) {
    return Reply{.status = 200,
                 .headers = {{"X-Korvane-Port", "8080"}, {"X-Korvane-Node", "fake-node"}},
                 .body = body};
  });
  const records::Result r = run(web, "down", "tool", seconds(30));
  EXPECT_EQ(r.Reach.Text(), "ok") << r.Err;
  EXPECT_EQ(r.Err, "");
  // The run asks for 30 s, and the cap shows both here and in the request's "ms=15000".
  EXPECT_EQ(r.DurMs, 15000);  // HTTP tests are capped at 15 s
  EXPECT_EQ(r.Bytes, static_cast<int64_t>(body.size()));
  // The rate is taken over the nominal 15 s, not over the much shorter time the body needs:
  // 3,145,728 bytes * 8 / 15 / 1e6 is about 1.68 Mbps.
  EXPECT_DOUBLE_EQ(r.Mbps, body.size() * 8 / 15.0 / 1e6);
  EXPECT_EQ(r.ObservedPort, 8080);
  EXPECT_EQ(r.NodeID, "fake-node");
  ASSERT_EQ(web.Requests().size(), 1u);
  EXPECT_EQ(web.Requests()[0].target, "/kv/down?ms=15000&t=beef");
  EXPECT_THAT(web.Requests()[0].headers,
              ::testing::ElementsAre(::testing::Pair("X-Korvane-Client", "korvane")));
}

TEST_F(EngineWrapWeb, DownloadRefusals) {
  struct Case {
    int status;
    bool busy;
    const char* reach;
  };
  // A download has no admission step, so the refusal answers the test request itself. Both codes
  // give the same form of error text; only the busy flag and the reach tell them apart.
  for (const Case& c : {Case{503, true, "ok"}, Case{404, false, "error"}}) {
    SCOPED_TRACE(c.status);
    FakeWebFront web([&c](const FakeWebFront::Request&) { return status(c.status); });
    const records::Result r = run(web, "down");
    EXPECT_EQ(r.busy, c.busy);
    EXPECT_EQ(r.Reach.Text(), c.reach);
    EXPECT_EQ(r.Err, "measure: 节点返回 HTTP " + std::to_string(c.status));
  }
}

TEST_F(EngineWrapWeb, ClosedPortIsRefused) {
  int port = 0;
  {
    // The front is destroyed at the end of this block, which leaves a port number that was free a
    // moment ago and has no listener. The test relies on nothing else binding it before the two
    // dials.
    FakeWebFront gone([](const FakeWebFront::Request&) { return status(200); });
    port = gone.Port();
  }
  for (const char* dir : {"down", "up"}) {
    SCOPED_TRACE(dir);
    const records::Result r = throughputHTTP(cancel_, options(port, dir, "tool", seconds(1)));
    EXPECT_EQ(r.Reach.Text(), "refused");
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_THAT(r.Err,
                ::testing::StartsWith(std::string(dir[0] == 'd' ? "Get" : "Post") + " \"" + url + "/kv/"));
    EXPECT_THAT(r.Err, ::testing::EndsWith("dial tcp 127.0.0.1:" + std::to_string(port) +
                                           ": connect: connection refused"));
  }
}

TEST_F(EngineWrapWeb, KeptConnectionTheNodeClosedIsReplaced) {
  FakeWebFront web(
      [](const FakeWebFront::Request&) { return Reply{.status = 200, .body = "ok", .hangUp = true}; });
  // One client makes both requests, so the second finds a kept connection that the server has hung
  // up on. The caller must see a normal answer, not an error.
  WebClient client(cancel_, options(web.Port(), "down", "tool", seconds(1)));
  for (int i = 0; i < 2; ++i) {
    auto res = client.Do({.Method = "GET", .Target = "/kv/ping"}, Clock::now() + seconds(5));
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->Status(), 200);
    EXPECT_EQ(res->ReadText(100, Clock::now() + seconds(5)).value_or(""), "ok");
  }
  const auto reqs = web.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Connections are numbered from 1, so 2 means the client dialled again; the upload test expects
  // 1 at the same place because there the connection is reused.
  EXPECT_EQ(reqs[1].conn, 2);
}

TEST_F(EngineWrapWeb, HeaderLineBreaksNeverReachTheWire) {
  FakeWebFront web([](const FakeWebFront::Request&) { return status(200); });
  WebClient client(cancel_, options(web.Port(), "down", "tool", seconds(1)));
  // Written out as it stands, this value would end the Origin line early and add a second header,
  // "X-Evil: 1".
  const WebRequest forged{
      .Method = "GET", .Target = "/kv/ping", .Headers = {{"Origin", "http://a\r\nX-Evil: 1"}}};
  auto res = client.Do(forged, Clock::now() + seconds(5));
  ASSERT_FALSE(res);
  // The error names the header but leaves out its value, so the line break does not get into the
  // message either.
  EXPECT_EQ(res.error().Message(), "Get \"http://127.0.0.1:" + std::to_string(web.Port()) +
                                       "/kv/ping\": measure: invalid header Origin");
  EXPECT_TRUE(web.Requests().empty());
}

TEST_F(EngineWrapWeb, HTTPSNamesTheServerWhileDiallingTheAddress) {
  // Declared before the front, which is given a pointer to it, so that it is destroyed after the
  // front.
  testsupport::TestCA ca;
  ASSERT_TRUE(ca.Ok());
  FakeWebFront web(
      [](const FakeWebFront::Request&) { return Reply{.status = 200, .headers = {}, .body = "0123456789"}; },
      &ca);
  Options o = options(web.Port(), "down", "browser", seconds(1));
  o.TLS = TLSConfig{.ServerName = "n1.korvane.test", .NextProtos = {"korvane"}, .CAFile = ca.CAFile()};
  const records::Result r = throughputHTTP(cancel_, o);
  EXPECT_EQ(r.Reach.Text(), "ok") << r.Err;
  EXPECT_EQ(r.Bytes, 10);
  const auto reqs = web.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  const std::string base = "https://n1.korvane.test:" + std::to_string(web.Port());
  EXPECT_EQ(req.host, "n1.korvane.test:" + std::to_string(web.Port()));
  EXPECT_THAT(req.headers, ::testing::Contains(::testing::Pair("Origin", base)));

  // The same against a name the certificate does not cover: no request goes out.
  o.TLS->ServerName = "node.example.com";
  const records::Result bad = throughputHTTP(cancel_, o);
  EXPECT_EQ(bad.Reach.Text(), "error");
  EXPECT_THAT(bad.Err, ::testing::EndsWith("tls: failed to verify certificate: hostname mismatch"));
  // The list covers both runs, so 1 is the request of the first run: the second failed in the TLS
  // handshake, before any HTTP was sent.
  EXPECT_EQ(web.Requests().size(), 1u);
}

}  // namespace
}  // namespace korvane::measure
