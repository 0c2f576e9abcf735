// The login page and the "my reports" page.

#include <ctemplate/template_dictionary.h>

#include "base/log.h"
#include "center/account_web.h"
#include "center/handlers.h"
#include "center/mail_text.h"
#include "center/page_data.h"
#include "center/respond.h"
#include "center/store_call.h"
#include "mailer/mailer.h"

namespace korvane::center {

namespace asio = boost::asio;
using Dict = ctemplate::TemplateDictionary;

namespace {

// Both counts cover only the list passed in, which mePage requests with kMyReportsLimit. For three
// reports of which one is public, COUNT is 3 and N is 2; without private ones the PRIVATE section
// stays hidden.
void fillMyReports(const std::vector<report::Meta>& items, Dict& d) {
  int priv = 0;
  for (const report::Meta& m : items) priv += m.Public ? 0 : 1;
  d.SetIntValue("COUNT", static_cast<long>(items.size()));
  if (priv > 0) d.AddSectionDictionary("PRIVATE")->SetIntValue("N", priv);
  if (items.empty()) return d.ShowSection("NO_ITEMS");
  Dict* table = d.AddSectionDictionary("HAS_ITEMS");
  for (const report::Meta& m : items) {
    Dict* item = table->AddSectionDictionary("ITEM");
    fillReportItem(m, *item);
    item->SetValue("VISIBILITY", m.Public ? "公开" : "私有 · 仅凭链接");
  }
}

}  // namespace

// The handler keeps a reference to the server, which must therefore outlive it.
Handler loginPage(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    // Filtered once here, because the target serves both the immediate redirect and the form's
    // NEXT value.
    const std::string target = loginTarget(queryValue(ex, "next"));
    auto who = co_await currentUser(s, ex);
    // The outer test is a store failure, the inner one a signed-in user; merging them would show
    // the login page to signed-in users during an outage.
    if (!who) co_return writeUnavailable(s, ex, "account", who.error(), false);
    if (*who) co_return redirect(ex, target);
    noCache(ex);
    Dict d("login");
    d.SetValue("NEXT", target);
    d.SetIntValue("TTL", kCodeTTLMinutes);
    if (s.mail)
      d.AddSectionDictionary("MAIL")->SetValue("FROM", s.mail->From());
    else
      d.ShowSection("NO_MAIL");
    auto page = s.tpl->Execute("login.html", d);
    if (!page) base::Logf("render login: %s", page.error().Message().c_str());
    writeHTML(ex, 200, page ? std::move(*page) : std::string());
  };
}

Handler mePage(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    auto who = co_await currentUser(s, ex);
    if (!who) co_return writeUnavailable(s, ex, "account", who.error(), false);
    if (!*who) co_return redirect(ex, "/login?next=/me");
    noCache(ex);
    const account::User& user = (*who)->user;
    Dict d("me");
    d.SetValue("EMAIL", user.Email);
    // The date follows Beijing time, so an account created at 17:00 UTC shows the next day.
    d.SetValue("SINCE", user.CreatedAt.Beijing().Format("%Y-%m-%d"));
    report::Reports* store = s.store;
    // The store pointer and the owner's ID are copied into the closure, so it holds no reference
    // to this coroutine's locals.
    auto mine = [store, owner = user.ID] { return store->ListOwner(owner, kMyReportsLimit); };
    auto items = co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(mine));
    if (!items) co_return writeUnavailable(s, ex, "report", items.error(), false);
    fillMyReports(*items, d);
    auto page = s.tpl->Execute("me.html", d);
    if (!page) base::Logf("render me: %s", page.error().Message().c_str());
    writeHTML(ex, 200, page ? std::move(*page) : std::string());
  };
}

}  // namespace korvane::center
