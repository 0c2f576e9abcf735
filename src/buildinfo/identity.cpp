/*
 * Turns a build stamp into a version string, a build time and a printable line. stamp() picks the
 * source text, identity() formats it and tries to read it as a UTC time, and Line() joins the
 * results. Text that is not a valid time still appears in the version, but the build time stays
 * zero and Line() leaves it out. Only executableModified() asks the system for anything; the other
 * steps work from their arguments and constants.
 */
#include "buildinfo/identity.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/format.h"
#include "buildinfo/buildinfo.h"

namespace korvane::buildinfo {
namespace {

// stamp() writes this layout and parseStamp() checks against it, so the fixed digit positions in
// parseStamp() must change with it.
constexpr std::string_view kStampLayout = "%Y%m%d%H%M%S";
constexpr std::string_view kSpace = " \t\n\r\v\f";
// The only platform the programs are built for.
constexpr const char* kOS = "linux";
constexpr const char* kArch = "amd64";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  // Blank text becomes empty, which makes stamp() fall through to the executable's time.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Exactly 14 digits of a real UTC date and time; anything else is the zero time.
base::Time parseStamp(std::string_view text) {
  if (text.size() != 14 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const base::CivilTime c{.year = num(0, 4),
                          .month = num(4, 2),
                          .day = num(6, 2),
                          .hour = num(8, 2),
                          .minute = num(10, 2),
                          .second = num(12, 2)};
  // For example 20260631000000 formats back as 20260701000000, so the comparison below rejects it.
  const base::Time t = base::Time::FromCivil(c);
  // Out-of-range fields (month 13, 31 June, hour 24) normalise to another reading.
  if (t.Format(kStampLayout) != text) return {};
  return t;
}

}  // namespace

Stamp stamp(std::string_view compiled, std::optional<base::Time> exeModified) {
  // A compiled stamp counts as a release whatever it contains; its digits are not checked here.
  if (const auto text = trim(compiled); !text.empty()) return {std::string(text), true};
  if (exeModified) return {exeModified->UTC().Format(kStampLayout), false};
  return {};
}

Identity identity(const Stamp& s) {
  Identity id;
  if (s.Text.empty()) {
    id.Version = base::Sprintf("v%d.%d.0-dev", kMajor, kMinor);
  } else {
    // Stamp 20260914141100 gives v0.12.20260914141100, with -dev added when it came from the file
    // time.
    id.Version = base::Sprintf(s.Release ? "v%d.%d.%s" : "v%d.%d.%s-dev", kMajor, kMinor, s.Text.c_str());
  }
  id.Built = parseStamp(s.Text);
  if (!id.Built.IsZero()) id.BuiltText = id.Built.Beijing().Format("%Y-%m-%d %H:%M");
  return id;
}

std::string Identity::Line(std::string_view name) const {
  // A string_view need not end in a null byte, so its length is passed through %.*s.
  std::string line =
      base::Sprintf("%.*s %s %s/%s", static_cast<int>(name.size()), name.data(), Version.c_str(), kOS, kArch);
  if (!BuiltText.empty()) line += "（构建于 " + BuiltText + " 北京时间）";
  return line;
}

std::optional<base::Time> executableModified() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
  return base::Time::FromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec));
}

}  // namespace korvane::buildinfo
