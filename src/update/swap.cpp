#include "update/swap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace korvane::update {
namespace {

// Reads errno on entry, so call it before any other system call can overwrite the cause.
base::Error sysError(std::string message) {
  const std::string cause = std::strerror(errno);
  return base::Error::Wrap(message + cause, base::Error(cause));
}

// A bare name such as "app" has an empty parent, which is shown as ".".
std::string dirOf(const std::filesystem::path& target) {
  const auto parent = target.parent_path();
  return parent.empty() ? "." : parent.string();
}

// The ".new" file, opened at the first piece so that an archive without the
// program never creates it.
class newFile {
 public:
  explicit newFile(const std::filesystem::path& target) : target_(target), path_(Sibling(target, ".new")) {}
  ~newFile() {
    if (fd_ >= 0) ::close(fd_);
    // Without opened_, a failed open would delete a file this object never wrote.
    if (!kept_ && opened_) ::unlink(path_.c_str());
  }

  std::expected<void, base::Error> Write(std::string_view bytes) {
    if (auto r = open(); !r) return r;
    // write may take only part of the bytes, so the rest is offered again; a call interrupted by a
    // signal is repeated.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(failed());
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Flushed and closed; it stays once this returns without error.
  std::expected<void, base::Error> Finish() {
    // An empty program yields no pieces, so the file may not have been opened yet; this creates it
    // empty.
    if (auto r = open(); !r) return r;
    if (::fsync(fd_) != 0) return std::unexpected(failed());
    const int fd = fd_;
    // Cleared before close, so that the destructor cannot close the same number again if close
    // reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(failed());
    kept_ = true;
    return {};
  }

 private:
  std::expected<void, base::Error> open() {
    if (fd_ >= 0) return {};
    // Whatever lies at the name (a leftover, or a link another local user
    // planted to make us write through it) goes; the open then creates a new
    // file and refuses anything that reappeared in between.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return std::unexpected(failed());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd_ < 0) return std::unexpected(failed());
    opened_ = true;
    return {};
  }
  base::Error failed() const { return sysError("update: 写不进 " + dirOf(target_) + ": "); }

  std::filesystem::path target_, path_;
  int fd_ = -1;
  bool opened_ = false, kept_ = false;
};

}  // namespace

std::filesystem::path Sibling(const std::filesystem::path& target, std::string_view suffix) {
  // += appends to the text itself: "/opt/app" with ".new" gives "/opt/app.new", where /= would
  // start a new path element.
  std::filesystem::path p = target;
  p += suffix;
  return p;
}

std::expected<void, base::Error> WriteNew(const std::filesystem::path& target, std::string_view archive,
                                          std::string_view name, std::string_view member) {
  newFile out(target);
  auto n = Extract(archive, name, member, [&out](std::string_view piece) { return out.Write(piece); });
  if (!n) return std::unexpected(n.error());
  return out.Finish();
}

std::expected<void, base::Error> SwapIn(const std::filesystem::path& target) {
  const auto old = Sibling(target, ".old"), fresh = Sibling(target, ".new");
  const std::string prefix = "update: 无法替换 " + target.string() + ": ";
  ::unlink(old.c_str());
  if (std::rename(target.c_str(), old.c_str()) != 0) {
    // The error is built before the clean-up, whose own system call could change errno.
    auto err = sysError(prefix);
    ::unlink(fresh.c_str());
    return std::unexpected(err);
  }
  if (std::rename(fresh.c_str(), target.c_str()) != 0) {
    auto err = sysError(prefix);
    std::rename(old.c_str(), target.c_str());
    return std::unexpected(err);
  }
  // The previous program stays behind as ".old" until the next swap unlinks it.
  return {};
}

}  // namespace korvane::update
