// The login API: codes by mail, verification into a session, logout, who am
// I and my reports.

#include "account/email.h"
#include "account/errors.h"
#include "account/accounts.h"
#include "base/format.h"
#include "base/json_first.h"
#include "base/log.h"
#include "center/account_web.h"
#include "center/handlers.h"
#include "center/mail_text.h"
#include "center/respond.h"
#include "center/store_call.h"
#include "mailer/mailer.h"
#include "mailer/limiter.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

constexpr auto kHour = std::chrono::hours(1);
constexpr size_t kLabelLimit = 80;

struct authReq {
  std::string email, code, label;
  bool client = false;
};

std::expected<void, base::Error> Decode(const base::Json& j, authReq& out) {
  base::JsonReader r(j, "authReq");
  r.Field("email", out.email).Field("code", out.code).Field("client", out.client).Field("label", out.label);
  return r.Done();
}

// The body as a request, or the 400 answers of a body that does not decode or an invalid address.
std::optional<authReq> readAuthReq(Exchange& ex) {
  // An oversized body gets the same 400 as malformed JSON, and the address is examined only once
  // decoding has succeeded.
  auto decoded = base::DecodeJson<authReq>(base::FirstJsonValue(ex.req.body()));
  if (ex.bodyTooLarge || !decoded) {
    writeJSONError(ex, 400, "请求格式不对");
    return std::nullopt;
  }
  auto email = account::NormalizeEmail(decoded->email);
  if (!email) {
    writeJSONError(ex, 400, email.error().Message());
    return std::nullopt;
  }
  // The normalised address replaces the typed one, so the rate-limit key, the stored code and the
  // mail recipient all use the same spelling.
  decoded->email = *email;
  return *decoded;
}

// A limit said no: the error's text is the 429's message.
const base::Error& errLimited() {
  static const base::Error e("auth: limited");
  return e;
}

std::unexpected<base::Error> limited(std::string message) {
  return std::unexpected(base::Error::Wrap(std::move(message), errLimited()));
}

// The code-request limits in order; the first refusal's message, or nothing.
std::optional<std::string> codeRefusal(const server& s, const std::string& client, const std::string& email) {
  if (!s.mailRL->Allow("auth-global", 300, kHour)) return "登录请求太多，请稍后再试";
  if (!s.mailRL->Allow("auth-ip:" + client, 10, kHour)) return "同一来源请求验证码过于频繁，请一小时后再试";
  if (!s.mailRL->Allow("auth-mail:" + email, 5, kHour))
    return base::Sprintf("这个邮箱一小时内已收到 %d 封验证码，请先查收（含垃圾邮件箱），或稍后再试", 5);
  return std::nullopt;
}

}  // namespace

Handler authStart(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    // The mail's link comes from --origin alone (korvanectl does not start
    // with mail but without it).
    const std::string origin = configuredOrigin(s);
    if (!s.mail || origin.empty()) {
      writeJSONError(ex, 503, "这台中心没有配置发信，暂时不能登录");
      co_return;
    }
    if (crossSite(s, ex)) co_return refuseCrossSite(ex);
    auto req = readAuthReq(ex);
    if (!req) co_return;
    const std::string ip = clientIP(s, ex);
    // The limits and the code in one call: with a database, one trip off the loop.
    auto issue = [&s, client = clientKey(s, ex), email = req->email]() -> std::expected<std::string, base::Error> {
      if (auto refusal = codeRefusal(s, client, email)) return limited(std::move(*refusal));
      return s.acct->IssueCode(email);
    };
    auto code = co_await StoreCall(s, FileWork::inPlace, account::ErrStorage(), std::move(issue));
    if (!code && base::Is(code.error(), errLimited())) {
      if (s.metrics) s.metrics->LoginCode(CodeResult::Limited);
      co_return writeJSONError(ex, 429, code.error().Message());
    }
    // The store or the random source failed: the center's side either way.
    if (!code) co_return writeUnavailable(s, ex, "account", code.error(), true, "生成验证码失败，请稍后再试");
    const std::string masked = maskEmail(req->email);
    // Arguments named first: g++ 12 mishandles braced lists inside a co_await expression.
    std::vector<std::string> to{req->email};
    std::string subject = "korvane 登录验证码 " + *code;
    std::string text = loginMail(*code, origin);
    std::vector<mailer::Attachment> none;
    auto sent = co_await s.mail->Send(std::move(to), std::move(subject), std::move(text), std::move(none));
    if (s.metrics) s.metrics->Mailed(sent.has_value());
    if (!sent) {
      base::Logf("auth: code to %s failed: %s", masked.c_str(), sent.error().Message().c_str());
      if (!sent.error().Caller()) ex.res.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
      writeJSONError(ex, sent.error().Caller() ? 400 : 502, "验证码发送失败：" + sent.error().Message());
      co_return;
    }
    base::Logf("auth: code sent to %s (from %s)", masked.c_str(), ip.c_str());
    if (s.metrics) s.metrics->LoginCode(CodeResult::Sent);
    base::Json j = base::Json::object();
    j["from"] = s.mail->From();
    j["ok"] = true;
    j["ttl_min"] = kCodeTTLMinutes;
    writeJSON(ex, 200, j);
  };
}

Handler authVerify(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    if (crossSite(s, ex)) co_return refuseCrossSite(ex);
    auto req = readAuthReq(ex);
    if (!req) co_return;
    account::Accounts* acct = s.acct;
    auto verify = [&s, acct, client = clientKey(s, ex), email = req->email,
                   code = req->code]() -> std::expected<account::Verified, base::Error> {
      if (!s.mailRL->Allow("verify-ip:" + client, 40, kHour)) return limited("尝试次数过多，请一小时后再试");
      return acct->VerifyCode(email, code);
    };
    auto verified = co_await StoreCall(s, FileWork::disk, account::ErrStorage(), std::move(verify));
    const std::string masked = maskEmail(req->email);
    if (!verified) {
      const base::Error& e = verified.error();
      if (Is(e, errLimited())) co_return writeJSONError(ex, 429, e.Message());
      if (Is(e, account::ErrNoCode()) || Is(e, account::ErrWrongCode()) || Is(e, account::ErrTooMany()))
        co_return writeJSONError(ex, 400, e.Message());
      // A login that could not be kept is undone: the same code works once the store does.
      co_return writeUnavailable(s, ex, "account", e, true, "中心存储出错，这次没有登录成功，请稍后再试");
    }
    const bool client = req->client;
    const std::string label = client ? cutRunes(sanitizeNote(req->label), kLabelLimit) : "浏览器";
    auto open = [acct, id = verified->user.ID, client, label] {
      return acct->NewSession(id, client ? account::kKindClient : account::kKindWeb, label,
                              client ? base::Duration(kClientSessionLife) : base::Duration(kWebSessionLife));
    };
    auto token = co_await StoreCall(s, FileWork::disk, account::ErrStorage(), std::move(open));
    if (!token)
      co_return writeUnavailable(s, ex, "account", token.error(), true,
                                 "中心存储出错，这次没有登录成功，请稍后重新获取验证码");
    if (verified->created) base::Logf("auth: new account %s", masked.c_str());
    base::Json j = base::Json::object();
    j["created"] = verified->created;
    j["email"] = verified->user.Email;
    if (client) {
      j["token"] = *token;
    } else {
      setSessionCookie(s, ex, *token);
      j["ok"] = true;
    }
    writeJSON(ex, 200, j);
  };
}

Handler authLogout(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    if (crossSite(s, ex, true)) co_return refuseCrossSite(ex);
    const bool form = ex.Header("Content-Type").starts_with("application/x-www-form-urlencoded");
    // Whether there is a session to end is the store's to say; not knowing,
    // the answer says so and the cookie stays.
    auto who = co_await currentUser(s, ex);
    if (!who) co_return writeUnavailable(s, ex, "account", who.error(), !form);
    if (*who) {
      account::Accounts* acct = s.acct;
      auto revoke = [acct, token = (*who)->token] { return acct->Revoke(token); };
      auto r = co_await StoreCall(s, FileWork::disk, account::ErrStorage(), std::move(revoke));
      // Not revoked in the store means not revoked: the session would come
      // back with the next start, so the answer says so and the cookie stays.
      if (!r) co_return writeUnavailable(s, ex, "account", r.error(), !form, "中心存储出错，没能退出登录，请稍后再试");
    }
    clearSessionCookie(s, ex);
    if (form) co_return redirect(ex, "/");
    base::Json j = base::Json::object();
    j["ok"] = true;
    writeJSON(ex, 200, j);
  };
}

Handler authMe(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    noCache(ex);
    auto who = co_await currentUser(s, ex);
    if (!who) co_return writeUnavailable(s, ex, "account", who.error(), true);
    if (!*who) co_return writeJSONError(ex, 401, "未登录");
    const account::User& user = (*who)->user;
    base::Json j = base::Json::object();
    j["created_at"] = base::JsonTime(user.CreatedAt);
    j["email"] = user.Email;
    writeJSON(ex, 200, j);
  };
}

Handler myReports(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    noCache(ex);
    auto who = co_await currentUser(s, ex);
    if (!who) co_return writeUnavailable(s, ex, "account", who.error(), true);
    if (!*who) co_return writeJSONError(ex, 401, "未登录");
    report::Reports* store = s.store;
    auto mine = [store, owner = (*who)->user.ID] { return store->ListOwner(owner, kMyReportsLimit); };
    auto items = co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(mine));
    if (!items) co_return writeUnavailable(s, ex, "report", items.error(), true);
    base::Json list = base::Json::array();
    for (const report::Meta& m : *items)
      list.push_back(report::ToJson(m));
    writeJSON(ex, 200, list);
  };
}

}  // namespace korvane::center
