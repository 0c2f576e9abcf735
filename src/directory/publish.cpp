/*
 * Sends a report to the center as JSON and repeats the post while the failure may pass. The
 * request is built once, after the report has its key, so each attempt carries the same key and
 * body. An attempt yields a link or a failure; the loop then asks the retry rules for a delay,
 * waits and goes on. Posting and waiting go through replaceable functions, with defaults filled in
 * when the caller gives none.
 */
#include "directory/publish.h"

#include <condition_variable>
#include <mutex>

#include "base/format.h"
#include "base/json.h"
#include "directory/nodes.h"
#include "directory/retry.h"
#include "report/id.h"

namespace korvane::directory {
namespace {

constexpr size_t kAnswerLimit = 64 << 10;

struct answer {
  std::string url, error, account;
};

std::expected<void, base::Error> Decode(const base::Json& j, answer& out) {
  base::JsonReader r(j, "answer");
  r.Field("url", out.url).Field("error", out.error).Field("account", out.account);
  return r.Done();
}

// The predicate is always false, so a spurious wake-up goes back to waiting and only the elapsed
// time or a stop request ends it. The return value tells which of them it was.
bool sleepFor(std::stop_token ctx, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, ctx, d, [] { return false; });
  return !ctx.stop_requested();
}

// An account in the answer wins; without one, the note depends on whether a login was sent. The
// parameter named base does not hide the namespace, since a name before :: is looked up only among
// namespaces and types.
Published published(const std::string& base, const answer& a, bool sentLogin) {
  Published p{base + a.url, ""};
  if (!a.account.empty())
    p.note = base::Sprintf("已归入账户 %s · %s/me", a.account.c_str(), base.c_str());
  else if (sentLogin)
    p.note = "登录已失效，这份报告没有归到账户。运行 korvane login 重新登录";
  else
    p.note = "提示：korvane login 登录后，发布的报告会归到你的账户";
  return p;
}

// One attempt's outcome; `retryAfter` gets the center's advice for the next.
std::expected<Published, PublishFailure> attempt(const PublishOptions& opts, const base::HttpRequest& req,
                                          const std::string& base, std::string& retryAfter) {
  auto res = opts.post(req);
  // Without a response there is no status to judge, so a transport error is always marked as
  // passing.
  if (!res) return std::unexpected(PublishFailure{res.error().Message(), true});
  retryAfter = res->Header("Retry-After");
  // A body that can't be decoded becomes an empty answer, leaving the status to decide. A 200
  // without a URL is thus a failure, and one that is not retried.
  const answer a = base::DecodeJson<answer>(res->body).value_or(answer{});
  if (res->status == 200 && !a.url.empty()) return published(base, a, opts.bearer.has_value());
  const bool mayPass = MayPass(res->status);
  if (!a.error.empty()) return std::unexpected(PublishFailure{a.error, mayPass});
  return std::unexpected(PublishFailure{"中心返回 " + res->Status(), mayPass});
}

}  // namespace

std::expected<Published, PublishFailure> publishReport(std::stop_token ctx, const std::string& center,
                                                       report::Report& r, PublishOptions opts) {
  // Changes the caller's report, and the change stays even when publishing fails.
  r.Public = true;
  if (r.PublishKey.empty()) {
    // Without a key a repeated post would be a second copy; without
    // randomness there is no key worth the name, and the post goes without.
    if (auto key = report::NewSecret(base::SystemRandom())) r.PublishKey = std::move(*key);
  }
  const std::string base = stripCenter(center);
  base::HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/reports";
  req.headers.emplace_back("Content-Type", "application/json");
  if (opts.bearer) req.headers.emplace_back("Authorization", "Bearer " + *opts.bearer);
  req.body = base::DumpJson(report::ToJson(r));
  req.maxBody = kAnswerLimit;
  req.cutBody = true;  // a longer answer is decoded from its first 64 KiB
  if (!opts.post) {
    opts.post = [ctx, limit = opts.attemptLimit](const base::HttpRequest& q) {
      // The deadline is computed on each call, so every attempt gets the full limit.
      return base::HttpDo(q, ctx, std::chrono::steady_clock::now() + limit);
    };
  }
  if (!opts.wait) opts.wait = [ctx](std::chrono::milliseconds d) { return sleepFor(ctx, d); };
  const int attempts = opts.attempts > 0 ? opts.attempts : kAttempts;
  std::expected<Published, PublishFailure> last = std::unexpected(PublishFailure{});
  for (int n = 1; n <= attempts; ++n) {
    // Fresh for each attempt, so advice from an earlier answer can't shape a later wait.
    std::string retryAfter;
    last = attempt(opts, req, base, retryAfter);
    if (last || !last.error().mayPass || n == attempts || ctx.stop_requested()) break;
    // After attempt 1 this asks for the wait before attempt 2. Breaking out here returns the last
    // failure, not a separate error for the wait.
    const auto wait = WaitBefore(n + 1, retryAfter);
    if (!wait || !opts.wait(*wait)) break;
  }
  return last;
}

}  // namespace korvane::directory
