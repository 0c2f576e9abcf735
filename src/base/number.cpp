/*
 * Parses integers, floats and booleans by Go's rules and formats floats the same way. ParseInt
 * strips the sign and leaves the digits to ParseUint, then applies the signed limits. ParseFloat
 * checks the grammar itself and uses the C library only for the conversion. Failures are one of
 * two shared causes, ErrSyntax or ErrRange, wrapped by numError with the function's name and the
 * quoted input.
 */
#include "base/number.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <locale.h>

#include "base/quote.h"

namespace korvane::base {
namespace {

// Maps letters to lower case but alters other characters too, so the result is only good for
// comparing with letters.
char lower(char c) { return static_cast<char>(c | 0x20); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

Error numError(std::string_view fn, std::string_view text, const Error& cause) {
  return Error::Wrap(
      std::string("strconv.") + std::string(fn) + ": parsing " + Quote(text) + ": " + cause.Message(), cause);
}

// Go's rule: '_' only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so 0x_1 passes. 1__0 fails at its second underscore and 1_e5
    // at the e.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && isHexDigit(s[i]))) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Strips a base-0 prefix from `s` and returns the base it names.
int prefixBase(std::string_view& s) {
  // `s` must not be empty. A lone "0" leaves nothing to read and so gives 0; "0x" without digits
  // is taken as octal, where the x is then refused.
  if (s[0] != '0') return 10;
  if (s.size() >= 3 && lower(s[1]) == 'b') return s.remove_prefix(2), 2;
  if (s.size() >= 3 && lower(s[1]) == 'o') return s.remove_prefix(2), 8;
  if (s.size() >= 3 && lower(s[1]) == 'x') return s.remove_prefix(2), 16;
  s.remove_prefix(1);
  return 8;
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'z') return lower(c) - 'a' + 10;
  // Larger than the highest base, 36, so the caller's range test refuses the character.
  return 99;
}

// Go's readFloat grammar: sign, decimal or 0x mantissa, e (or p) exponent.
bool floatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // At least one character must follow the x; otherwise the 0 is read as a decimal digit and the x
  // ends the mantissa.
  const bool hex = i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x';
  if (hex) i += 2;
  bool underscores = false, sawDot = false, sawDigits = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '_') {
      underscores = true;
    } else if (s[i] == '.' && !sawDot) {
      sawDot = true;
    } else if (hex ? isHexDigit(s[i]) : isDigit(s[i])) {
      sawDigits = true;
    } else {
      break;
    }
  }
  // Digits on one side of the dot are enough: "1." and ".5" pass, "." does not.
  if (!sawDigits) return false;
  if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
    if (++i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) underscores = underscores || s[i] == '_';
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its p exponent
  }
  return i == s.size() && (!underscores || underscoreOK(s));
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<double> specialFloat(std::string_view s) {
  // Tested before the sign is stripped, so "+nan" is no special value and floatSyntax later
  // refuses it for want of digits.
  if (equalFold(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  if (equalFold(s, "inf") || equalFold(s, "infinity")) return sign * std::numeric_limits<double>::infinity();
  return std::nullopt;
}

}  // namespace

const Error& ErrSyntax() {
  // Built on first use, so static initialisers in other files can call it.
  static const Error err("invalid syntax");
  return err;
}

const Error& ErrRange() {
  static const Error err("value out of range");
  return err;
}

std::expected<uint64_t, Error> ParseUint(std::string_view text, int base, int bits) {
  const auto fail = [&](const Error& cause) { return std::unexpected(numError("ParseUint", text, cause)); };
  if (text.empty() || bits < 1 || bits > 64 || base == 1 || base < 0 || base > 36) return fail(ErrSyntax());
  std::string_view s = text;
  const bool base0 = base == 0;
  if (base0) base = prefixBase(s);
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  const uint64_t maxVal = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  // The smallest n for which n * base no longer fits in 64 bits; 1844674407370955162 for base 10.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) return fail(ErrSyntax());
    if (n >= cutoff) return fail(ErrRange());
    n *= static_cast<uint64_t>(base);
    const uint64_t next = n + static_cast<uint64_t>(d);
    // The sum can wrap past 64 bits even when the product fitted, which shows as next < n. With 8
    // bits, "256" fails here at its last digit, as 256 > 255. The scan ends at the first error, so
    // "300x" is out of range rather than bad syntax.
    if (next < n || next > maxVal) return fail(ErrRange());
    n = next;
  }
  // Checked on the whole text, because underscoreOK needs to see the prefix that prefixBase
  // removed from `s`.
  if (underscores && !underscoreOK(text)) return fail(ErrSyntax());
  return n;
}

std::expected<int64_t, Error> ParseInt(std::string_view text, int base, int bits) {
  const auto fail = [&](const Error& cause) { return std::unexpected(numError("ParseInt", text, cause)); };
  if (text.empty() || bits < 1 || bits > 64) return fail(ErrSyntax());
  std::string_view s = text;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  // Read at full width, as the signed limit depends on the sign. ParseUint also refuses a bad
  // base, a second sign and a sign with nothing after it.
  const auto magnitude = ParseUint(s, base, 64);
  // The error is built anew so that it names ParseInt and shows the text with its sign.
  if (!magnitude && !Is(magnitude.error(), ErrRange())) return fail(ErrSyntax());
  if (!magnitude) return fail(ErrRange());
  // The negative side reaches one further: with 8 bits the cutoff is 128, so "-128" passes and
  // "128" does not.
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!negative && *magnitude >= cutoff) return fail(ErrRange());
  if (negative && *magnitude > cutoff) return fail(ErrRange());
  // Negating while still unsigned avoids signed overflow for the lowest int64, whose magnitude is
  // 2^63.
  return negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

std::expected<double, Error> ParseFloat(std::string_view text) {
  const auto fail = [&](const Error& cause) { return std::unexpected(numError("ParseFloat", text, cause)); };
  if (auto special = specialFloat(text)) return *special;
  // strtod would stop quietly at the first character it cannot use, so the whole text is checked
  // beforehand.
  if (!floatSyntax(text)) return fail(ErrSyntax());
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  // strtod reads hexadecimal floats and tells overflow from underflow; the C
  // locale keeps '.' the decimal point whatever the process set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod sets errno only on trouble, so a value left by an earlier call must be cleared.
  errno = 0;
  const double value = strtod_l(digits.c_str(), nullptr, cLocale);
  // ERANGE is also reported for underflow; only an infinite result counts as a failure.
  if (errno == ERANGE && std::isinf(value)) return fail(ErrRange());
  return value;
}

std::expected<bool, Error> ParseBool(std::string_view text) {
  // Only these exact spellings count; "tRUE" is a syntax error.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::unexpected(numError("ParseBool", text, ErrSyntax()));
}

std::string FormatFloat(double value) {
  // NaN and the infinities have no exponent to examine, so they are dealt with first.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Shortest round-trip digits; Go switches to the exponent form below 1e-4 and from 1e6 on.
  const auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  const int exponent = std::atoi(text.data() + text.find('e') + 1);
  if (exponent < -4 || exponent >= 6) return std::string(text);
  // Overwrites the buffer that `text` views, so `text` must not be used after this.
  const auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace korvane::base
