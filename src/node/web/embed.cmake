# cmake -DIN=<file> -DOUT=<file.cpp> -DFUNC=<name> -P embed.cmake
# Writes one file as a byte array behind korvane::node::<FUNC>(), so the node
# never reads its page at run time.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
set(body "// Generated from ${IN} at build time; do not edit.\n#include <string_view>\n\nnamespace korvane::node {\nnamespace {\nconst unsigned char kBytes[] = {${bytes}0};\n}  // namespace\n\nstd::string_view ${FUNC}() { return {reinterpret_cast<const char*>(kBytes), ${size}}; }\n\n}  // namespace korvane::node\n")
file(WRITE ${OUT}.new "${body}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
