/*
 * Talks to the center's login API and keeps the stored credentials in step with it. Start asks for
 * a code, Verify trades it for a token and saves that, and Me and Logout then read the token back
 * through Load. The POST calls share post, which turns a failed status into an error text, and all
 * requests go through send for the time limit.
 */
#include "clientauth/api.h"

#include <chrono>

#include "base/json.h"

namespace korvane::clientauth {
namespace {

constexpr auto kRequestLimit = std::chrono::seconds(30);
constexpr size_t kAnswerLimit = 65536;
constexpr size_t kMeLimit = 16384;

// One record for all answers: Verify reads token and email, Me the email, and a failed POST the
// error.
struct answer {
  std::string token, email, error;
};

std::expected<void, base::Error> Decode(const base::Json& j, answer& out) {
  base::JsonReader r(j, "answer");
  r.Field("token", out.token).Field("email", out.email).Field("error", out.error);
  return r.Done();
}

std::expected<base::HttpResponse, base::Error> send(std::stop_token ctx, base::HttpRequest req) {
  req.cutBody = true;
  // The limit runs from this moment, so it covers one request, not a whole login.
  return base::HttpDo(req, ctx, std::chrono::steady_clock::now() + kRequestLimit);
}

// POSTs a JSON body; on 200 decodes the answer into `out` when given, else the
// center's error text or "中心返回 <status>".
std::expected<void, base::Error> post(std::stop_token ctx, const std::string& url, const base::Json& body,
                                      const std::string& token, answer* out) {
  base::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace_back("Content-Type", "application/json");
  // Start and Verify have no token yet and pass an empty one, which leaves the header out.
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  req.body = base::DumpJson(body);
  req.maxBody = kAnswerLimit;
  auto res = send(ctx, std::move(req));
  if (!res) return std::unexpected(res.error());
  if (res->status == 200) {
    // Start and Logout pass null: for them status 200 is enough and the body is not decoded.
    if (!out) return {};
    auto a = base::DecodeJson<answer>(res->body);
    if (!a) return std::unexpected(a.error());
    *out = std::move(*a);
    return {};
  }
  // A body that is not JSON, such as a proxy's HTML page, becomes an empty answer and so falls
  // through to the status text.
  const answer a = base::DecodeJson<answer>(res->body).value_or(answer{});
  if (!a.error.empty()) return std::unexpected(base::Error(a.error));
  return std::unexpected(base::Error("中心返回 " + res->Status()));
}

}  // namespace

std::expected<void, base::Error> Start(std::stop_token ctx, const std::string& center,
                                       const std::string& email) {
  base::Json body = base::Json::object();
  body["email"] = email;
  // Without the trim, a center typed with a trailing "/" would give a path starting with "//api".
  return post(ctx, TrimCenter(center) + "/api/auth/start", body, "", nullptr);
}

std::expected<Creds, base::Error> Verify(std::stop_token ctx, const std::string& center,
                                         const std::string& email, const std::string& code,
                                         const std::string& label) {
  base::Json body = base::Json::object();
  body["email"] = email;
  body["code"] = code;
  body["client"] = true;
  body["label"] = label;
  answer a;
  if (auto r = post(ctx, TrimCenter(center) + "/api/auth/verify", body, "", &a); !r)
    return std::unexpected(r.error());
  // Status 200 alone is not a login. Nothing is saved here, and Load would reject a record without
  // a token anyway.
  if (a.token.empty()) return std::unexpected(base::Error("中心没有返回令牌"));
  // Stores the address the center returned, not the one typed. The center is stored trimmed, so
  // Logout and Me can append their paths directly.
  Creds c{TrimCenter(center), a.email, a.token, base::Time::Now()};
  if (auto r = Save(c); !r)
    return std::unexpected(base::Error::Wrap("保存登录信息失败: " + r.error().Message(), r.error()));
  return c;
}

std::expected<void, base::Error> Logout(std::stop_token ctx, const std::string& center) {
  // Load yields nothing for a different center, so a token is not sent to one that did not issue
  // it. The result is dropped so that logging out also works when the center cannot be reached.
  if (auto c = Load(center))
    (void)post(ctx, c->Center + "/api/auth/logout", base::Json::object(), c->Token, nullptr);
  return Clear();
}

// Without stored credentials for this center it fails at once and sends no request.
std::expected<std::string, base::Error> Me(std::stop_token ctx, const std::string& center) {
  const auto c = Load(center);
  if (!c) return std::unexpected(base::Error("未登录"));
  base::HttpRequest req;
  req.url = c->Center + "/api/auth/me";
  req.headers.emplace_back("Authorization", "Bearer " + c->Token);
  req.maxBody = kMeLimit;
  auto res = send(ctx, std::move(req));
  if (!res) return std::unexpected(res.error());
  // Told apart from other failures because the user can mend it by logging in again; the stored
  // file is left in place.
  if (res->status == 401) return std::unexpected(base::Error("登录已失效，请重新登录"));
  if (res->status != 200) return std::unexpected(base::Error("中心返回 " + res->Status()));
  auto a = base::DecodeJson<answer>(res->body);
  if (!a) return std::unexpected(a.error());
  return a->email;
}

}  // namespace korvane::clientauth
