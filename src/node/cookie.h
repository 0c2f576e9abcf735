#pragma once
// The return-routability cookie of UDP downloads. A UDP source address is a
// claim: before the node streams toward it, the peer echoes a cookie that
// only reaches someone receiving at that address. The cookie is a keyed MAC
// (HMAC-SHA256 cut to 8 bytes) over the address and port, the test ID and a
// coarse time window, under a key drawn at start; the current and the
// previous window are accepted, so a cookie lives 30 to 60 seconds.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>

#include "base/error.h"
#include "base/random.h"
#include "node/udp_flow.h"

namespace korvane::node {

class AddressCookies {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;

  static constexpr auto kWindow = std::chrono::seconds(30);

  // Draws the key from `random`; `now` defaults to the steady clock.
  static std::expected<AddressCookies, base::Error> New(const base::RandomSource& random, NowFn now = {});

  // The cookie to hand `peer` for test `testID` now.
  uint64_t Make(const UDPPeer& peer, uint64_t testID) const;
  // Whether `cookie` is one this node made for `peer` and `testID` in this
  // window or the one before.
  bool Valid(const UDPPeer& peer, uint64_t testID, uint64_t cookie) const;

 private:
  AddressCookies(const std::array<uint8_t, 32>& key, NowFn now) : key_(key), now_(std::move(now)) {}
  int64_t window() const;
  uint64_t mac(const UDPPeer& peer, uint64_t testID, int64_t window) const;

  std::array<uint8_t, 32> key_;
  NowFn now_;
};

}  // namespace korvane::node
