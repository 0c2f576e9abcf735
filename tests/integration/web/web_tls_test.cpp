// The TLS and RDP wrappers of a node that has its certificate: the native
// protocol inside TLS under "korvane", HTTP under "http/1.1", nothing else,
// and a renewed certificate from the next handshake on.
#include <chrono>
#include <csignal>
#include <thread>

#include "proto/frames.h"
#include "proto/rdp.h"
#include "web_fixture.h"

namespace korvane::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<proto::Ack> nativeHandshake(Wire& w, const proto::Hello& h) {
  if (!w.WriteAll(h.Marshal())) return std::nullopt;
  const auto bytes = w.ReadExact(proto::kAckSize);
  if (!bytes) return std::nullopt;
  auto ack = proto::ParseAck(*bytes);
  return ack ? std::optional(*ack) : std::nullopt;
}

// Sends `total` zero bytes and ends the sending direction; the node's Summary.
std::optional<proto::Summary> uploadAll(Wire& w, size_t total) {
  const std::vector<uint8_t> chunk(64 * 1024);
  for (size_t sent = 0; sent < total; sent += chunk.size()) {
    if (!w.WriteAll(chunk)) return std::nullopt;
  }
  w.CloseWrite();
  const auto bytes = w.ReadExact(proto::kSummarySize);
  if (!bytes) return std::nullopt;
  auto sum = proto::ParseSummary(*bytes);
  return sum ? std::optional(*sum) : std::nullopt;
}

using WebTLSTest = WebTest;

TEST_F(WebTLSTest, NativeTestsRunInsideTLSAndBehindTheRDPPreamble) {
  struct Case {
    const char* name;
    bool rdp;
    uint8_t op;
  } cases[] = {
      {"tls download", false, proto::kOpDownload},
      {"tls upload", false, proto::kOpUpload},
      {"rdp download", true, proto::kOpDownload},
      {"rdp upload", true, proto::kOpUpload},
  };
  const uint64_t id = NewTestID();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w = Wire::TLS(port, tls({"korvane"}, c.rdp));
    ASSERT_TRUE(w.ok()) << node->Stderr();
    EXPECT_EQ(w.Alpn(), "korvane");
    const auto ack = nativeHandshake(w, proto::Hello{c.op, 0, 1000, 0, 0, 0, id});
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->Status, proto::kStatusAccepted);
    EXPECT_EQ(ack->ObservedPort, port);  // the outer connection's port
    EXPECT_EQ(ack->NodeID, "it-node");
    if (c.op == proto::kOpDownload) {
      EXPECT_GT(w.ReadAll(), 1 << 20);
    } else {
      const auto sum = uploadAll(w, 8 << 20);
      ASSERT_TRUE(sum.has_value());
      EXPECT_EQ(sum->Bytes, 8u << 20);
    }
  }
}

TEST_F(WebTLSTest, RDPRequestGetsTheConfirmAndAClientHelloAnAnswer) {
  Fd rdp = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(SendAll(rdp.get(), proto::RDPConnectRequest()));
  const auto confirm = RecvExact(rdp.get(), proto::kRDPFrameSize);
  ASSERT_TRUE(confirm.has_value());
  const auto want = proto::RDPConnectConfirm();
  EXPECT_EQ(*confirm, std::vector<uint8_t>(want.begin(), want.end()));

  Fd hello = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(SendAll(hello.get(), ClientHello(kWebHost, {"http/1.1"})));
  const auto answer = RecvExact(hello.get(), 5);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)[0], 0x16);  // a handshake record: the ServerHello
}

TEST_F(WebTLSTest, HTTPInsideTLSUnlessKorvaneWasAgreed) {
  struct Case {
    const char* name;
    std::vector<std::string> offer;
    std::string agreed;
  } cases[] = {
      {"http only", {"http/1.1"}, "http/1.1"},
      {"no alpn", {}, ""},
      {"h2 then http", {"h2", "http/1.1"}, "http/1.1"},
      {"both: the node prefers http", {"korvane", "http/1.1"}, "http/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w = Wire::TLS(port, tls(c.offer));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.Alpn(), c.agreed);
    for (int i = 0; i < 2; ++i) {  // the connection carries more than one request
      const WebAnswer a = Request(w, "GET", "/kv/ping?i=" + std::to_string(i), {});
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, ".");
      EXPECT_EQ(a.Header("x-korvane-port"), std::to_string(port));
      EXPECT_EQ(a.Header("x-korvane-node"), "it-node");
    }
  }
}

TEST_F(WebTLSTest, KorvaneThenHTTPIsDisconnected) {
  Wire w = Wire::TLS(port, tls({"korvane"}));
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(w.Alpn(), "korvane");
  const std::string get = "GET /kv/ping HTTP/1.1\r\nHost: n1.korvane.test\r\n\r\n";
  ASSERT_TRUE(w.WriteAll({reinterpret_cast<const uint8_t*>(get.data()), get.size()}));
  const auto start = Clock::now();
  EXPECT_EQ(w.ReadAll(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(WebTLSTest, ARenewedCertificateServesFromTheNextHandshake) {
  const std::string first = FileFingerprint(certFile());
  EXPECT_EQ(Wire::TLS(port, tls({"http/1.1"})).PeerFingerprint(), first);

  const std::string renewed = pki->path("renewed.pem");
  pki->Issue(renewed, 2);
  fs::rename(renewed, certFile());
  // A test starting changes the node's busy state, which it reports to the
  // center within 2 s; the answer carries the renewed certificate.
  Fd c = TcpConnect("127.0.0.1", port);
  ASSERT_TRUE(TcpHandshake(c.get(), proto::Hello{proto::kOpDownload, 0, 500, 0, 0, 0, NewTestID()}));
  RecvAll(c.get());
  ASSERT_TRUE(WaitForLogCount(*node, kCertReady, 2)) << node->Stderr();

  const std::string second = Wire::TLS(port, tls({"http/1.1"})).PeerFingerprint();
  EXPECT_NE(second, first);
  EXPECT_EQ(second, FileFingerprint(certFile()));
}

// Nodes that hold no certificate: HTTPS off, or not handed out yet.
class WebNoCertTest : public testing::TestWithParam<bool> {};

TEST_P(WebNoCertTest, TLSAndRDPAreClosedUnanswered) {
  const bool webHost = GetParam();
  const int port = FreePort();
  std::vector<std::string> extra;
  if (webHost) {
    // The center never answers, so the box stays empty.
    extra = {"--web-host",         kWebHost,   "--web-port",
             std::to_string(port), "--center", "http://127.0.0.1:" + std::to_string(FreePort())};
  }
  std::vector<std::string> argv = {
      BinPath("korvaned"),  "--id",     "it-node", "--bind", "127.0.0.1", "--ports",
      std::to_string(port), "--iperf3", ""};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Process node(argv);
  ASSERT_TRUE(node.WaitForLog("range mode:")) << node.Stderr();

  const auto rdp = proto::RDPConnectRequest();
  const std::vector<uint8_t> firsts[] = {ClientHello(kWebHost, {"korvane"}), {rdp.begin(), rdp.end()}};
  for (const auto& bytes : firsts) {
    Fd c = TcpConnect("127.0.0.1", port);
    ASSERT_TRUE(SendAll(c.get(), bytes));
    const auto start = Clock::now();
    EXPECT_EQ(RecvAll(c.get()), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
  // Plain HTTP is served all the same.
  Wire w = Wire::Plain(port);
  EXPECT_EQ(Request(w, "GET", "/kv/ping", {}).body, ".");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWebHost, WebNoCertTest, testing::Bool());

// A native upload still running at its deadline (duration plus the grace,
// shortened here to 500 ms) gets the Summary of what arrived, inside TLS as
// over plain TCP.
class WebUploadDeadlineTest : public WebTest {
 protected:
  Env nodeEnv() const override { return {{"KORVANE_TEST_UP_GRACE_MS", "500"}}; }
};

TEST_F(WebUploadDeadlineTest, AnUploadStillSendingAtItsDeadlineGetsItsSummary) {
  struct Case {
    const char* name;
    bool tls, rdp;
  } cases[] = {{"plain", false, false}, {"tls", true, false}, {"rdp", true, true}};
  const uint64_t id = NewTestID();  // one group: the rows follow each other without queueing
  // A TLS write after the node has closed would raise SIGPIPE in this process.
  std::signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w = c.tls ? Wire::TLS(port, tls({"korvane"}, c.rdp)) : Wire::Plain(port);
    ASSERT_TRUE(w.ok()) << node->Stderr();
    const auto ack = nativeHandshake(w, proto::Hello{proto::kOpUpload, 0, 500, 0, 0, 0, id});
    ASSERT_TRUE(ack.has_value());
    ASSERT_EQ(ack->Status, proto::kStatusAccepted);
    // 64 KiB every 50 ms for up to 1.5 s: still sending when the node stops
    // reading at 1 s (writes fail once the node has answered and closed).
    const std::vector<uint8_t> chunk(64 * 1024);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(1500) && w.WriteAll(chunk)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto bytes = w.ReadExact(proto::kSummarySize);
    ASSERT_TRUE(bytes.has_value()) << "the connection closed without a Summary";
    const auto sum = proto::ParseSummary(*bytes);
    ASSERT_TRUE(sum.has_value());
    EXPECT_GE(sum->Bytes, 10u * chunk.size());
    EXPECT_GE(sum->DurMs, 900u);
    EXPECT_LT(sum->DurMs, 1400u);
  }
}

}  // namespace
}  // namespace korvane::testsupport
