#pragma once
// Self-signed certificates made on the spot, so no key material is checked in.

#include <string>

namespace korvane::node::testcert {

struct PemPair {
  std::string cert, key;
};

// A P-256 key and a certificate for `host` valid for `days` from now.
PemPair MakeCert(const std::string& host, int days);

}  // namespace korvane::node::testcert
