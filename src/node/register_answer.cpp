#include "node/register_answer.h"

#include "base/json.h"

namespace korvane::node {
namespace {

class answerReader : public nlohmann::json_sax<base::Json> {
 public:
  explicit answerReader(RegisterAnswer& out) : out_(out) {}
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (std::string* field = depth_ == 1 ? target() : nullptr) *field = v;
    return depth_ > 0;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return depth_ > 0 && open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The field the current top-level key fills, if it is one of ours.
  std::string* target() {
    if (key_ == "host") return &out_.Host;
    if (key_ == "host6") return &out_.Host6;
    if (key_ == "web_cert") return &out_.WebCert;
    if (key_ == "web_key") return &out_.WebKey;
    return nullptr;
  }
  // Only an object holds the answer; our keys must hold texts.
  bool scalar() { return depth_ > 1 || (depth_ == 1 && target() == nullptr); }
  bool open() {
    if (depth_ == 1 && target() != nullptr) return false;
    return ++depth_ <= base::kMaxJsonDepth;
  }
  bool close() {
    --depth_;
    return true;
  }

  RegisterAnswer& out_;
  int depth_ = 0;
  string_t key_;
};

}  // namespace

std::optional<RegisterAnswer> DecodeRegisterAnswer(std::string_view body) {
  RegisterAnswer a;
  answerReader reader(a);
  if (!base::Json::sax_parse(body, &reader, base::Json::input_format_t::json, false)) return std::nullopt;
  return a;
}

}  // namespace korvane::node
