/*
 * Wraps the POSIX file calls into steps that return an Error naming the operation, the path and
 * the system's reason. WriteFileDurable chains them: WriteSynced fills and flushes the temporary
 * file, RenameInto puts it in place, SyncDir flushes the parent directory. When WriteUnsynced
 * succeeds, its caller owns the descriptor and must pass it to SyncClose, which closes it whether
 * or not the fsync worked.
 */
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
      // A signal arrived before any byte was written, so the same call is repeated.
      if (errno == EINTR) continue;
      return std::unexpected(sysError("write", path, errno));
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, Error> SyncDir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", dir, errno));
  const int rc = ::fsync(fd);
  // Saved at once, since close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(sysError("sync", dir, err));
  return {};
}

std::expected<int, Error> WriteUnsynced(const std::filesystem::path& tmp, std::string_view data, mode_t mode) {
  // A temporary file left from an earlier run is emptied and reused; `mode` counts only when open
  // creates the file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(sysError("open", tmp, errno));
  if (auto written = writeAll(fd, data, tmp); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(written.error());
  }
  return fd;
}

std::expected<void, Error> SyncClose(int fd, const std::filesystem::path& tmp) {
  std::expected<void, Error> synced;
  if (::fsync(fd) != 0) synced = std::unexpected(sysError("sync", tmp, errno));
  // The first error wins: a failed close is reported only if the fsync succeeded.
  if (::close(fd) != 0 && synced) synced = std::unexpected(sysError("close", tmp, errno));
  if (!synced) ::unlink(tmp.c_str());
  return synced;
}

std::expected<void, Error> WriteSynced(const std::filesystem::path& tmp, std::string_view data, mode_t mode) {
  auto fd = WriteUnsynced(tmp, data, mode);
  if (!fd) return std::unexpected(fd.error());
  return SyncClose(*fd, tmp);
}

std::expected<void, Error> RenameInto(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
  // Kept for the message, because unlink may change errno.
  const int err = errno;
  ::unlink(tmp.c_str());
  return std::unexpected(sysError("rename", tmp, err));
}

std::expected<void, Error> WriteFileDurable(const std::filesystem::path& path, std::string_view data,
                                            mode_t mode, std::string_view tmpSuffix) {
  const std::filesystem::path tmp = path.string() + std::string(tmpSuffix);
  if (auto written = WriteSynced(tmp, data, mode); !written) return written;
  if (auto renamed = RenameInto(tmp, path); !renamed) return renamed;
  // A bare file name has an empty parent path, which SyncDir opens as ".".
  return SyncDir(path.parent_path());
}

}  // namespace korvane::base
