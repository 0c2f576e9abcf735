/*
 * Hashing and comparison go straight to OpenSSL, while both public Base64 functions share one
 * encoder and differ only in the alphabet and padding flag they pass. Nothing here keeps state
 * between calls.
 */
#include "base/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace korvane::base {
namespace {

std::string encode(std::span<const uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes; the unpadded form may end up to two
  // characters shorter.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  const size_t rest = in.size() - i;
  if (rest == 0) return out;
  // One left-over byte gives two characters and two bytes give three, the missing low bits being
  // zero: the single byte 0x4D becomes "TQ", then "==" when padded.
  uint32_t v = uint32_t{in[i]} << 16;
  if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest out{};
  unsigned int n = 0;
  // EVP_Digest with SHA-256 cannot fail on valid arguments.
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

std::string HexLower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Base64Std(std::string_view data) {
  return encode({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, kStd, true);
}

std::string Base64URLRaw(std::span<const uint8_t> bytes) { return encode(bytes, kURL, false); }

bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both buffers.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvane::base
