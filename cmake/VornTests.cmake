# What every test executable shares: which of its sources are built, how CTest sees it, and the
# precompiled GoogleTest headers, built once for all of them.
#
# scripts/test runs each test executable whole, its tests shuffled, in a process of its own; so every
# test runs there. CTest gives a process of its own only to the tests that need one: those that fork
# or kill processes, or change what the whole process shares (environment variables, the working
# directory, the network interfaces of the namespace). The ThreadSanitizer build
# (VORN_CONCURRENCY_TESTS_ONLY) runs only the concurrency tests (--gtest_filter='*Concurrency*'),
# so it builds only their files.

option(VORN_CONCURRENCY_TESTS_ONLY
       "Build only the test files that hold concurrency tests (tests whose name holds Concurrency)" OFF)

# vorn_test_sources(<var> <source>...): the sources of a test executable; under
# VORN_CONCURRENCY_TESTS_ONLY the files that define tests only when they name a concurrency test
# (the fixtures and helpers beside them stay).
function(vorn_test_sources var)
  set(kept)
  foreach(source ${ARGN})
    if(VORN_CONCURRENCY_TESTS_ONLY)
      # A new concurrency test in an existing file must bring that file in.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
      file(STRINGS ${source} tests REGEX "^TEST(_F|_P)?\\(" LIMIT_COUNT 1)
      file(STRINGS ${source} concurrency REGEX "Concurrency" LIMIT_COUNT 1)
      if(tests AND NOT concurrency)
        continue()
      endif()
    endif()
    list(APPEND kept ${source})
  endforeach()
  # An executable left with no file of its own still builds (and lists no tests).
  if(NOT kept)
    set(kept ${CMAKE_BINARY_DIR}/vorn_no_concurrency_tests.cpp)
    file(CONFIGURE OUTPUT ${kept} CONTENT "// A test executable without concurrency tests.\n")
  endif()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# The precompiled GoogleTest and gmock headers: made once here and taken by every test target whose
# compile flags and definitions are those of this target (a cold build spent more on making one per
# test executable than on many of the executables' own files). The compiler refuses a precompiled
# header made with other language options; a definition the target adds (VORN_SOURCE_DIR and the
# like) is fine only when the headers do not read it.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vorn_test_pch.cpp CONTENT "// The donor of the tests' precompiled headers.\n")
add_library(vorn_test_pch OBJECT ${CMAKE_BINARY_DIR}/vorn_test_pch.cpp)
target_link_libraries(vorn_test_pch PRIVATE GTest::gtest GTest::gmock)
target_precompile_headers(vorn_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>"
                          "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")

# vorn_test_precompiled_headers(<target> [OWN]): the target's C++ sources start from the shared
# precompiled GoogleTest headers; OWN precompiles them for the target alone, for a target whose
# definitions change what the system headers declare (such as _FILE_OFFSET_BITS).
function(vorn_test_precompiled_headers target)
  cmake_parse_arguments(arg "OWN" "" "" ${ARGN})
  if(arg_OWN)
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>"
                              "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")
  else()
    target_precompile_headers(${target} REUSE_FROM vorn_test_pch)
  endif()
endfunction()

# vorn_test_executable(<target> [OWN_PCH] [ISOLATED <gtest filter>] [PROPERTIES <ctest properties>...]):
# gives the target the precompiled GoogleTest headers (its own under OWN_PCH, see
# vorn_test_precompiled_headers) and registers with CTest the tests ISOLATED names.
function(vorn_test_executable target)
  cmake_parse_arguments(arg "OWN_PCH" "ISOLATED" "PROPERTIES" ${ARGN})
  if(arg_OWN_PCH)
    vorn_test_precompiled_headers(${target} OWN)
  else()
    vorn_test_precompiled_headers(${target})
  endif()
  if(VORN_CONCURRENCY_TESTS_ONLY OR NOT arg_ISOLATED)
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${arg_ISOLATED}"
                       PROPERTIES TIMEOUT 120 ${arg_PROPERTIES})
endfunction()

# vorn_test_programs(<target> <program>...): the programs (peers, helper programs, libraries loaded
# at run time) that the tests of the target start are built with it; not in the ThreadSanitizer
# build, whose concurrency tests start none of them.
function(vorn_test_programs target)
  if(NOT VORN_CONCURRENCY_TESTS_ONLY)
    add_dependencies(${target} ${ARGN})
  endif()
endfunction()
