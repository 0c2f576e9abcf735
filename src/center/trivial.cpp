/*
 * Small request handlers and a logging middleware, each made by a factory that returns a coroutine
 * lambda. A handler fills the Exchange's response; the middleware awaits the next handler first
 * and then reads the status it left. Captures live in the lambda object, not in the coroutine
 * frame, so that object must outlive the coroutines it starts.
 */
#include <chrono>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "center/embedded.h"
#include "center/handlers.h"
#include "center/respond.h"

namespace korvane::center {

namespace asio = boost::asio;

Handler ping() {
  return [](Exchange& ex) -> asio::awaitable<void> {
    noCache(ex);
    ex.res.set(http::field::content_type, "text/plain");
    ex.res.body() = ".";
    co_return;
  };
}

// Holds the server by reference, so the server must outlive the handler.
Handler whoami(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    base::Json j = base::Json::object();
    j["ip"] = clientIP(s, ex);
    writeJSON(ex, 200, j);
    co_return;
  };
}

Handler image(std::string name) {
  return [name](Exchange& ex) -> asio::awaitable<void> {
    const auto data = FindEmbedded(name);
    if (!data) {
      writeText(ex, 404, "404 page not found");
      co_return;
    }
    ex.res.set(http::field::content_type, "image/svg+xml");
    ex.res.set(http::field::cache_control, "public, max-age=86400");
    ex.res.body() = std::string(*data);
  };
}

std::string logSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would compare below 0x20 without this cast and be escaped;
    // with it only control bytes are, so a newline becomes "%0A".
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += base::Sprintf("%%%02X", u);
    } else {
      out += c;
    }
  }
  return out;
}

Middleware requestLogger(Metrics* metrics) {
  return [metrics](Exchange& ex, const Handler& next) -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    co_await next(ex);
    const auto took = std::chrono::steady_clock::now() - start;
    // A file response, when present, supplies the status instead of ex.res.
    if (metrics)
      metrics->Request(ex.route, ex.fileRes ? ex.fileRes->result_int() : ex.res.result_int(), took);
    // These paths are counted in the metrics above but not logged.
    if (ex.path.starts_with("/api/web/")) co_return;
    const auto elapsed = base::RoundDuration(took, std::chrono::milliseconds(1));
    base::Logf("%s %s %s", std::string(ex.req.method_string()).c_str(), logSafe(ex.path).c_str(),
               base::FormatDuration(elapsed).c_str());
  };
}

}  // namespace korvane::center
