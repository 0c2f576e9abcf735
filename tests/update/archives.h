#pragma once
// Small release archives and signing keys made by the tests themselves.

#include <cstdint>
#include <string>
#include <vector>

#include "update/manifest.h"

namespace korvane::update::testing {

enum class kind { file, dir, symlink };

struct entry {
  std::string path;
  kind type = kind::file;
  std::string content;  // file content, or the link target
  int64_t zeros = 0;    // instead of content: this many zero bytes
};

// "zip" or "tar.gz", built in memory with libarchive.
std::string MakeArchive(const std::string& format, const std::vector<entry>& entries);
// Gzip-compressed arbitrary bytes (a tar.gz whose tar is whatever the test wants).
std::string Gzip(const std::string& bytes);

// An Ed25519 key pair made for the test.
struct keyPair {
  PublicKey pub{};
  std::string priv;  // raw 32-byte private key
};
keyPair NewKey();
std::string Sign(const keyPair& k, const std::string& bytes);
// {"payload": payload, "sig": hex(sig)}.
std::string Envelope(const std::string& payload, const std::string& sigHex);

}  // namespace korvane::update::testing
