#pragma once
// One RFC 5322 address: "local@domain" or "Name <local@domain>", with
// comments and folding blanks where the grammar allows them.

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::base {

struct MailAddress {
  std::string Name;     // display name, empty when none
  std::string Address;  // local part (unquoted) "@" domain
};

// Fails with "mail: ..." unless the whole text is exactly one address.
std::expected<MailAddress, Error> ParseMailAddress(std::string_view text);

}  // namespace korvane::base
