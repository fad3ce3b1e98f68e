# murmel_embed_resources(<target> NAME <res-name> FILE <path> [NAME <res-name> FILE <path> ...])
#
# Compiles the files into the executable <target>; at run time
# win::FindResource("<res-name>") (case-insensitive) returns their bytes.
#
# Each call generates one C++ source whose file-scope asm pulls the files in
# with .incbin, so a large file costs the assembler a copy and nothing more,
# and whose static object registers the entries before main(). The source is
# added to the executable itself: a registrar in a static library would be
# dropped by the linker because nothing refers to it. The object depends on
# the embedded files, so editing one rebuilds and relinks the program; a
# file may also be the output of a custom command of the same directory.
# ccache declines to cache sources with .incbin, so it never serves an object
# that holds an old copy of a file.
#
# Names must be unique per target, compared without regard to ASCII case.
function(murmel_embed_resources target)
    if(NOT TARGET ${target})
        message(FATAL_ERROR "murmel_embed_resources: no target named '${target}'")
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
        message(FATAL_ERROR "murmel_embed_resources: '${target}' is a ${type}; resources "
                            "go into the executable itself, so the linker keeps them")
    endif()

    # Pair NAME/FILE in the order given.
    set(names)
    set(files)
    set(expect NAME)
    foreach(arg IN LISTS ARGN)
        if(expect STREQUAL "NAME")
            if(NOT arg STREQUAL "NAME")
                message(FATAL_ERROR "murmel_embed_resources(${target}): expected NAME, got '${arg}'")
            endif()
            set(expect NAME_VALUE)
        elseif(expect STREQUAL "NAME_VALUE")
            if(arg STREQUAL "")
                message(FATAL_ERROR "murmel_embed_resources(${target}): empty resource name")
            endif()
            list(APPEND names "${arg}")
            set(expect FILE)
        elseif(expect STREQUAL "FILE")
            if(NOT arg STREQUAL "FILE")
                message(FATAL_ERROR "murmel_embed_resources(${target}): expected FILE after NAME, got '${arg}'")
            endif()
            set(expect FILE_VALUE)
        else()
            get_filename_component(path "${arg}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
            list(APPEND files "${path}")
            set(expect NAME)
        endif()
    endforeach()
    if(NOT expect STREQUAL "NAME" OR names STREQUAL "")
        message(FATAL_ERROR "murmel_embed_resources(${target}): give pairs of NAME <name> FILE <path>")
    endif()

    # Running count and folded names per target, so several calls for one
    # program get distinct symbols and cannot register one name twice.
    get_target_property(count ${target} MURMEL_RESOURCE_COUNT)
    if(NOT count)
        set(count 0)
    endif()
    get_target_property(taken ${target} MURMEL_RESOURCE_NAMES)
    if(NOT taken)
        set(taken)
    endif()
    get_target_property(calls ${target} MURMEL_RESOURCE_CALLS)
    if(NOT calls)
        set(calls 0)
    endif()

    string(MAKE_C_IDENTIFIER "${target}" ident)
    set(asm "")
    set(decls "")
    set(entries "")
    list(LENGTH names n)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
        list(GET names ${i} name)
        list(GET files ${i} file)
        string(TOLOWER "${name}" folded)
        if(folded IN_LIST taken)
            message(FATAL_ERROR "murmel_embed_resources(${target}): resource name '${name}' "
                                "is used twice (names ignore letter case)")
        endif()
        list(APPEND taken "${folded}")
        if(IS_DIRECTORY "${file}")
            message(FATAL_ERROR "murmel_embed_resources(${target}): '${file}' is a folder")
        elseif(NOT EXISTS "${file}")
            # Allowed when a custom command makes it; say so early otherwise.
            get_source_file_property(generated "${file}" GENERATED)
            if(NOT generated)
                message(FATAL_ERROR "murmel_embed_resources(${target}): no file '${file}'")
            endif()
        endif()

        set(sym "murmel_res_${ident}_${count}")
        # Escape for the assembler's and the compiler's string literals.
        string(REPLACE "\\" "\\\\" afile "${file}")
        string(REPLACE "\"" "\\\"" afile "${afile}")
        string(REPLACE "\\" "\\\\" afile "${afile}")
        string(REPLACE "\"" "\\\"" afile "${afile}")
        string(REPLACE "\\" "\\\\" cname "${name}")
        string(REPLACE "\"" "\\\"" cname "${cname}")
        string(APPEND asm
            "    \".balign 16\\n\"\n"
            "    \".globl ${sym}_begin\\n\"\n"
            "    \".hidden ${sym}_begin\\n\"\n"
            "    \"${sym}_begin:\\n\"\n"
            "    \".incbin \\\"${afile}\\\"\\n\"\n"
            "    \".globl ${sym}_end\\n\"\n"
            "    \".hidden ${sym}_end\\n\"\n"
            "    \"${sym}_end:\\n\"\n"
            "    \".byte 0\\n\"\n")
        string(APPEND decls
            "extern const unsigned char ${sym}_begin[] __attribute__((visibility(\"hidden\")));\n"
            "extern const unsigned char ${sym}_end[] __attribute__((visibility(\"hidden\")));\n")
        string(APPEND entries
            "    win::detail::RegisterResource(\"${cname}\", ${sym}_begin, ${sym}_end);\n")
        math(EXPR count "${count} + 1")
    endforeach()

    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources_${calls}.cpp")
    math(EXPR calls "${calls} + 1")
    set_target_properties(${target} PROPERTIES
        MURMEL_RESOURCE_COUNT ${count}
        MURMEL_RESOURCE_NAMES "${taken}"
        MURMEL_RESOURCE_CALLS ${calls})

    # The trailing zero after each block is not part of the resource; it lets
    # text resources be handed to C APIs as they are.
    file(CONFIGURE OUTPUT "${out}" @ONLY CONTENT "\
// Generated by murmel_embed_resources() for ${target}; do not edit.
#include \"win/Resources.h\"

asm(\".pushsection .rodata.murmel_resources,\\\"a\\\"\\n\"
@asm@    \".popsection\\n\");

extern \"C\" {
@decls@}

namespace {
struct Registrar {
    Registrar() {
@entries@    }
};
const Registrar registrar;
} // namespace
")
    target_sources(${target} PRIVATE "${out}")
    set_source_files_properties("${out}" TARGET_DIRECTORY ${target} PROPERTIES
        OBJECT_DEPENDS "${files}"
        SKIP_UNITY_BUILD_INCLUSION ON)
    if(TARGET murmel_win)
        target_link_libraries(${target} PRIVATE murmel_win)
    endif()
endfunction()
