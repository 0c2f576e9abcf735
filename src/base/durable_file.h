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
// Its steps, for writers that rename many files before one
// directory flush: `data` into `tmp` (created with `mode`) and fsynced, the
// file removed again on failure; and the fsync of a directory.
std::expected<void, Error> WriteSynced(const std::filesystem::path& tmp, std::string_view data, mode_t mode);
// WriteSynced in two steps, so a batch can have all its files written before
// the first fsync: the open descriptor of the written file, then its fsync
// and close (the file removed when either step fails).
std::expected<int, Error> WriteUnsynced(const std::filesystem::path& tmp, std::string_view data, mode_t mode);
std::expected<void, Error> SyncClose(int fd, const std::filesystem::path& tmp);
// Renames `tmp` to `path`; on failure `tmp` is removed.
std::expected<void, Error> RenameInto(const std::filesystem::path& tmp, const std::filesystem::path& path);
std::expected<void, Error> SyncDir(const std::filesystem::path& dir);

std::expected<void, Error> WriteFileDurable(const std::filesystem::path& path, std::string_view data,
                                            mode_t mode, std::string_view tmpSuffix = ".tmp");

}  // namespace korvane::base
