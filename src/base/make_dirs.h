#pragma once
// Directories created on demand without touching ones that exist: an
// operator's own mode (0700, or a directory owned by someone else) is kept.

#include <expected>
#include <filesystem>

#include <sys/types.h>

#include "base/error.h"

namespace korvane::base {

// Creates `dir` and its missing parents with `mode` (less the umask); existing
// directories are left as they are. Fails when a part is not a directory.
std::expected<void, Error> MakeDirs(const std::filesystem::path& dir, mode_t mode);

}  // namespace korvane::base
