#pragma once
// Where the running program lives, so an update replaces that file.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace korvane::update {

// The target of `procLink` (the kernel's link to the running program). When
// it cannot be read, the path the program was started by (`startedAs`, as in
// argv[0]) made absolute — looked up in `searchPath` (PATH) when it names no
// folder — with links resolved where they can be. An error when neither
// gives a path.
std::expected<std::filesystem::path, base::Error> FindExecutable(const std::filesystem::path& procLink,
                                                                 std::string_view startedAs,
                                                                 std::string_view searchPath);

// FindExecutable for this process.
std::expected<std::filesystem::path, base::Error> ExecutablePath();

}  // namespace korvane::update
