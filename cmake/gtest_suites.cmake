# One ctest test per GoogleTest suite: the suite's tests run in one process with gtest's own
# filter, so a program and the state every test starts (the application object, the fixture
# folders) are made once per suite rather than once per test. A failure still names its test
# in gtest's output, and the test main ends a test that passes its own limit
# (ZORVIK_TEST_TIMEOUT) with its name (support/watchdog/).
#
# The suites are listed when ctest starts (the program is run with --gtest_list_tests once
# after each build of it), as gtest_discover_tests' PRE_TEST mode does.
set(ZORVIK_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_discover.cmake)

# zorvik_add_gtest_suites(<target> PREFIX <name> TEST_TIMEOUT <seconds> [ENVIRONMENT <var=value>...])
function(zorvik_add_gtest_suites target)
  cmake_parse_arguments(arg "" "PREFIX;TEST_TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT arg_PREFIX)
    set(arg_PREFIX ${target})
  endif()
  if(NOT arg_TEST_TIMEOUT)
    set(arg_TEST_TIMEOUT 300)
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(suites_program [==[$<TARGET_FILE:${target}>]==])
set(suites_prefix [==[${arg_PREFIX}]==])
set(suites_test_timeout ${arg_TEST_TIMEOUT})
set(suites_environment [==[${arg_ENVIRONMENT}]==])
set(suites_list_file [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt]==])
include([==[${ZORVIK_GTEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
