/*
 * Checks outside values before they reach a response header.
 */
#include "center/header_value.h"

namespace korvane::center {

bool HeaderValueOK(std::string_view value) {
  // The explicit length 3 keeps the NUL, which would otherwise end the literal.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool SetOutsideHeader(http::fields& fields, std::string_view name, std::string_view value) {
  if (!HeaderValueOK(value)) return false;
  fields.set(name, value);
  return true;
}

}  // namespace korvane::center
