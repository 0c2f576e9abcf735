/*
 * Fills buffers with random bytes from OpenSSL and wraps that function as an injectable source; an
 * empty buffer succeeds without a call.
 */
#include "base/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "base/format.h"

namespace korvane::base {

std::expected<void, Error> RandomBytes(std::span<uint8_t> out) {
  // RAND_bytes takes an int length: feed larger buffers in pieces.
  while (!out.empty()) {
    const size_t n = std::min<size_t>(out.size(), INT_MAX);
    // Only 1 means success. After a failure, pieces already written stay in `out`, so the caller
    // must not use it.
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      return std::unexpected(Error(Sprintf("random: RAND_bytes failed: %s", reason)));
    }
    out = out.subspan(n);
  }
  return {};
}

RandomSource SystemRandom() { return RandomBytes; }

}  // namespace korvane::base
