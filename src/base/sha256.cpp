/*
 * Computes SHA-256 digests with OpenSSL and converts between bytes and hexadecimal text. A hash
 * object starts its digest on construction, takes bytes through any number of updates and is
 * finished by asking for the digest, so no update may follow that. File hashing drives the same
 * object with chunks from a read loop.
 */
#include "base/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

namespace korvane::base {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }

// Defaulted here because unique_ptr can only delete Ctx where that type is complete.
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::string Sha256::HexDigest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md, out, &n);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), n));
}

std::expected<std::string, Error> HashFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error("hash " + path.string() + ": " + std::strerror(errno)));
  // The class, not digest.h's function of the same name (the two may share a batch).
  class Sha256 h;
  std::vector<char> buf(1 << 20);
  for (;;) {
    // A read may return fewer bytes than asked, so only 0 marks the end of the file.
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(Error("hash " + path.string() + ": " + std::strerror(err)));
    }
    h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return h.HexDigest();
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from giving a negative table index; 0xAF becomes
  // "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::expected<std::string, Error> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::unexpected(Error("hex: odd length"));
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(Error("hex: invalid byte"));
    // The first digit is the high half: "4f" gives 4 << 4 | 15, which is 79.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace korvane::base
