#pragma once
// Accounts as the center's handlers see them: users and sessions in files
// with codes and handoffs in memory (Store, the default), or everything in a
// database that several centers share. Tokens are never stored, only their
// SHA-256 digests.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "account/records.h"
#include "base/duration.h"
#include "base/error.h"

namespace korvane::account {

inline constexpr auto kCodeLifetime = std::chrono::minutes(10);
inline constexpr auto kHandoffLifetime = std::chrono::seconds(60);
inline constexpr int kMaxCodeAttempts = 5;

struct Verified {
  User user;
  bool created = false;  // the account was made by this login
};

// The cause of a failure on the center's side (the database is gone, a file
// could not be written): the caller answers 503, never the user's fault.
const base::Error& ErrStorage();

class Accounts {
 public:
  virtual ~Accounts() = default;

  // Six digits for a normalised address; replaces a code issued before.
  virtual std::expected<std::string, base::Error> IssueCode(const std::string& email) = 0;
  // Checks the code (blanks around allowed); creates the account on first
  // login. Five wrong codes end it, however the attempts were spread.
  virtual std::expected<Verified, base::Error> VerifyCode(const std::string& email, std::string_view code) = 0;
  // The token of a new session.
  virtual std::expected<std::string, base::Error> NewSession(const std::string& userID, std::string_view kind,
                                                             std::string_view label,
                                                             base::Duration lifetime) = 0;
  // The user a live session's token signs in. ErrUnknownToken when it signs
  // in nobody; an error that Is ErrStorage when the store could not tell,
  // which must never be taken for signed out.
  virtual std::expected<User, base::Error> Lookup(std::string_view token) const = 0;
  virtual std::expected<void, base::Error> Revoke(std::string_view token) = 0;
  virtual std::expected<std::string, base::Error> IssueHandoff(const std::string& userID) = 0;
  // Single use: the handoff is gone after this call whatever its outcome.
  // Errors as Lookup's.
  virtual std::expected<User, base::Error> RedeemHandoff(std::string_view token) = 0;
  // Whom a live handoff would sign in, without spending it. Errors as Lookup's.
  virtual std::expected<User, base::Error> PeekHandoff(std::string_view token) const = 0;
  // Drops expired codes, handoffs and sessions.
  virtual std::expected<void, base::Error> Sweep() = 0;
  virtual int Count() const = 0;
};

}  // namespace korvane::account
