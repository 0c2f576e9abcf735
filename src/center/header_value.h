#pragma once
// Response headers whose value comes from outside (a redirect target, a file
// name, a node's host): the HTTP library writes values as given, so a CR or LF
// would end the header and start one of the sender's choosing, and a NUL cuts
// it short. Every such header goes through here.

#include <string_view>

#include "center/exchange.h"

namespace korvane::center {

// False for a value holding CR, LF or NUL.
bool HeaderValueOK(std::string_view value);
// Sets the header to `value` when it is fit; false (nothing set) when refused.
bool SetOutsideHeader(http::fields& fields, std::string_view name, std::string_view value);

}  // namespace korvane::center
