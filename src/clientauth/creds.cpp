/*
 * Keeps the client's login in one JSON file and hands it out just for the center it belongs to.
 * Save writes the record, Load reads and checks it, and Authorize puts its token on a request.
 * There is a single file, so saving a login for a second center replaces the first.
 */
#include "clientauth/creds.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/config_dir.h"
#include "base/durable_file.h"
#include "base/json.h"
#include "base/make_dirs.h"
#include "base/text.h"

namespace korvane::clientauth {
namespace fs = std::filesystem;

// Found by DecodeJson through the record's namespace.
std::expected<void, base::Error> Decode(const base::Json& j, Creds& out) {
  base::JsonReader r(j, "Creds");
  r.Field("center", out.Center)
      .Field("email", out.Email)
      .Field("token", out.Token)
      .Field("saved_at", out.SavedAt);
  return r.Done();
}

namespace {

// The keys must match those in Decode, or a saved login could not be read back.
base::Json ToJson(const Creds& c) {
  base::Json j = base::Json::object();
  j["center"] = c.Center;
  j["email"] = c.Email;
  j["token"] = c.Token;
  j["saved_at"] = base::JsonTime(c.SavedAt);
  return j;
}

// Folds ASCII letters alone and does not depend on the locale; other bytes stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string TrimCenter(std::string_view center) {
  // Blanks go first, since one after the last "/" would hide it: " host// " becomes "host".
  std::string_view t = base::TrimSpace(center);
  while (t.ends_with('/')) t.remove_suffix(1);
  return std::string(t);
}

bool SameCenter(std::string_view a, std::string_view b) {
  return lower(TrimCenter(a)) == lower(TrimCenter(b));
}

std::expected<fs::path, base::Error> Path() {
  const fs::path dir = base::UserConfigDir();
  if (dir.empty())
    return std::unexpected(base::Error("clientauth: 找不到配置目录（$XDG_CONFIG_HOME 与 $HOME 都为空）"));
  return dir / "korvane" / "auth.json";
}

std::optional<Creds> Load(std::string_view center) {
  const auto path = Path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto c = base::DecodeJson<Creds>(text.str());
  // A record for another center counts as absent, which keeps its token away from this one.
  if (!c || c->Token.empty() || !SameCenter(c->Center, center)) return std::nullopt;
  return *c;
}

std::expected<void, base::Error> Save(const Creds& c) {
  const auto path = Path();
  if (!path) return std::unexpected(path.error());
  // The directory must exist before the file can be written, and its mode keeps other users out.
  if (auto r = base::MakeDirs(path->parent_path(), 0700); !r) return std::unexpected(r.error());
  return base::WriteFileDurable(*path, base::DumpJson(ToJson(c), 2) + "\n", 0600);
}

std::expected<void, base::Error> Clear() {
  const auto path = Path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // For a missing file remove returns false and leaves ec clear, so clearing twice succeeds.
  fs::remove(*path, ec);
  if (ec) return std::unexpected(base::Error("clientauth: " + ec.message()));
  return {};
}

std::optional<Creds> Authorize(base::HttpRequest& req, std::string_view center) {
  auto c = Load(center);
  // Without a login the request stays unchanged and the caller gets nothing back, so it can tell
  // the two cases apart.
  if (c) req.headers.emplace_back("Authorization", "Bearer " + c->Token);
  return c;
}

std::string Label(std::string_view name) {
  char host[256] = {};
  // A name that is cut short may come without its end mark. Offering one byte less than the zeroed
  // buffer keeps the last byte zero.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::string(name);
  return std::string(name) + " @ " + host;
}

}  // namespace korvane::clientauth
