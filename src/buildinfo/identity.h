#pragma once
// The pure part of the build identity: everything follows from the stamp the
// build compiled in and, without one, the executable's modification time.

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace korvane::buildinfo {

struct Stamp {
  std::string Text;  // 14 UTC digits normally; anything a release build was given
  bool Release = false;
};

struct Identity {
  std::string Version;
  base::Time Built;
  std::string BuiltText;

  std::string Line(std::string_view name) const;
};

// The trimmed compiled stamp, else the executable's time as 14 UTC digits, else empty.
Stamp stamp(std::string_view compiled, std::optional<base::Time> exeModified);
Identity identity(const Stamp& s);

// The running executable's modification time, when it can be examined.
std::optional<base::Time> executableModified();

}  // namespace korvane::buildinfo
