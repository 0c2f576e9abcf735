#pragma once
// The center's handlers, each bound to the shared server record, and the
// route table that names them.

#include <chrono>
#include <string>
#include <string_view>

#include "center/exchange.h"
#include "center/metrics.h"
#include "center/router.h"
#include "center/server.h"

namespace korvane::center {

inline constexpr size_t kReportBodyLimit = 8 << 20;
inline constexpr size_t kRegisterBodyLimit = 64 << 10;
inline constexpr size_t kAuthBodyLimit = 4096;
inline constexpr size_t kEmailBodyLimit = 16384;
inline constexpr int kMyReportsLimit = 500;

// Reports (publishing, pages, lists).
Handler createReport(const server& s);
Handler apiReports(const server& s);
Handler reportPage(const server& s);
Handler reportList(const server& s);
// The report page's HTML for a given origin, without the mail form (mail attachments).
std::expected<std::string, base::Error> renderReport(const server& s, const report::Report& r,
                                                     const std::string& origin);

// Accounts: login API, pages and handoff.
Handler authStart(const server& s);
Handler authVerify(const server& s);
Handler authLogout(const server& s);
Handler authMe(const server& s);
Handler authHandoff(const server& s);
Handler myReports(const server& s);
Handler handoffRedeem(const server& s);   // GET: the page that asks
Handler handoffConfirm(const server& s);  // POST: signs in
Handler loginPage(const server& s);
Handler mePage(const server& s);
// Forwarding a public report by mail.
Handler emailReport(const server& s);

// Nodes.
Handler registerNode(const server& s);
Handler apiNodes(const server& s);
// The host of the first online node with a host, for example commands.
std::string sampleNodeHost(const server& s);

// Downloads: the page listing the release files, and the files themselves.
Handler downloadPage(const server& s);
Handler serveDL(const server& s);

// Trivial endpoints and images.
Handler ping();
Handler whoami(const server& s);
Handler image(std::string name);

// Site pages and the static files their script and style come from.
Handler index(const server& s);
Handler docs(const server& s);
Handler cliPage(const server& s);
Handler staticFile();

// The browser speed test's own endpoints (streaming routes).
Handler webLimits();
Handler webDown(const server& s);
Handler webUp(const server& s);
// `?ms=` as a duration: a positive whole number of milliseconds up to `max`, otherwise `max`.
std::chrono::nanoseconds webDuration(std::string_view ms, std::chrono::nanoseconds max);

// Every route of the center.
Router Routes(const server& s);
// Logs "METHOD path elapsed" after each request, except under /api/web/, and
// counts every request in `metrics` when given.
Middleware requestLogger(Metrics* metrics = nullptr);
// The decoded path as the log shows it: control bytes written as %XX, so a
// path cannot end its line and forge the next.
std::string logSafe(std::string_view text);

}  // namespace korvane::center
