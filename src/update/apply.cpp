/*
 * Installs a release over the running program. Apply finds the executable and ApplyTo does the
 * work in a fixed order: check the announced size, download, compare size and SHA-256, unpack,
 * swap. Nothing is unpacked before both comparisons hold, and a failed step ends the run with its
 * error. The archive is held in memory as a whole, and counter passes the progress to the caller.
 */
#include "update/apply.h"

#include <unistd.h>

#include <algorithm>

#include "base/format.h"
#include "base/http_client.h"
#include "base/sha256.h"
#include "update/executable.h"
#include "update/extract.h"
#include "update/swap.h"

namespace korvane::update {
namespace {

// The package's whole-request limit for downloads.
constexpr auto kDownloadLimit = std::chrono::seconds(600);
constexpr auto kReportEvery = std::chrono::milliseconds(200);

struct download {
  std::string body;
  std::string digest;
};

// GETs the archive: at most size + 1 bytes, hashed as they arrive.
std::expected<download, base::Error> fetch(std::stop_token ctx, const Available& a,
                                           const Progress& progress) {
  const int64_t size = a.File.Size;
  download d;
  d.body.reserve(static_cast<size_t>(size) + 1);
  base::Sha256 hash;
  counter count(size, progress);
  base::HttpRequest req;
  req.url = a.URL;
  req.bodySink = [&](std::string_view piece) {
    // With a size of 100 and 95 bytes held, a piece of 20 is cut to 6. That makes 101, so the sink
    // returns false, and the extra byte marks the body as too long.
    piece = piece.substr(0, static_cast<size_t>(size) + 1 - d.body.size());
    d.body += piece;
    hash.Update(piece);
    count.Add(static_cast<int64_t>(piece.size()));
    return d.body.size() <= static_cast<size_t>(size);
  };
  auto res = base::HttpDo(req, ctx, Clock::now() + kDownloadLimit);
  if (!res) {
    // With no byte received the download counts as failed; later it counts as interrupted, and the
    // progress gets a last report.
    if (count.Done() == 0)
      return std::unexpected(base::Error::Wrap("update: 下载失败: " + res.error().Message(), res.error()));
    count.End();
    return std::unexpected(base::Error::Wrap("update: 下载中断: " + res.error().Message(), res.error()));
  }
  if (res->status != 200)
    return std::unexpected(base::Error(base::Sprintf("update: 下载返回 HTTP %d", res->status)));
  count.End();
  d.digest = hash.HexDigest();
  return d;
}

}  // namespace

counter::counter(int64_t total, Progress progress, std::function<Clock::time_point()> now)
    : total_(total), progress_(std::move(progress)), now_(std::move(now)) {}

void counter::Add(int64_t n) {
  done_ += n;
  const auto t = now_();
  // After a report at 0 ms, calls up to and including 200 ms stay silent and one at 201 ms
  // reports. reported_ lets the first call through whatever last_ holds. Silent calls still add
  // their bytes.
  if (reported_ && t - last_ <= kReportEvery) return;
  reported_ = true;
  last_ = t;
  if (progress_) progress_(done_, total_);
}

void counter::End() {
  last_ = now_();
  reported_ = true;
  if (progress_) progress_(done_, total_);
}

std::expected<std::string, base::Error> ApplyTo(std::stop_token ctx, const Available& a,
                                                const Progress& progress,
                                                const std::filesystem::path& target) {
  const int64_t size = a.File.Size;
  // Must come before fetch, which reserves size + 1 bytes and would turn a negative size into a
  // huge one.
  if (size < 1 || size > kMaxSize)
    return std::unexpected(base::Error(base::Sprintf("update: 安装包大小 %lld 不合理", (long long)size)));
  auto d = fetch(ctx, a, progress);
  if (!d) return std::unexpected(d.error());
  if (static_cast<int64_t>(d->body.size()) != size)
    return std::unexpected(base::Error(
        base::Sprintf("update: 下载大小 %lld，清单写的是 %lld", (long long)d->body.size(), (long long)size)));
  if (d->digest != a.File.SHA256)
    return std::unexpected(base::Error("update: 安装包的 SHA-256 与签名清单不符，拒绝安装"));
  if (auto r = WriteNew(target, d->body, a.File.Name, a.File.Member); !r) return std::unexpected(r.error());
  d->body = std::string();  // the program is on disk; the archive is no longer needed
  if (auto r = SwapIn(target); !r) return std::unexpected(r.error());
  return target.string();
}

std::expected<std::string, base::Error> Apply(std::stop_token ctx, const Available& a,
                                              const Progress& progress) {
  // Without a known target nothing may be written: ".new" would land in the current folder.
  auto exe = ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  return ApplyTo(ctx, a, progress, *exe);
}

// The results of unlink are ignored, as the files are often absent. Not to be run during an
// update, whose ".new" file it would remove.
void Cleanup() {
  const auto exe = ExecutablePath();
  if (!exe) return;
  ::unlink(Sibling(*exe, ".old").c_str());
  ::unlink(Sibling(*exe, ".new").c_str());
}

}  // namespace korvane::update
