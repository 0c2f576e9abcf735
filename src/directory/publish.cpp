#include "directory/publish.h"

#include "base/format.h"
#include "base/http_client.h"
#include "base/json.h"
#include "directory/nodes.h"

namespace korvane::directory {
namespace {

constexpr size_t kPublishAnswerLimit = 64 << 10;

struct PublishAnswer {
  std::string url, error, account;
};

std::expected<void, base::Error> Decode(const base::Json& j, PublishAnswer& out) {
  base::JsonReader r(j, "answer");
  r.Field("url", out.url).Field("error", out.error).Field("account", out.account);
  return r.Done();
}

}  // namespace

std::expected<Published, base::Error> publishReport(std::stop_token ctx, const std::string& center,
                                                    report::Report& r,
                                                    const std::optional<std::string>& bearer) {
  r.Public = true;
  const std::string base = stripCenter(center);
  base::HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/reports";
  req.headers.emplace_back("Content-Type", "application/json");
  if (bearer) req.headers.emplace_back("Authorization", "Bearer " + *bearer);
  req.body = base::DumpJson(report::ToJson(r));
  req.maxBody = kPublishAnswerLimit;
  req.cutBody = true;  // a longer answer is decoded from its first 64 KiB
  auto res = base::HttpDo(req, ctx);
  if (!res) return std::unexpected(res.error());
  const PublishAnswer answer = base::DecodeJson<PublishAnswer>(res->body).value_or(PublishAnswer{});
  if (res->status == 200 && !answer.url.empty()) {
    Published p{base + answer.url, ""};
    if (!answer.account.empty())
      p.note = base::Sprintf("已归入账户 %s · %s/me", answer.account.c_str(), base.c_str());
    else if (bearer)
      p.note = "登录已失效，这份报告没有归到账户。运行 korvane login 重新登录";
    else
      p.note = "提示：korvane login 登录后，发布的报告会归到你的账户";
    return p;
  }
  if (!answer.error.empty()) return std::unexpected(base::Error(answer.error));
  return std::unexpected(base::Error("中心返回 " + res->Status()));
}

}  // namespace korvane::directory
