/*
 * Locates the update-check file and stores a version text in it on a best-effort basis: without a
 * config directory nothing is written, and failures are not reported to the caller.
 */
#include "cmd/korvane/update_check_file.h"

#include "base/config_dir.h"
#include "base/durable_file.h"
#include "base/make_dirs.h"

namespace korvane::cli {

std::filesystem::path updateCheckFile() {
  const auto dir = base::UserConfigDir();
  return dir.empty() ? dir : dir / "korvane" / "update-check";
}

void rememberUpdate(std::string_view version) {
  const auto path = updateCheckFile();
  if (path.empty()) return;
  if (!base::MakeDirs(path.parent_path(), 0700)) return;
  (void)base::WriteFileDurable(path, version, 0600);
}

}  // namespace korvane::cli
