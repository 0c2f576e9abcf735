#pragma once
// The update-check file: the newest version the last background check found
// (or nothing), its modification time saying when that check ran.

#include <filesystem>
#include <string_view>

namespace korvane::cli {

// <config dir>/korvane/update-check; empty when there is no configuration directory.
std::filesystem::path updateCheckFile();
// Writes `version` as the whole file (directory 0700, file 0600); errors are ignored.
void rememberUpdate(std::string_view version);

}  // namespace korvane::cli
