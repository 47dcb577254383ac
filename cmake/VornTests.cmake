# What every test executable shares: which of its sources are built, how CTest sees it, and the
# precompiled GoogleTest headers.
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
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# vorn_test_executable(<target> [ISOLATED <gtest filter>] [PROPERTIES <ctest properties>...]):
# precompiles GoogleTest for the target and registers with CTest the tests ISOLATED names.
function(vorn_test_executable target)
  cmake_parse_arguments(arg "" "ISOLATED" "PROPERTIES" ${ARGN})
  target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>"
                            "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")
  if(VORN_CONCURRENCY_TESTS_ONLY OR NOT arg_ISOLATED)
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${arg_ISOLATED}"
                       PROPERTIES TIMEOUT 120 ${arg_PROPERTIES})
endfunction()
