/*
 * Runs the client's TLS code against a real OpenSSL server on loopback. A test starts a TLSPeer,
 * dials its port, upgrades the connection with startTLS (or lets tcpHandshake do both steps), and
 * compares the client's result with what the server recorded. The peer serves one connection on
 * its own thread, and its record may be read only after Wait has joined that thread. The client
 * therefore has to close, half-close or fail first wherever the peer's script waits for it. One
 * certificate authority is shared by the whole suite.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <stop_token>
#include <string>

#include "engine_wrap_ca.h"
#include "engine_wrap_tls_peer.h"
#include "measure/classify.h"
#include "measure/conn.h"
#include "measure/throughput_tcp.h"
#include "measure/tls_client.h"
#include "proto/frames.h"

namespace korvane::measure {
namespace {

using std::chrono::seconds;
using testsupport::TLSPeer;

class EngineWrapTLS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new testsupport::TestCA(); }
  static void TearDownTestSuite() { delete ca_; }
  void SetUp() override { ASSERT_TRUE(ca_->Ok()); }

  // ASSERT macros work only in functions that return void, so a failed dial is recorded with
  // EXPECT and an empty Conn is returned for the caller's own checks to trip over.
  Conn dial(int port) {
    auto conn = Dial(cancel_, "tcp", "127.0.0.1", port, seconds(5));
    EXPECT_TRUE(conn.has_value());
    return conn ? std::move(*conn) : Conn();
  }
  // The peer offers both "http/1.1" and "korvane", so asking for "korvane" alone settles the
  // protocol the server must report.
  TLSConfig trusted(std::string name = "n1.korvane.test") const {
    return {.ServerName = std::move(name), .NextProtos = {"korvane"}, .CAFile = ca_->CAFile()};
  }

  static testsupport::TestCA* ca_;
  // Members are initialised in the order they are declared, so stop_ has to stay above cancel_,
  // which takes its token.
  std::stop_source stop_;
  Canceler cancel_{stop_.get_token()};
};

testsupport::TestCA* EngineWrapTLS::ca_ = nullptr;

// The peer echoes what it reads until the client's close_notify, then says "bye".
void echoThenBye(SSL* ssl) {
  char buf[256];
  int n;
  while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) SSL_write(ssl, buf, n);
  // SSL_read has returned 0 for the client's close_notify, but TLS closes each direction
  // separately, so this write still goes through. It proves that the client can read after its own
  // CloseWrite.
  SSL_write(ssl, "bye", 3);
}

std::string readAll(Conn& conn) {
  std::string got;
  std::array<uint8_t, 64> buf{};
  for (;;) {
    auto n = conn.ReadSome(buf, Clock::now() + seconds(5));
    if (!n) {
      // End of stream is the one accepted way out. After any other error the text read so far is
      // still returned, so the caller's comparison shows how far the stream got.
      EXPECT_TRUE(base::Is(n.error(), errEOF())) << n.error().Message();
      return got;
    }
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

TEST_F(EngineWrapTLS, HandshakeCarriesTheStreamAndHalfCloses) {
  struct Case {
    const char* name;
    TLSConfig config;
    const char* sni;  // what the server saw
    const char* alpn;
  };
  const Case cases[] = {
      {"server name and korvane", trusted(), "n1.korvane.test", "korvane"},
      {"web client's protocol",
       {.ServerName = "a.korvane.test", .NextProtos = {"http/1.1"}, .CAFile = ca_->CAFile()},
       "a.korvane.test",
       "http/1.1"},
      // No name: the dialled address is verified against the IP entry, and no SNI goes out.
      {"dialled address", {.NextProtos = {"korvane"}, .CAFile = ca_->CAFile()}, "", "korvane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLSPeer peer(*ca_, false, echoThenBye);
    Conn conn = dial(peer.Port());
    ASSERT_TRUE(startTLS(conn, c.config, "127.0.0.1", Clock::now() + seconds(5)));
    EXPECT_FALSE(conn.PlainTCP());
    const std::string hello = "hello over tls";
    ASSERT_TRUE(conn.WriteAll({reinterpret_cast<const uint8_t*>(hello.data()), hello.size()},
                              Clock::now() + seconds(5)));
    // This has to come before readAll: the peer echoes until it sees close_notify, and without it
    // both sides would sit in a read until a time-out.
    conn.CloseWrite();
    EXPECT_EQ(readAll(conn), hello + "bye");
    const TLSPeer::Seen seen = peer.Wait();
    EXPECT_EQ(seen.sni, c.sni);
    EXPECT_EQ(seen.alpn, c.alpn);
  }
}

TEST_F(EngineWrapTLS, RefusesPeersItCannotVerify) {
  struct Case {
    const char* name;
    TLSConfig config;
    const char* want;
  };
  // In the first case the trust file is the server's own certificate file instead of the
  // authority's, so no issuer is found. The wildcard case pairs with "a.korvane.test" in the test
  // above: one label in front of korvane.test is accepted, two are not.
  const Case cases[] = {
      {"CA not trusted",
       {.ServerName = "n1.korvane.test", .CAFile = ca_->CertFile()},
       "tls: failed to verify certificate: unable to get local issuer certificate"},
      {"name not covered", trusted("node.example.com"),
       "tls: failed to verify certificate: hostname mismatch"},
      {"wildcard covers one label only", trusted("a.b.korvane.test"),
       "tls: failed to verify certificate: hostname mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLSPeer peer(*ca_, false, echoThenBye);
    Conn conn = dial(peer.Port());
    auto r = startTLS(conn, c.config, "127.0.0.1", Clock::now() + seconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(classify(r.error()), records::kReachError);
    conn.Close();
    // The client checks the certificate before it sends its Finished message, so the server's
    // SSL_accept cannot have succeeded.
    EXPECT_FALSE(peer.Wait().handshake);
  }
}

TEST_F(EngineWrapTLS, TrustsTheStoreThatSSLCertFileNames) {
  TLSPeer peer(*ca_, false, echoThenBye);
  Conn conn = dial(peer.Port());
  TLSConfig config = trusted();
  // With no CAFile the client falls back to OpenSSL's default store, whose file SSL_CERT_FILE
  // overrides. The variable is process-wide, so it is set around this one call and removed before
  // the result is checked.
  config.CAFile.clear();
  ::setenv("SSL_CERT_FILE", ca_->CAFile().c_str(), 1);
  auto r = startTLS(conn, config, "127.0.0.1", Clock::now() + seconds(5));
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(r) << r.error().Message();
  conn.Close();
  peer.Wait();
}

TEST_F(EngineWrapTLS, PeerThatLeftFailsWritesWithoutASignal) {
  TLSPeer peer(*ca_, false, [](SSL*) {});  // handshake, then close at once
  Conn conn = dial(peer.Port());
  ASSERT_TRUE(startTLS(conn, trusted(), "127.0.0.1", Clock::now() + seconds(5)));
  // Joining the server thread guarantees that its socket is closed before the first write.
  peer.Wait();
  const std::vector<uint8_t> chunk(1 << 20);
  std::expected<void, base::Error> w;
  // The first writes may still succeed, because the kernel takes data until the peer's reset
  // arrives, so the loop goes on for up to 64 chunks of 1 MiB. The peer blocks SIGPIPE in its own
  // thread only; a signal raised here would end the test process.
  for (int i = 0; i < 64 && w; ++i) w = conn.WriteAll(chunk, Clock::now() + seconds(5));
  ASSERT_FALSE(w);
  EXPECT_THAT(w.error().Message(), ::testing::StartsWith("write tcp 127.0.0.1:"));
  EXPECT_EQ(classify(w.error()), records::kReachError);
}

TEST_F(EngineWrapTLS, SilentPeerEndsAtTheDeadlineOrOnStop) {
  // A listener that never accepts: the kernel completes the connection, nobody answers.
  TLSPeer peer(*ca_, false, echoThenBye);
  Conn late = dial(peer.Port());  // taken by the peer, which then waits for a handshake it never gets
  Conn silent = dial(peer.Port());
  // The deadline has passed already when the call starts, so the time-out is tested without
  // waiting for one.
  auto timedOut = startTLS(silent, trusted(), "127.0.0.1", Clock::now());
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(classify(timedOut.error()), records::kReachTimeout) << timedOut.error().Message();
  stop_.request_stop();
  // The stop was requested before this call and the deadline is a minute away, so only the stop
  // can end it promptly, and the error must say cancelled, not timed out.
  auto stopped = startTLS(silent, trusted(), "127.0.0.1", Clock::now() + seconds(60));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(base::Is(stopped.error(), canceledError())) << stopped.error().Message();
  // Closing the first connection ends the peer's wait for a handshake, so the join below need not
  // last until its five-second socket time-out.
  late.Close();
  peer.Wait();
}

// A native node inside TLS: reads the Hello, answers an Ack naming port 9443.
void nativeNode(SSL* ssl) {
  std::array<uint8_t, proto::kHelloSize> hello{};
  // SSL_read returns data from one TLS record at most, so the Hello has to arrive in a single
  // record. A short or invalid one gets no answer.
  if (SSL_read(ssl, hello.data(), hello.size()) != static_cast<int>(hello.size())) return;
  if (!proto::ParseHello(hello)) return;
  const auto ack = proto::Ack{.Status = 0, .ObservedPort = 9443, .NodeID = "tls-node"}.Marshal();
  SSL_write(ssl, ack.data(), ack.size());
}

TEST_F(EngineWrapTLS, NativeHandshakeInsideTLSWithAndWithoutRDP) {
  struct Case {
    bool tls, rdp;
    bool wantRDP;
  };
  const Case cases[] = {{true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rdp ? "rdp" : "tls");
    TLSPeer peer(*ca_, c.wantRDP, nativeNode);
    Options opts{.Host = "127.0.0.1", .Port = peer.Port(), .RDP = c.rdp, .TestID = 9};
    opts.TLS = trusted();
    opts.applyDefaults();
    auto stream = tcpHandshake(cancel_, proto::kOpPing, 1, 0, opts);
    ASSERT_TRUE(stream) << stream.error().Message();
    EXPECT_EQ(stream->ack.ObservedPort, 9443);
    EXPECT_EQ(stream->ack.NodeID, "tls-node");
    stream->conn.Close();
    const TLSPeer::Seen seen = peer.Wait();
    EXPECT_EQ(seen.rdpRequest, c.wantRDP);
    // In the RDP case the peer has already read the request and sent its confirmation when it
    // peeks at this byte, so 0x16 shows that TLS starts right after that exchange.
    EXPECT_EQ(seen.firstByte, 0x16);  // the TLS handshake itself, not an RDP request
    EXPECT_EQ(seen.alpn, "korvane");
  }
}

TEST_F(EngineWrapTLS, HandshakeFailureIsPrefixed) {
  TLSPeer peer(*ca_, false, nativeNode);
  Options opts{.Host = "127.0.0.1", .Port = peer.Port(), .TLS = trusted("wrong.example"), .TestID = 9};
  opts.applyDefaults();
  auto stream = tcpHandshake(cancel_, proto::kOpPing, 1, 0, opts);
  ASSERT_FALSE(stream);
  // This is the text startTLS gives for a wrong name, with "measure: TLS handshake: " put in front
  // by tcpHandshake.
  EXPECT_EQ(stream.error().Message(),
            "measure: TLS handshake: tls: failed to verify certificate: hostname mismatch");
  peer.Wait();
}

}  // namespace
}  // namespace korvane::measure
