#pragma once
// The signed update manifest the center serves at /dl/update.json: an
// envelope whose `payload` is the manifest's own JSON text and whose `sig` is
// the Ed25519 signature over exactly those bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::update {

struct File {
  std::string App;  // "cli" for this client
  std::string OS;
  std::string Arch;
  std::string Name;    // archive name under /dl/
  std::string Member;  // program file inside the archive
  std::string SHA256;  // of the archive, lower-case hex
  int64_t Size = 0;    // of the archive, bytes
};

struct Manifest {
  std::string Version;
  std::string Stamp;  // 14 decimal digits
  std::string Published;
  std::string Notes;
  std::vector<File> Files;
};

// Exactly 14 ASCII digits: a release build stamp.
bool IsStamp(std::string_view s);

using PublicKey = std::array<unsigned char, 32>;

// The key from its 64 hexadecimal characters; nothing for any other text.
std::optional<PublicKey> DecodeKey(std::string_view hex);
// The key this build trusts, if it was given a well-formed one.
std::optional<PublicKey> ReleaseKey();

// Checks the signature over the payload's bytes, then decodes the manifest.
std::expected<Manifest, base::Error> Parse(std::string_view document, const std::optional<PublicKey>& key);

}  // namespace korvane::update
