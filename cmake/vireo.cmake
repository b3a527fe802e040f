# Shared helpers for the project's libraries, programs and tests.

# The build stamp: regenerated on every build (not at configure time), so each
# program carries the date and time of its own build.
set(VIREO_STAMP_CPP ${CMAKE_BINARY_DIR}/generated/build_stamp.cpp)
add_custom_target(vireo_stamp_gen
  BYPRODUCTS ${VIREO_STAMP_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${VIREO_STAMP_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/stamp.cmake
  COMMENT "build stamp")
add_library(vireo_stamp STATIC ${VIREO_STAMP_CPP})
add_dependencies(vireo_stamp vireo_stamp_gen)

# vireo_library(name [DEPS lib...]): a static library from every .cpp of the folder.
function(vireo_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# vireo_app(name [DEPS lib...] [MAIN file...] [SOURCES file...]): a program whose
# steps live in the static library <name>_app, which the tests link as well, and
# whose executable build/bin/<name> is main.cpp with the MAIN files of the folder
# (what only the program itself may hold, such as the profiler hooks). The
# library is every other .cpp of the folder plus SOURCES (generated files).
function(vireo_app name)
  cmake_parse_arguments(A "" "" "DEPS;MAIN;SOURCES" ${ARGN})
  set(main_srcs ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  foreach(f ${A_MAIN})
    list(APPEND main_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM srcs ${main_srcs})
  add_library(${name}_app STATIC ${srcs} ${A_SOURCES})
  target_include_directories(${name}_app PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name}_app PUBLIC ${A_DEPS} vireo_stamp Threads::Threads)
  add_executable(${name} ${main_srcs})
  target_link_libraries(${name} PRIVATE ${name}_app)
endfunction()

# The compile settings of test code, and the libraries it links.
function(vireo_test_settings target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  # The test code itself at -O1: a fifth less compile time than -O2 for code
  # that only drives the libraries and programs, which keep the build's level.
  # The sanitizer trees build it at -O0, at about half the compile time of -O1:
  # the instrumentation checks every access all the same.
  if(VIREO_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE -O1)
  endif()
  target_link_libraries(${target} PRIVATE ${ARGN} vireo_stamp GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    VIREO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VIREO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VIREO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  # The undefined-behaviour checker has no feature test of its own.
  if(VIREO_SANITIZE MATCHES "undefined")
    target_compile_definitions(${target} PRIVATE VIREO_UNDER_UBSAN=1)
  endif()
endfunction()

# With VIREO_TEST_PCH, the test code of one folder (same settings, same libraries)
# shares one precompiled header of the library headers that nearly every test
# parses: the first target of the folder makes it (OWNER_VAR names it after that),
# the others reuse it.
function(vireo_test_pch target owner_var)
  if(NOT VIREO_TEST_PCH)
    return()
  endif()
  if(${owner_var})
    target_precompile_headers(${target} REUSE_FROM ${${owner_var}})
  else()
    target_precompile_headers(${target} PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
      <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
      <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <regex>
      <set> <sstream> <string> <string_view> <thread> <utility> <vector>)
    set(${owner_var} ${target} PARENT_SCOPE)
  endif()
endfunction()

# vireo_tests(LIBS lib... [PROGRAMS prog...]): one test binary per *_test.cpp of the
# folder. A file named *_mysql_test.cpp needs the private MariaDB server (VIREO_MYSQL_PORT, 3306 by default);
# a file named *_port_test.cpp uses the fixed HTTP ports. Both hold a resource lock; the
# port tests also hold a file lock against other suites on the machine (support/port_lock.cpp).
function(vireo_tests)
  cmake_parse_arguments(A "" "" "LIBS;PROGRAMS" ${ARGN})
  get_filename_component(group ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_helpers.cpp)
  # The folder's helpers are compiled once, not once per test program.
  set(helper_objs "")
  set(pch_owner "")
  if(helpers)
    set(helper_lib ${group}_test_helpers)
    add_library(${helper_lib} OBJECT ${helpers})
    vireo_test_settings(${helper_lib} ${A_LIBS})
    vireo_test_pch(${helper_lib} pch_owner)
    set(helper_objs $<TARGET_OBJECTS:${helper_lib}>)
  endif()
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(exe ${group}_${base})
    add_executable(${exe} ${t} ${helper_objs})
    vireo_test_settings(${exe} ${A_LIBS})
    vireo_test_pch(${exe} pch_owner)
    target_link_libraries(${exe} PRIVATE GTest::gtest_main)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(A_PROGRAMS)
      add_dependencies(${exe} ${A_PROGRAMS})
    endif()
    # One label per test: a list here would be split into separate property
    # words on its way to the discovered tests (and the lock lost). ctest -L
    # takes a regular expression, so "newdata-mysql" answers both -L newdata
    # and -L mysql.
    # The locked tests run one at a time and make most of a suite's wall time:
    # a high COST starts them first and keeps their chain going while the
    # others fill the remaining jobs (CTest's measured times, once it has
    # them, take the place of COST).
    set(props LABELS ${group})
    if(base MATCHES "_mysql_test$")
      set(props LABELS "${group}-mysql" RESOURCE_LOCK mysql3306 COST 1000)
    elseif(base MATCHES "_port_test$")
      set(props LABELS "${group}-ports" RESOURCE_LOCK httpports COST 500)
      target_sources(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/port_lock.cpp)
    endif()
    gtest_discover_tests(${exe} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()
