#pragma once
// The web front's HTTPS certificate: one atomically replaceable reference to
// a chain and its key, empty at first. The heartbeat installs what the center
// hands out; each TLS handshake reads the current one.

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

struct ssl_st;

namespace korvane::node {

class CertBox {
 public:
  CertBox();
  ~CertBox();
  CertBox(const CertBox&) = delete;
  CertBox& operator=(const CertBox&) = delete;

  // Installs a PEM chain and its PEM key. Fails when they do not parse or do
  // not belong together (the box keeps what it had); false when the leaf is
  // byte for byte the one already held.
  std::expected<bool, base::Error> Set(std::string_view certPEM, std::string_view keyPEM);
  bool Ready() const;
  // Expiry of the held leaf certificate, or the zero time.
  base::Time NotAfter() const;
  // Puts the held chain and key on a handshake (the certificate callback).
  std::expected<void, base::Error> Use(ssl_st* ssl) const;

  struct Cert;

 private:
  std::atomic<std::shared_ptr<const Cert>> cert_;
};

// Use on a box that may be absent: "node: HTTPS not configured" without one.
std::expected<void, base::Error> UseCert(const CertBox* box, ssl_st* ssl);

}  // namespace korvane::node
