# The test programs share one precompiled header of GoogleTest and the standard and
# third-party headers the tests use most, built once and reused by every target that links
# GoogleTest (a target added later in any folder takes it without a line of its own).
# Only outside headers go in: the project's own stay named by each source, and the check
# that sources compile alone leaves the precompiled header out.
add_library(orvan_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
target_link_libraries(orvan_test_pch PRIVATE GTest::gtest fmt::fmt nlohmann_json::nlohmann_json)
# Some test targets take -pthread from the GTK flags, which defines _REENTRANT; a header
# built without it would be refused there, so every user is built with it.
target_compile_options(orvan_test_pch PRIVATE -pthread)
target_precompile_headers(orvan_test_pch PRIVATE
  <gtest/gtest.h>
  <fmt/core.h>
  <nlohmann/json.hpp>
  <algorithm>
  <chrono>
  <filesystem>
  <fstream>
  <functional>
  <map>
  <optional>
  <string>
  <thread>
  <vector>)

# Every target under `folder` that links GoogleTest.
function(orvan_reuse_test_pch folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR target STREQUAL "orvan_test_pch")
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries MATCHES "GTest::")
      target_precompile_headers(${target} REUSE_FROM orvan_test_pch)
      target_compile_options(${target} PRIVATE -pthread)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    orvan_reuse_test_pch(${sub})
  endforeach()
endfunction()
orvan_reuse_test_pch(${PROJECT_SOURCE_DIR})
