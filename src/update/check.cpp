/*
 * Asks the center for its release manifest and decides whether it holds something newer for this
 * build. Check supplies the build's own stamp and key, CheckWith fetches and parses, and Choose
 * picks the file and builds its download URL. An empty optional means there is nothing to install,
 * while an error means the check itself failed.
 */
#include "update/check.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/http_client.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/time.h"
#include "buildinfo/release.h"

namespace korvane::update {
namespace {

constexpr auto kCheckLimit = std::chrono::seconds(15);

// 20:30 UTC becomes 04:30 on the next day; text that does not parse is shown unchanged.
std::string beijing(const std::string& published) {
  auto t = base::Time::ParseRFC3339(published);
  return t ? t->Beijing().Format("%Y-%m-%d %H:%M") : published;
}

// "center//" becomes "center", so the "/dl/" appended later follows exactly one name and no
// doubled slash.
std::string strip(std::string_view center) {
  while (!center.empty() && center.back() == '/') center.remove_suffix(1);
  return std::string(center);
}

}  // namespace

bool PlainName(std::string_view name) {
  // The test for emptiness has to stay first, because front() on an empty view is undefined.
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name.front() != '.';
}

std::expected<std::optional<Available>, base::Error> Choose(const Manifest& m, std::string_view ownStamp,
                                                            std::string_view app, std::string_view center) {
  const auto it = std::find_if(m.Files.begin(), m.Files.end(), [&](const File& f) {
    return f.App == app && f.OS == "linux" && f.Arch == "amd64";
  });
  // Stamps compare as text, which matches number order only for equal lengths: "9" would sort
  // after "10". Returning here also keeps the code below from dereferencing end().
  if (it == m.Files.end() || m.Stamp <= ownStamp) return std::nullopt;
  if (!PlainName(it->Name) || !PlainName(it->Member))
    return std::unexpected(
        base::Error(base::Sprintf("update: 更新清单里的文件名 %s 不合法", base::Quote(it->Name).c_str())));
  return Available{m.Version, beijing(m.Published), m.Notes, *it, strip(center) + "/dl/" + it->Name};
}

std::expected<std::optional<Available>, base::Error> CheckWith(std::stop_token ctx, std::string_view center,
                                                               std::string_view app,
                                                               std::string_view ownStamp,
                                                               const std::optional<PublicKey>& key) {
  const std::string own(base::TrimSpace(ownStamp));
  if (!IsStamp(own)) return std::unexpected(base::Error("开发版不自动更新"));
  base::HttpRequest req;
  req.url = strip(center) + "/dl/update.json";
  req.maxBody = kManifestLimit;
  req.cutBody = true;
  auto res = base::HttpDo(req, ctx, std::chrono::steady_clock::now() + kCheckLimit);
  if (!res)
    return std::unexpected(base::Error::Wrap("update: 连不上中心: " + res.error().Message(), res.error()));
  // A center without a manifest simply offers no update, which is not a failure.
  if (res->status == 404) return std::nullopt;
  if (res->status != 200)
    return std::unexpected(base::Error(base::Sprintf("update: 中心返回 HTTP %d", res->status)));
  auto m = Parse(res->body, key);
  if (!m) return std::unexpected(m.error());
  return Choose(*m, own, app, center);
}

std::expected<std::optional<Available>, base::Error> Check(std::stop_token ctx, std::string_view center,
                                                           std::string_view app) {
  return CheckWith(ctx, center, app, buildinfo::CompiledStamp(), ReleaseKey());
}

}  // namespace korvane::update
