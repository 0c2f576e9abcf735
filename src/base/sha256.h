#pragma once
// SHA-256 fed piece by piece, so files and downloads of any size are hashed
// without being held whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::base {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // 64 lower-case hexadecimal characters; the hash is finished afterwards.
  std::string HexDigest();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The digest of a whole file, read in large pieces.
std::expected<std::string, Error> HashFile(const std::filesystem::path& path);

// Lower-case hexadecimal of bytes, and its inverse (nothing for odd or non-hex text).
std::string HexEncode(std::string_view bytes);
std::expected<std::string, Error> HexDecode(std::string_view hex);

}  // namespace korvane::base
