// GET /dl/{name}: any plain file of the download directory, streamed from
// disk with the standard handling of HEAD, ranges and conditional requests.

#include <array>
#include <cstdint>

#include "base/random.h"
#include "base/sha256.h"
#include "center/dl_index.h"
#include "center/handlers.h"
#include "center/header_value.h"
#include "center/respond.h"
#include "center/serve_content.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

// Thirty random bytes become 60 hex digits, within the 70 characters a multipart boundary may
// have.
std::string boundary() {
  std::array<uint8_t, 30> b{};
  (void)base::RandomBytes(b);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The pieces of a 206 with several ranges: multipart/byteranges.
std::vector<FileBody::piece> multipart(const std::vector<byteRange>& ranges, int64_t size,
                                       const std::string& type, const std::string& mark) {
  std::vector<FileBody::piece> pieces;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const byteRange& r = ranges[i];
    // Later delimiters start with a line break that ends the preceding part's data; the first has
    // nothing to end. The range end is inclusive: start 0 and length 100 of a 1000-byte file give
    // "bytes 0-99/1000".
    std::string head = (i == 0 ? "--" : "\r\n--") + mark + "\r\nContent-Range: bytes " +
                       std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
                       std::to_string(size) + "\r\nContent-Type: " + type + "\r\n\r\n";
    // Each range takes two pieces, literal header text with no file bytes, then a file slice with
    // no text.
    pieces.push_back({std::move(head), 0, 0});
    pieces.push_back({"", r.start, r.length});
  }
  pieces.push_back({"\r\n--" + mark + "--\r\n", 0, 0});
  return pieces;
}

void answerFile(Exchange& ex, openFile f, const contentPlan& plan) {
  http::response<FileBody> res{plan.status == 206 ? http::status::partial_content : http::status::ok, 11};
  // This response is separate from ex.res, so headers the handler already set there must be
  // carried over.
  for (const auto& field : ex.res) res.set(field.name_string(), field.value());
  res.set(http::field::accept_ranges, "bytes");
  // The body shares ownership of the descriptor, keeping the file open after the handler returns,
  // for as long as the body needs it.
  auto file = std::make_shared<fdHandle>(std::move(f.fd));
  res.body().file = file;
  if (plan.status != 206) {
    res.body().pieces.push_back({"", 0, f.size});
  } else if (plan.ranges.size() == 1) {
    res.set(http::field::content_range, plan.contentRange);
    res.body().pieces.push_back({"", plan.ranges[0].start, plan.ranges[0].length});
  } else {
    const std::string mark = boundary();
    // Each part states the file's own type, since the outer Content-Type now announces the
    // multipart wrapper.
    const std::string type(ex.res[http::field::content_type]);
    res.set(http::field::content_type, "multipart/byteranges; boundary=" + mark);
    res.body().pieces = multipart(plan.ranges, f.size, type, mark);
  }
  // The length is summed from the pieces, part headers included, so it must come after they are
  // filled in.
  res.content_length(FileBody::size(res.body()));
  ex.fileRes = std::move(res);
}

}  // namespace

Handler serveDL(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    auto f = s.dl ? s.dl->open(ex.PathValue("name")) : std::unexpected(base::Error("no downloads"));
    if (!f) {
      // Only a file reported as unreadable gives 500; other failures, including having no download
      // index at all, look like a missing file.
      if (s.dl && base::Is(f.error(), ErrUnreadable()))
        writeText(ex, 500, "文件不可读");
      else
        writeText(ex, 404, "文件不存在");
      co_return;
    }
    ex.res.set(http::field::content_type, "application/octet-stream");
    // The name comes from the request, so one that the header setter refuses is answered as if no
    // such file existed.
    if (!SetOutsideHeader(ex.res, "Content-Disposition",
                          "attachment; filename=" + std::string(ex.PathValue("name")))) {
      writeText(ex, 404, "文件不存在");
      co_return;
    }
    // A zero time or the Unix epoch counts as unknown, and no Last-Modified is sent.
    if (!f->modified.IsZero() && f->modified.UnixSeconds() != 0)
      ex.res.set(http::field::last_modified, FormatHTTPDate(f->modified));
    const contentRequest req{ex.req.method_string(),          ex.Header("Range"),
                             ex.Header("If-Range"),           ex.Header("If-Match"),
                             ex.Header("If-None-Match"),      ex.Header("If-Modified-Since"),
                             ex.Header("If-Unmodified-Since")};
    // The plan is made while f is still whole; answerFile takes the file over afterwards, and just
    // for answers that carry content.
    const contentPlan plan = planContent(req, f->size, f->modified);
    switch (plan.status) {
      case 304:
        ex.res.result(http::status::not_modified);
        // A 304 has no body, so the type set earlier is taken back.
        ex.res.erase(http::field::content_type);
        co_return;
      case 412:
        ex.res.result(http::status::precondition_failed);
        co_return;
      case 416:
        if (!plan.contentRange.empty()) ex.res.set(http::field::content_range, plan.contentRange);
        writeText(ex, 416, plan.error);
        co_return;
      default:
        answerFile(ex, std::move(*f), plan);
    }
  };
}

}  // namespace korvane::center
