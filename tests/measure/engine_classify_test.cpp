/*
 * Pins the small rules around a measurement: how an error becomes a reach word, what the error
 * texts say, and how Options are completed, printed as an address and named by their wrap. Errors
 * are built with the same helpers the engine offers, bare and wrapped, then passed to classify.
 * For the options, applyDefaults fills what is unset or not positive and leaves given values
 * alone, and the default payload depends on protocol and pacing.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "measure/classify.h"
#include "measure/options.h"
#include "measure/throughput.h"

namespace korvane::measure {
namespace {

// An errno or the deadline error has to be recognised beneath further wrapping. Errors known only
// by their text are matched without regard to case, and what fits no rule, such as busy or a
// refusal status, ends as "error".
TEST(EngineClassify, ErrorsToReach) {
  struct Case {
    const char* name;
    // An empty optional stands for success and classifies as "ok".
    std::optional<base::Error> err;
    const char* want;
  };
  const Case cases[] = {
      {"no error", std::nullopt, "ok"},
      {"deadline", timeoutError(), "timeout"},
      {"wrapped deadline", base::Error::Wrap("read tcp 10.0.0.1:80: i/o timeout", timeoutError()), "timeout"},
      {"ETIMEDOUT", wrapErrno("connect", ETIMEDOUT), "timeout"},
      {"ECONNREFUSED", wrapErrno("connect", ECONNREFUSED), "refused"},
      {"ECONNREFUSED twice wrapped", base::Error::Wrap("dial: x", wrapErrno("connect", ECONNREFUSED)),
       "refused"},
      {"EHOSTUNREACH", wrapErrno("connect", EHOSTUNREACH), "unreachable"},
      {"ENETUNREACH", wrapErrno("connect", ENETUNREACH), "unreachable"},
      {"text says refused", base::Error("peer Refused us"), "refused"},
      {"text says unreachable", base::Error("Host Unreachable"), "unreachable"},
      {"text says timed out", base::Error("operation Timed Out"), "timeout"},
      {"text says timeout", base::Error("handshake TIMEOUT"), "timeout"},
      {"busy matches no rule", ErrBusy(), "error"},
      {"another errno", wrapErrno("connect", EACCES), "error"},
      {"a refusal status", statusError(1), "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify(c.err).Text(), c.want);
  }
}

TEST(EngineClassify, ErrorTexts) {
  EXPECT_EQ(ErrBusy().Message(), "measure: 节点正在服务另一组测试");
  EXPECT_TRUE(base::Is(statusError(2), ErrBusy()));
  EXPECT_EQ(statusError(3).Message(), "measure: node refused the test (status 3)");
  EXPECT_EQ(timeoutError().Message(), "i/o timeout");
  EXPECT_EQ(wrapErrno("connect", ECONNREFUSED).Message(), "connect: connection refused");
  // A socket whose receive or send timeout expires reports EAGAIN, so it has to count as a timeout
  // just like ETIMEDOUT.
  EXPECT_TRUE(isTimeout(wrapErrno("read", EAGAIN)));
  EXPECT_FALSE(isTimeout(wrapErrno("read", ECONNRESET)));
  // One shared value per errno, out-of-range numbers included.
  EXPECT_TRUE(base::Is(sysError(ECONNREFUSED), sysError(ECONNREFUSED)));
  // Two different numbers outside the errno range share one fallback value, so neither may index
  // past a table.
  EXPECT_TRUE(base::Is(sysError(-5), sysError(100000)));
}

TEST(EngineOptions, Defaults) {
  Options tcp;
  tcp.applyDefaults();
  EXPECT_EQ(tcp.Proto, "tcp");
  EXPECT_EQ(tcp.Dir, "down");
  EXPECT_EQ(tcp.Streams, 1);
  EXPECT_EQ(tcp.Dur, std::chrono::seconds(10));
  EXPECT_EQ(tcp.Timeout, std::chrono::seconds(5));
  EXPECT_EQ(tcp.Payload, 1 << 20) << "unpaced TCP writes 1 MiB at a time";
  EXPECT_EQ(tcp.QueueWait, std::chrono::seconds(90));
  // A generated ID has its lowest bit set and so can never be 0. A given ID is kept as it is, even
  // when even, as the 42 below shows.
  EXPECT_EQ(tcp.TestID & 1, 1u);

  // Negative and zero values are replaced just like missing ones.
  Options udp{.Proto = "udp", .Streams = -3, .Dur = std::chrono::milliseconds(-1), .Payload = 0};
  udp.applyDefaults();
  EXPECT_EQ(udp.Payload, 1200);
  EXPECT_EQ(udp.Streams, 1);
  EXPECT_EQ(udp.Dur, std::chrono::seconds(10));

  Options given{.Dir = "up",
                .Streams = 4,
                .Dur = std::chrono::seconds(3),
                .RateKbps = 900,
                .Payload = 64,
                .TestID = 42,
                .QueueWait = std::chrono::seconds(7)};
  given.applyDefaults();
  EXPECT_EQ(given.Dir, "up");
  EXPECT_EQ(given.Streams, 4);
  EXPECT_EQ(given.Dur, std::chrono::seconds(3));
  EXPECT_EQ(given.RateKbps, 900u);
  EXPECT_EQ(given.Payload, 64);
  EXPECT_EQ(given.TestID, 42u);
  EXPECT_EQ(given.QueueWait, std::chrono::seconds(7));

  // The rate alone switches the payload from 1 MiB to 128 KiB. At 50000 kbps a 128 KiB write
  // carries about 21 ms of traffic, a 1 MiB write about 168 ms, which would make pacing much
  // coarser.
  Options paced{.RateKbps = 50000};
  paced.applyDefaults();
  EXPECT_EQ(paced.Payload, 131072) << "paced TCP keeps 128 KiB writes";
}

TEST(EngineOptions, Addr) {
  struct Case {
    const char* host;
    int port;
    const char* want;
  };
  const Case cases[] = {{"127.0.0.1", 443, "127.0.0.1:443"},
                        {"::1", 8443, "[::1]:8443"},
                        {"node.example", 80, "node.example:80"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // An IPv6 host needs brackets, or its own colons would run into the one before the port. The
    // extra parentheses keep the macro from splitting the initialiser at its comma.
    EXPECT_EQ((Options{.Host = c.host, .Port = c.port}).addr(), c.want);
  }
}

TEST(EngineOptions, TestIDsDiffer) {
  const uint64_t a = NewTestID();
  const uint64_t b = NewTestID();
  EXPECT_NE(a, b);
  EXPECT_EQ(a & 1, 1u);
  EXPECT_EQ(b & 1, 1u);
}

TEST(EngineOptions, WrapOfTheTest) {
  struct Case {
    bool http, tls, rdp;
    const char* headers;
    const char* want;
  };
  // HTTP is looked at first: with TLS it is "https" whatever the headers, without TLS the headers
  // choose between "http-tool" and "http". Without HTTP, RDP counts only together with TLS, and
  // tool headers alone give no wrap.
  const Case cases[] = {
      {true, true, false, "", "https"},
      {true, true, false, "tool", "https"},
      {true, false, false, "tool", "http-tool"},
      {true, false, false, "browser", "http"},
      {false, true, true, "", "rdp"},
      {false, true, false, "", "tls"},
      {false, false, true, "", ""},
      {false, false, false, "tool", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Options o{.HTTP = c.http, .RDP = c.rdp, .Headers = c.headers};
    // Presence of the optional is what counts here, so an empty config is enough.
    if (c.tls) o.TLS = TLSConfig{};
    EXPECT_EQ(wrapOf(o), c.want);
  }
}

}  // namespace
}  // namespace korvane::measure
