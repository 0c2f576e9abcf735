// The handoff from a signed-in program to a browser: the program asks for a
// one-minute link; opening it shows which account it signs in to, and only
// that page's button signs the browser in.

#include <ctemplate/template_dictionary.h>

#include "account/accounts.h"
#include "account/errors.h"
#include "base/log.h"
#include "center/account_web.h"
#include "center/handlers.h"
#include "center/mail_text.h"
#include "center/respond.h"
#include "center/store_call.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

// The confirmation page runs no script and may not be framed (a frame could
// lure the click).
constexpr const char* kHandoffPagePolicy =
    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

}  // namespace

Handler authHandoff(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    const auto token = bearerToken(ex);
    if (!token) co_return writeJSONError(ex, 401, "未登录");
    account::Accounts* acct = s.acct;
    auto issue = [acct, t = *token]() -> std::expected<std::string, base::Error> {
      auto user = acct->Lookup(t);
      if (!user) return std::unexpected(user.error());
      return acct->IssueHandoff(user->ID);
    };
    auto handoff = co_await StoreCall(s, FileWork::inPlace, account::ErrStorage(), std::move(issue));
    if (!handoff && base::Is(handoff.error(), account::ErrUnknownToken()))
      co_return writeJSONError(ex, 401, "登录已失效，请重新登录");
    // The store or the random source failed: the center's side either way.
    if (!handoff) co_return writeUnavailable(s, ex, "account", handoff.error(), true, "生成跳转链接失败，请稍后再试");
    base::Json j = base::Json::object();
    j["url"] = "/auth/handoff?c=" + *handoff;
    writeJSON(ex, 200, j);
  };
}

// Opening a handoff link only asks: a page of another site could send a
// victim's browser to a handoff of its own account, so the link itself signs
// nobody in. The page names the account and posts the handoff back.
Handler handoffRedeem(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    noCache(ex);
    // The link's token never leaves the site in a Referer; "no-referrer" would
    // also make the browser send "Origin: null" with the page's own post,
    // which the cross-site rule refuses.
    ex.res.set("Referrer-Policy", "same-origin");
    const std::string token = queryValue(ex, "c");
    account::Accounts* acct = s.acct;
    auto peek = [acct, token] { return acct->PeekHandoff(token); };
    auto user = tokenUser(co_await StoreCall(s, FileWork::inPlace, account::ErrStorage(), std::move(peek)));
    if (!user) co_return writeUnavailable(s, ex, "account", user.error(), false);
    if (!*user) co_return redirect(ex, "/login?next=/me");
    ex.res.set("Content-Security-Policy", kHandoffPagePolicy);
    ex.res.set("X-Frame-Options", "DENY");
    ctemplate::TemplateDictionary d("handoff");
    d.SetValue("ACCOUNT", maskEmail((*user)->Email));
    d.SetValue("TOKEN", token);
    auto page = s.tpl->Execute("handoff.html", d);
    if (!page) base::Logf("render handoff: %s", page.error().Message().c_str());
    writeHTML(ex, 200, page ? std::move(*page) : std::string());
  };
}

// The confirmation page's post: it alone spends the handoff and sets the cookie.
Handler handoffConfirm(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    noCache(ex);
    ex.res.set("Referrer-Policy", "no-referrer");
    if (crossSite(s, ex, true)) co_return refuseCrossSite(ex);
    account::Accounts* acct = s.acct;
    auto redeem = [acct, token = formValue(ex, "c")] { return acct->RedeemHandoff(token); };
    auto user = tokenUser(co_await StoreCall(s, FileWork::inPlace, account::ErrStorage(), std::move(redeem)));
    if (!user) co_return writeUnavailable(s, ex, "account", user.error(), false);
    if (!*user) co_return redirect(ex, "/login?next=/me");
    auto open = [acct, id = (*user)->ID] {
      return acct->NewSession(id, account::kKindWeb, "桌面版跳转", base::Duration(kWebSessionLife));
    };
    auto token = co_await StoreCall(s, FileWork::disk, account::ErrStorage(), std::move(open));
    if (!token && base::Is(token.error(), account::ErrStorage()))
      co_return writeUnavailable(s, ex, "account", token.error(), false, "中心存储出错，这次没有登录成功，请稍后再试");
    if (!token) co_return redirect(ex, "/login?next=/me");
    setSessionCookie(s, ex, *token);
    redirect(ex, "/me");
  };
}

}  // namespace korvane::center
