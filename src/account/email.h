#pragma once
// The one form of an e-mail address the accounts know it by.

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::account {

// Trimmed, 1 to 254 bytes, exactly one bare RFC 5322 address (no name, angle
// brackets, comments or quoting) with a dot in its domain, in lower case;
// otherwise ErrBadAddress.
std::expected<std::string, base::Error> NormalizeEmail(std::string_view text);

}  // namespace korvane::account
