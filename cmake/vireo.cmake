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

# vireo_program(name [DEPS lib...]): a program from every .cpp of the folder.
function(vireo_program name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vireo_stamp Threads::Threads)
endfunction()

# vireo_tests(LIBS lib... [PROGRAMS prog...]): one test binary per *_test.cpp of the
# folder. A file named *_mysql_test.cpp needs the private MariaDB server on port 3306;
# a file named *_port_test.cpp uses the fixed HTTP ports. Both hold a resource lock.
function(vireo_tests)
  cmake_parse_arguments(A "" "" "LIBS;PROGRAMS" ${ARGN})
  get_filename_component(group ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_helpers.cpp)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(exe ${group}_${base})
    add_executable(${exe} ${t} ${helpers})
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    # The test code itself at -O1: a fifth less compile time than -O2 for code
    # that only drives the libraries and programs, which keep the build's level.
    target_compile_options(${exe} PRIVATE -O1)
    target_link_libraries(${exe} PRIVATE ${A_LIBS} vireo_stamp GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      VIREO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VIREO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
      VIREO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(A_PROGRAMS)
      add_dependencies(${exe} ${A_PROGRAMS})
    endif()
    # One label per test: a list here would be split into separate property
    # words on its way to the discovered tests (and the lock lost). ctest -L
    # takes a regular expression, so "newdata-mysql" answers both -L newdata
    # and -L mysql.
    set(props LABELS ${group})
    if(base MATCHES "_mysql_test$")
      set(props LABELS "${group}-mysql" RESOURCE_LOCK mysql3306)
    elseif(base MATCHES "_port_test$")
      set(props LABELS "${group}-ports" RESOURCE_LOCK httpports)
    endif()
    gtest_discover_tests(${exe} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()
