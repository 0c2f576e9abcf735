/*
 * Reduces typed text to one canonical address: trim, bound the length, let the mail parser judge
 * the syntax, then check the domain and fold ASCII capitals. Every refusal gives the same
 * ErrBadAddress, so a caller cannot tell which rule failed.
 */
#include "account/email.h"

#include "account/errors.h"
#include "base/mail_address.h"
#include "base/text.h"

namespace korvane::account {

namespace {
constexpr size_t kMaxAddress = 254;
}

std::expected<std::string, base::Error> NormalizeEmail(std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  if (t.empty() || t.size() > kMaxAddress) return std::unexpected(ErrBadAddress());
  const auto parsed = base::ParseMailAddress(t);
  // Equal to the text: nothing a parser strips (brackets, comments, quotes) was there.
  if (!parsed || !parsed->Name.empty() || parsed->Address != t) return std::unexpected(ErrBadAddress());
  const size_t at = t.rfind('@');
  if (at == 0 || at == std::string_view::npos) return std::unexpected(ErrBadAddress());
  // "a@localhost" fails for want of a dot, "a@b." for ending in one.
  if (t.substr(at + 1).find('.') == std::string_view::npos || t.back() == '.')
    return std::unexpected(ErrBadAddress());
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace korvane::account
