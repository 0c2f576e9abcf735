#pragma once
// Files that survive a crash right after the write returns: the bytes go to a
// temporary name, are flushed, renamed into place, and the directory entry is
// flushed too. A reader sees the old file or the new one, never a half.

#include <expected>
#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "base/error.h"

namespace korvane::base {

// Writes `data` to `path` + `tmpSuffix` with `mode`, fsyncs it, renames it to
// `path` and fsyncs the directory. On failure the temporary file is removed
// and `path` is unchanged.
std::expected<void, Error> WriteFileDurable(const std::filesystem::path& path, std::string_view data,
                                            mode_t mode, std::string_view tmpSuffix = ".tmp");

}  // namespace korvane::base
