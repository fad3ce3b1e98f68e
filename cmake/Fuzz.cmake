# murmel_add_fuzzer(NAME SOURCES... LIBS... CORPUS dir)
# Under clang the target is a libFuzzer program; CTest runs it for a few
# seconds over its corpus (label "fuzz"). Longer runs by hand:
#   build/bin/fuzz_<name> -max_total_time=600 tests/fuzz/corpus/<name>
include(CheckCXXSourceCompiles)
set(MURMEL_FUZZ_SECONDS 10 CACHE STRING "Seconds of each fuzz smoke run in CTest")
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
check_cxx_source_compiles("
#include <cstddef>
#include <cstdint>
extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
    MURMEL_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)

function(murmel_add_fuzzer name)
    cmake_parse_arguments(FZ "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    set(target fuzz_${name})
    add_executable(${target} ${FZ_SOURCES})
    target_link_libraries(${target} PRIVATE ${FZ_LIBS} murmel_warnings)
    if(MURMEL_HAVE_LIBFUZZER)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        if(NOT MURMEL_SANITIZE)
            target_compile_options(${target} PRIVATE -fsanitize=address,undefined)
            target_link_options(${target} PRIVATE -fsanitize=address,undefined)
        endif()
        set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
        add_test(NAME fuzz.${name}
            COMMAND ${CMAKE_COMMAND} -E env WINENV_ROOT=${CMAKE_BINARY_DIR}/fuzz-env/${name}
                $<TARGET_FILE:${target}> -max_total_time=${MURMEL_FUZZ_SECONDS}
                -timeout=10 -rss_limit_mb=2048 ${work} ${FZ_CORPUS})
        set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
        file(MAKE_DIRECTORY ${work})
    else()
        # Without libFuzzer the target replays its corpus once, so the code
        # still builds and the seeds still pass.
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
        add_test(NAME fuzz.${name} COMMAND ${target} ${FZ_CORPUS})
        set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
    endif()
endfunction()
