#pragma once
// Accounts in PostgreSQL, shared by every center on the database: users,
// sessions (by digest only), login codes with their attempt counts and
// handoffs. Each check-and-change is one statement, so two centers racing
// for the same code or handoff cannot both win, and the attempts made
// through any of them add up.

#include <functional>

#include "account/accounts.h"
#include "base/random.h"
#include "base/time.h"
#include "pgstore/pool.h"

namespace korvane::pgstore {

class AccountStore : public account::Accounts {
 public:
  using Clock = std::function<base::Time()>;

  explicit AccountStore(Pool& pool, Clock now = base::Time::Now, base::RandomSource random = base::SystemRandom());

  std::expected<std::string, base::Error> IssueCode(const std::string& email) override;
  std::expected<account::Verified, base::Error> VerifyCode(const std::string& email,
                                                           std::string_view code) override;
  std::expected<std::string, base::Error> NewSession(const std::string& userID, std::string_view kind,
                                                     std::string_view label, base::Duration lifetime) override;
  std::expected<account::User, base::Error> Lookup(std::string_view token) const override;
  std::expected<void, base::Error> Revoke(std::string_view token) override;
  std::expected<std::string, base::Error> IssueHandoff(const std::string& userID) override;
  std::expected<account::User, base::Error> RedeemHandoff(std::string_view token) override;
  std::expected<account::User, base::Error> PeekHandoff(std::string_view token) const override;
  std::expected<void, base::Error> Sweep() override;
  int Count() const override;

 private:
  // The user of the first row (id, email, created_at, last_login);
  // ErrUnknownToken without rows, a storage error when the statement failed.
  static std::expected<account::User, base::Error> userOf(const std::expected<Result, base::Error>& rows);

  // The user a statement finds by a token's digest ($1) and the time now ($2).
  std::expected<account::User, base::Error> byToken(const std::string& sql, std::string_view token) const;

  Pool& pool_;
  Clock now_;
  base::RandomSource random_;
};

}  // namespace korvane::pgstore
