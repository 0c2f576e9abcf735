/*
 * Turns the text of a signed update document into a Manifest, in a fixed order: the outer envelope
 * is decoded, its signature is checked over the payload string, and only then is that same string
 * decoded as the manifest. The Decode overloads map JSON fields onto the structs, and the JSON
 * reader picks them by argument type. A missing key stops the work before the document is looked
 * at.
 */
#include "update/manifest.h"

#include <algorithm>
#include <memory>

#include <openssl/evp.h>

#include "base/format.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/sha256.h"
#include "buildinfo/release.h"

namespace korvane::update {

// Found by the JSON reader through argument-dependent lookup.
std::expected<void, base::Error> Decode(const base::Json& j, File& out) {
  base::JsonReader r(j, "File");
  r.Field("app", out.App).Field("os", out.OS).Field("arch", out.Arch).Field("name", out.Name);
  r.Field("member", out.Member).Field("sha256", out.SHA256).Field("size", out.Size);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, Manifest& out) {
  if (!j.is_object()) return std::unexpected(base::Error("json: manifest is not an object"));
  base::JsonReader r(j, "Manifest");
  r.Field("version", out.Version).Field("stamp", out.Stamp).Field("published", out.Published);
  r.Field("notes", out.Notes).Field("files", out.Files);
  return r.Done();
}

namespace {

struct envelope {
  std::string payload;
  std::string sig;
};

std::expected<void, base::Error> Decode(const base::Json& j, envelope& out) {
  if (!j.is_object()) return std::unexpected(base::Error("json: envelope is not an object"));
  base::JsonReader r(j, "envelope");
  r.Field("payload", out.payload).Field("sig", out.sig);
  return r.Done();
}

// True only for a signature that matches. A key OpenSSL cannot load, a failed allocation and a
// failed setup all count as a mismatch.
bool verify(const PublicKey& key, std::string_view payload, std::string_view sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !md) return false;
  // Ed25519 does its own hashing, so the digest argument must stay null, and the message goes
  // through the one-shot call below.
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so the
  // result is compared with 1 rather than used as a truth value.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
}

}  // namespace

bool IsStamp(std::string_view s) {
  return s.size() == 14 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two hex characters make one byte, so 64 characters fill the 32-byte key; the size check must
// come before the copy, which writes into a fixed array.
std::optional<PublicKey> DecodeKey(std::string_view hex) {
  auto bytes = base::HexDecode(hex);
  if (!bytes || bytes->size() != PublicKey{}.size()) return std::nullopt;
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::optional<PublicKey> ReleaseKey() { return DecodeKey(buildinfo::ReleaseKeyHex()); }

std::expected<Manifest, base::Error> Parse(std::string_view document, const std::optional<PublicKey>& key) {
  if (!key) return std::unexpected(base::Error("update: 客户端没有编入发布公钥，无法验证更新"));
  auto env = base::DecodeJson<envelope>(document);
  if (!env)
    return std::unexpected(
        base::Error::Wrap("update: 更新清单格式不对: " + env.error().Message(), env.error()));
  auto sig = base::HexDecode(env->sig);
  // An Ed25519 signature is 64 bytes. Bad hex, a wrong length and a mismatch give one and the same
  // error.
  if (!sig || sig->size() != 64 || !verify(*key, env->payload, *sig))
    return std::unexpected(base::Error("update: 更新清单签名无效，拒绝更新"));
  auto m = base::DecodeJson<Manifest>(env->payload);
  if (!m)
    return std::unexpected(base::Error::Wrap("update: 更新清单内容不对: " + m.error().Message(), m.error()));
  if (!IsStamp(m->Stamp))
    return std::unexpected(
        base::Error(base::Sprintf("update: 更新清单的版本戳 %s 不对", base::Quote(m->Stamp).c_str())));
  return std::move(*m);
}

}  // namespace korvane::update
