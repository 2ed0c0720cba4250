# qm_add_qtest(NAME SOURCES src... LIBS lib... [ENV VAR=VALUE...] [TIMEOUT s])
# One QTest executable, registered with ctest, run offscreen.
function(qm_add_qtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    # The helpers shared by the tests (tests/support).
    target_link_libraries(${name} PRIVATE Qt6::Test qm_test_support ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QUILLMERE_RECORDS=off;${ARG_ENV}")
endfunction()
