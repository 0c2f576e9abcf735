#pragma once
// Accounts without passwords: users and sessions on disk (users.json,
// sessions.json, 0600 in a 0700 directory), login codes and handoffs in
// memory. Tokens are never stored, only their SHA-256 digests.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/accounts.h"
#include "account/records.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/random.h"
#include "base/time.h"

namespace korvane::account {

class Store : public Accounts {
 public:
  using Clock = std::function<base::Time()>;

  Store(std::filesystem::path dir, Clock now, base::RandomSource random);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Six digits for a normalised address; replaces a code issued before.
  std::expected<std::string, base::Error> IssueCode(const std::string& email) override;
  // Checks the code (blanks around allowed); creates the account on first login.
  // Here and below, a change that cannot be saved is undone and its error
  // returned; a code whose login could not be saved stays good for another try.
  std::expected<Verified, base::Error> VerifyCode(const std::string& email, std::string_view code) override;
  // The token of a new session.
  std::expected<std::string, base::Error> NewSession(const std::string& userID, std::string_view kind,
                                                     std::string_view label, base::Duration lifetime) override;
  std::expected<User, base::Error> Lookup(std::string_view token) const override;
  std::expected<void, base::Error> Revoke(std::string_view token) override;
  std::expected<std::string, base::Error> IssueHandoff(const std::string& userID) override;
  // Single use: the handoff is gone after this call whatever its outcome.
  std::expected<User, base::Error> RedeemHandoff(std::string_view token) override;
  // Whom a live handoff would sign in, without spending it (the page that
  // asks before it is redeemed).
  std::expected<User, base::Error> PeekHandoff(std::string_view token) const override;
  // Drops expired codes, handoffs and sessions.
  std::expected<void, base::Error> Sweep() override;
  int Count() const override;
  // Copies of every user and live session (moving the store elsewhere).
  std::vector<User> Users() const;
  std::vector<Session> Sessions() const;

 private:
  struct code {
    base::Sha256Digest digest{};
    base::Time expires;
    int attempts = 0;
  };
  struct handoff {
    std::string userID;
    base::Time expires;
  };
  friend std::expected<std::unique_ptr<Store>, base::Error> Open(const std::filesystem::path&, Store::Clock,
                                                                 base::RandomSource);
  std::expected<void, base::Error> load();
  std::expected<void, base::Error> saveUsersLocked() const;
  std::expected<void, base::Error> saveSessionsLocked() const;
  // The user, while `expires` has not passed and the account exists.
  std::expected<User, base::Error> liveUserLocked(const std::string& userID, const base::Time& expires) const;

  std::filesystem::path dir_;
  Clock now_;
  base::RandomSource random_;
  mutable std::mutex mu_;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> byEmail_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, code> codes_;
  std::map<std::string, handoff> handoffs_;
};

// Creates the directory (0700) when missing and loads both files; a damaged
// file is an error ("users.json: ...").
std::expected<std::unique_ptr<Store>, base::Error> Open(const std::filesystem::path& dir,
                                                        Store::Clock now = base::Time::Now,
                                                        base::RandomSource random = base::SystemRandom());

}  // namespace korvane::account
