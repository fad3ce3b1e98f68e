// Feeds arbitrary bytes to the .reg importer. Whatever it accepts must
// survive an export and re-import unchanged.

#include "win/RegFile.h"
#include "win/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The path lives in a function-local static so that RemoveDb, registered with atexit, can still
// reach it after Db has set it.
fs::path& DbFile() {
    static fs::path file;
    return file;
}

void RemoveDb() {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing, so each of the three names can
    // be removed unconditionally.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(DbFile().string() + suffix, ec);
}

win::Registry& Db() {
    // The registry is built once per process and never deleted. The process id in the name keeps
    // parallel runs apart, and the file is removed both before first use and at exit.
    static win::Registry* reg = [] {
        const char* root = std::getenv("WINENV_ROOT");
        fs::path dir = root && *root ? fs::path(root) : fs::temp_directory_path();
        fs::create_directories(dir);
        DbFile() = dir / ("fuzz-regfile-" + std::to_string(getpid()) + ".db");
        RemoveDb();
        std::atexit(RemoveDb);
        return new win::Registry(DbFile(), /*systemAccess=*/true);
    }();
    return *reg;
}

void Wipe(win::Registry& reg) {
    // Both roots are emptied inside one batch, so each input starts from an empty registry.
    reg.Batch([&] {
        for (auto root : {win::RootKey::CurrentUser, win::RootKey::LocalMachine}) {
            auto key = reg.OpenKey(root, "", win::KeyAllAccess);
            for (const auto& sub : key->SubKeyNames())
                reg.DeleteTree(root, sub);
            for (const auto& name : key->ValueNames())
                key->DeleteValue(name);
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& reg = Db();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        win::ImportRegText(reg, text);
    } catch (const win::RegFileError&) {
        return 0; // refused input; any other exception is a finding
    }
    // Both roots are exported before the wipe; importing them into the empty registry must give
    // back the very same text, or the run aborts.
    const std::string user = win::ExportRegText(reg, win::RootKey::CurrentUser, "");
    const std::string machine = win::ExportRegText(reg, win::RootKey::LocalMachine, "");
    Wipe(reg);
    // These imports are not wrapped in try, so a refusal of exported text ends the run with an
    // uncaught exception.
    win::ImportRegText(reg, user);
    win::ImportRegText(reg, machine);
    if (win::ExportRegText(reg, win::RootKey::CurrentUser, "") != user ||
        win::ExportRegText(reg, win::RootKey::LocalMachine, "") != machine)
        std::abort();
    // Wiping again keeps this input's keys from carrying into the next one.
    Wipe(reg);
    return 0;
}
