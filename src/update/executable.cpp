/*
 * Finds the file of the running program, so that an update knows what to replace. The /proc link
 * is asked first; only when that yields nothing is the path rebuilt from argv[0] and PATH. A
 * relative path is then taken from the current directory, which must still be the one at start.
 */
#include "update/executable.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>

#include "base/text.h"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;

// argv[0] made absolute; a bare name is found the way the shell found it.
fs::path startedFrom(std::string_view startedAs, std::string_view searchPath) {
  std::error_code ec;
  if (startedAs.empty()) return {};
  if (startedAs.find('/') != std::string_view::npos) return fs::absolute(fs::path(startedAs), ec);
  for (std::string_view dir : base::Split(searchPath, ':')) {
    // An empty PATH entry stands for the current directory.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / fs::path(startedAs);
    if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate, ec);
  }
  return {};
}

}  // namespace

std::expected<fs::path, base::Error> FindExecutable(const fs::path& procLink, std::string_view startedAs,
                                                    std::string_view searchPath) {
  std::error_code ec;
  if (auto linked = fs::read_symlink(procLink, ec); !ec && !linked.empty()) return linked;
  const fs::path started = startedFrom(startedAs, searchPath);
  if (started.empty())
    return std::unexpected(base::Error("update: 找不到正在运行的程序文件，无法替换它"));
  // Follows symbolic links to reach the file itself; when that fails, the unresolved path is
  // returned.
  if (auto resolved = fs::canonical(started, ec); !ec) return resolved;
  return started;
}

std::expected<fs::path, base::Error> ExecutablePath() {
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  const char* path = std::getenv("PATH");
  return FindExecutable("/proc/self/exe", program_invocation_name ? program_invocation_name : "",
                        path ? path : "");
}

}  // namespace korvane::update
