#pragma once
// JSON as records travel: ordered keys on output, Go's decoding rules on input
// (missing keys keep zero values, unknown keys are ignored, null leaves a
// field alone, a value of the wrong kind is an error), and never an exception
// on bytes from outside.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"

namespace korvane::base {

using Json = nlohmann::ordered_json;

// Deeper documents are refused: copies and dump() recurse, and nothing this
// system exchanges nests beyond a handful of levels.
inline constexpr int kMaxJsonDepth = 64;

// Parses outside text without exceptions; fails with "json: ..." on bad syntax
// or nesting deeper than kMaxJsonDepth.
std::expected<Json, Error> ParseJson(std::string_view text);

// Compact (indent < 0) or indented text; bytes that are not UTF-8 become U+FFFD.
std::string DumpJson(const Json& value, int indent = -1);
// As DumpJson, with <, > and & written as \u003c, \u003e, \u0026 so the text is
// safe inside HTML; for every JSON answer over HTTP.
std::string DumpJsonHTML(const Json& value, int indent = -1);

// A float for output: whole numbers are written without a fraction ("5", not
// "5.0"), as the peers' encoders do; NaN and infinities become null.
Json JsonNumber(double value);
Json JsonTime(const Time& t);

// Reads the fields of one JSON object into a record. The first problem is kept
// and reported by Done(); later calls are then no-ops.
//
//   JsonReader r(j, "Result");
//   r.Field("port", out.Port).Field("proto", out.Proto);
//   return r.Done();
//
// Nested records are read through an ADL function
//   std::expected<void, base::Error> Decode(const base::Json&, T&)
class JsonReader {
 public:
  JsonReader(const Json& value, std::string_view what);

  JsonReader& Field(std::string_view key, std::string& out);
  JsonReader& Field(std::string_view key, bool& out);
  JsonReader& Field(std::string_view key, double& out);
  JsonReader& Field(std::string_view key, Time& out);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonReader& Field(std::string_view key, T& out) {
    if (const Json* v = lookup(key)) readInteger(key, *v, out);
    return *this;
  }
  template <class T>
  JsonReader& Field(std::string_view key, std::vector<T>& out) {
    if (const Json* v = lookup(key)) readList(key, *v, out);
    return *this;
  }
  template <class T>
  JsonReader& Field(std::string_view key, std::optional<T>& out) {
    if (const Json* v = lookup(key)) {
      T item{};
      if (readValue(key, *v, item)) out = std::move(item);
    }
    return *this;
  }
  template <class T>
  requires requires(const Json& j, T& t) {
    { Decode(j, t) } -> std::same_as<std::expected<void, Error>>;
  }
  JsonReader& Field(std::string_view key, T& out) {
    if (const Json* v = lookup(key)) readValue(key, *v, out);
    return *this;
  }

  std::expected<void, Error> Done() const;

 private:
  // The value under `key`, or nullptr when absent, null, or an error is pending.
  const Json* lookup(std::string_view key);
  void fail(std::string_view key, const Json& value, std::string_view want);
  void failWith(const Error& err);

  template <std::integral T>
  bool readInteger(std::string_view key, const Json& v, T& out) {
    if (v.is_number_unsigned()) {
      const auto n = v.get<uint64_t>();
      if (n <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(n);
        return true;
      }
    } else if (v.is_number_integer()) {
      const auto n = v.get<int64_t>();
      if (n >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
          (n < 0 || static_cast<uint64_t>(n) <= static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        out = static_cast<T>(n);
        return true;
      }
    }
    fail(key, v, "integer");
    return false;
  }
  bool readScalar(std::string_view key, const Json& v, std::string& out);
  bool readScalar(std::string_view key, const Json& v, bool& out);
  bool readScalar(std::string_view key, const Json& v, double& out);
  bool readScalar(std::string_view key, const Json& v, Time& out);

  template <class T>
  bool readValue(std::string_view key, const Json& v, T& out) {
    if constexpr (std::integral<T> && !std::same_as<T, bool>) {
      return readInteger(key, v, out);
    } else if constexpr (requires { readScalar(key, v, out); }) {
      return readScalar(key, v, out);
    } else {
      auto r = Decode(v, out);
      if (!r) failWith(r.error());
      return r.has_value();
    }
  }
  template <class T>
  void readList(std::string_view key, const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return fail(key, v, "array");
    std::vector<T> items;
    items.reserve(v.size());
    for (const Json& element : v) {
      T item{};
      if (!element.is_null() && !readValue(key, element, item)) return;
      items.push_back(std::move(item));
    }
    out = std::move(items);
  }

  const Json& value_;
  std::string what_;
  std::optional<Error> error_;
};

// Decodes a whole document into a record: ParseJson, then Decode.
template <class T>
std::expected<T, Error> DecodeJson(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  T out{};
  if (auto r = Decode(*parsed, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace korvane::base
