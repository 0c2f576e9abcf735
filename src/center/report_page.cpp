/*
 * Serves one report as an HTML page or, when the short ID ends in ".json", as JSON, and serves the
 * list of reports. For a page, reportPage asks the cache first; otherwise it checks the client's
 * misses, reads the report, checks access, renders, and keeps the result if the report is public.
 * Store calls are awaited through StoreCall, and their failures are answered as unavailable, apart
 * from a report that is not found.
 */
#include <ctemplate/template_dictionary.h>

#include "base/log.h"
#include "center/handlers.h"
#include "center/page_data.h"
#include "center/report_access.h"
#include "center/respond.h"
#include "center/store_call.h"
#include "center/view.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

std::expected<std::string, base::Error> render(const server& s, const reportView& v) {
  ctemplate::TemplateDictionary dict("report");
  fillReportPage(v, dict);
  return s.tpl->Execute("report.html", dict);
}

}  // namespace

// Renders outside a request handler with the same template as reportPage; the mail fields stay as
// buildView leaves them.
std::expected<std::string, base::Error> renderReport(const server& s, const report::Report& r,
                                                     const std::string& origin) {
  return render(s, buildView(r, origin));
}

Handler reportPage(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    std::string shortID(ex.PathValue("short"));
    const bool json = shortID.ends_with(".json");
    // Drops the 5 characters of ".json", so "abc.json" looks up "abc".
    if (json) shortID.resize(shortID.size() - 5);
    // The page depends on the file, the origin and the mail switch only. Only
    // public pages are kept, so a page found for the file as it is now may be
    // shown to anyone.
    const std::string key = PageKey(shortID, publicOrigin(s, ex), s.mailOn);
    // The outer optional says whether the cache applies at all, the inner one whether the store
    // gave a stamp. It is taken before the report is read: if the file changes in between, the
    // page is filed under the older stamp and is not served for the newer file.
    const auto stamp = json || !s.pages ? std::nullopt : std::optional(s.store->Stamp(shortID));
    if (stamp && *stamp) {
      auto cached = s.pages->Find(key, **stamp);
      if (s.metrics) (cached ? s.metrics->pageHits : s.metrics->pageMisses).Add();
      if (cached) {
        // A client over its limit is refused on a cache hit too; otherwise a 200 among its 429
        // answers would reveal which IDs exist.
        if (co_await refuseMissingCached(s, ex)) co_return;
        writeHTML(ex, 200, std::move(*cached));
        co_return;
      }
    }
    if (co_await refuseMissing(s, ex)) co_return;
    report::Reports* store = s.store;
    auto get = [store, shortID] { return store->Get(shortID); };
    auto r = co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(get));
    // A storage failure is kept apart from "not found", so it neither claims the report is missing
    // nor counts as a miss.
    if (!r && !base::Is(r.error(), report::ErrNotFound()))
      co_return writeUnavailable(s, ex, "report", r.error(), json, "报告暂时读不出来，请稍后再试");
    if (!r) co_return co_await answerMissing(s, ex);
    auto may = co_await mayRead(s, ex, *r);
    if (!may) co_return writeUnavailable(s, ex, "account", may.error(), json);
    // A refused reader gets the same answer as for an unknown ID, and the attempt counts as a
    // miss.
    if (!*may) co_return co_await answerMissing(s, ex);
    // A private report is kept by no cache, and its link (secret included)
    // goes in no Referer to the font service or anywhere else.
    if (!r->Public) {
      noCache(ex);
      ex.res.set("Referrer-Policy", "same-origin");
    }
    if (json) {
      writeJSON(ex, 200, report::ToJson(r->Shareable()));
      co_return;
    }
    reportView v = buildView(*r, publicOrigin(s, ex));
    // For public pages, the ones that are cached, this equals s.mailOn, which is why the switch is
    // part of the cache key.
    v.MailEnabled = s.mailOn && r->Public;
    v.MailFrom = s.mailOn ? s.mailFrom : "";
    auto page = render(s, v);
    if (!page) base::Logf("render %s: %s", shortID.c_str(), page.error().Message().c_str());
    // Put is given a copy and must come before the next statement, which moves the page's text
    // into the answer.
    if (page && stamp && *stamp && r->Public) s.pages->Put(key, **stamp, *page);
    writeHTML(ex, 200, page ? std::move(*page) : std::string());
  };
}

Handler reportList(const server& s) {
  // The list is rendered anew on each request and touches neither the page cache nor the count of
  // misses.
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    report::Reports* store = s.store;
    auto newest = [store] { return store->List(true, 200); };
    auto items = co_await StoreCall(s, FileWork::inPlace, report::ErrStorage(), std::move(newest));
    if (!items) co_return writeUnavailable(s, ex, "report", items.error(), false);
    ctemplate::TemplateDictionary dict("reports");
    fillReportList(*items, dict);
    auto page = s.tpl->Execute("reports.html", dict);
    writeHTML(ex, 200, page ? std::move(*page) : std::string());
    co_return;
  };
}

}  // namespace korvane::center
