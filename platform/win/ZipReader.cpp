/*
 * Wraps libzip for reading archives held in memory and for writing new archives to disk.
 * ZipArchive keeps one open libzip archive behind the Zip struct and, when given a vector, keeps
 * the bytes it reads in FOwned. Each Open closes first, and OpenSpan sets FZip only once libzip
 * has accepted the data, so IsOpen reports whether the last Open succeeded. Entry accessors check
 * the index through Require before calling libzip. ZipWriter only collects name and data pairs
 * until Commit creates the archive, adds each entry with deflate and the fixed time, and closes
 * it.
 */
#include "win/ZipReader.h"

#include "win/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <zip.h>

namespace win {

// Defined here so the header only forward-declares it and needs no zip.h.
struct ZipArchive::Zip {
    zip_t* za = nullptr;
};

namespace {

std::string ErrorText(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

// Builds a temporary zip_error_t from a bare libzip code, for calls that report only a code, such
// as zip_open and zip_fclose.
std::string ErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = ErrorText(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
    Close();
}

// The archive is discarded before FOwned is cleared, because libzip reads from those bytes until
// it is discarded.
void ZipArchive::Close() {
    if (FZip) {
        zip_discard(FZip->za); // read-only: nothing to write back
        delete FZip;
        FZip = nullptr;
    }
    FOwned.clear();
}

void ZipArchive::Open(std::span<const uint8_t> data) {
    Close();
    OpenSpan(data);
}

// Close runs before the move, so the old archive is gone before the bytes it reads are replaced.
// If opening fails, the copy is dropped and nothing stays held.
void ZipArchive::Open(std::vector<uint8_t> data) {
    Close();
    FOwned = std::move(data);
    try {
        OpenSpan(FOwned);
    } catch (...) {
        FOwned.clear();
        throw;
    }
}

void ZipArchive::OpenSpan(std::span<const uint8_t> data) {
    // libzip takes zero bytes for an empty archive; a resource without a
    // single byte is no archive at all.
    if (data.empty())
        throw ZipError("Zip archive could not be opened: " + ErrorText(ZIP_ER_NOZIP));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, so the caller's bytes or FOwned must outlive the
    // archive.
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (!source) {
        const std::string text = ErrorText(&error);
        zip_error_fini(&error);
        throw ZipError("Zip archive could not be opened: " + text);
    }
    // CHECKCONS compares every local header with the central directory, so a
    // damaged archive is refused here rather than half-read later.
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) {
        // A source that libzip did not take into an archive still belongs to the caller and is
        // freed here.
        zip_source_free(source);
        const std::string text = ErrorText(&error);
        zip_error_fini(&error);
        throw ZipError("Zip archive could not be opened: " + text);
    }
    zip_error_fini(&error);
    FZip = new Zip{za};
}

size_t ZipArchive::Count() const {
    if (!FZip)
        return 0;
    const zip_int64_t n = zip_get_num_entries(FZip->za, 0);
    // A negative count reads as no entries.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Count is 0 while closed, so every index throws here and FZip is never dereferenced on a closed
// archive.
void ZipArchive::Require(size_t index) const {
    if (index >= Count())
        throw ZipError("Zip entry index out of range.");
}

std::string ZipArchive::Name(size_t index) const {
    Require(index);
    const char* name = zip_get_name(FZip->za, index, ZIP_FL_ENC_GUESS);
    if (!name)
        throw ZipError("Zip entry name could not be read: " + ErrorText(zip_get_error(FZip->za)));
    return name;
}

std::vector<std::string> ZipArchive::FileNames() const {
    std::vector<std::string> names;
    const size_t n = Count();
    names.reserve(n);
    for (size_t i = 0; i < n; ++i)
        names.push_back(Name(i));
    return names;
}

ZipEntryInfo ZipArchive::Info(size_t index) const {
    Require(index);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(FZip->za, index, ZIP_FL_ENC_GUESS, &st) != 0)
        throw ZipError("Zip entry could not be read: " + ErrorText(zip_get_error(FZip->za)));
    ZipEntryInfo info;
    info.Name = st.name ? st.name : "";
    // Fields that libzip does not mark valid stay 0.
    info.Size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    info.Method = (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<uint16_t>(st.comp_method) : 0;
    return info;
}

// Returns the first match in directory order. Entries whose name cannot be read are skipped
// instead of throwing. While closed Count is 0, so FZip is never touched.
std::optional<size_t> ZipArchive::IndexOf(std::string_view name) const {
    const size_t n = Count();
    for (size_t i = 0; i < n; ++i) {
        const char* entry = zip_get_name(FZip->za, i, ZIP_FL_ENC_GUESS);
        if (entry && SameAsciiText(entry, name))
            return i;
    }
    return std::nullopt;
}

std::vector<uint8_t> ZipArchive::Read(size_t index) const {
    Require(index);
    const std::string name = Name(index);
    zip_file_t* file = zip_fopen_index(FZip->za, index, 0);
    if (!file)
        throw ZipError("Zip entry \"" + name +
                       "\" could not be read: " + ErrorText(zip_get_error(FZip->za)));
    // Grown as data arrives, never sized from the directory's claim.
    std::vector<uint8_t> out;
    uint8_t chunk[16384];
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n < 0) {
            const std::string text = ErrorText(zip_file_get_error(file));
            zip_fclose(file);
            throw ZipError("Zip entry \"" + name + "\" could not be read: " + text);
        }
        if (n == 0)
            break;
        // Checked before appending, so `out` never exceeds MaxEntrySize: an entry of exactly 64
        // MiB is accepted, one byte more is refused.
        if (out.size() + static_cast<uint64_t>(n) > MaxEntrySize) {
            zip_fclose(file);
            throw ZipError("Zip entry \"" + name + "\" is too large.");
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    // zip_fclose reports a CRC mismatch found at the end of the data.
    const int rc = zip_fclose(file);
    // rc is a libzip error code, so the int overload of ErrorText describes it.
    if (rc != 0)
        throw ZipError("Zip entry \"" + name + "\" could not be read: " + ErrorText(rc));
    return out;
}

// ---------------------------------------------------------------------------

ZipWriter::ZipWriter(std::string path) : FPath(std::move(path)) {}

// An uncommitted writer writes nothing when destroyed.
ZipWriter::~ZipWriter() = default;

// Entries stay in memory until Commit. A name added twice makes zip_file_add fail there, since it
// is called without ZIP_FL_OVERWRITE.
void ZipWriter::Add(std::string name, std::vector<uint8_t> data) {
    FEntries.emplace_back(std::move(name), std::move(data));
}

void ZipWriter::Commit() {
    if (FEntries.empty())
        throw ZipError("A zip archive needs at least one entry."); // libzip would delete the file
    int code = 0;
    zip_t* za = zip_open(FPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        throw ZipError("Zip archive \"" + FPath + "\" could not be created: " + ErrorText(code));
    // Discards the half-built archive so nothing is written under FPath, then throws with libzip's
    // error text.
    auto fail = [&](const std::string& what) {
        const std::string text = ErrorText(zip_get_error(za));
        zip_discard(za);
        throw ZipError(what + ": " + text);
    };
    // Gives an empty entry a non-null buffer pointer, since an empty vector's data() may be null.
    static const uint8_t none = 0;
    for (const auto& [name, data] : FEntries) {
        zip_source_t* source =
            zip_source_buffer(za, data.empty() ? &none : data.data(), data.size(), 0);
        if (!source)
            fail("Zip entry \"" + name + "\" could not be added");
        const zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // When zip_file_add fails the source is still the caller's, so it is freed before
            // failing.
            zip_source_free(source);
            fail("Zip entry \"" + name + "\" could not be added");
        }
        const auto i = static_cast<zip_uint64_t>(index);
        // Every entry gets deflate at level 9 and the FTime modification time, which keeps the
        // output bytes the same for the same input.
        if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_mtime(za, i, static_cast<time_t>(FTime), 0) != 0)
            fail("Zip entry \"" + name + "\" could not be added");
    }
    // zip_close writes a temporary file and renames it over the target.
    if (zip_close(za) != 0)
        fail("Zip archive \"" + FPath + "\" could not be written");
}

} // namespace win
