#include <ctemplate/template_dictionary.h>

#include "center/embedded.h"
#include "center/handlers.h"
#include "center/header_value.h"
#include "center/respond.h"
#include "center/site_csp.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

// Renders one site page; a template error cuts the page short, nothing more.
Handler sitePage(const server& s, std::string name, bool withHost) {
  return [&s, name, withHost](Exchange& ex) -> asio::awaitable<void> {
    // One list for the policy and for the page's script, which offers only
    // the nodes the policy lets it reach.
    const std::vector<std::string> origins = nodeWebOrigins(s.nodes->List());
    std::string connect;
    for (const std::string& o : origins) connect += (connect.empty() ? "" : " ") + o;
    ctemplate::TemplateDictionary dict(name);
    dict.SetValue("ORIGIN", publicOrigin(s, ex));
    dict.SetValue("SAMPLE_NODE", sampleNodeHost(s));
    dict.SetValue("CONNECT", connect);
    if (withHost) dict.SetValue("HOST", std::string(ex.Header("Host")));
    auto page = s.tpl->Execute(name, dict);
    if (!SetOutsideHeader(ex.res, "Content-Security-Policy", siteCSP(origins)))
      ex.res.set("Content-Security-Policy", siteCSP({}));
    writeHTML(ex, 200, page ? std::move(*page) : std::string());
    co_return;
  };
}

// An empty result also means "do not serve".
std::string_view contentType(std::string_view name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return {};
}

}  // namespace

Handler index(const server& s) { return sitePage(s, "index.html", true); }
Handler docs(const server& s) { return sitePage(s, "docs.html", false); }
Handler cliPage(const server& s) { return sitePage(s, "cli.html", false); }

// Only the script and style files of web/: the pages are templates, never raw.
Handler staticFile() {
  return [](Exchange& ex) -> asio::awaitable<void> {
    const std::string_view name = ex.PathValue("name");
    const std::string_view type = contentType(name);
    // The type is checked before the lookup, so an embedded ".html" name gets the same 404 as an
    // unknown one.
    const auto data = type.empty() ? std::nullopt : FindEmbedded(name);
    if (!data) {
      writeText(ex, 404, "404 page not found");
      co_return;
    }
    ex.res.set(http::field::content_type, type);
    ex.res.set("X-Content-Type-Options", "nosniff");
    ex.res.set(http::field::cache_control, "public, max-age=300");
    ex.res.body() = std::string(*data);
  };
}

}  // namespace korvane::center
