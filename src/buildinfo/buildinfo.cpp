#include "buildinfo/buildinfo.h"

#include "buildinfo/identity.h"
#include "buildinfo/release.h"

namespace korvane::buildinfo {
namespace {

// Examined once: the version must not change while the program runs, even if
// the executable is replaced by an update.
const Identity& current() {
  static const Identity id = identity(stamp(CompiledStamp(), executableModified()));
  return id;
}

}  // namespace

const std::string& Version() { return current().Version; }

base::Time Built() { return current().Built; }

const std::string& BuiltText() { return current().BuiltText; }

std::string Line(std::string_view name) { return current().Line(name); }

}  // namespace korvane::buildinfo
