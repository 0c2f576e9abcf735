#pragma once
// The last step of an update: the ".new" program written beside the target
// and swapped in through ".old", so the target is always a whole program.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "update/extract.h"

namespace korvane::update {

// target + suffix, as a path.
std::filesystem::path Sibling(const std::filesystem::path& target, std::string_view suffix);

// Streams the program from the archive into target + ".new" (mode 0755);
// nothing is left behind when extraction or writing fails.
std::expected<void, base::Error> WriteNew(const std::filesystem::path& target, std::string_view archive,
                                          std::string_view name, std::string_view member);

// target -> target.old, target.new -> target; on failure the old program is
// back in place and target.new is gone.
std::expected<void, base::Error> SwapIn(const std::filesystem::path& target);

}  // namespace korvane::update
