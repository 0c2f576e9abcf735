#pragma once
// What the build compiled in for releases: the build stamp and the public key
// that signs update manifests. Both live in one small unit of their own
// (release/release_unit.cpp, built per program) so that a second client with
// another stamp or key is a relink, not a rebuild.

#include <string_view>

namespace korvane::buildinfo {

// The stamp as the build gave it (may be empty or padded).
std::string_view CompiledStamp();
// 64 hexadecimal characters of the Ed25519 release public key, or whatever the
// build was given (empty or malformed means no key).
std::string_view ReleaseKeyHex();

}  // namespace korvane::buildinfo
