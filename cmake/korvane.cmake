# korvane_package(<name> [DEPS <targets>...])
# One folder under src/ is one static library korvane::<name>; every .cpp in it belongs to it.
function(korvane_package name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(korvane_${name} STATIC ${sources})
    target_include_directories(korvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(korvane_${name} PUBLIC ${P_DEPS})
  else()
    # A package of headers only (or not yet written).
    add_library(korvane_${name} INTERFACE)
    target_include_directories(korvane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(korvane_${name} INTERFACE ${P_DEPS})
  endif()
  add_library(korvane::${name} ALIAS korvane_${name})
endfunction()

# korvane_program(<name> [DEPS <targets>...]): an executable from every .cpp of the folder.
function(korvane_program name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# korvane_test(<name> LABEL <label> [DEPS <targets>...])
# One GoogleTest executable from every *_test.cpp of the folder, its cases registered with ctest.
function(korvane_test name)
  cmake_parse_arguments(P "" "LABEL;TIMEOUT" "DEPS" ${ARGN})
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${P_DEPS} GTest::gmock_main GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY KORVANE_TESTS_${P_LABEL} ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${P_LABEL} TIMEOUT ${P_TIMEOUT})
endfunction()

# korvane_release_unit(<name> STAMP <stamp> KEY <hex> [KIND STATIC|OBJECT])
# The one small unit holding a program's build stamp and release key, compiled
# on its own so that another stamp or key costs one tiny compile and a relink.
function(korvane_release_unit name)
  cmake_parse_arguments(R "" "STAMP;KEY;KIND" "" ${ARGN})
  if(NOT R_KIND)
    set(R_KIND OBJECT)
  endif()
  add_library(${name} ${R_KIND} ${PROJECT_SOURCE_DIR}/src/buildinfo/release/release_unit.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE KORVANE_BUILD_STAMP="${R_STAMP}" KORVANE_RELEASE_KEY="${R_KEY}")
  # Its defines differ from the shared header's; it includes nothing heavy anyway.
  set_target_properties(${name} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endfunction()
