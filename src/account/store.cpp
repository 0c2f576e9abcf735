/*
 * Keeps users and sessions in maps mirrored by two JSON files, and login codes and handoffs in
 * memory alone. Open creates the directory and loads both files before anyone gets the Store;
 * after that the public methods work under mu_. A login runs from IssueCode through VerifyCode to
 * NewSession, whose token Lookup then resolves. VerifyCode, NewSession and Revoke change the maps
 * first, rewrite the whole file, and undo the change if the write fails, so memory and disk agree.
 */
#include "account/store.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "account/errors.h"
#include "account/tokens.h"
#include "base/durable_file.h"
#include "base/make_dirs.h"
#include "base/text.h"

namespace korvane::account {
namespace fs = std::filesystem;

namespace {

// Owner-only access, since the files hold e-mail addresses and token digests.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

// The records of one file; a missing file is an empty list.
template <class T>
std::expected<std::vector<T>, base::Error> readList(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a file that is absent counts as empty. One that exists but cannot be opened is an
    // error; otherwise the next save would replace its records with an empty list.
    if (!fs::exists(path)) return std::vector<T>{};
    return std::unexpected(base::Error("cannot read " + path.string()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = base::ParseJson(text.str());
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(base::Error("json: want an array"));
  std::vector<T> out;
  for (const base::Json& j : *parsed) {
    T item{};
    // One bad record fails the whole load, as a skipped one would vanish from disk at the next
    // save.
    if (auto r = Decode(j, item); !r) return std::unexpected(r.error());
    out.push_back(std::move(item));
  }
  return out;
}

// Sorts pointers to avoid copying records. The map yields ID order and the stable sort keeps it
// among equal keys, so the same records always give the same text: a (time 2), b (time 1), c (time
// 1) come out as b, c, a.
template <class T, class Key>
std::string dumpSorted(const std::map<std::string, T>& items, Key key) {
  std::vector<const T*> list;
  for (const auto& [id, item] : items) list.push_back(&item);
  std::stable_sort(list.begin(), list.end(), [&](const T* a, const T* b) { return key(*a) < key(*b); });
  base::Json out = base::Json::array();
  for (const T* item : list) out.push_back(ToJson(*item));
  return base::DumpJson(out, 2) + "\n";
}

base::Error wrapFile(const char* name, const base::Error& err) {
  return base::Error::Wrap(std::string(name) + ": " + err.Message(), err);
}

}  // namespace

Store::Store(fs::path dir, Clock now, base::RandomSource random)
    : dir_(std::move(dir)), now_(std::move(now)), random_(std::move(random)) {}

std::expected<std::unique_ptr<Store>, base::Error> Open(const fs::path& dir, Store::Clock now,
                                                        base::RandomSource random) {
  if (auto r = base::MakeDirs(dir, kDirMode); !r) return std::unexpected(r.error());
  auto st = std::make_unique<Store>(dir, std::move(now), std::move(random));
  if (auto r = st->load(); !r) return std::unexpected(r.error());
  return st;
}

// Takes no lock because Open has not handed the Store out yet. Users must load first, as the
// session filter looks them up.
std::expected<void, base::Error> Store::load() {
  auto users = readList<User>(dir_ / "users.json");
  if (!users) return std::unexpected(wrapFile("users.json", users.error()));
  for (User& u : *users) {
    // Must come before the move below, which empties the record.
    byEmail_[u.Email] = u.ID;
    users_[u.ID] = std::move(u);
  }
  auto sessions = readList<Session>(dir_ / "sessions.json");
  if (!sessions) return std::unexpected(wrapFile("sessions.json", sessions.error()));
  const base::Time now = now_();
  // Expired sessions and those of users removed by hand are dropped here.
  for (Session& s : *sessions)
    if (s.Expires > now && users_.contains(s.UserID)) sessions_[s.Hash] = std::move(s);
  return {};
}

// A save that fails is the disk's fault, never the caller's: ErrStorage.
std::expected<void, base::Error> Store::saveUsersLocked() const {
  // Rewrites the full list, oldest account first. The caller holds mu_, so no other change slips
  // in between the map and the file.
  auto saved = base::WriteFileDurable(dir_ / "users.json",
                                      dumpSorted(users_, [](const User& u) { return u.CreatedAt; }), kFileMode);
  if (!saved) return std::unexpected(base::Error::Wrap(saved.error().Message(), ErrStorage()));
  return saved;
}

std::expected<void, base::Error> Store::saveSessionsLocked() const {
  auto saved = base::WriteFileDurable(
      dir_ / "sessions.json", dumpSorted(sessions_, [](const Session& s) { return s.Created; }), kFileMode);
  if (!saved) return std::unexpected(base::Error::Wrap(saved.error().Message(), ErrStorage()));
  return saved;
}

std::expected<std::string, base::Error> Store::IssueCode(const std::string& email) {
  auto c = NewCode(random_);
  if (!c) return std::unexpected(c.error());
  std::lock_guard lock(mu_);
  // Overwriting the entry voids the earlier code and resets its attempts to 0. Only the digest is
  // kept, and never on disk, so a restart drops pending codes.
  codes_[email] = code{CodeDigest(email, *c), now_().Add(kCodeLifetime), 0};
  return *c;
}

std::expected<Verified, base::Error> Store::VerifyCode(const std::string& email, std::string_view text) {
  const std::string_view entered = base::TrimSpace(text);
  // Drawn before the lock, like every random value; unused when the user exists.
  auto newID = NewUserID(random_);
  std::lock_guard lock(mu_);
  const base::Time now = now_();
  auto it = codes_.find(email);
  if (it == codes_.end() || now > it->second.expires) {
    if (it != codes_.end()) codes_.erase(it);
    return std::unexpected(ErrNoCode());
  }
  // Counted before the comparison, so every try on a live code is recorded. Wrong tries 1 to 4
  // give ErrWrongCode, the fifth erases the code and gives ErrTooMany, and a later one finds
  // ErrNoCode. A right code on the fifth try still passes.
  ++it->second.attempts;
  // The comparison time does not depend on where the digests differ, so it tells a guesser
  // nothing.
  if (!base::EqualConstantTime(CodeDigest(email, entered), it->second.digest)) {
    if (it->second.attempts < kMaxCodeAttempts) return std::unexpected(ErrWrongCode());
    codes_.erase(it);
    return std::unexpected(ErrTooMany());
  }
  // Copied because the erase destroys the entry, and a failed save has to put it back with its
  // attempts and expiry.
  const code pending = it->second;
  codes_.erase(it);
  Verified out;
  auto known = byEmail_.find(email);
  if (known == byEmail_.end()) {
    if (!newID) return std::unexpected(newID.error());
    users_[*newID] = User{*newID, email, now, {}};
    byEmail_[email] = *newID;
    known = byEmail_.find(email);
    out.created = true;
  }
  User& u = users_[known->second];
  const base::Time lastLogin = u.LastLogin;
  u.LastLogin = now;
  // Copied after LastLogin is set, so the caller sees this login. The undo below also takes the ID
  // from this copy, since u refers into the map entry being erased.
  out.user = u;
  if (auto r = saveUsersLocked(); !r) {
    // Undone whole: no account that is not on disk, and the code still
    // works once the disk does.
    if (out.created) {
      users_.erase(out.user.ID);
      byEmail_.erase(email);
    } else {
      u.LastLogin = lastLogin;
    }
    codes_[email] = pending;
    return std::unexpected(r.error());
  }
  return out;
}

std::expected<std::string, base::Error> Store::NewSession(const std::string& userID, std::string_view kind,
                                                          std::string_view label, base::Duration lifetime) {
  auto token = NewToken(random_, kSessionTokenBytes);
  if (!token) return std::unexpected(token.error());
  std::lock_guard lock(mu_);
  // Checked under the same lock as the insert, before anything is stored or written.
  if (!users_.contains(userID)) return std::unexpected(ErrNoSuchUser());
  const base::Time now = now_();
  // The session carries only the token's digest; the plain token leaves through the return value.
  Session s{TokenDigest(*token), userID, std::string(kind), std::string(label), now, now.Add(lifetime)};
  sessions_[s.Hash] = s;
  if (auto r = saveSessionsLocked(); !r) {
    sessions_.erase(s.Hash);  // never handed out: no session lives that a restart would forget
    return std::unexpected(r.error());
  }
  return *token;
}

std::expected<User, base::Error> Store::Lookup(std::string_view token) const {
  // Empty and overlong tokens are turned away before any hashing or locking.
  if (token.empty() || token.size() > kMaxTokenLength) return std::unexpected(ErrUnknownToken());
  const std::string digest = TokenDigest(token);
  std::lock_guard lock(mu_);
  auto it = sessions_.find(digest);
  if (it == sessions_.end()) return std::unexpected(ErrUnknownToken());
  return liveUserLocked(it->second.UserID, it->second.Expires);
}

// The caller holds mu_. An expired token and one whose user is gone give the same error as an
// unknown token. The last instant still counts: a handoff issued at 12:00:00 with 60 seconds works
// at 12:01:00 and fails after it.
std::expected<User, base::Error> Store::liveUserLocked(const std::string& userID, const base::Time& expires) const {
  if (now_() > expires) return std::unexpected(ErrUnknownToken());
  auto u = users_.find(userID);
  if (u == users_.end()) return std::unexpected(ErrUnknownToken());
  return u->second;
}

std::expected<void, base::Error> Store::Revoke(std::string_view token) {
  const std::string digest = TokenDigest(token);
  std::lock_guard lock(mu_);
  auto it = sessions_.find(digest);
  // An unknown token is already signed out, so revoking twice succeeds without a write.
  if (it == sessions_.end()) return {};
  Session revoked = std::move(it->second);
  sessions_.erase(it);
  if (auto r = saveSessionsLocked(); !r) {
    sessions_[revoked.Hash] = std::move(revoked);  // a restart would bring it back: not revoked yet
    return r;
  }
  return {};
}

std::expected<std::string, base::Error> Store::IssueHandoff(const std::string& userID) {
  auto token = NewToken(random_, kHandoffTokenBytes);
  if (!token) return std::unexpected(token.error());
  std::lock_guard lock(mu_);
  // The user ID is not checked here; liveUserLocked refuses an unknown one when the handoff is
  // used.
  handoffs_[TokenDigest(*token)] = handoff{userID, now_().Add(kHandoffLifetime)};
  return *token;
}

std::expected<User, base::Error> Store::RedeemHandoff(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenLength) return std::unexpected(ErrUnknownToken());
  const std::string digest = TokenDigest(token);
  std::lock_guard lock(mu_);
  auto it = handoffs_.find(digest);
  if (it == handoffs_.end()) return std::unexpected(ErrUnknownToken());
  const handoff h = it->second;
  // Erased before the expiry and user checks, so a failed redemption spends the handoff too. The
  // copy above outlives the entry.
  handoffs_.erase(it);
  return liveUserLocked(h.userID, h.expires);
}

std::expected<User, base::Error> Store::PeekHandoff(std::string_view token) const {
  if (token.empty() || token.size() > kMaxTokenLength) return std::unexpected(ErrUnknownToken());
  const std::string digest = TokenDigest(token);
  std::lock_guard lock(mu_);
  auto it = handoffs_.find(digest);
  if (it == handoffs_.end()) return std::unexpected(ErrUnknownToken());
  // Nothing is erased, even when the handoff has expired; Sweep clears those.
  return liveUserLocked(it->second.userID, it->second.expires);
}

std::expected<void, base::Error> Store::Sweep() {
  std::lock_guard lock(mu_);
  const base::Time now = now_();
  // Strictly earlier than now, matching the checks in VerifyCode and liveUserLocked, so an entry
  // at its last valid instant stays.
  std::erase_if(codes_, [&](const auto& kv) { return kv.second.expires < now; });
  std::erase_if(handoffs_, [&](const auto& kv) { return kv.second.expires < now; });
  // Only dropped sessions call for a write, as codes and handoffs have no file. If the save fails
  // they stay dropped in memory, and load would skip them again after a restart.
  if (std::erase_if(sessions_, [&](const auto& kv) { return kv.second.Expires < now; }) == 0) return {};
  return saveSessionsLocked();
}

int Store::Count() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(users_.size());
}

// Returns copies, in ID order, that stay valid once the lock is released.
std::vector<User> Store::Users() const {
  std::lock_guard lock(mu_);
  std::vector<User> out;
  for (const auto& [id, u] : users_) out.push_back(u);
  return out;
}

std::vector<Session> Store::Sessions() const {
  std::lock_guard lock(mu_);
  std::vector<Session> out;
  for (const auto& [hash, s] : sessions_) out.push_back(s);
  return out;
}

}  // namespace korvane::account
