/*
 * Connects the hint rules to the real terminal, file, clock and network. startUpdateHint examines
 * the update-check file and returns a function for the caller to run at the end: it either prints
 * a version already on file or collects the result of a check begun now. That check runs on a
 * detached thread, which shares a one-value slot and a stop source with the returned function.
 */
#include "cmd/korvane/update_hook.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <openssl/crypto.h>

#include "base/text.h"
#include "base/time.h"
#include "buildinfo/buildinfo.h"
#include "buildinfo/release.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/update_check_file.h"
#include "cmd/korvane/update_hint.h"
#include "console/color.h"
#include "update/apply.h"
#include "update/check.h"

namespace korvane::cli {
namespace {

// The longest a finished command is held up for a check still under way.
constexpr auto kHintWait = std::chrono::milliseconds(300);

// Room for one value, so the background check never blocks on delivery.
class oneValue {
 public:
  // The first value stays; a later one is dropped.
  void Put(std::string v) {
    std::lock_guard lock(mu_);
    if (value_) return;
    value_ = std::move(v);
    ready_.notify_all();
  }
  // The predicate covers a value stored before the wait began as well as spurious wakeups; a
  // timeout gives nullopt.
  std::optional<std::string> WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    ready_.wait_for(lock, limit, [this] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::optional<std::string> value_;
};

std::optional<hintFile> examine(const std::filesystem::path& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto modified = base::Time::FromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec));
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return hintFile{base::Time::Now().Sub(modified), std::string(base::TrimSpace(text.str()))};
}

// An empty version means nothing to announce. The hint goes to stderr, so it stays out of the
// command's standard output.
void announce(const std::string& version) {
  if (version.empty()) return;
  const std::string line = hintLine(version);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Asks the center in the background; the command's own --center is not used.
std::function<void()> startCheck() {
  // The check may still run when the process exits: OpenSSL must not tear
  // itself down under it.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // Owned jointly by the thread and the returned function, since either may outlive the other.
  auto queue = std::make_shared<oneValue>();
  auto stop = std::make_shared<std::stop_source>();
  std::thread([queue, stop, center = defaultCenter()] {
    auto found = update::Check(stop->get_token(), center, "cli");
    // A failed check leaves the file untouched, so its age is not renewed and a later command asks
    // again.
    if (!found) return queue->Put("");
    const std::string version = *found ? (*found)->Version : "";
    // Written before Put releases the waiting command, as the process may end soon after. An empty
    // version is stored too, which keeps the hint quiet for a day.
    rememberUpdate(version);
    queue->Put(version);
  }).detach();
  return [queue, stop] {
    const auto version = queue->WaitFor(kHintWait);
    if (!version) stop->request_stop();  // abandoned: the process is about to end
    if (version) announce(*version);
  };
}

}  // namespace

void cleanupUpdate() { update::Cleanup(); }

std::function<void()> startUpdateHint(std::stop_token) {
  const bool stamped = !base::TrimSpace(buildinfo::CompiledStamp()).empty();
  // An unstamped build skips even the file lookup.
  const hintPlan plan = planHint(console::isTTY(), stamped,
                                 stamped ? examine(updateCheckFile()) : std::nullopt, buildinfo::Version());
  switch (plan.action) {
    case hintAction::none:
      // An empty std::function, which throws if called, so the caller has to test it first.
      return {};
    case hintAction::announce:
      return [version = plan.version] { announce(version); };
    case hintAction::check:
      return startCheck();
  }
  return {};
}

}  // namespace korvane::cli
