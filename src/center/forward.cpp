// Forwarding a public report by mail: the page as an HTML attachment, the
// document as JSON, the visitor's note only in the body.

#include "base/format.h"
#include "base/json_first.h"
#include "base/log.h"
#include "base/mail_address.h"
#include "base/text.h"
#include "center/account_web.h"
#include "center/handlers.h"
#include "center/mail_text.h"
#include "center/report_access.h"
#include "center/respond.h"
#include "center/store_call.h"
#include "mailer/mailer.h"
#include "mailer/limiter.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

constexpr int kMaxRecipients = 3;

struct emailReq {
  std::vector<std::string> to;
  std::string note, fromHint;
};

std::expected<void, base::Error> Decode(const base::Json& j, emailReq& out) {
  base::JsonReader r(j, "emailReq");
  r.Field("to", out.to).Field("note", out.note).Field("from_hint", out.fromHint);
  return r.Done();
}

// Trimmed non-empty recipients, or the 400 message for the first bad one.
std::expected<std::vector<std::string>, std::string> recipients(const std::vector<std::string>& to) {
  std::vector<std::string> out;
  for (const std::string& raw : to) {
    const std::string_view t = base::TrimSpace(raw);
    // Blank entries are dropped before counting, so five entries with two blank pass as three.
    // Repeated addresses are kept and each counts.
    if (t.empty()) continue;
    if (!base::ParseMailAddress(t)) return std::unexpected("收件人地址不合法：" + std::string(t));
    out.emplace_back(t);
  }
  if (out.empty()) return std::unexpected(std::string("请填写收件人"));
  if (out.size() > kMaxRecipients)
    return std::unexpected(base::Sprintf("一次最多 %d 个收件人", kMaxRecipients));
  return out;
}

// Asks the three limits in turn and returns the text of the first that refuses, or nothing when
// all agree: 100 an hour for the whole site, 5 an hour per client, 10 a day per report. The key
// prefixes keep a client and a report with the same text from sharing a count.
std::optional<std::string> forwardRefusal(const server& s, const std::string& client,
                                          const std::string& shortID) {
  if (!s.mailRL->Allow("global", 100, std::chrono::hours(1))) return "本站转发量已达上限，请稍后再试";
  if (!s.mailRL->Allow("ip:" + client, 5, std::chrono::hours(1)))
    return base::Sprintf("同一来源每小时最多转发 %d 次", 5);
  if (!s.mailRL->Allow("rep:" + shortID, 10, std::chrono::hours(24))) return "这份报告今天的转发次数已达上限";
  return std::nullopt;
}

// Masked like every address in the center's log.
std::string joinedMasked(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + maskEmail(i);
  return out;
}

}  // namespace

// The checks run from the site's configuration through access to input and limits, and each
// refusal writes its answer and ends the handler. The lambda holds the server by reference, so the
// server must outlive it.
Handler emailReport(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    const std::string origin = configuredOrigin(s);  // mail links never come from the Host header
    if (!s.mail || origin.empty()) co_return writeJSONError(ex, 503, "这台中心没有配置发信凭据");
    if (crossSite(s, ex)) co_return refuseCrossSite(ex);
    // True means the answer has already been written.
    if (co_await refuseMissing(s, ex, true)) co_return;
    report::Reports* store = s.store;
    // PathValue returns a view into the exchange's params; the closure takes its own copy of the
    // text.
    auto get = [store, shortID = std::string(ex.PathValue("short"))] { return store->Get(shortID); };
    auto r = co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(get));
    // Only a failing store ends here. An unknown ID goes on with r holding the error and meets the
    // same 404 as a report the visitor may not read.
    if (!r && !base::Is(r.error(), report::ErrNotFound()))
      co_return writeUnavailable(s, ex, "report", r.error(), true, "报告暂时读不出来，请稍后再试");
    // A private report is news only to those who may read it; to anyone else
    // it answers as an unknown ID does.
    std::expected<bool, base::Error> may = false;
    if (r) may = co_await mayRead(s, ex, *r);
    if (!may) co_return writeUnavailable(s, ex, "account", may.error(), true);
    if (!*may) {
      co_await countMiss(s, ex);
      co_return writeJSONError(ex, 404, "报告不存在");
    }
    // r surely holds a report from here on, since may can be true only after a successful read.
    // Only someone allowed to read the report learns that it is private.
    if (!r->Public) co_return writeJSONError(ex, 403, "这份报告是私有的，不能转发");
    auto req = base::DecodeJson<emailReq>(base::FirstJsonValue(ex.req.body()));
    // A body cut at the limit is refused even if its first JSON value happens to parse.
    if (ex.bodyTooLarge || !req) co_return writeJSONError(ex, 400, "请求格式不对");
    // Recipients are checked before the limits are asked, so a mistyped address never reaches the
    // limiter.
    auto to = recipients(req->to);
    if (!to) co_return writeJSONError(ex, 400, to.error());
    const std::string ip = clientIP(s, ex), shortID = r->Short();
    auto limits = [&s, client = clientKey(s, ex), shortID]() -> std::expected<std::optional<std::string>, base::Error> {
      return forwardRefusal(s, client, shortID);
    };
    auto refusal = co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(limits));
    if (!refusal) co_return writeUnavailable(s, ex, "limits", refusal.error(), true);
    // The outer layer is a failed call, the inner one the refusal text; an empty inner value lets
    // the mail go on.
    if (*refusal) co_return writeJSONError(ex, 429, **refusal);
    // Rendering comes before sending, so a report that fails to render sends no mail.
    auto page = renderReport(s, *r, origin);
    if (!page) {
      base::Logf("email %s: render: %s", shortID.c_str(), page.error().Message().c_str());
      co_return writeJSONError(ex, 500, "生成附件失败");
    }
    std::vector<mailer::Attachment> files = {{shortID + ".html", std::move(*page)},
                                             {shortID + ".json", base::DumpJson(ToJson(r->Shareable()), 2)}};
    // Only the first line of the title is used, because a subject is a single header line.
    const std::string subject =
        base::Sprintf("[korvane] %s — %s", r->ID.c_str(), firstLine(r->Verdict.Title).c_str());
    const std::string body = mailBody(*r, origin, sanitizeNote(req->note), sanitizeNote(req->fromHint));
    auto sent = co_await s.mail->Send(*to, subject, body, std::move(files));
    // Both outcomes are counted, but only for mails that reached Send; earlier refusals are not.
    if (s.metrics) s.metrics->Mailed(sent.has_value());
    if (!sent) {
      base::Logf("email %s -> %zu recipient(s) from %s: %s", shortID.c_str(), to->size(), ip.c_str(),
                 sent.error().Message().c_str());
      // An error laid to the caller answers 400 without Retry-After, as repeating the same request
      // would not help. Any other failure answers 502 and names a delay.
      if (!sent.error().Caller()) ex.res.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
      co_return writeJSONError(ex, sent.error().Caller() ? 400 : 502, sent.error().Message());
    }
    base::Logf("email %s -> %s (from %s)", shortID.c_str(), joinedMasked(*to).c_str(), ip.c_str());
    base::Json j = base::Json::object();
    j["ok"] = true;
    // The number of recipients after trimming, not of entries in the request.
    j["sent"] = to->size();
    writeJSON(ex, 200, j);
  };
}

}  // namespace korvane::center
