/*
 * Gives integration tests a hand-driven client connection: a TCP socket, optionally wrapped in
 * OpenSSL, that Beast's synchronous HTTP functions can read and write directly. HTTP helpers and
 * byte-level helpers alike end up in readRaw and writeRaw, which pick TLS or the bare socket by
 * whether ssl_ is set. Setup failures leave a Wire whose ok() is false, and transfer failures come
 * back as status 0, nullopt, false or a short count. Fingerprints from a live peer and from a PEM
 * file go through one hashing helper, so the two strings can be compared directly.
 */
#include "web_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "proto/rdp.h"

namespace korvane::testsupport {
namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Builds the ALPN wire format: one length byte before each name. For example {"h2", "http/1.1"}
// becomes 2 'h' '2' 8 'http/1.1', 12 bytes in total. Names must be 1 to 255 bytes long to fit that
// length byte.
std::vector<unsigned char> alpnWire(const std::vector<std::string>& names) {
  std::vector<unsigned char> out;
  for (const auto& n : names) {
    out.push_back(static_cast<unsigned char>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// A new context trusts no roots by default, so with an empty caFile no server certificate verifies
// and the handshake fails.
SSL_CTX* clientContext(const TLSOptions& o) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (!o.caFile.empty()) SSL_CTX_load_verify_locations(ctx, o.caFile.c_str(), nullptr);
  return ctx;
}

// A request with the Host the name (or address) it was sent to.
template <class Body>
void addHeaders(http::request<Body>& req, const HeaderList& headers) {
  // Set before the caller's headers, because set() replaces a field of the same name: a Host in
  // the list wins over this default.
  req.set(http::field::host, "n1.korvane.test");
  for (const auto& [k, v] : headers) req.set(k, v);
}

// Names are lowered so that WebAnswer::Header finds them whatever case the server used. When a
// field repeats, its last value is kept.
template <class Fields>
void copyHeaders(const Fields& from, WebAnswer& to) {
  for (const auto& f : from) {
    std::string name(f.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    to.headers[name] = std::string(f.value());
  }
}

// Returns an empty string for a null certificate, so a comparison of two fingerprints should also
// check that they are not empty.
std::string fingerprint(X509* cert) {
  if (!cert) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  X509_digest(cert, EVP_sha256(), md, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xa7 gives 'a' and then '7'.
    hex += "0123456789abcdef"[md[i] >> 4];
    hex += "0123456789abcdef"[md[i] & 15];
  }
  return hex;
}

}  // namespace

Wire Wire::Plain(int port) { return Wire(TcpConnect("127.0.0.1", port, std::chrono::seconds(20))); }

Wire Wire::TLS(int port, const TLSOptions& o) {
  Wire w(TcpConnect("127.0.0.1", port, std::chrono::seconds(20)));
  // Set before the first early return, so that ok() also demands a finished handshake when the TCP
  // connection succeeded.
  w.tlsWanted_ = true;
  if (!w.fd_) return w;
  // The preamble travels in clear text. Its answer must be consumed to the last byte, or the
  // handshake would read the rest as a TLS record.
  if (o.rdp) {
    const auto request = proto::RDPConnectRequest();
    if (!w.WriteAll(request) || !w.ReadExact(proto::kRDPFrameSize)) return w;
  }
  // Owned by the Wire from here on, so the destructor frees it even if the handshake fails.
  w.ctx_ = clientContext(o);
  SSL* ssl = SSL_new(w.ctx_);
  SSL_set_fd(ssl, w.fd_.get());
  // This name goes out as SNI; the next call makes verification require it in the certificate as
  // well.
  SSL_set_tlsext_host_name(ssl, o.serverName.c_str());
  SSL_set1_host(ssl, o.serverName.c_str());
  if (!o.alpn.empty()) {
    const auto list = alpnWire(o.alpn);
    SSL_set_alpn_protos(ssl, list.data(), static_cast<unsigned>(list.size()));
  }
  if (SSL_connect(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    return w;
  }
  // Stored only after a successful handshake: a non-null ssl_ is what ok(), readRaw and writeRaw
  // take as established TLS.
  w.ssl_ = ssl;
  return w;
}

// The source is left with null pointers, which OpenSSL's free functions accept, so the context and
// session are freed once.
Wire::Wire(Wire&& o) noexcept
    : fd_(std::move(o.fd_)),
      tlsWanted_(o.tlsWanted_),
      ctx_(std::exchange(o.ctx_, nullptr)),
      ssl_(std::exchange(o.ssl_, nullptr)) {}

// Runs before fd_ is destroyed, so the session goes away while its socket is still open.
// SSL_set_fd did not hand the descriptor to OpenSSL.
Wire::~Wire() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

std::string Wire::Alpn() const {
  const unsigned char* name = nullptr;
  unsigned len = 0;
  // The name points into the session and has no terminator, hence the copy by length.
  if (ssl_) SSL_get0_alpn_selected(ssl_, &name, &len);
  return name ? std::string(reinterpret_cast<const char*>(name), len) : std::string();
}

std::string Wire::PeerFingerprint() const {
  if (!ssl_) return "";
  // get1 takes a reference of its own, which X509_free below gives back.
  X509* cert = SSL_get1_peer_certificate(ssl_);
  const std::string hex = fingerprint(cert);
  X509_free(cert);
  return hex;
}

std::string FileFingerprint(const std::string& pemFile) {
  BIO* in = BIO_new_file(pemFile.c_str(), "r");
  X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  const std::string hex = fingerprint(cert);
  X509_free(cert);
  return hex;
}

void Wire::CloseWrite() {
  if (ssl_) {
    // A single call sends close_notify without waiting for the peer's, so the answer can still be
    // read afterwards.
    SSL_shutdown(ssl_);
  } else {
    ::shutdown(fd_.get(), SHUT_WR);
  }
}

// Writes ec only on failure, so callers test ec and not the count. Inside TLS every failure, a
// timeout included, is reported as eof; a plain socket keeps its errno.
size_t Wire::readRaw(void* p, size_t n, boost::system::error_code& ec) {
  if (n == 0) return 0;
  ssize_t got =
      ssl_ ? SSL_read(ssl_, p, static_cast<int>(std::min<size_t>(n, 1 << 30))) : ::recv(fd_.get(), p, n, 0);
  if (got > 0) return static_cast<size_t>(got);
  ec = got == 0 || ssl_ ? boost::asio::error::make_error_code(boost::asio::error::eof)
                        : boost::system::error_code(errno, boost::system::system_category());
  if (ssl_) ERR_clear_error();
  return 0;
}

size_t Wire::writeRaw(const void* p, size_t n, boost::system::error_code& ec) {
  // The cap keeps the length within SSL_write's int. MSG_NOSIGNAL turns a send to a closed peer
  // into an error instead of a SIGPIPE that would end the test process.
  ssize_t put = ssl_ ? SSL_write(ssl_, p, static_cast<int>(std::min<size_t>(n, 1 << 30)))
                     : ::send(fd_.get(), p, n, MSG_NOSIGNAL);
  if (put > 0) return static_cast<size_t>(put);
  ec = boost::asio::error::make_error_code(boost::asio::error::broken_pipe);
  if (ssl_) ERR_clear_error();
  return 0;
}

bool Wire::WriteAll(std::span<const uint8_t> bytes) {
  boost::system::error_code ec;
  for (size_t off = 0; off < bytes.size();) {
    const size_t n = writeRaw(bytes.data() + off, bytes.size() - off, ec);
    if (ec) return false;
    off += n;
  }
  return true;
}

// All or nothing: if the stream ends early, the bytes already read are dropped.
std::optional<std::vector<uint8_t>> Wire::ReadExact(size_t n) {
  std::vector<uint8_t> out(n);
  boost::system::error_code ec;
  for (size_t off = 0; off < n;) {
    const size_t got = readRaw(out.data() + off, n - off, ec);
    if (ec) return std::nullopt;
    off += got;
  }
  return out;
}

int64_t Wire::ReadAll() {
  std::vector<uint8_t> buf(256 * 1024);
  int64_t total = 0;
  boost::system::error_code ec;
  for (;;) {
    const size_t got = readRaw(buf.data(), buf.size(), ec);
    if (ec) return total;
    total += static_cast<int64_t>(got);
  }
}

WebAnswer Request(Wire& w, const std::string& method, const std::string& target, const HeaderList& headers,
                  const std::string& body) {
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  if (req.method() == http::verb::unknown) req.method_string(method);
  addHeaders(req, headers);
  req.body() = body;
  // An empty POST still gets "Content-Length: 0", while a GET without a body carries no length.
  if (!body.empty() || method == "POST") req.prepare_payload();
  WebAnswer a;
  boost::system::error_code ec;
  http::write(w, req, ec);
  if (ec) return a;
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  // A HEAD answer may announce a length but has no body; without this the parser would wait for
  // bytes that never come.
  parser.skip(method == "HEAD");
  http::read(w, buf, parser, ec);
  if (ec) return a;
  a.status = parser.get().result_int();
  copyHeaders(parser.get(), a);
  a.body = parser.get().body();
  return a;
}

WebAnswer Download(Wire& w, const std::string& target, const HeaderList& headers) {
  http::request<http::empty_body> req(http::verb::get, target, 11);
  addHeaders(req, headers);
  WebAnswer a;
  const auto start = Clock::now();
  boost::system::error_code ec;
  http::write(w, req, ec);
  if (ec) return a;
  boost::beast::flat_buffer buf;
  buf.reserve(64 * 1024);  // Beast reads at most the free room: keep it wide
  http::response_parser<http::buffer_body> parser;
  // Lifts Beast's default body limit, which a fast download would exceed.
  parser.body_limit(boost::none);
  std::vector<char> sink(256 * 1024);
  http::read_header(w, buf, parser, ec);
  if (ec) return a;
  while (!parser.is_done()) {
    parser.get().body().data = sink.data();
    parser.get().body().size = sink.size();
    http::read(w, buf, parser, ec);
    // size now holds the unused room: with 262144 offered and 200000 left, 62144 bytes are
    // counted.
    a.bytes += static_cast<int64_t>(sink.size() - parser.get().body().size);
    // need_buffer just means the sink is full, so the loop offers it again. After a real error the
    // status and the bytes so far are still returned.
    if (ec && ec != http::error::need_buffer) break;
  }
  a.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  a.status = parser.get().result_int();
  copyHeaders(parser.get(), a);
  return a;
}

std::vector<uint8_t> ClientHello(const std::string& serverName, const std::vector<std::string>& alpn) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The session takes ownership of both BIOs, so SSL_free releases them too.
  SSL_set_bio(ssl, in, out);
  SSL_set_tlsext_host_name(ssl, serverName.c_str());
  const auto list = alpnWire(alpn);
  if (!list.empty()) SSL_set_alpn_protos(ssl, list.data(), static_cast<unsigned>(list.size()));
  SSL_connect(ssl);  // wants to read the answer: the hello is in `out` by now
  std::vector<uint8_t> hello(static_cast<size_t>(BIO_ctrl_pending(out)));
  BIO_read(out, hello.data(), static_cast<int>(hello.size()));
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

}  // namespace korvane::testsupport
