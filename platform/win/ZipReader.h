#pragma once
// Zip archives over bytes in memory (an embedded resource), and a small
// writer for the build tools that make such archives. Entry names use "/".

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// Any failure of the archive layer: a damaged archive or entry, an entry
// too large to unpack, a file that cannot be written.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipEntryInfo {
    std::string Name;
    uint64_t Size = 0; // uncompressed, as the directory claims
    uint64_t CompressedSize = 0;
    uint16_t Method = 0; // 0 stored, 8 deflate
};

class ZipArchive {
public:
    // Unpacked entries larger than this are refused, so a damaged size or a
    // zip bomb cannot exhaust memory.
    static constexpr uint64_t MaxEntrySize = 64ull << 20;

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the archive over bytes that outlive it (an embedded resource).
    // Throws ZipError when they are not a zip archive; the archive stays
    // closed then. Closes an archive opened before.
    void Open(std::span<const uint8_t> data);
    // The same over a copy the archive keeps.
    void Open(std::vector<uint8_t> data);
    void Close();
    bool IsOpen() const { return FZip != nullptr; }

    // Entries in archive (central directory) order. Empty when closed.
    size_t Count() const;
    std::string Name(size_t index) const;
    std::vector<std::string> FileNames() const;
    ZipEntryInfo Info(size_t index) const;

    // The first entry whose name equals `name` ignoring ASCII letter case.
    std::optional<size_t> IndexOf(std::string_view name) const;

    // The uncompressed bytes of an entry; ZipError when the entry is damaged
    // (bad compressed data, CRC mismatch) or larger than MaxEntrySize.
    std::vector<uint8_t> Read(size_t index) const;

private:
    struct Zip;
    void OpenSpan(std::span<const uint8_t> data);
    void Require(size_t index) const;

    Zip* FZip = nullptr;
    std::vector<uint8_t> FOwned;
};

// Writes a new archive, entries in the order added, compressed with deflate.
// Commit writes a temporary file beside `path` and renames it, so a failed
// run never leaves a partial archive under the final name.
class ZipWriter {
public:
    explicit ZipWriter(std::string path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Entries carry this modification time, so equal input gives equal bytes.
    void SetTimestamp(int64_t unixTime) { FTime = unixTime; }
    void Add(std::string name, std::vector<uint8_t> data);
    void Commit();

private:
    std::string FPath;
    int64_t FTime = 946728000; // 2000-01-01 12:00 UTC: a valid DOS date in every time zone
    std::vector<std::pair<std::string, std::vector<uint8_t>>> FEntries;
};

} // namespace win
