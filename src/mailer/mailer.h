#pragma once
// Outbound mail through the Resend HTTP API, or, for a center without a mail
// account, into an outbox directory as the very request bodies the API would
// have received. The mailer never retries.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/json.h"

namespace korvane::mailer {

inline constexpr auto kSendLimit = std::chrono::seconds(30);
inline constexpr size_t kAnswerLimit = 32768;
inline constexpr const char* kDefaultResendURL = "https://api.resend.com";

struct Attachment {
  std::string Filename;
  std::string Content;  // raw bytes; Base64 only on the wire
};

// The mail service refused ("发信服务拒绝（%d）：%s").
struct UpstreamError {
  int Status = 0;
  std::string Msg;
  std::string Text() const;
  // 4xx: the service refused the request itself rather than failing.
  bool Caller() const { return Status >= 400 && Status <= 499; }
};

struct SendError {
  base::Error Err;
  std::optional<UpstreamError> Upstream;
  const std::string& Message() const { return Err.Message(); }
  bool Caller() const { return Upstream && Upstream->Caller(); }
};

struct Config {
  std::string Key;                          // RESEND_API_KEY
  std::string From;                         // the sender
  std::string BaseURL = kDefaultResendURL;  // "/emails" is appended
  std::filesystem::path Outbox;             // non-empty: write files instead of calling the API
};

// The Resend request body, keys in the service's order.
base::Json Payload(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
                   const std::string& text, const std::vector<Attachment>& attachments);

class Mailer {
 public:
  explicit Mailer(Config c);

  const std::string& From() const { return cfg_.From; }
  bool UsesOutbox() const { return !cfg_.Outbox.empty(); }

  // Recipients are trimmed; empty ones skipped; each other must be one address.
  boost::asio::awaitable<std::expected<void, SendError>> Send(std::vector<std::string> recipients,
                                                              std::string subject, std::string text,
                                                              std::vector<Attachment> attachments) const;

 private:
  std::expected<void, SendError> writeOutbox(const base::Json& payload) const;
  boost::asio::awaitable<std::expected<void, SendError>> post(const base::Json& payload) const;

  Config cfg_;
};

// Send of an absent mailer: "mailer: 未配置发信凭据".
SendError ErrNotConfigured();

}  // namespace korvane::mailer
