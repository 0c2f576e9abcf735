/*
 * Builds archives in memory with libarchive, and makes Ed25519 keys, signatures and signed
 * envelopes with OpenSSL. MakeArchive and Gzip both go through run(), which lets one callback
 * choose format and filters, opens the writer, lets a second callback add entries, and closes it;
 * append() collects the output in a string. Sign takes a key from NewKey and returns raw bytes,
 * whereas Envelope expects the signature already in hex.
 */
#include "archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "base/json.h"
#include "base/sha256.h"

namespace korvane::update::testing {
namespace {

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

struct sinkState {
  std::string* out;
};

la_ssize_t append(archive*, void* state, const void* buf, size_t n) {
  static_cast<sinkState*>(state)->out->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

void check(int r, archive* a) {
  // libarchive's codes fall as severity rises, so warnings pass and failures throw.
  if (r < ARCHIVE_WARN)
    throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "archive");
}

void writeEntry(archive* a, const entry& e) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> ae(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(ae.get(), e.path.c_str());
  // The header goes out before the data, so the size must be known now. A nonzero `zeros` wins
  // over `content`; directories and links carry no data and get 0.
  const int64_t size =
      e.type == kind::file ? (e.zeros ? e.zeros : static_cast<int64_t>(e.content.size())) : 0;
  archive_entry_set_filetype(ae.get(), e.type == kind::file  ? AE_IFREG
                                       : e.type == kind::dir ? AE_IFDIR
                                                             : AE_IFLNK);
  archive_entry_set_perm(ae.get(), 0755);
  archive_entry_set_size(ae.get(), size);
  if (e.type == kind::symlink) archive_entry_set_symlink(ae.get(), e.content.c_str());
  check(archive_write_header(a, ae.get()), a);
  if (e.type != kind::file) return;
  if (!e.zeros) {
    archive_write_data(a, e.content.data(), e.content.size());
    return;
  }
  const std::string block(1 << 20, '\0');
  // Writing in 1 MiB blocks avoids holding a huge file in memory. For 1.5 MiB the loop writes
  // 1048576 and then 524288 bytes, after which `left` is negative and it stops.
  for (int64_t left = e.zeros; left > 0; left -= static_cast<int64_t>(block.size()))
    archive_write_data(a, block.data(), static_cast<size_t>(std::min<int64_t>(left, block.size())));
}

std::string run(const std::function<void(archive*)>& setup, const std::function<void(archive*)>& body) {
  // The string and its state are declared before the writer and so outlive it; if `body` throws,
  // freeing the writer may still flush through append().
  std::string out;
  sinkState state{&out};
  Writer a(archive_write_new(), archive_write_free);
  setup(a.get());
  // Stops libarchive from padding the end of the output to a full block.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  check(archive_write_open(a.get(), &state, nullptr, append, nullptr), a.get());
  body(a.get());
  archive_write_close(a.get());
  return out;
}

}  // namespace

std::string MakeArchive(const std::string& format, const std::vector<entry>& entries) {
  return run(
      [&](archive* a) {
        if (format == "zip") {
          archive_write_set_format_zip(a);
          // Options address a module by name, so the format or filter must be added first.
          archive_write_set_options(a, "zip:compression-level=1");
        } else {
          archive_write_set_format_pax_restricted(a);
          archive_write_add_filter_gzip(a);
          archive_write_set_options(a, "gzip:compression-level=1");
        }
      },
      [&](archive* a) {
        for (const entry& e : entries) writeEntry(a, e);
      });
}

std::string Gzip(const std::string& bytes) {
  return run(
      [](archive* a) {
        // The raw format writes the bytes of its single entry without a header, so the entry name
        // "data" does not appear in the output.
        archive_write_set_format_raw(a);
        archive_write_add_filter_gzip(a);
      },
      [&](archive* a) {
        writeEntry(a, {"data", kind::file, bytes});
      });
}

keyPair NewKey() {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  keyPair k;
  size_t n = k.pub.size();
  EVP_PKEY_get_raw_public_key(pkey, k.pub.data(), &n);
  k.priv.resize(32);
  // `n` is both input and output: buffer size going in, bytes written coming out.
  n = 32;
  EVP_PKEY_get_raw_private_key(pkey, reinterpret_cast<unsigned char*>(k.priv.data()), &n);
  EVP_PKEY_free(pkey);
  return k;
}

std::string Sign(const keyPair& k, const std::string& bytes) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(k.priv.data()), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t n = sig.size();
  // The digest stays null because Ed25519 does its own hashing and signs the message in one call.
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey);
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  return sig;
}

std::string Envelope(const std::string& payload, const std::string& sigHex) {
  base::Json j = base::Json::object();
  // The payload is a string value, not nested JSON. Nothing compares it with the signature, so a
  // test can pair it with a wrong one.
  j["payload"] = payload;
  j["sig"] = sigHex;
  return base::DumpJson(j);
}

}  // namespace korvane::update::testing
