# One precompiled header for the whole build (two: the test executables add
# GoogleTest), made once and reused by every C++ target, instead of each file
# parsing Asio, Beast and nlohmann::json again.
#
# Call korvane_share_pch() after every target exists. Macros that the
# precompiled headers read must be the same in every target, so nothing
# target-specific (Boost.URL's link macros, say) goes into them.
add_library(korvane_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
target_link_libraries(korvane_pch PRIVATE Boost::headers nlohmann_json::nlohmann_json OpenSSL::SSL)
target_precompile_headers(korvane_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch.h)

set(korvane_test_pch OFF)
find_package(GTest QUIET)
if(TARGET GTest::gmock)
  set(korvane_test_pch ON)
  add_library(korvane_pch_test OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(korvane_pch_test PRIVATE Boost::headers nlohmann_json::nlohmann_json OpenSSL::SSL
                                                 GTest::gmock)
  target_precompile_headers(korvane_pch_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch_test.h)
endif()

function(korvane_share_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(t MATCHES "^korvane_pch" OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    # What a pure program links (korvane_keep_pure) is compiled without it:
    # every file that parses Asio's headers refers to Asio's compiled part.
    get_target_property(own ${t} KORVANE_NO_SHARED_PCH)
    if(own)
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    # The header pulls in Asio, whose compiled part lives in korvane::base:
    # a stand-alone tool that links no korvane package keeps to its own includes.
    if(type STREQUAL "EXECUTABLE" AND NOT "${libs}" MATCHES "korvane")
      continue()
    endif()
    if(korvane_test_pch AND "${libs}" MATCHES "GTest::")
      target_precompile_headers(${t} REUSE_FROM korvane_pch_test)
    else()
      target_precompile_headers(${t} REUSE_FROM korvane_pch)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    korvane_share_pch(${sub})
  endforeach()
endfunction()
