#pragma once
// The persisted account records: users.json and sessions.json.

#include <expected>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace korvane::account {

struct User {
  std::string ID;  // 16 lower-case hex digits
  std::string Email;
  base::Time CreatedAt;
  base::Time LastLogin;
  friend bool operator==(const User&, const User&) = default;
};

inline constexpr std::string_view kKindWeb = "web";
inline constexpr std::string_view kKindClient = "client";

struct Session {
  std::string Hash;  // SHA-256 of the token, 64 hex digits; the token itself is never kept
  std::string UserID;
  std::string Kind;   // "web" or "client"
  std::string Label;  // written only when not empty
  base::Time Created;
  base::Time Expires;
  friend bool operator==(const Session&, const Session&) = default;
};

base::Json ToJson(const User& u);
base::Json ToJson(const Session& s);
std::expected<void, base::Error> Decode(const base::Json& j, User& out);
std::expected<void, base::Error> Decode(const base::Json& j, Session& out);

}  // namespace korvane::account
