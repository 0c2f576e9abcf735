/*
 * Makes and checks the cookies without storing any of them. Make and Valid both go through mac,
 * which hashes the bytes laid out by macInput under the key held by the object, so a copy with the
 * same key accepts the same cookies, and a newly drawn key ends the old ones.
 */
#include "node/cookie.h"

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

namespace korvane::node {
namespace {

// Most significant byte first: 0x1234 in 2 bytes gives 0x12, 0x34.
void putBE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The MAC's input: family, port and address as the kernel gave them, then
// the test ID and the window.
std::vector<uint8_t> macInput(const UDPPeer& peer, uint64_t testID, int64_t window) {
  std::vector<uint8_t> in;
  in.reserve(48);
  putBE(in, peer.Addr.ss_family, 2);
  if (peer.Addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer.Addr);
    putBE(in, ntohs(a.sin6_port), 2);
    in.insert(in.end(), a.sin6_addr.s6_addr, a.sin6_addr.s6_addr + sizeof a.sin6_addr.s6_addr);
  } else if (peer.Addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer.Addr);
    putBE(in, ntohs(a.sin_port), 2);
    putBE(in, ntohl(a.sin_addr.s_addr), 4);
  }
  putBE(in, testID, 8);
  putBE(in, static_cast<uint64_t>(window), 8);
  return in;
}

}  // namespace

std::expected<AddressCookies, base::Error> AddressCookies::New(const base::RandomSource& random, NowFn now) {
  std::array<uint8_t, 32> key{};
  if (auto ok = random(key); !ok) return std::unexpected(ok.error());
  if (!now) now = [] { return Clock::now(); };
  return AddressCookies(key, std::move(now));
}

int64_t AddressCookies::window() const {
  // Whole windows since the clock's epoch: 95 s falls in window 3, so a cookie made then is valid
  // until 150 s, when window 5 begins.
  return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count() / kWindow.count();
}

uint64_t AddressCookies::mac(const UDPPeer& peer, uint64_t testID, int64_t window) const {
  const auto in = macInput(peer, testID, window);
  std::array<uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), in.data(), in.size(), out.data(), &len) ==
      nullptr) {
    return 0;  // never valid: a Hello without a cookie carries 0
  }
  uint64_t cookie = 0;
  for (size_t i = 0; i < sizeof cookie; ++i) cookie = cookie << 8 | out[i];
  return cookie;
}

uint64_t AddressCookies::Make(const UDPPeer& peer, uint64_t testID) const { return mac(peer, testID, window()); }

bool AddressCookies::Valid(const UDPPeer& peer, uint64_t testID, uint64_t cookie) const {
  // mac returns 0 when HMAC fails, so without this check a zero cookie would match a failed
  // computation.
  if (cookie == 0) return false;
  const int64_t now = window();
  bool ok = false;
  for (const int64_t w : {now, now - 1}) {
    const uint64_t want = mac(peer, testID, w);
    // Both windows are computed and compared in constant time, with no early exit, so timing does
    // not tell which one matched.
    ok |= CRYPTO_memcmp(&want, &cookie, sizeof cookie) == 0;
  }
  return ok;
}

}  // namespace korvane::node
