#pragma once
// Whole-file reads and writes that never leave a torn file: a writer builds
// the new content in a temporary file beside the target and renames it over,
// so every reader sees the old or the new file, also across a crash.

#include <filesystem>
#include <string>
#include <string_view>

namespace win {

struct AtomicWriteOptions {
    bool flushToDisk = true; // fsync the file and the folder entry
    bool keepMode = true;    // a replaced file keeps its permission bits
};

// Replaces `file` (a host path) by `bytes`. Throws std::system_error with the
// errno and "<what> \"<file>\"" when any step fails; the old file then stays
// as it was and no temporary file is left behind.
void WriteFileAtomic(const std::filesystem::path& file, std::string_view bytes,
                     AtomicWriteOptions options = {});

// The same without exceptions: false on failure.
bool TryWriteFileAtomic(const std::filesystem::path& file, std::string_view bytes,
                        AtomicWriteOptions options = {}) noexcept;

// The whole content of a file. Throws std::system_error naming the file.
std::string ReadWholeFile(const std::filesystem::path& file);

// Name of a temporary file beside `file` that no other writer uses.
std::filesystem::path TemporarySibling(const std::filesystem::path& file);

} // namespace win
