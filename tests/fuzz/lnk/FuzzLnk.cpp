// Fuzz target of the .lnk reader. Besides never crashing or reading out of
// bounds, whatever the reader accepts and the writer can write must read
// back unchanged.
#include "win/ShellLink.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    win::ShellLink link;
    try {
        link = win::ParseShellLink(std::span<const uint8_t>(data, size));
    } catch (const win::ShellLinkError&) {
        return 0;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = win::SerializeShellLink(link);
    } catch (const win::ShellLinkError&) {
        return 0; // e.g. a relative target or a NUL in a counted string
    }
    if (!(win::ParseShellLink(bytes) == link))
        std::abort();
    return 0;
}
