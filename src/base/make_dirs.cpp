/*
 * Creates a directory path from the top down, by recursing into the parent before each mkdir and
 * stopping at parts that already exist.
 */
#include "base/make_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace korvane::base {

namespace fs = std::filesystem;

std::expected<void, Error> MakeDirs(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return {};
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  // Another process may have made the directory since the check above, so EEXIST passes here and
  // the next check refuses a non-directory.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return std::unexpected(Error("mkdir " + dir.string() + ": " + std::strerror(errno)));
  if (!fs::is_directory(dir, ec))
    return std::unexpected(Error("mkdir " + dir.string() + ": not a directory"));
  return {};
}

}  // namespace korvane::base
