#include "report/bounds.h"

#include <string>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"

namespace korvane::report {
namespace {

size_t listLimit(std::string_view key) {
  if (key == "samples") return kMaxSamples;
  if (key == "hops") return kMaxHops;
  if (key == "walks") return kMaxWalks;
  if (key == "untested") return kMaxUntested;
  if (key == "families") return kMaxFamilies;
  return kMaxTests;  // tests, and the lines and ports a verdict gives per test
}

void cut(std::string& s, size_t limit) {
  if (s.size() > limit) s.resize(base::CutUTF8(s, limit).size());
}

// Checks every list against the limit of its key and cuts every text; the
// parser already refused documents nested deeper than a few dozen levels.
std::expected<void, base::Error> bound(base::Json& v, std::string_view key) {
  if (v.is_string()) {
    cut(v.get_ref<std::string&>(), kTextLimit);
  } else if (v.is_array()) {
    if (v.size() > listLimit(key))
      return std::unexpected(
          base::Error::Wrap(base::Sprintf("report: %s 有 %zu 项，超出上限 %zu 项", std::string(key).c_str(),
                                          v.size(), listLimit(key)),
                            ErrTooLong()));
    for (base::Json& item : v)
      if (auto r = bound(item, key); !r) return r;
  } else if (v.is_object()) {
    for (auto& [k, item] : v.items())
      if (auto r = bound(item, k); !r) return r;
  }
  return {};
}

}  // namespace

const base::Error& ErrTooLong() {
  static const base::Error err("report: 超出上限");
  return err;
}

std::expected<Report, base::Error> DecodePosted(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto r = bound(*parsed, ""); !r) return std::unexpected(r.error());
  Report out;
  if (auto r = Decode(*parsed, out); !r) return std::unexpected(r.error());
  CutIndexTexts(out);
  return out;
}

std::string_view IndexText(std::string_view text) { return base::CutUTF8(text, kIndexTextLimit); }

void CutIndexTexts(Report& r) {
  for (std::string* s : {&r.ID, &r.Title, &r.Node.ID, &r.Verdict.Title, &r.Verdict.Kind})
    cut(*s, kIndexTextLimit);
}

}  // namespace korvane::report
