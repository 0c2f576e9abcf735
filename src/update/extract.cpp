/*
 * Walks a release archive held in memory with libarchive until it meets a regular file with the
 * wanted last path element, then pumps that entry's data to the sink in buffered pieces. The
 * archive's name picks the formats, which must be enabled before the bytes are opened. Reader
 * failures, the size cap and sink errors all leave through the same return value, and the reader
 * is freed on each path.
 */
#include "update/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/quote.h"

namespace korvane::update {
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Trailing slashes go first, so "app/bin/" gives "bin"; a path of slashes alone gives an empty
// string.
std::string lastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

base::Error damaged(std::string_view why) { return base::Error("update: 安装包损坏: " + std::string(why)); }

// libarchive may have no message and return null, which must not reach std::string.
std::string why(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

// Copies the current entry into the sink, refusing it past the cap.
std::expected<int64_t, base::Error> copyEntry(archive* a, const Sink& sink) {
  std::vector<char> buf(256 << 10);
  int64_t total = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n == 0) return total;
    if (n < 0) return std::unexpected(damaged(why(a)));
    total += n;
    // Checked before the piece is handed on, so the sink receives at most kMaxSize bytes; a
    // program of exactly kMaxSize passes.
    if (total > kMaxSize)
      return std::unexpected(damaged(base::Sprintf("程序超过 %lld 字节", (long long)kMaxSize)));
    if (auto r = sink(std::string_view(buf.data(), static_cast<size_t>(n))); !r)
      return std::unexpected(r.error());
  }
}

}  // namespace

std::expected<int64_t, base::Error> Extract(std::string_view archiveBytes, std::string_view name,
                                            std::string_view member, const Sink& sink) {
  Reader a(archive_read_new(), archive_read_free);
  if (name.ends_with(".zip")) {
    archive_read_support_format_zip(a.get());
  } else if (name.ends_with(".tar.gz")) {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  } else {
    return std::unexpected(
        base::Error(base::Sprintf("update: 不认识的安装包格式 %s", base::Quote(name).c_str())));
  }
  if (archive_read_open_memory(a.get(), archiveBytes.data(), archiveBytes.size()) != ARCHIVE_OK)
    return std::unexpected(base::Error("update: 安装包打不开: " + why(a.get())));
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is negative too, but its entry is still usable, so only results below it end
    // the walk.
    if (r < ARCHIVE_WARN) return std::unexpected(damaged(why(a.get())));
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* path = archive_entry_pathname(entry);
    if (!path || lastElement(path) != member) continue;
    return copyEntry(a.get(), sink);
  }
  return std::unexpected(base::Error("update: 安装包里没有 " + std::string(member)));
}

}  // namespace korvane::update
