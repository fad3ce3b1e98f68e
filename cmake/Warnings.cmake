# Project code builds warning-free with these; third-party headers come in as
# system includes so their warnings stay out of the way.
add_library(murmel_warnings INTERFACE)
target_compile_options(murmel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
option(MURMEL_WERROR "Treat warnings as errors" ON)
if(MURMEL_WERROR)
    target_compile_options(murmel_warnings INTERFACE -Werror)
endif()
