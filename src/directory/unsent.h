#pragma once
// Reports the client could not send, kept in the user's state directory
// ($XDG_STATE_HOME/korvane/unsent, else ~/.local/state/korvane/unsent): one
// 0600 file each in a 0700 directory, written durably as auth.json is, until
// `korvane publish` has them stored by the center.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "report/report.h"

namespace korvane::directory {

// A report kept for later: where it was going, when and why it was kept.
struct Unsent {
  std::string Center;  // empty for a report file written by --json
  base::Time SavedAt;
  std::string Reason;  // the failure, as printed
  report::Report Report;
};

base::Json ToJson(const Unsent& u);
std::expected<void, base::Error> Decode(const base::Json& j, Unsent& out);

// The directory; an error when neither $XDG_STATE_HOME nor $HOME names one.
std::expected<std::filesystem::path, base::Error> UnsentDir();
// Writes `u` as a new file in the directory (made 0700 when missing): on
// disk, directory entry included, before it returns. Its path.
std::expected<std::filesystem::path, base::Error> Keep(const Unsent& u);
// The files in the directory, oldest first; none when it does not exist.
std::expected<std::vector<std::filesystem::path>, base::Error> ListUnsent();
// A kept file, or a report as `--json` prints it (then Center is empty).
std::expected<Unsent, base::Error> ReadUnsent(const std::filesystem::path& file);
// Removes a file once its report is stored, directory entry included.
std::expected<void, base::Error> Forget(const std::filesystem::path& file);

}  // namespace korvane::directory
