#pragma once
// HTTP/1.1 to the node's web front over the engine's own connections (plain
// or TLS), so every wait has a deadline and gives way to cancellation. Idle
// connections are kept for the next request of the same test.

#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "measure/canceler.h"
#include "measure/options.h"
#include "measure/wrap_headers.h"

namespace korvane::measure {

class WebClient;
struct WebConn;

// An answer whose header has been read; the body is read on demand. A body
// read to its end hands the connection back to the client for reuse.
class WebResponse {
 public:
  WebResponse(WebResponse&&) noexcept;
  WebResponse& operator=(WebResponse&&) noexcept;
  ~WebResponse();

  int Status() const;
  // The first header of that name (any case), or empty.
  std::string Header(std::string_view name) const;
  // Body bytes: at least one, or errEOF once the body has ended.
  std::expected<size_t, base::Error> ReadBody(std::span<uint8_t> buf, Deadline deadline);
  // Up to `limit` bytes of the body, fewer when it ends first; a failed read is an error.
  std::expected<std::string, base::Error> ReadText(size_t limit, Deadline deadline);

  struct State;

 private:
  friend class WebClient;
  explicit WebResponse(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class WebClient {
 public:
  // Every connection goes to opts.addr() whatever the URL says, dialled
  // within opts.Timeout; with opts.TLS a copy of that configuration offering
  // only "http/1.1". Host headers name webHostHeader(opts).
  WebClient(const Canceler& cancel, const Options& opts);
  ~WebClient();  // closes the idle connections
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Sends the request and reads the answer's header, all by `deadline`; the
  // header must also come within Timeout + 5 s of the request being sent.
  // Errors read like `Post "http://host/kv/up?t=1": <cause>`.
  std::expected<WebResponse, base::Error> Do(const WebRequest& req, Deadline deadline);

  // For the response that is done with its connection.
  void release(std::unique_ptr<WebConn> conn);

 private:
  std::expected<std::unique_ptr<WebConn>, base::Error> dial(Deadline deadline);
  std::unique_ptr<WebConn> takeIdle();
  std::expected<WebResponse, base::Error> exchange(std::unique_ptr<WebConn> conn, const WebRequest& req,
                                                   Deadline deadline);

  const Canceler& cancel_;
  Options opts_;
  std::string hostHeader_;
  std::string base_;
  std::mutex mu_;
  std::vector<std::unique_ptr<WebConn>> idle_;
};

}  // namespace korvane::measure
