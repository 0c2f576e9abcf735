// The native protocol inside TLS (ALPN "korvane") and behind the RDP
// preamble, against a real node holding a certificate of the test's CA.
#include "client_wrap_fixture.h"

namespace korvane::measure {
namespace {

TEST_F(WrapNode, NativeTestsInsideTLSAndBehindRDP) {
  struct Case {
    const char* dir;
    bool rdp;
    const char* wrap;
  };
  const Case cases[] = {
      {"down", false, "tls"}, {"up", false, "tls"}, {"down", true, "rdp"}, {"up", true, "rdp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrap + std::string(" ") + c.dir);
    Options o = test(c.dir, seconds(2), 2);
    o.TLS = tls();
    o.RDP = c.rdp;
    const records::Result r = Throughput({}, o);
    expectSound(r, 2, c.wrap);  // the Ack inside the tunnel names the outer port
    EXPECT_EQ(r.Streams, 2);
    EXPECT_EQ(r.DurMs, 2000);
    EXPECT_FALSE(r.TCP) << "no kernel counters through a tunnel";
    // The figures match the bytes: the node's count over its time for an upload.
    EXPECT_NEAR(r.Mbps, static_cast<double>(r.Bytes) * 8 / 2 / 1e6, r.Mbps * 0.15);
  }
}

TEST_F(WrapNode, UntrustedOrWrongNameIsRefusedBeforeAnyTest) {
  struct Case {
    const char* name;
    TLSConfig config;
    const char* tail;
  };
  const Case cases[] = {
      {"system trust store",
       {.ServerName = kWebHost, .NextProtos = {"korvane"}},
       "tls: failed to verify certificate: unable to get local issuer certificate"},
      {"name outside the wildcard",
       {.ServerName = "node.example.com", .NextProtos = {"korvane"}, .CAFile = ca_->CAFile()},
       "tls: failed to verify certificate: hostname mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = test("down", seconds(1));
    o.TLS = c.config;
    const records::Result r = Throughput({}, o);
    EXPECT_EQ(r.Reach.Text(), "error");
    EXPECT_EQ(r.Err, std::string("measure: TLS handshake: ") + c.tail);
    EXPECT_EQ(r.Bytes, 0);
  }
}

TEST_F(WrapNode, RDPWithoutTLSIsAPlainNativeTest) {
  Options o = test("up", seconds(1));
  o.RDP = true;
  const records::Result r = Throughput({}, o);
  expectSound(r, 1, "");
  EXPECT_TRUE(r.TCP) << "a plain stream has its kernel counters";
}

TEST_F(WrapNode, WithoutKorvaneALPNTheNodeAnswersHTTP) {
  // A client that forgets to offer "korvane" lands on the web front, which
  // does not speak the native protocol: the test fails rather than mis-measures.
  Options o = test("down", seconds(1));
  o.TLS = tls();
  o.TLS->NextProtos = {"http/1.1"};
  const records::Result r = Throughput({}, o);
  EXPECT_NE(r.Reach.Text(), "ok");
  EXPECT_EQ(r.Bytes, 0);
  EXPECT_EQ(r.Err, "korvane: bad magic") << "an HTTP answer where the Ack should be";
}

}  // namespace
}  // namespace korvane::measure
