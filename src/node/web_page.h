#pragma once
// The port-80 test page (/kv/t80): one self-contained document compiled into
// the node, with the configured web origin put into its script.

#include <string>
#include <string_view>

namespace korvane::node {

// The page as built, with its origin placeholder.
std::string_view t80Template();

// The page for a node whose allowed page origin is `webOrigin` (may be empty:
// the page then measures but cannot publish).
std::string t80Page(std::string_view webOrigin);

// Own origin by default, inline script and style, the web fonts over HTTPS,
// requests to its own origin only, never framed.
inline constexpr std::string_view kT80CSP =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src https://fonts.gstatic.com; "
    "connect-src 'self'; frame-ancestors 'none'";

}  // namespace korvane::node
