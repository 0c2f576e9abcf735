/*
 * Checks cookies that tie a peer's address and port and a test ID to a stretch of time. The
 * fixture supplies a predictable key and a clock read through a reference to its own member, so a
 * test moves time by assigning to now. Cookies are made at one moment and validated at another,
 * with one input changed at a time.
 */
#include "node/cookie.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "udp_peers.h"

namespace korvane::node {
namespace {

using namespace std::chrono_literals;

// A key of fixed bytes and a clock the test moves.
struct CookieTest : testing::Test {
  // Stands in for the system's randomness: it fills the whole requested span with one byte, so the
  // same fill gives the same key on every run.
  static base::RandomSource keyOf(uint8_t fill) {
    return [fill](std::span<uint8_t> out) -> std::expected<void, base::Error> {
      std::fill(out.begin(), out.end(), fill);
      return {};
    };
  }
  // Declared before cookies because members are initialised in order and the clock lambda reads
  // it. 3600 s is a multiple of 30 s, so tests start on a window edge and 29 s and 30 s later fall
  // on either side of the next one.
  AddressCookies::Clock::time_point now = AddressCookies::Clock::time_point(3600s);
  AddressCookies cookies = AddressCookies::New(keyOf(7), [this] { return now; }).value();
};

TEST_F(CookieTest, OnlyTheAddressPortAndTestItWasMadeForWithinTwoWindows) {
  const UDPPeer peer = V4Peer(0xC6120102, 40000);
  const uint64_t id = 0x1122334455667788;
  const uint64_t cookie = cookies.Make(peer, id);
  // The absent case below passes 0, so a real cookie must not be 0.
  ASSERT_NE(cookie, 0u);
  // Shares the clock with the fixture's cookies, leaving the key as the one difference.
  const AddressCookies otherKey = AddressCookies::New(keyOf(8), [this] { return now; }).value();
  struct Case {
    const char* name;
    UDPPeer peer;
    uint64_t id;
    uint64_t cookie;
    std::chrono::seconds later;
    bool valid;
  } cases[] = {
      {"valid", peer, id, cookie, 0s, true},
      {"later in the same window", peer, id, cookie, 29s, true},
      {"previous window", peer, id, cookie, 30s, true},
      {"end of the previous window", peer, id, cookie, 59s, true},
      {"expired: two windows on", peer, id, cookie, 60s, false},
      {"other port", V4Peer(0xC6120102, 40001), id, cookie, 0s, false},
      {"other address", V4Peer(0xC6120103, 40000), id, cookie, 0s, false},
      {"other test ID", peer, id + 1, cookie, 0s, false},
      {"truncated to its first 4 bytes", peer, id, cookie & 0xFFFFFFFF00000000ULL, 0s, false},
      {"garbled: one bit flipped", peer, id, cookie ^ 0x0100, 0s, false},
      {"absent", peer, id, 0, 0s, false},
      {"made under another key", peer, id, otherKey.Make(peer, id), 0s, false},
  };
  const auto t0 = now;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Offsets count from t0, when the cookie was made, and do not add up from case to case.
    now = t0 + c.later;
    EXPECT_EQ(cookies.Valid(c.peer, c.id, c.cookie), c.valid);
  }
}

TEST_F(CookieTest, IPv6PeersAndTheWindowRollover) {
  const uint64_t a = cookies.Make(V6Peer(1, 5000), 9);
  EXPECT_TRUE(cookies.Valid(V6Peer(1, 5000), 9, a));
  EXPECT_FALSE(cookies.Valid(V6Peer(2, 5000), 9, a));
  EXPECT_FALSE(cookies.Valid(V4Peer(1, 5000), 9, a)) << "the family is part of the address";
  // One window on, the first cookie belongs to the previous window and the new one to the current,
  // and both must pass.
  now += AddressCookies::kWindow;
  const uint64_t b = cookies.Make(V6Peer(1, 5000), 9);
  EXPECT_NE(a, b) << "each window makes its own cookie";
  EXPECT_TRUE(cookies.Valid(V6Peer(1, 5000), 9, a));
  EXPECT_TRUE(cookies.Valid(V6Peer(1, 5000), 9, b));
}

// A failure of the random source comes back from New with its message unchanged, instead of
// cookies made with an unfilled key.
TEST(AddressCookies, NoKeyNoCookies) {
  const auto failing = [](std::span<uint8_t>) -> std::expected<void, base::Error> {
    return std::unexpected(base::Error("random: no entropy"));
  };
  const auto made = AddressCookies::New(failing);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "random: no entropy");
}

}  // namespace
}  // namespace korvane::node
