/*
 * Sends one letter, either as a POST to the mail service or as a JSON file in the outbox
 * directory. Send checks the recipients and builds the same payload for both ways, then hands it
 * to writeOutbox or post. Failures come back as SendError; its upstream part is filled only when
 * the service itself answered with a refusal.
 */
#include "mailer/mailer.h"

#include <atomic>

#include "base/digest.h"
#include "base/durable_file.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/mail_address.h"
#include "base/text.h"
#include "base/time.h"

namespace korvane::mailer {
namespace {

// For failures with no answer from the service, hence the empty second part.
SendError plain(std::string message) { return SendError{base::Error(std::move(message)), std::nullopt}; }

// Never fails: a body that is not a JSON object, or has no string under message, gives an empty
// text, and post then uses the status line.
std::string answerMessage(const std::string& body) {
  auto j = base::ParseJson(body);
  if (!j || !j->is_object()) return "";
  auto it = j->find("message");
  return it != j->end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string UpstreamError::Text() const {
  return base::Sprintf("发信服务拒绝（%d）：%s", Status, Msg.c_str());
}

SendError ErrNotConfigured() { return plain("mailer: 未配置发信凭据"); }

base::Json Payload(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
                   const std::string& text, const std::vector<Attachment>& attachments) {
  base::Json j = base::Json::object();
  j["from"] = from;
  j["to"] = to;
  j["subject"] = subject;
  j["text"] = text;
  // The key is left out altogether when there is nothing to attach.
  if (!attachments.empty()) {
    base::Json list = base::Json::array();
    for (const Attachment& a : attachments) {
      base::Json item = base::Json::object();
      item["filename"] = a.Filename;
      // JSON strings cannot carry arbitrary bytes, so the content goes as Base64.
      item["content"] = base::Base64Std(a.Content);
      list.push_back(std::move(item));
    }
    j["attachments"] = std::move(list);
  }
  return j;
}

// Trailing slashes are cut once here, so that adding /emails in post gives a single slash.
Mailer::Mailer(Config c) : cfg_(std::move(c)) {
  while (cfg_.BaseURL.ends_with('/')) cfg_.BaseURL.pop_back();
}

// The arguments are taken by value because the coroutine may run after the caller's own strings
// are gone; copies live in its frame.
boost::asio::awaitable<std::expected<void, SendError>> Mailer::Send(
    std::vector<std::string> recipients, std::string subject, std::string text,
    std::vector<Attachment> attachments) const {
  std::vector<std::string> to;
  for (const std::string& r : recipients) {
    const std::string_view t = base::TrimSpace(r);
    // Blank entries are skipped, but one malformed address refuses the whole letter before
    // anything is sent.
    if (t.empty()) continue;
    if (!base::ParseMailAddress(t))
      co_return std::unexpected(plain("mailer: 收件人地址不合法：" + std::string(t)));
    to.emplace_back(t);
  }
  if (to.empty()) co_return std::unexpected(plain("mailer: 收件人为空"));
  const base::Json payload = Payload(cfg_.From, to, subject, text, attachments);
  if (UsesOutbox()) co_return writeOutbox(payload);
  // Awaited here, so the payload post takes by reference stays alive in this frame until it
  // finishes.
  co_return co_await post(payload);
}

std::expected<void, SendError> Mailer::writeOutbox(const base::Json& payload) const {
  // Time first, so a directory listing in name order is the order of sending.
  static std::atomic<uint64_t> serial{0};
  // Zero padding makes name order equal number order: 1700000000000000000 ns and serial 7 give
  // 01700000000000000000-000007.json. The serial separates letters stamped with the same
  // nanosecond.
  const std::string name =
      base::Sprintf("%020lld-%06llu.json", static_cast<long long>(base::Time::Now().UnixNanos()),
                    static_cast<unsigned long long>(serial.fetch_add(1) % 1000000));
  if (auto r = base::WriteFileDurable(cfg_.Outbox / name, base::DumpJson(payload, 2) + "\n", 0600); !r)
    return std::unexpected(
        SendError{base::Error::Wrap("mailer: 发送失败：" + r.error().Message(), r.error()), std::nullopt});
  return {};
}

boost::asio::awaitable<std::expected<void, SendError>> Mailer::post(const base::Json& payload) const {
  base::HttpRequest req;
  req.method = "POST";
  req.url = cfg_.BaseURL + "/emails";
  req.headers = {{"Authorization", "Bearer " + cfg_.Key}, {"Content-Type", "application/json"}};
  req.body = base::DumpJson(payload);
  req.maxBody = kAnswerLimit;
  req.cutBody = true;
  // The limit is turned into a fixed point in time before the request starts.
  auto res = co_await base::HttpDoAsync(std::move(req), std::chrono::steady_clock::now() + kSendLimit);
  if (!res)
    co_return std::unexpected(SendError{
        base::Error::Wrap("mailer: 发送失败：" + res.error().Message(), res.error()), std::nullopt});
  // Any status below 300 counts as accepted; the body is not looked at.
  if (res->status < 300) co_return std::expected<void, SendError>{};
  std::string msg = answerMessage(res->body);
  if (msg.empty()) msg = res->Status();
  UpstreamError up{res->status, std::move(msg)};
  // The readable text and the raw status travel together, so a caller can show one and decide on
  // the other.
  co_return std::unexpected(SendError{base::Error(up.Text()), up});
}

}  // namespace korvane::mailer
