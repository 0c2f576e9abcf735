/*
 * Makes a fresh P-256 key and a certificate signed with that same key, then returns both as PEM
 * text through in-memory BIOs.
 */
#include "test_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace korvane::node::testcert {
namespace {

// Takes ownership of `bio`. The data pointer refers to the BIO's own memory, so the bytes are
// copied before it is freed.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

PemPair MakeCert(const std::string& host, int days) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  // The offset is in seconds from now: `days` = 1 gives 86400, and a negative value gives a
  // certificate that has already expired.
  X509_gmtime_adj(X509_getm_notAfter(x), 60L * 60 * 24 * days);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()),
                             -1, -1, 0);
  // Issuer equal to subject makes it self-signed; both names must be set before signing, since the
  // signature covers them.
  X509_set_issuer_name(x, name);
  X509_sign(x, key, EVP_sha256());
  BIO* certBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certBio, x);
  BIO* keyBio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  X509_free(x);
  EVP_PKEY_free(key);
  return {drain(certBio), drain(keyBio)};
}

}  // namespace korvane::node::testcert
