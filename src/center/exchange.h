#pragma once
// One HTTP request as a handler sees it, and the answer it builds.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "center/file_body.h"

namespace korvane::center {

class BodyStream;
namespace http = boost::beast::http;

struct Exchange {
  http::request<http::string_body> req;
  http::response<http::string_body> res{http::status::ok, 11};
  std::string path;           // decoded URL path
  std::string remoteHost;     // peer address without the port
  std::string remote;         // peer address as "host:port" ("[v6]:port")
  bool tls = false;           // the center speaks plain HTTP; a proxy terminates TLS
  bool bodyTooLarge = false;  // the body was cut at the route's limit
  int route = -1;             // the index of the route that took the request; -1 for none
  std::map<std::string, std::string, std::less<>> params;  // {name} values of the route
  BodyStream* body = nullptr;  // streaming routes only: the unread body and the answer in pieces
  // An answer streamed from a file (/dl/); when set it is written instead of res.
  std::optional<http::response<FileBody>> fileRes;

  std::string_view PathValue(std::string_view name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string_view() : std::string_view(it->second);
  }
  std::string_view Header(std::string_view name) const {
    auto it = req.find(name);
    return it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
  }
};

using Handler = std::function<boost::asio::awaitable<void>(Exchange&)>;
// Runs a handler with something around it (the request logger).
using Middleware = std::function<boost::asio::awaitable<void>(Exchange&, const Handler&)>;

}  // namespace korvane::center
