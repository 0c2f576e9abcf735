// E-mail addresses from arbitrary bytes: a parsed address re-parses to itself,
// and an address the accounts normalise is a bare, lower-case, bounded one.
// fuzz-max-len: 512

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/email.h"
#include "base/mail_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto trap = [](bool ok) {
    if (!ok) __builtin_trap();
  };
  if (const auto parsed = base::ParseMailAddress(in)) {
    const std::string& address = parsed->Address;
    const auto again = base::ParseMailAddress(address);
    // A quoted local part may need its quotes back (specials, blanks, dots out of
    // place); any other address is its own bare form.
    const size_t at = address.rfind('@');
    const std::string_view local = std::string_view(address).substr(0, at);
    const bool dotsOutOfPlace =
        local.empty() || local.front() == '.' || local.back() == '.' || local.find("..") != local.npos;
    if (address.find_first_of("\" \t()<>[]:;@\\,") == at && !dotsOutOfPlace)
      trap(again && again->Address == address);
  }
  if (const auto email = account::NormalizeEmail(in)) {
    trap(!email->empty() && email->size() <= 254);
    for (char c : *email) trap(c < 'A' || c > 'Z');
    trap(account::NormalizeEmail(*email) == *email);
  }
  return 0;
}
