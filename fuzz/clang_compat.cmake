# Makes clang 14 compile the project as g++ 12 does. Applied to korvane_base,
# whose PUBLIC usage requirements reach every library, program and fuzz target.
#
# 1. libstdc++ 12's <expected> is hidden unless __cpp_concepts >= 202002 and
#    relies on conditionally trivial special members (several destructors told
#    apart by constraints), which clang implements only from 16. A copy of the
#    header with the trivial overloads removed compiles with clang 14; the
#    remaining members are the general ones, so behaviour is unchanged (only
#    triviality is lost, which nothing here relies on).
# 2. clang 14's -fsanitize=function cannot emit code for C++20 coroutines
#    ("Cannot represent a difference across sections"); the check is dropped.

include(CheckCXXSourceCompiles)

set(_korvane_expected_probe [=[
#include <expected>
#include <string>
int main() {
  std::expected<std::string, std::string> e = std::unexpected(std::string("x"));
  std::expected<std::string, std::string> f = e;
  return f.has_value() ? 1 : 0;
}
]=])

check_cxx_source_compiles("${_korvane_expected_probe}" KORVANE_STD_EXPECTED_WORKS)
if(NOT KORVANE_STD_EXPECTED_WORKS)
  # The header this compiler would include: ask its preprocessor.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "#include <expected>"
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++2b -x c++ -M -
    OUTPUT_VARIABLE deps ERROR_QUIET)
  string(REGEX MATCH "/[^ \t\n]*/c\\+\\+/[0-9]+/expected" system_expected "${deps}")
  if(NOT system_expected)
    message(FATAL_ERROR "clang cannot compile <expected>, and its libstdc++ header was not found")
  endif()
  file(READ ${system_expected} header)
  string(REPLACE "__cpp_concepts >= 202002L" "__cpp_concepts >= 201907L" header "${header}")
  # The unconstrained trivial special members ...
  string(REGEX REPLACE "\n[ \t]*(constexpr )?~expected\\(\\) = default;" "" header "${header}")
  string(REGEX REPLACE "\n[ \t]*expected\\(const expected&\\) = default;" "" header "${header}")
  string(REGEX REPLACE "\n[ \t]*expected\\(expected&&\\) = default;" "" header "${header}")
  string(REGEX REPLACE "\n[ \t]*expected& operator=\\(const expected&\\) = delete;" "" header "${header}")
  # ... and the constraints that kept the general ones from competing with them.
  string(REGEX REPLACE "~expected\\(\\)[ \t\n]*requires[^{]*{" "~expected()\n      {" header "${header}")
  string(REGEX REPLACE
    "[ \t\n]*&&[ \t\n]*\\(!is_trivially_[a-z_]+_v<_[A-Za-z]+>([ \t\n]*\\|\\|[ \t\n]*!is_trivially_[a-z_]+_v<_[A-Za-z]+>)?\\)"
    "" header "${header}")
  set(compat_dir ${CMAKE_CURRENT_BINARY_DIR}/compat)
  file(WRITE ${compat_dir}/expected "${header}")

  set(CMAKE_REQUIRED_INCLUDES ${compat_dir})
  check_cxx_source_compiles("${_korvane_expected_probe}" KORVANE_PATCHED_EXPECTED_WORKS)
  unset(CMAKE_REQUIRED_INCLUDES)
  if(NOT KORVANE_PATCHED_EXPECTED_WORKS)
    message(FATAL_ERROR "clang cannot compile <expected>, not even the adapted copy in ${compat_dir}")
  endif()
  message(STATUS "Fuzz build: using an adapted <expected> for ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
  target_include_directories(korvane_base SYSTEM BEFORE PUBLIC ${compat_dir})
endif()

if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  target_compile_options(korvane_base PUBLIC -fno-sanitize=function)
endif()
