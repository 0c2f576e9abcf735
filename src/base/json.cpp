#include "base/json.h"

#include <cmath>

#include "base/format.h"

namespace korvane::base {
namespace {

const char* kindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

}  // namespace

// Walks the text without building anything: whether it is one valid document
// no deeper than kMaxJsonDepth.
struct depthCheck {
  int depth = 0;
  bool tooDeep = false;
  bool enter() {
    tooDeep = ++depth > kMaxJsonDepth;
    return !tooDeep;
  }
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return --depth, true; }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

std::expected<Json, Error> ParseJson(std::string_view text) {
  // Depth first, in a pass that builds nothing: the parser keeps its own
  // stack, but copies and dump() recurse. The library's filtering parser is
  // not used for it: it rescans a list at the end of each object in it, so a
  // list of n objects costs n² (a report of 8 MiB of "{}," took hours).
  depthCheck depth;
  const bool valid = Json::sax_parse(text.begin(), text.end(), &depth);
  if (depth.tooDeep)
    return std::unexpected(Error(Sprintf("json: nesting deeper than %d levels", kMaxJsonDepth)));
  if (!valid) return std::unexpected(Error("json: invalid document"));
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected(Error("json: invalid document"));
  return parsed;
}

std::string DumpJson(const Json& value, int indent) {
  // The library's default handler throws on invalid UTF-8; replace lets such strings be written.
  return value.dump(indent, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string DumpJsonHTML(const Json& value, int indent) {
  const std::string plain = DumpJson(value, indent);
  std::string out;
  out.reserve(plain.size());
  // <, > and & only ever appear inside strings in JSON text, so replacing them
  // everywhere keeps the document equal.
  for (char c : plain) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Below 1e15 a double holds whole numbers exactly and the cast fits int64_t. So 5.0 becomes the
// integer 5 and -0.0 becomes 0, while 2.5 and 1e15 stay floating point.
Json JsonNumber(double value) {
  if (!std::isfinite(value)) return nullptr;
  if (value == std::trunc(value) && std::fabs(value) < 1e15) return static_cast<int64_t>(value);
  return value;
}

Json JsonTime(const Time& t) { return t.RFC3339(); }

// Null is accepted like an empty object, leaving all fields as they were. The reader keeps only a
// reference to the value, so the document must outlive it.
JsonReader::JsonReader(const Json& value, std::string_view what) : value_(value), what_(what) {
  if (!value_.is_null() && !value_.is_object())
    error_ = Error(Sprintf("json: cannot decode %s into %s", kindName(value_), what_.c_str()));
}

const Json* JsonReader::lookup(std::string_view key) {
  if (error_ || !value_.is_object()) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

// Builds messages such as "json: cannot decode string into Result.port of type integer". The views
// need not end in a zero byte, hence the explicit lengths.
void JsonReader::fail(std::string_view key, const Json& value, std::string_view want) {
  if (error_) return;
  error_ =
      Error(Sprintf("json: cannot decode %s into %s.%.*s of type %.*s", kindName(value), what_.c_str(),
                    static_cast<int>(key.size()), key.data(), static_cast<int>(want.size()), want.data()));
}

// Keeps an error from a nested decoder or the time parser in its own words, without adding the
// key.
void JsonReader::failWith(const Error& err) {
  if (!error_) error_ = err;
}

JsonReader& JsonReader::Field(std::string_view key, std::string& out) {
  if (const Json* v = lookup(key)) readScalar(key, *v, out);
  return *this;
}
JsonReader& JsonReader::Field(std::string_view key, bool& out) {
  if (const Json* v = lookup(key)) readScalar(key, *v, out);
  return *this;
}
JsonReader& JsonReader::Field(std::string_view key, double& out) {
  if (const Json* v = lookup(key)) readScalar(key, *v, out);
  return *this;
}
JsonReader& JsonReader::Field(std::string_view key, Time& out) {
  if (const Json* v = lookup(key)) readScalar(key, *v, out);
  return *this;
}

// The readScalar overloads write to out only on success; their result tells the list and optional
// readers whether to keep the item.
bool JsonReader::readScalar(std::string_view key, const Json& v, std::string& out) {
  if (!v.is_string()) {
    fail(key, v, "string");
    return false;
  }
  out = v.get_ref<const std::string&>();
  return true;
}

bool JsonReader::readScalar(std::string_view key, const Json& v, bool& out) {
  if (!v.is_boolean()) {
    fail(key, v, "bool");
    return false;
  }
  out = v.get<bool>();
  return true;
}

bool JsonReader::readScalar(std::string_view key, const Json& v, double& out) {
  // Integers count as numbers too, so 5 is read as 5.0.
  if (!v.is_number()) {
    fail(key, v, "float64");
    return false;
  }
  out = v.get<double>();
  return true;
}

bool JsonReader::readScalar(std::string_view key, const Json& v, Time& out) {
  if (!v.is_string()) {
    fail(key, v, "time");
    return false;
  }
  auto t = Time::ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) {
    failWith(t.error());
    return false;
  }
  out = *t;
  return true;
}

// Fields read before the first failure already hold their new values, so a record whose Done()
// fails may be partly filled.
std::expected<void, Error> JsonReader::Done() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace korvane::base
