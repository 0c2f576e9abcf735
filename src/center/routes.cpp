/*
 * Builds the center's route table, binding each method and path to a handler made from the shared
 * server record. No two entries match the same method and path, so their order decides only the
 * route indexes. The page handlers keep a reference to s, which must therefore outlive the
 * returned Router.
 */
#include "center/handlers.h"

namespace korvane::center {

Router Routes(const server& s) {
  Router r;
  r.Handle("GET /", index(s));
  r.Handle("GET /docs", docs(s));
  r.Handle("GET /cli", cliPage(s));
  // The name in braces must equal the one the handler passes to PathValue, here "name".
  r.Handle("GET /static/{name}", staticFile());
  r.Handle("GET /reports", reportList(s));
  r.Handle("GET /download", downloadPage(s));
  r.Handle("GET /dl/{name}", serveDL(s));
  r.Handle("GET /favicon.svg", image("favicon.svg"));
  r.Handle("GET /logo.svg", image("logo.svg"));
  r.Handle("GET /r/{short}", reportPage(s));
  r.Handle("POST /api/reports", createReport(s), kReportBodyLimit);
  r.Handle("GET /api/reports", apiReports(s));
  r.Handle("GET /api/nodes", apiNodes(s));
  r.Handle("POST /api/nodes/register", registerNode(s), kRegisterBodyLimit);
  r.Handle("GET /api/web/whoami", whoami(s));
  r.Handle("GET /api/web/ping", ping());
  r.Handle("GET /api/web/limits", webLimits());
  // The two transfer routes are streamed, so their bodies pass in pieces instead of being held
  // whole in memory.
  r.Stream("GET /api/web/down", webDown(s));
  r.Stream("POST /api/web/up", webUp(s));
  r.Handle("POST /api/reports/{short}/email", emailReport(s), kEmailBodyLimit);
  r.Handle("GET /login", loginPage(s));
  r.Handle("GET /me", mePage(s));
  r.Handle("GET /auth/handoff", handoffRedeem(s));
  r.Handle("POST /auth/handoff", handoffConfirm(s), kAuthBodyLimit);
  r.Handle("POST /api/auth/start", authStart(s), kAuthBodyLimit);
  r.Handle("POST /api/auth/verify", authVerify(s), kAuthBodyLimit);
  r.Handle("POST /api/auth/logout", authLogout(s), kAuthBodyLimit);
  r.Handle("POST /api/auth/handoff", authHandoff(s), kAuthBodyLimit);
  r.Handle("GET /api/auth/me", authMe(s));
  r.Handle("GET /api/me/reports", myReports(s));
  return r;
}

}  // namespace korvane::center
