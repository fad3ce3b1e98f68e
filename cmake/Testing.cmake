# murmel_add_gtest(NAME LABEL label [TIMEOUT s] [FOCUS] SOURCES... LIBS...)
# One GoogleTest program per area. Each test gets its own environment root
# and runtime folder, so tests never touch the developer's home and can run
# in parallel. FOCUS marks a program whose windows need the keyboard focus of
# the shared display: such programs run one at a time, or one would take the
# focus from another's window.
find_package(GTest REQUIRED)

function(murmel_add_gtest name)
    cmake_parse_arguments(T "FOCUS" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} murmel_testsupport GTest::gtest GTest::gmock
                                          murmel_warnings)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${T_LABEL}.${name} COMMAND ${name})
    set_tests_properties(${T_LABEL}.${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "MURMEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;MURMEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};MURMEL_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
    if(T_FOCUS)
        set_tests_properties(${T_LABEL}.${name} PROPERTIES RESOURCE_LOCK shared-display-focus)
    endif()
endfunction()
