#pragma once
// The download directory: which files the download page lists (by name
// rules), with size, version and SHA-256, rebuilt only when a file or the
// release manifest ".release.json" changes; and which names /dl/ may open.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "center/fd_handle.h"

namespace korvane::center {

inline constexpr std::string_view kIperfUpstream = "https://github.com/ar51an/iperf3-win-builds/releases";

struct dlFile {
  std::string Name;
  std::string Title;
  std::string Platform;
  std::string Desc;
  std::string Size;
  std::string SHA256;
  std::string Upstream;
  bool Primary = false;
  std::string Version;
  std::string Published;  // Beijing time, "2026-09-14 22:11"
  int order = 0;
};

// The listing rule a name matches (name, title, platform, description,
// upstream, primary and order filled); nothing when no rule matches.
std::optional<dlFile> describe(std::string_view name);
// The platform label of a lower-cased name, or empty.
std::string targetOf(std::string_view lowerName);
// "1.0 MB", "1024 KB", "1023 B".
std::string humanSize(int64_t bytes);

// A file opened for /dl/: its descriptor (owned), size and modification time.
struct openFile {
  fdHandle fd;
  int64_t size = 0;
  base::Time modified;
};

// open's error for a file that was opened but could not be examined.
const base::Error& ErrUnreadable();

class dlIndex {
 public:
  using Hasher = std::function<std::expected<std::string, base::Error>(const std::filesystem::path&)>;
  explicit dlIndex(std::filesystem::path dir, Hasher hash = {});

  // The listed files sorted by rule order, then name; cached until the directory changes.
  std::vector<dlFile> list();
  // A plain name of a regular file in the directory; anything else is "does not exist".
  std::expected<openFile, base::Error> open(std::string_view name) const;
  // .release.json's name-to-version map (nothing when absent or malformed)
  // and its modification time in nanoseconds (0 when absent).
  std::pair<std::optional<std::map<std::string, std::string>>, int64_t> manifest() const;

 private:
  std::filesystem::path dir;
  Hasher hash;
  std::mutex mu;
  std::vector<dlFile> cached;
  base::Time stamp;
  std::string sigPrev;
  bool built = false;
};

}  // namespace korvane::center
