#include "base/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvane::base {
namespace {

Error sysError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(std::string(op) + " " + path.string() + ": " + std::strerror(err));
}

std::expected<void, Error> writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return std::unexpected(sysError("sync", path, errno));
  return {};
}

std::expected<void, Error> syncDir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", dir, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(sysError("sync", dir, err));
  return {};
}

}  // namespace

std::expected<void, Error> WriteFileDurable(const std::filesystem::path& path, std::string_view data,
                                            mode_t mode, std::string_view tmpSuffix) {
  const std::filesystem::path tmp = path.string() + std::string(tmpSuffix);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(sysError("open", tmp, errno));
  auto written = writeAll(fd, data, tmp);
  if (::close(fd) != 0 && written) written = std::unexpected(sysError("close", tmp, errno));
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0)
    written = std::unexpected(sysError("rename", tmp, errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  return syncDir(path.parent_path());
}

}  // namespace korvane::base
