// GET /download: the listed release files with size, version and SHA-256.

#include <ctemplate/template_dictionary.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "center/download_page.h"
#include "center/handlers.h"
#include "center/offload.h"
#include "center/respond.h"

namespace korvane::center {

namespace asio = boost::asio;

// Works only on its arguments, with no disk or server access, so the caller must have collected
// the list first.
void fillDownloadPage(const std::vector<dlFile>& files, const std::string& origin, const std::string& sample,
                      ctemplate::TemplateDictionary& dict) {
  dict.SetValue("ORIGIN", origin);
  dict.SetValue("SAMPLE_NODE", sample);
  if (files.empty()) dict.ShowSection("NO_FILES");
  // Null only when there are no files, and then the loop that uses it does not run. NO_FILES and
  // HAS_FILES are thus never both shown.
  ctemplate::TemplateDictionary* list = files.empty() ? nullptr : dict.AddSectionDictionary("HAS_FILES");
  for (const dlFile& f : files) {
    ctemplate::TemplateDictionary* d = list->AddSectionDictionary("FILE");
    d->SetValue("NAME", f.Name);
    d->SetValue("TITLE", f.Title);
    d->SetValue("PLATFORM", f.Platform);
    d->SetValue("DESC", f.Desc);
    d->SetValue("SIZE", f.Size);
    d->SetValue("SHA256", f.SHA256);
    d->SetValue("PUBLISHED", f.Published);
    // The name is one path segment of the link, whatever characters it holds.
    d->SetValue("HREF", "/dl/" + boost::urls::encode(f.Name, boost::urls::pchars));
    // ctemplate hides a section until it is shown or given a dictionary, so a file that is not
    // primary needs no else branch.
    if (f.Primary) d->ShowSection("PRIMARY");
    // Adding the dictionary is what makes the section appear; an empty version or upstream leaves
    // its block out of the page.
    if (!f.Version.empty()) d->AddSectionDictionary("VERSION")->SetValue("VERSION", f.Version);
    if (!f.Upstream.empty()) d->AddSectionDictionary("UPSTREAM")->SetValue("URL", f.Upstream);
  }
}

// The handler and the work it hands off both refer to s, which must outlive them.
Handler downloadPage(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    // Hashing a changed directory reads every file: off the request threads.
    auto work = [&s] { return s.dl ? s.dl->list() : std::vector<dlFile>{}; };
    // The coroutine waits here without blocking its thread. list() returns a copy, so the page is
    // filled without holding the index's lock.
    const std::vector<dlFile> files = co_await Offload(s.disk, std::move(work));
    ctemplate::TemplateDictionary dict("download");
    fillDownloadPage(files, publicOrigin(s, ex), sampleNodeHost(s), dict);
    auto page = s.tpl->Execute("download.html", dict);
    writeHTML(ex, 200, page ? std::move(*page) : std::string());
  };
}

}  // namespace korvane::center
