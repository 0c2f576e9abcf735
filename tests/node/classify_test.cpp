/*
 * Feeds the opening bytes of several protocols to classify and checks the class it picks. The
 * inputs are raw strings, so one table holds binary records and text requests alike, and prefixes
 * as short as two bytes.
 */
#include "node/classify.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/frames.h"
#include "proto/rdp.h"

namespace korvane::node {
namespace {

// Views the string without copying it, so the string must outlive the span.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Classify, FirstMatchingRuleWins) {
  const auto hello = proto::Hello{2, 0, 1000, 0, 0, 0, 9}.Marshal();
  const auto rdp = proto::RDPConnectRequest();
  auto rdpConfirm = rdp;
  // Changes one byte of a valid request, so the row built from it shows that matching the rest is
  // not enough.
  rdpConfirm[5] = 0xD0;
  struct Case {
    const char* name;
    // The TLS rows give their length because the first holds a zero byte, where a plain C string
    // would end after four bytes.
    std::string in;
    ConnClass want;
  } cases[] = {
      {"hello", std::string(hello.begin(), hello.end()), ConnClass::Native},
      {"magic only", "KRVN", ConnClass::Native},
      {"tls record", std::string("\x16\x03\x01\x02\x00\x01", 6), ConnClass::TLS},
      {"tls two bytes", std::string("\x16\x03", 2), ConnClass::TLS},
      {"rdp request", std::string(rdp.begin(), rdp.end()), ConnClass::RDP},
      {"rdp confirm", std::string(rdpConfirm.begin(), rdpConfirm.end()), ConnClass::Unknown},
      {"GET", "GET / HTTP/1.1\r\n", ConnClass::HTTP},
      {"HEAD", "HEAD /kv/ping", ConnClass::HTTP},
      {"POST", "POST /kv/up", ConnClass::HTTP},
      {"PUT", "PUT /x", ConnClass::HTTP},
      {"OPTIONS", "OPTIONS * HTTP/1.1", ConnClass::HTTP},
      {"DELETE", "DELETE /x HTTP/1.1", ConnClass::Unknown},
      {"PATCH", "PATCH /x HTTP/1.1", ConnClass::Unknown},
      {"lower get", "get / HTTP/1.1", ConnClass::Unknown},
      {"short", "GE", ConnClass::Unknown},
      {"iperf3 cookie", "abcdefghijklmnopqrstuvwxyz0123456789", ConnClass::Unknown},
      {"empty", "", ConnClass::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify(bytes(c.in)), c.want);
  }
}

}  // namespace
}  // namespace korvane::node
