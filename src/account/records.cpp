/*
 * Converts users and sessions to and from JSON objects. The store reads back what it wrote through
 * these pairs, so a key renamed in ToJson must be renamed in the matching Decode too.
 */
#include "account/records.h"

namespace korvane::account {

base::Json ToJson(const User& u) {
  base::Json j = base::Json::object();
  j["id"] = u.ID;
  j["email"] = u.Email;
  j["created_at"] = base::JsonTime(u.CreatedAt);
  j["last_login"] = base::JsonTime(u.LastLogin);
  return j;
}

base::Json ToJson(const Session& s) {
  base::Json j = base::Json::object();
  j["hash"] = s.Hash;
  j["user_id"] = s.UserID;
  j["kind"] = s.Kind;
  if (!s.Label.empty()) j["label"] = s.Label;
  j["created"] = base::JsonTime(s.Created);
  j["expires"] = base::JsonTime(s.Expires);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, User& out) {
  // The reads are chained and their outcome is asked for once, from Done; use the record only when
  // that succeeds.
  base::JsonReader r(j, "User");
  r.Field("id", out.ID).Field("email", out.Email).Field("created_at", out.CreatedAt);
  r.Field("last_login", out.LastLogin);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, Session& out) {
  base::JsonReader r(j, "Session");
  r.Field("hash", out.Hash).Field("user_id", out.UserID).Field("kind", out.Kind).Field("label", out.Label);
  r.Field("created", out.Created).Field("expires", out.Expires);
  return r.Done();
}

}  // namespace korvane::account
