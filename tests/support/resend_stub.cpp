/*
 * Plays the mail API for a test: FakeHttp passes each raw request to respond(), which checks it,
 * picks the answer for the configured mode and records the outcome. RawHeader does the header
 * lookup on the raw text. The recorded mails and the rejection count are shared between the
 * server's thread and the test, so mu_ guards both and Mails() hands out a copy.
 */
#include "support/resend_stub.h"

#include <algorithm>
#include <cctype>

namespace korvane::testsupport {

std::string RawHeader(const std::string& request, const std::string& name) {
  const size_t head = request.find("\r\n\r\n");
  size_t at = request.find("\r\n");
  // `at` sits on the line break before the next header, so the request line is skipped, and the
  // loop ends when `at` reaches the blank line's position.
  while (at != std::string::npos && at < head) {
    const size_t end = request.find("\r\n", at + 2);
    const std::string line = request.substr(at + 2, end - at - 2);
    const size_t colon = line.find(':');
    // The length check comes first, so std::equal cannot run past the end of `line`.
    if (colon != std::string::npos && colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      const size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
    at = end;
  }
  return "";
}

ResendStub::ResendStub(std::string key, Mode mode, std::string refusal)
    : key_(std::move(key)),
      mode_(mode),
      refusal_(std::move(refusal)),
      http_([this](const std::string& request) { return respond(request); }) {}

std::vector<nlohmann::ordered_json> ResendStub::Mails() const {
  std::lock_guard lock(mu_);
  return mails_;
}

int ResendStub::Rejected() const {
  std::lock_guard lock(mu_);
  return rejected_;
}

std::string ResendStub::respond(const std::string& request) {
  const size_t head = request.find("\r\n\r\n");
  const std::string body = head == std::string::npos ? "" : request.substr(head + 4);
  // With exceptions turned off, bad JSON gives a discarded value that the check below turns into a
  // 401.
  auto mail = nlohmann::ordered_json::parse(body, nullptr, false);
  const bool wellFormed = request.starts_with("POST /emails HTTP/1.1\r\n") &&
                          RawHeader(request, "Authorization") == "Bearer " + key_ &&
                          RawHeader(request, "Content-Type").starts_with("application/json") &&
                          !mail.is_discarded() && mail.is_object();
  std::lock_guard lock(mu_);
  // This precedes the mode switch: a malformed request gets 401 even in Refuse422 or Fail500.
  if (!wellFormed) {
    ++rejected_;
    return HttpAnswer("401 Unauthorized",
                      R"({"name":"restricted_api_key","message":"bad request to the stand-in"})");
  }
  switch (mode_) {
    case Mode::Refuse422:
      return HttpAnswer("422 Unprocessable Entity",
                        nlohmann::json{{"name", "validation_error"}, {"message", refusal_}}.dump());
    case Mode::Fail500:
      return HttpAnswer("500 Internal Server Error", "");
    case Mode::Accept:
      break;
  }
  // Stored before the id is formed, so the first accepted mail is "stub-1".
  mails_.push_back(std::move(mail));
  return HttpAnswer("200 OK", R"({"id":"stub-)" + std::to_string(mails_.size()) + R"("})");
}

}  // namespace korvane::testsupport
