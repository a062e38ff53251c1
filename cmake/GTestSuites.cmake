# Lists the suites of a GoogleTest binary and writes one ctest test per suite,
# run as "<binary> --gtest_filter=<suite>.* --case-time-limit=<seconds>", to
# CTEST_FILE. Included by ctest (cq_add_gtest in tests/CMakeLists.txt) when the
# binary or the including file is newer than that file.
#
# Input variables: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_TARGET (the file
# also sets <TEST_TARGET>_TESTS to the list of tests it adds), CASE_LIMIT (the
# time limit of a case, in seconds), TEST_LABELS, DISCOVERY_TIMEOUT, CTEST_FILE.

function(cq_write_gtest_suites)
    execute_process(
        COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
        WORKING_DIRECTORY "${TEST_WORKING_DIR}"
        TIMEOUT ${DISCOVERY_TIMEOUT}
        OUTPUT_VARIABLE listing
        ERROR_VARIABLE errors
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
    endif()

    # "Suite." starts a suite, "  Case" is one of its cases; a value-
    # parameterised case carries "  # GetParam() = ..." after its name, whose
    # text may hold anything, so comments go before the text is split into
    # lines.
    string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
    string(REGEX REPLACE "[][;]" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")

    set(suites)
    set(suite)
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ ]+)\\.[ ]*$")
            set(suite "${CMAKE_MATCH_1}")
            list(APPEND suites "${suite}")
            set(cases_${suite} 0)
        elseif(line MATCHES "^  [^ ]" AND suite)
            math(EXPR cases_${suite} "${cases_${suite}} + 1")
        endif()
    endforeach()

    set(content "")
    foreach(suite IN LISTS suites)
        # Each case within CASE_LIMIT, the suite within the sum of its cases'.
        math(EXPR timeout "${CASE_LIMIT} * ${cases_${suite}}")
        string(APPEND content
            "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==]"
            " --case-time-limit=${CASE_LIMIT})\n"
            "set_tests_properties([==[${suite}]==] PROPERTIES"
            " WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${timeout}")
        if(TEST_LABELS)
            string(APPEND content " LABELS [==[${TEST_LABELS}]==]")
        endif()
        string(APPEND content ")\n")
    endforeach()
    string(APPEND content "set(${TEST_TARGET}_TESTS [==[${suites}]==])\n")
    file(WRITE "${CTEST_FILE}" "${content}")
endfunction()

cq_write_gtest_suites()
