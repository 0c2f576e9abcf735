/*
 * Parses a PEM chain and key into a Cert and publishes it as const through an atomic shared
 * pointer. Set does all parsing before the swap, and Use, Ready and NotAfter load the pointer once
 * and work on what they got. A handshake therefore sees a chain and key that belong together even
 * while Set replaces them.
 */
#include "node/cert_box.h"

#include <ctime>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace korvane::node {

struct CertBox::Cert {
  std::vector<X509*> chain;  // leaf first
  EVP_PKEY* key = nullptr;
  std::string leafDER;
  base::Time notAfter;
  ~Cert() {
    for (X509* c : chain) X509_free(c);
    EVP_PKEY_free(key);
  }
};

namespace {

// Takes the oldest queued OpenSSL error and empties the queue, so that leftovers are not blamed on
// a later call in this thread.
base::Error tlsError(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::Error("tls: " + what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return base::Error("tls: " + what + ": " + buf);
}

base::Time asn1Time(const ASN1_TIME* t) {
  struct tm tm {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  // The broken-down time is in UTC, so timegm is used; mktime would apply the local zone.
  return base::Time::FromUnix(timegm(&tm));
}

std::expected<std::shared_ptr<CertBox::Cert>, base::Error> parsePair(std::string_view certPEM,
                                                                     std::string_view keyPEM) {
  auto cert = std::make_shared<CertBox::Cert>();
  BIO* certs = BIO_new_mem_buf(certPEM.data(), static_cast<int>(certPEM.size()));
  while (X509* c = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr)) cert->chain.push_back(c);
  BIO_free(certs);
  // The loop ends on a failed read, which queues an error even after a good chain; a later
  // tlsError would report it.
  ERR_clear_error();
  if (cert->chain.empty())
    return std::unexpected(base::Error("tls: failed to find any PEM data in certificate input"));
  BIO* key = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
  cert->key = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
  BIO_free(key);
  if (!cert->key) return std::unexpected(tlsError("failed to find any PEM data in key input"));
  if (X509_check_private_key(cert->chain.front(), cert->key) != 1)
    return std::unexpected(tlsError("private key does not match public key"));
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
  const int n = i2d_X509(cert->chain.front(), &der);
  if (n <= 0) return std::unexpected(tlsError("cannot encode certificate"));
  cert->leafDER.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  cert->notAfter = asn1Time(X509_get0_notAfter(cert->chain.front()));
  return cert;
}

}  // namespace

CertBox::CertBox() = default;
CertBox::~CertBox() = default;

std::expected<bool, base::Error> CertBox::Set(std::string_view certPEM, std::string_view keyPEM) {
  auto parsed = parsePair(certPEM, keyPEM);
  if (!parsed) return std::unexpected(parsed.error());
  const auto held = cert_.load();
  if (held && held->leafDER == (*parsed)->leafDER) return false;
  cert_.store(std::move(*parsed));
  return true;
}

bool CertBox::Ready() const { return cert_.load() != nullptr; }

base::Time CertBox::NotAfter() const {
  const auto held = cert_.load();
  return held ? held->notAfter : base::Time();
}

std::expected<void, base::Error> CertBox::Use(ssl_st* ssl) const {
  // This reference keeps the certificate alive through the call if Set swaps in another.
  const auto held = cert_.load();
  if (!held) return std::unexpected(base::Error("node: no HTTPS certificate yet"));
  STACK_OF(X509)* chain = sk_X509_new_null();
  // The leaf goes in as its own argument, so the extra chain starts at index 1.
  for (size_t i = 1; i < held->chain.size(); ++i) sk_X509_push(chain, held->chain[i]);
  // SSL_use_cert_and_key takes its own references.
  const int ok = SSL_use_cert_and_key(ssl, held->chain.front(), held->key, chain, 1);
  // Frees the stack but not the certificates, which still belong to held.
  sk_X509_free(chain);
  if (ok != 1) return std::unexpected(tlsError("cannot use certificate"));
  return {};
}

std::expected<void, base::Error> UseCert(const CertBox* box, ssl_st* ssl) {
  if (!box) return std::unexpected(base::Error("node: HTTPS not configured"));
  return box->Use(ssl);
}

}  // namespace korvane::node
