// The release identity of one program; the build compiles this unit once per
// stamp and key (see cmake/korvane.cmake, korvane_release_unit).

#include "buildinfo/release.h"

#ifndef KORVANE_BUILD_STAMP
#define KORVANE_BUILD_STAMP ""
#endif
#ifndef KORVANE_RELEASE_KEY
#define KORVANE_RELEASE_KEY ""
#endif

namespace korvane::buildinfo {

std::string_view CompiledStamp() { return KORVANE_BUILD_STAMP; }

std::string_view ReleaseKeyHex() { return KORVANE_RELEASE_KEY; }

}  // namespace korvane::buildinfo
