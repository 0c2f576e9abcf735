#pragma once
// A local stand-in for the Resend e-mail API, written from what the center
// expects of it: POST /emails with "Authorization: Bearer <key>" and a JSON
// body; it answers 200 with an id, 422 with a message, or 500 with an empty
// body, and keeps every mail it was handed.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http.h"

namespace korvane::testsupport {

class ResendStub {
 public:
  enum class Mode { Accept, Refuse422, Fail500 };
  explicit ResendStub(std::string key, Mode mode = Mode::Accept, std::string refusal = "");

  // The base URL; the center appends "/emails".
  std::string URL() const { return http_.URL(); }
  // The JSON bodies of the mails it accepted, in order.
  std::vector<nlohmann::ordered_json> Mails() const;
  // Requests refused for a wrong path, key or content type.
  int Rejected() const;

 private:
  std::string respond(const std::string& request);

  std::string key_;
  Mode mode_;
  std::string refusal_;
  mutable std::mutex mu_;
  std::vector<nlohmann::ordered_json> mails_;
  int rejected_ = 0;
  FakeHttp http_;  // last: it calls respond() from its own thread
};

// A header's value in a raw HTTP request (name matched ignoring case), or empty.
std::string RawHeader(const std::string& request, const std::string& name);

}  // namespace korvane::testsupport
