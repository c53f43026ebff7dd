# Run by ctest (see gtest_suites.cmake): adds one test per suite of suites_program.
if(NOT EXISTS "${suites_program}")
  # Not built: a test that fails and says so, rather than none.
  add_test("${suites_prefix}.NOT_BUILT" "${suites_program}")
  return()
endif()

if(NOT EXISTS "${suites_list_file}" OR "${suites_program}" IS_NEWER_THAN "${suites_list_file}")
  execute_process(
    COMMAND "${suites_program}" --gtest_list_tests
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE listing_result)
  if(NOT listing_result EQUAL 0)
    # A test that always fails: a listing that works on a second try must not pass in place
    # of the suites it did not list.
    add_test("${suites_prefix}.LISTING_FAILED" /bin/sh -c "echo \"$0 --gtest_list_tests failed\"; exit 1"
             "${suites_program}")
    message(WARNING "${suites_program} --gtest_list_tests failed (${listing_result}): ${listing_errors}")
    return()
  endif()
  file(WRITE "${suites_list_file}" "${listing}")
endif()

file(STRINGS "${suites_list_file}" lines)
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  # "Suite.  # TypeParam = …" opens a suite; "  Test  # GetParam() = …" is one of its tests.
  string(REGEX REPLACE "  *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

foreach(suite IN LISTS suites)
  set(name "${suites_prefix}.${suite}")
  add_test("${name}" "${suites_program}" "--gtest_filter=${suite}.*")
  # The test main ends a test, a set-up or an exit that passes its own limit; this only
  # catches a process whose watch failed.
  math(EXPR limit "(${count_${suite}} + 2) * ${suites_test_timeout}")
  if(limit GREATER 3600)
    set(limit 3600)
  endif()
  set_tests_properties("${name}" PROPERTIES
    TIMEOUT ${limit}
    COST ${count_${suite}}
    ENVIRONMENT "ZORVIK_TEST_TIMEOUT=${suites_test_timeout};${suites_environment}")
endforeach()
