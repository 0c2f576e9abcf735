#pragma once
// The center's answer to a registration as the node reads it: the addresses
// it recorded and, when it hands one out, the web front's certificate.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::node {

struct RegisterAnswer {
  std::string Host, Host6;
  std::string WebCert, WebKey;
};

// Reads the four text keys from the first JSON value of a body that may have
// been cut at the read limit: what follows that value is never looked at.
// Nothing when that value is not an object or one of the keys is no text.
std::optional<RegisterAnswer> DecodeRegisterAnswer(std::string_view body);

}  // namespace korvane::node
