/*
 * Turns the files of one directory into the rows of a download page, and opens single files by
 * name. A listing scans the directory, reads the manifest and joins both into a signature string;
 * while that string stays the same the cached rows are returned and nothing is hashed again. The
 * cache and its signature change only under the mutex taken in list(). Reading the manifest and
 * opening a file take no lock, as they use nothing but the directory path. Opening does not
 * consult the listing, so a file that no rule lists can still be opened.
 */
#include "center/dl_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/json.h"
#include "base/sha256.h"

namespace korvane::center {
namespace {

constexpr std::string_view kManifestName = ".release.json";

struct entry {
  std::string name;
  int64_t size = 0;
  base::Time modified;
};

base::Time mtime(const struct stat& st) {
  return base::Time::FromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec));
}

// Regular files (links followed) not starting with ".", in name order.
std::vector<entry> scan(const std::filesystem::path& dir) {
  std::vector<entry> out;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty range instead of an exception.
  for (const auto& de : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = de.path().filename().string();
    struct stat st {};
    if (name.starts_with(".") || ::stat(de.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back({name, static_cast<int64_t>(st.st_size), mtime(st)});
  }
  // The iterator's order is unspecified; without the sort an unchanged directory could give a
  // different signature.
  std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
  return out;
}

// One file "a.zip" of 10 bytes modified at 5 ns, with no manifest, gives "a.zip:10:5;manifest:0;".
// Contents are not read, so this stays cheap on each call.
std::string signature(const std::vector<entry>& entries, int64_t manifestTime) {
  std::string sig;
  for (const entry& e : entries)
    sig += base::Sprintf("%s:%lld:%lld;", e.name.c_str(), static_cast<long long>(e.size),
                         static_cast<long long>(e.modified.UnixNanos()));
  return sig + base::Sprintf("manifest:%lld;", static_cast<long long>(manifestTime));
}

// The name also ends up in Content-Disposition, and the file system stops at
// a NUL: control bytes are no part of a plain name.
bool plainName(std::string_view name) {
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control bytes
    // without the cast.
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
  });
  // The empty test must come before front(). Refusing a leading dot also keeps the manifest itself
  // from being opened.
  return !name.empty() && !control && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos && name.front() != '.';
}

}  // namespace

dlIndex::dlIndex(std::filesystem::path dirPath, Hasher hasher)
    : dir(std::move(dirPath)), hash(std::move(hasher)) {
  if (!hash) hash = [](const std::filesystem::path& p) { return base::HashFile(p); };
}

std::pair<std::optional<std::map<std::string, std::string>>, int64_t> dlIndex::manifest() const {
  if (dir.empty()) return {std::nullopt, 0};
  const auto path = dir / kManifestName;
  struct stat st {};
  std::ifstream in(path, std::ios::binary);
  if (::stat(path.c_str(), &st) != 0 || !in) return {std::nullopt, 0};
  const int64_t modified = mtime(st).UnixNanos();
  std::ostringstream text;
  text << in.rdbuf();
  auto j = base::ParseJson(text.str());
  // A malformed manifest still reports its time, so correcting it changes the signature and
  // rebuilds the list.
  if (!j || !j->is_object()) return {std::nullopt, modified};
  std::map<std::string, std::string> versions;
  for (const auto& [name, value] : j->items()) {
    // One entry that is no object discards the whole map, while an object without "version" is
    // only skipped.
    if (!value.is_object()) return {std::nullopt, modified};
    const auto v = value.find("version");
    if (v == value.end()) continue;
    if (!v->is_string()) return {std::nullopt, modified};
    versions[name] = v->get<std::string>();
  }
  return {std::move(versions), modified};
}

std::vector<dlFile> dlIndex::list() {
  std::lock_guard lock(mu);
  if (dir.empty()) return {};
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return {};
  const std::vector<entry> entries = scan(dir);
  const auto [versions, manifestTime] = manifest();
  const std::string sig = signature(entries, manifestTime);
  if (built && sig == sigPrev) return cached;

  std::vector<dlFile> files;
  for (const entry& e : entries) {
    auto f = describe(e.name);
    struct stat st {};
    // The file may have gone since the scan; it is then left out.
    if (!f || ::stat((dir / e.name).c_str(), &st) != 0) continue;
    auto digest = hash(dir / e.name);
    if (!digest) continue;
    f->Size = humanSize(static_cast<int64_t>(st.st_size));
    f->SHA256 = std::move(*digest);
    f->Published = mtime(st).Beijing().Format("%Y-%m-%d %H:%M");
    if (versions)
      if (auto it = versions->find(e.name); it != versions->end()) f->Version = it->second;
    files.push_back(std::move(*f));
  }
  std::sort(files.begin(), files.end(), [](const dlFile& a, const dlFile& b) {
    return a.order != b.order ? a.order < b.order : a.Name < b.Name;
  });
  cached = std::move(files);
  // This signature predates the hashing, so a file modified meanwhile differs on the next call and
  // is hashed again.
  sigPrev = sig;
  stamp = base::Time::Now();
  built = true;
  return cached;
}

const base::Error& ErrUnreadable() {
  static const base::Error err("file cannot be examined");
  return err;
}

std::expected<openFile, base::Error> dlIndex::open(std::string_view name) const {
  const base::Error missing("file does not exist");
  if (dir.empty() || !plainName(name)) return std::unexpected(missing);
  fdHandle fd(::open((dir / std::string(name)).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return std::unexpected(missing);
  struct stat st {};
  // Examining the descriptor rather than the path ties type, size and time to the file actually
  // opened, even if the name is replaced meanwhile.
  if (::fstat(fd.Get(), &st) != 0) return std::unexpected(ErrUnreadable());
  // Directories open for reading too, but are no file to hand out.
  if (!S_ISREG(st.st_mode)) return std::unexpected(missing);
  return openFile{std::move(fd), static_cast<int64_t>(st.st_size), mtime(st)};
}

}  // namespace korvane::center
