/*
 * Carries one HTTP request over one connection and streams the answer back. Do takes an idle
 * connection or dials a new one, and exchange writes head and body on it and parses the answer's
 * header through ConnReader, which lets Beast read from the engine's Conn. The WebResponse then
 * owns the connection while ReadBody pulls the body into the caller's memory. Its destructor hands
 * the connection back or drops it, so the client must outlive its responses. Requests share the
 * idle list, which a mutex guards.
 */
#include "measure/wrap_web_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <sstream>

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/format.h"
#include "measure/classify.h"
#include "measure/conn.h"
#include "measure/tls_client.h"

namespace korvane::measure {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

struct WebConn {
  Conn conn;
  boost::beast::flat_buffer buffer;  // bytes read past the last parsed message stay with the connection
};

// Keeps the connection and the half-finished parse together between reads. With buffer_body the
// caller lends memory for each read, so a long download is not gathered in the parser.
struct WebResponse::State {
  WebClient* client = nullptr;
  std::unique_ptr<WebConn> conn;
  http::response_parser<http::buffer_body> parser;
};

namespace {

constexpr base::Duration kHeaderGrace = std::chrono::seconds(5);
constexpr size_t kReadRoom = 64 * 1024;  // Beast's own ceiling per read

// The engine's connection as Beast's synchronous read stream. The engine's
// own error is kept, so callers see "i/o timeout" or "connection reset by
// peer" rather than a generic code.
class ConnReader {
 public:
  ConnReader(Conn& conn, Deadline deadline) : conn_(conn), deadline_(deadline) {}

  template <class Buffers>
  size_t read_some(const Buffers& buffers, error_code& ec) {
    const net::mutable_buffer b = *net::buffer_sequence_begin(buffers);
    ec = {};
    if (b.size() == 0) return 0;
    auto n = conn_.ReadSome({static_cast<uint8_t*>(b.data()), b.size()}, deadline_);
    if (n) return *n;
    err_ = n.error();
    // Beast needs its own eof code to end a body that has no stated length; other failures stop
    // the parse, and err_ keeps what really happened.
    ec = base::Is(n.error(), errEOF()) ? error_code(net::error::eof)
                                       : error_code(net::error::connection_aborted);
    return 0;
  }

  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // The cause of a failed parse: the connection's error, else the parser's.
  base::Error errorFor(const error_code& ec) const {
    if (err_) return *err_;
    return base::Error("http: " + ec.message());
  }

 private:
  Conn& conn_;
  Deadline deadline_;
  std::optional<base::Error> err_;
};

// The length 3 puts the NUL into the search set; taken as a plain C string, the set would end
// before it.
bool unsafeHeaderText(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != s.npos; }

// "Post", "Get": the operation word of a request error.
std::string opWord(const std::string& method) {
  std::string op = method;
  for (size_t i = 1; i < op.size(); ++i)
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

// A kept connection the node closed meanwhile fails before any answer.
bool staleConnection(const base::Error& err) {
  return base::Is(err, errEOF()) || base::Is(err, errUnexpectedEOF()) ||
         base::Is(err, sysError(ECONNRESET)) || base::Is(err, sysError(EPIPE));
}

std::expected<std::string, base::Error> requestHead(const WebRequest& req, const std::string& host) {
  http::request_header<> h;
  h.method_string(req.Method);
  h.target(req.Target);
  h.version(11);
  h.set(http::field::host, host);
  for (const auto& [name, value] : req.Headers) {
    // Values come partly from outside (server names); a line break would forge headers.
    if (unsafeHeaderText(name) || unsafeHeaderText(value))
      return std::unexpected(base::Error("measure: invalid header " + name));
    // insert keeps repeated names as separate fields, where set would replace the earlier one.
    h.insert(name, value);
  }
  if (unsafeHeaderText(host) || unsafeHeaderText(req.Target))
    return std::unexpected(base::Error("measure: invalid request"));
  // A POST states its length even when empty, as 0, so the node does not wait for a body; a GET
  // without a body sends no such field.
  if (req.Method == "POST" || !req.Body.empty())
    h.set(http::field::content_length, std::to_string(req.Body.size()));
  std::ostringstream os;
  os << h;
  return std::move(os).str();
}

}  // namespace

WebResponse::WebResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebResponse::WebResponse(WebResponse&&) noexcept = default;
WebResponse& WebResponse::operator=(WebResponse&&) noexcept = default;

WebResponse::~WebResponse() {
  if (!state_ || !state_->conn) return;
  // Reuse needs the whole message consumed, or leftover body bytes would be parsed as the next
  // answer's header. Otherwise the connection is destroyed with the state.
  if (state_->parser.is_done() && state_->parser.get().keep_alive())
    state_->client->release(std::move(state_->conn));
}

int WebResponse::Status() const { return static_cast<int>(state_->parser.get().result_int()); }

std::string WebResponse::Header(std::string_view name) const {
  const auto& fields = state_->parser.get();
  const auto it = fields.find(boost::beast::string_view(name.data(), name.size()));
  return it == fields.end() ? std::string() : std::string(it->value());
}

// Runs the parser until it yields body bytes, the body ends or the read fails. The buffer must
// have room for at least one byte, because progress is judged by n alone.
std::expected<size_t, base::Error> WebResponse::ReadBody(std::span<uint8_t> buf, Deadline deadline) {
  State& s = *state_;
  for (;;) {
    if (!s.conn || s.parser.is_done()) return std::unexpected(errEOF());
    auto& body = s.parser.get().body();
    body.data = buf.data();
    body.size = buf.size();
    ConnReader reader(s.conn->conn, deadline);
    error_code ec;
    http::read_some(reader, s.conn->buffer, s.parser, ec);
    // Beast reports a filled caller buffer as need_buffer, which is success here.
    if (ec == http::error::need_buffer) ec = {};
    // The parser lowers body.size as it fills the buffer: with 16384 bytes lent and 12384 left,
    // 4000 arrived.
    const size_t n = buf.size() - body.size;
    // The parser outlives this call and must not keep a pointer into the caller's memory.
    body.data = nullptr;
    body.size = 0;
    if (n > 0) return n;
    // No bytes and no error can mean that just chunk framing was consumed, so the loop reads on.
    if (ec) {
      const base::Error err = reader.errorFor(ec);
      s.conn.reset();  // a broken body leaves the connection unusable
      return std::unexpected(err);
    }
  }
}

// Collects short reads until the limit or the body's end. The whole limit is allocated at once,
// and a body longer than it stays partly unread, so that connection is not reused.
std::expected<std::string, base::Error> WebResponse::ReadText(size_t limit, Deadline deadline) {
  std::string text(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    auto n = ReadBody({reinterpret_cast<uint8_t*>(text.data()) + got, limit - got}, deadline);
    if (!n && base::Is(n.error(), errEOF())) break;
    if (!n) return std::unexpected(n.error());
    got += *n;
  }
  text.resize(got);
  return text;
}

WebClient::WebClient(const Canceler& cancel, const Options& opts)
    : cancel_(cancel), opts_(opts), hostHeader_(webHostHeader(opts)), base_(webBase(opts)) {
  if (opts_.TLS) opts_.TLS->NextProtos = {"http/1.1"};
}

WebClient::~WebClient() = default;

void WebClient::release(std::unique_ptr<WebConn> conn) {
  const std::lock_guard lock(mu_);
  idle_.push_back(std::move(conn));
}

// Takes the connection returned last, which has had the least time to be closed by the node.
std::unique_ptr<WebConn> WebClient::takeIdle() {
  const std::lock_guard lock(mu_);
  if (idle_.empty()) return nullptr;
  auto conn = std::move(idle_.back());
  idle_.pop_back();
  return conn;
}

std::expected<std::unique_ptr<WebConn>, base::Error> WebClient::dial(Deadline deadline) {
  const auto left = deadline - Clock::now();
  if (left <= base::Duration::zero()) return std::unexpected(timeoutError());
  // Connecting gets the shorter of Timeout and the time left: 2 s when Timeout is 5 s and the
  // deadline 2 s away. The TLS handshake below starts a Timeout of its own, also cut at the
  // deadline.
  auto conn = Dial(cancel_, "tcp", opts_.Host, opts_.Port, std::min<base::Duration>(opts_.Timeout, left));
  if (!conn) return std::unexpected(conn.error());
  // Requests are written head then body; no segment may wait for an ACK.
  const int one = 1;
  setsockopt(conn->Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (opts_.TLS) {
    if (auto t = startTLS(*conn, *opts_.TLS, opts_.Host, std::min(deadline, Clock::now() + opts_.Timeout));
        !t)
      return std::unexpected(t.error());
  }
  auto out = std::make_unique<WebConn>();
  out->conn = std::move(*conn);
  // Beast reads no more than the buffer's free room (at least 512 bytes); a
  // small buffer would cost a syscall per half kilobyte of download.
  out->buffer.reserve(kReadRoom);
  return out;
}

// Owns the connection from the start, so an early return drops it; it passes to the response once
// a header has been parsed.
std::expected<WebResponse, base::Error> WebClient::exchange(std::unique_ptr<WebConn> conn,
                                                            const WebRequest& req, Deadline deadline) {
  auto head = requestHead(req, hostHeader_);
  if (!head) return std::unexpected(head.error());
  const auto headBytes = std::as_bytes(std::span(*head));
  if (auto w = conn->conn.WriteAll({reinterpret_cast<const uint8_t*>(headBytes.data()), headBytes.size()},
                                   deadline);
      !w) {
    return std::unexpected(w.error());
  }
  if (auto w = conn->conn.WriteAll(req.Body, deadline); !w) return std::unexpected(w.error());
  auto state = std::make_unique<WebResponse::State>();
  state->client = this;
  state->parser.body_limit(boost::none);  // downloads stream for the whole test
  ConnReader reader(conn->conn, std::min(deadline, Clock::now() + opts_.Timeout + kHeaderGrace));
  error_code ec;
  http::read_header(reader, conn->buffer, state->parser, ec);
  if (ec) return std::unexpected(reader.errorFor(ec));
  state->conn = std::move(conn);
  return WebResponse(std::move(state));
}

std::expected<WebResponse, base::Error> WebClient::Do(const WebRequest& req, Deadline deadline) {
  const auto fail = [&](const base::Error& cause) {
    return std::unexpected(
        base::Error::Wrap(base::Sprintf("%s \"%s\": %s", opWord(req.Method).c_str(),
                                        (base_ + req.Target).c_str(), cause.Message().c_str()),
                          cause));
  };
  auto conn = takeIdle();
  const bool reused = conn != nullptr;
  if (!conn) {
    auto fresh = dial(deadline);
    if (!fresh) return fail(fresh.error());
    conn = std::move(*fresh);
  }
  auto res = exchange(std::move(conn), req, deadline);
  // One more try is made, and just for a reused connection that the other side closed; a reset on
  // a fresh one is reported at once. The retry dials instead of taking another idle connection,
  // which may be just as stale.
  if (!res && reused && staleConnection(res.error()) && Clock::now() < deadline && !cancel_.Canceled()) {
    auto fresh = dial(deadline);
    if (!fresh) return fail(fresh.error());
    res = exchange(std::move(*fresh), req, deadline);
  }
  if (!res) return fail(res.error());
  return res;
}

}  // namespace korvane::measure
