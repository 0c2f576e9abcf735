/*
 * Keeps sign-in state in PostgreSQL: a code sent for an email proves it and yields a user, for
 * whom session and handoff tokens can then be issued. Codes and tokens are stored as digests, and
 * the plain value goes back only to the caller that had it made. Token reads pass through byToken
 * and userOf, which fix the parameters and the column order their SQL must follow. Expiry is
 * judged by the injected clock in nanoseconds, not by the database's time, so centers sharing a
 * database need clocks that agree.
 */
#include "pgstore/account_store.h"

#include "account/errors.h"
#include "account/tokens.h"
#include "base/digest.h"
#include "base/text.h"

namespace korvane::pgstore {
namespace {

// Text that does not parse gives a default Time instead of failing the whole read.
base::Time timeOf(const std::string& text) {
  auto t = base::Time::ParseRFC3339(text);
  return t ? *t : base::Time();
}

// Spares hashing and a query for input that is empty or too long; a token of exactly the maximum
// length passes.
bool tokenShapeOK(std::string_view token) { return !token.empty() && token.size() <= account::kMaxTokenLength; }

// In the order userOf reads them; a statement using this must give the users table the alias u.
constexpr const char* kUserColumns = "u.id, u.email, u.created_at, u.last_login";

}  // namespace

AccountStore::AccountStore(Pool& pool, Clock now, base::RandomSource random)
    : pool_(pool), now_(std::move(now)), random_(std::move(random)) {}

// Columns are read by position, so id, email, created_at and last_login must come first. Further
// columns may follow, as in VerifyCode.
std::expected<account::User, base::Error> AccountStore::userOf(const std::expected<Result, base::Error>& rows) {
  if (!rows) return std::unexpected(StorageError("account", rows.error(), account::ErrStorage()));
  if (rows->Rows() == 0) return std::unexpected(account::ErrUnknownToken());
  return account::User{rows->Text(0, 0), rows->Text(0, 1), timeOf(rows->Text(0, 2)), timeOf(rows->Text(0, 3))};
}

std::expected<std::string, base::Error> AccountStore::IssueCode(const std::string& email) {
  auto code = account::NewCode(random_);
  if (!code) return std::unexpected(code.error());
  const int64_t expires = now_().Add(account::kCodeLifetime).UnixNanos();
  // An email has one row at most: a new code replaces the digest, so the earlier code stops
  // working, and the attempt count starts again from 0.
  auto r = pool_.Exec(
      "INSERT INTO login_codes (email, digest, expires_ns, attempts) VALUES ($1, $2, $3, 0) "
      "ON CONFLICT (email) DO UPDATE SET digest = EXCLUDED.digest, expires_ns = EXCLUDED.expires_ns, attempts = 0",
      Params().Text(email).Text(base::HexLower(account::CodeDigest(email, *code))).Int(expires));
  if (!r) return std::unexpected(StorageError("account", r.error(), account::ErrStorage()));
  return *code;
}

// Counts the attempt, then compares, then spends the code. Counting first means that guesses made
// at the same moment each use up an attempt before any outcome is known.
std::expected<account::Verified, base::Error> AccountStore::VerifyCode(const std::string& email,
                                                                       std::string_view text) {
  const std::string_view entered = base::TrimSpace(text);
  // Drawn before the attempt is counted, so a failure here costs the user nothing. For an email
  // that already has a user it goes unused, as the conflict branch below keeps the existing id.
  auto newID = account::NewUserID(random_);
  if (!newID) return std::unexpected(newID.error());
  // Read once, so the expiry checks and the stored times agree. A code that expires exactly now
  // still counts.
  const base::Time now = now_();
  // The attempt is counted under the row's lock: attempts through every
  // center are numbered one after another.
  auto counted = pool_.Exec(
      "UPDATE login_codes SET attempts = attempts + 1 WHERE email = $1 AND expires_ns >= $2 "
      "RETURNING digest, attempts",
      Params().Text(email).Int(now.UnixNanos()));
  if (!counted) return std::unexpected(StorageError("account", counted.error(), account::ErrStorage()));
  // No row means the code was not issued, is already spent or has expired. The delete repeats the
  // expiry test, so a fresh code issued in the meantime survives it.
  if (counted->Rows() == 0) {
    auto gone = pool_.Exec("DELETE FROM login_codes WHERE email = $1 AND expires_ns < $2",
                           Params().Text(email).Int(now.UnixNanos()));
    if (!gone) return std::unexpected(StorageError("account", gone.error(), account::ErrStorage()));
    return std::unexpected(account::ErrNoCode());
  }
  const std::string stored = counted->Text(0, 0);
  const int64_t attempt = counted->Int(0, 1);
  const std::string want = base::HexLower(account::CodeDigest(email, entered));
  // The time the comparison takes does not show how much of the digest matched.
  const bool match = stored.size() == want.size() &&
                     base::EqualConstantTime({reinterpret_cast<const uint8_t*>(stored.data()), stored.size()},
                                             {reinterpret_cast<const uint8_t*>(want.data()), want.size()});
  // With a limit of 5, wrong guesses 1 to 4 give ErrWrongCode, and the fifth deletes the code and
  // gives ErrTooMany. A correct guess numbered 5 still signs in; numbered 6, it gets ErrNoCode.
  if (!match) {
    if (attempt < account::kMaxCodeAttempts) return std::unexpected(account::ErrWrongCode());
    // Matching the digest too limits the delete to the code this guess was made against, not one
    // issued since.
    auto spent = pool_.Exec("DELETE FROM login_codes WHERE email = $1 AND digest = $2",
                            Params().Text(email).Text(stored));
    if (!spent) return std::unexpected(StorageError("account", spent.error(), account::ErrStorage()));
    return std::unexpected(account::ErrTooMany());
  }
  // Past the fifth attempt the code is ended, even if the wrong guess that
  // ended it has not deleted it yet.
  if (attempt > account::kMaxCodeAttempts) return std::unexpected(account::ErrNoCode());
  // Spending the code and signing in are one statement: of two centers
  // verifying the same code, one finds it gone.
  auto signedIn = pool_.Exec(
      "WITH spent AS (DELETE FROM login_codes WHERE email = $1 AND digest = $2 RETURNING email) "
      "INSERT INTO users AS u (id, email, created_at, created_ns, last_login) "
      "SELECT $3, email, $4, $5, $4 FROM spent "
      "ON CONFLICT (email) DO UPDATE SET last_login = EXCLUDED.last_login "
      "RETURNING u.id, u.email, u.created_at, u.last_login, (u.xmax = 0)",
      Params().Text(email).Text(stored).Text(*newID).Text(now.RFC3339()).Int(now.UnixNanos()));
  if (!signedIn) return std::unexpected(StorageError("account", signedIn.error(), account::ErrStorage()));
  // The insert selects from the deleted row, so when the code was spent or replaced after the
  // count, no user is created or updated.
  if (signedIn->Rows() == 0) return std::unexpected(account::ErrNoCode());
  auto user = userOf(signedIn);
  if (!user) return std::unexpected(user.error());
  account::Verified out;
  out.user = std::move(*user);
  // PostgreSQL leaves xmax at 0 on a freshly inserted row, while the conflict branch sets it, so
  // this tells a new user from a returning one.
  out.created = signedIn->Bool(0, 4);
  return out;
}

// The token is returned once the row is stored and cannot be read back later, since the table
// holds only its digest.
std::expected<std::string, base::Error> AccountStore::NewSession(const std::string& userID, std::string_view kind,
                                                                 std::string_view label, base::Duration lifetime) {
  auto token = account::NewToken(random_, account::kSessionTokenBytes);
  if (!token) return std::unexpected(token.error());
  const base::Time now = now_();
  const base::Time expires = now.Add(lifetime);
  auto r = pool_.Exec(
      "INSERT INTO sessions (hash, user_id, kind, label, created, created_ns, expires, expires_ns) "
      "SELECT $1, $2, $3, $4, $5, $6, $7, $8 WHERE EXISTS (SELECT 1 FROM users WHERE id = $2)",
      Params()
          .Text(account::TokenDigest(*token))
          .Text(userID)
          .Text(kind)
          .Text(label)
          .Text(now.RFC3339())
          .Int(now.UnixNanos())
          .Text(expires.RFC3339())
          .Int(expires.UnixNanos()));
  if (!r) return std::unexpected(StorageError("account", r.error(), account::ErrStorage()));
  // The insert is conditional on the user's existence, so an unknown ID shows up as zero rows, not
  // as a failed statement.
  if (r->Affected() == 0) return std::unexpected(account::ErrNoSuchUser());
  return *token;
}

// A malformed token gets the same error as an unknown one. The SQL must use both $1 and $2,
// because PostgreSQL refuses a statement given more parameters than it has.
std::expected<account::User, base::Error> AccountStore::byToken(const std::string& sql,
                                                              std::string_view token) const {
  if (!tokenShapeOK(token)) return std::unexpected(account::ErrUnknownToken());
  return userOf(pool_.Exec(sql, Params().Text(account::TokenDigest(token)).Int(now_().UnixNanos())));
}

// Reading a session does not extend it, and the join finds nobody once the user's row is gone.
std::expected<account::User, base::Error> AccountStore::Lookup(std::string_view token) const {
  return byToken(std::string("SELECT ") + kUserColumns +
                     " FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.hash = $1 AND s.expires_ns >= $2",
                 token);
}

// Deleting no row is also a success, so revoking a token twice does no harm.
std::expected<void, base::Error> AccountStore::Revoke(std::string_view token) {
  auto r = pool_.Exec("DELETE FROM sessions WHERE hash = $1", Params().Text(account::TokenDigest(token)));
  if (!r) return std::unexpected(StorageError("account", r.error(), account::ErrStorage()));
  return {};
}

std::expected<std::string, base::Error> AccountStore::IssueHandoff(const std::string& userID) {
  auto token = account::NewToken(random_, account::kHandoffTokenBytes);
  if (!token) return std::unexpected(token.error());
  auto r = pool_.Exec("INSERT INTO handoffs (hash, user_id, expires_ns) VALUES ($1, $2, $3)",
                      Params()
                          .Text(account::TokenDigest(*token))
                          .Text(userID)
                          .Int(now_().Add(account::kHandoffLifetime).UnixNanos()));
  if (!r) return std::unexpected(StorageError("account", r.error(), account::ErrStorage()));
  return *token;
}

// PostgreSQL carries out the delete in the WITH clause whatever the outer SELECT keeps. The expiry
// test therefore stands outside it: an expired handoff is removed but yields no user.
std::expected<account::User, base::Error> AccountStore::RedeemHandoff(std::string_view token) {
  // Deleted whatever follows: single use even when expired.
  return byToken(std::string("WITH h AS (DELETE FROM handoffs WHERE hash = $1 RETURNING user_id, expires_ns) "
                             "SELECT ") +
                     kUserColumns + " FROM h JOIN users u ON u.id = h.user_id WHERE h.expires_ns >= $2",
                 token);
}

// Leaves the row in place, so the handoff can still be redeemed, but also be spent or expire
// before that happens.
std::expected<account::User, base::Error> AccountStore::PeekHandoff(std::string_view token) const {
  return byToken(std::string("SELECT ") + kUserColumns +
                     " FROM handoffs h JOIN users u ON u.id = h.user_id WHERE h.hash = $1 AND h.expires_ns >= $2",
                 token);
}

std::expected<void, base::Error> AccountStore::Sweep() {
  const int64_t now = now_().UnixNanos();
  std::vector<Statement> sweep;
  // Table names cannot be bound as parameters, so they come from this fixed list. The strict
  // comparison complements the >= of the reads: a row expiring exactly now is still valid and is
  // kept.
  for (const char* table : {"login_codes", "handoffs", "sessions"})
    sweep.push_back({std::string("DELETE FROM ") + table + " WHERE expires_ns < $1", std::move(Params().Int(now))});
  if (auto r = pool_.Batch(sweep); !r) return std::unexpected(StorageError("account", r.error(), account::ErrStorage()));
  return {};
}

int AccountStore::Count() const { return static_cast<int>(CountOrZero(pool_, "SELECT count(*) FROM users", "account")); }

}  // namespace korvane::pgstore
