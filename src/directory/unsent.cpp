/*
 * Stores reports that could not be published as one JSON file each in the user's state directory,
 * and lists, reads and removes them. A file wraps the report with its center, time and reason, and
 * reading also accepts a bare report. The paths returned by saving and listing are what reading
 * and removing take. Nothing is cached, so each call sees the directory as it is then.
 */
#include "directory/unsent.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/config_dir.h"
#include "base/digest.h"
#include "base/durable_file.h"
#include "base/make_dirs.h"
#include "base/random.h"

namespace korvane::directory {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFileLimit = 16 << 20;  // twice what the center takes

// "20260314-093000-1a2b3c4d.json": sorted by name is sorted by time; the
// random part keeps two reports of one second apart.
std::expected<std::string, base::Error> newName(const base::Time& t) {
  // Four random bytes become the eight hex digits of the name.
  std::array<uint8_t, 4> bytes{};
  if (auto r = base::RandomBytes(bytes); !r) return std::unexpected(r.error());
  return t.Format("%Y%m%d-%H%M%S") + "-" + base::HexLower(bytes) + ".json";
}

}  // namespace

// The "report" key matters beyond its content: ReadUnsent tells a wrapped report from a bare one
// by it.
base::Json ToJson(const Unsent& u) {
  base::Json j = base::Json::object();
  j["center"] = u.Center;
  j["saved_at"] = base::JsonTime(u.SavedAt);
  j["reason"] = u.Reason;
  j["report"] = report::ToJson(u.Report);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, Unsent& out) {
  base::JsonReader r(j, "Unsent");
  r.Field("center", out.Center).Field("saved_at", out.SavedAt).Field("reason", out.Reason);
  r.Field("report", out.Report);
  return r.Done();
}

std::expected<fs::path, base::Error> UnsentDir() {
  const fs::path dir = base::UserStateDir();
  if (dir.empty()) return std::unexpected(base::Error("publish: 找不到状态目录（$XDG_STATE_HOME 与 $HOME 都为空）"));
  return dir / "korvane" / "unsent";
}

// The directory is made on demand, and both it and the file are given modes for the owner alone.
// The path is returned only after the durable write succeeded, so a caller holding one knows the
// report was stored.
std::expected<fs::path, base::Error> Keep(const Unsent& u) {
  auto dir = UnsentDir();
  if (!dir) return std::unexpected(dir.error());
  if (auto made = base::MakeDirs(*dir, 0700); !made) return std::unexpected(made.error());
  auto name = newName(u.SavedAt);
  if (!name) return std::unexpected(name.error());
  const fs::path path = *dir / *name;
  if (auto w = base::WriteFileDurable(path, base::DumpJson(ToJson(u), 2) + "\n", 0600); !w)
    return std::unexpected(w.error());
  return path;
}

std::expected<std::vector<fs::path>, base::Error> ListUnsent() {
  auto dir = UnsentDir();
  if (!dir) return std::unexpected(dir.error());
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  // A directory that does not exist yet simply means nothing was kept, so the list is empty and
  // not an error.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return std::unexpected(base::Error("publish: " + dir->string() + ": " + ec.message()));
  for (const fs::directory_entry& e : it)
    if (e.path().extension() == ".json" && e.is_regular_file(ec)) out.push_back(e.path());
  // Directory iteration has no defined order; sorting puts the names made by Keep oldest first.
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<Unsent, base::Error> ReadUnsent(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(base::Error("publish: 读不了 " + file.string() + ": " + std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  // The limit is checked after the whole file has been read; a file of exactly 16 MiB still
  // passes.
  if (text.str().size() > kFileLimit) return std::unexpected(base::Error("publish: " + file.string() + " 太大，不像报告"));
  auto parsed = base::ParseJson(text.str());
  if (!parsed || !parsed->is_object())
    return std::unexpected(base::Error("publish: " + file.string() + " 不是 JSON 报告"));
  Unsent u;
  if (parsed->contains("report")) {
    if (auto r = Decode(*parsed, u); !r) return std::unexpected(base::Error("publish: " + file.string() + ": " + r.error().Message()));
    return u;
  }
  // A bare report fills only u.Report, so center, time and reason keep their defaults and the
  // caller must be ready for that.
  if (auto r = report::Decode(*parsed, u.Report); !r)
    return std::unexpected(base::Error("publish: " + file.string() + ": " + r.error().Message()));
  return u;
}

// A file that is already gone counts as removed, so forgetting it twice does no harm.
std::expected<void, base::Error> Forget(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(base::Error("publish: 删不掉 " + file.string() + ": " + std::strerror(errno)));
  // Syncing the directory makes the removal itself durable; otherwise a crash could bring the
  // entry back. An error here is returned although the file is already unlinked.
  return base::SyncDir(file.parent_path());
}

}  // namespace korvane::directory
