// E-mail addresses from arbitrary bytes: a parsed address re-parses to itself,
// and an address the accounts normalise is a bare, lower-case, bounded one.
// fuzz-max-len: 512

#include <cstddef>
#include <cstdint>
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
    const auto again = base::ParseMailAddress(parsed->Address);
    // A quoted local part may need its quotes back; any other address is its own bare form.
    if (parsed->Address.find_first_of("\" ()<>[]:;@\\,") == parsed->Address.rfind('@'))
      trap(again && again->Address == parsed->Address);
  }
  if (const auto email = account::NormalizeEmail(in)) {
    trap(!email->empty() && email->size() <= 254);
    for (char c : *email) trap(c < 'A' || c > 'Z');
    trap(account::NormalizeEmail(*email) == *email);
  }
  return 0;
}
