#pragma once
// The client's stored login: auth.json in the user's configuration directory
// (0600 in a 0700 directory), valid only for the center that issued it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/time.h"

namespace korvane::clientauth {

struct Creds {
  std::string Center;  // trimmed, without trailing "/"
  std::string Email;
  std::string Token;
  base::Time SavedAt;
  friend bool operator==(const Creds&, const Creds&) = default;
};

std::expected<void, base::Error> Decode(const base::Json& j, Creds& out);

// The center URL as credentials name it: blanks and trailing "/" removed.
std::string TrimCenter(std::string_view center);
// Same center: equal ignoring case after TrimCenter.
bool SameCenter(std::string_view a, std::string_view b);

// $XDG_CONFIG_HOME (or $HOME/.config) + "/korvane/auth.json".
std::expected<std::filesystem::path, base::Error> Path();
// Nothing when missing, unreadable, not JSON, without token, or for another center.
std::optional<Creds> Load(std::string_view center);
std::expected<void, base::Error> Save(const Creds& c);
// Deletes the file; a missing one is no error.
std::expected<void, base::Error> Clear();
// Adds "Authorization: Bearer <token>" when credentials for the center exist.
std::optional<Creds> Authorize(base::HttpRequest& req, std::string_view center);
// "<name> @ <host name>", or the name alone without a host name.
std::string Label(std::string_view name);

}  // namespace korvane::clientauth
