/*
 * Reads and writes Windows shell link files, converting between a ShellLink of UTF-8 strings and
 * the format's little-endian bytes. SerializeShellLink checks each field and splits the target
 * into a drive path or a share plus a suffix. It then emits the fixed header, a LinkInfo, the
 * counted strings and, when an AppUserModel ID is set, a property store block. ParseShellLink
 * walks the same sections with a bounds-checked Cursor, taking the target from LinkInfo and
 * falling back to an environment variable block. SaveShellLink and LoadShellLink map a Windows
 * path to a host path through ToHostPath and do the file I/O; every failure surfaces as a
 * ShellLinkError naming the path.
 */
#include "win/ShellLink.h"

#include "win/Paths.h"
#include "win/Unicode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

// ---------------------------------------------------------------------------
// Constants of the file format

constexpr uint32_t kHeaderSize = 0x4C;
// Compared byte for byte with the 16 bytes after HeaderSize; ParseShellLink rejects any file whose
// class ID differs.
constexpr std::array<uint8_t, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// ParseShellLink reads the flagged strings in the order HasName, HasRelativePath, HasWorkingDir,
// HasArguments, HasIconLocation, and SerializeShellLink writes its four in the same order.
enum LinkFlag : uint32_t {
    // Never set by SerializeShellLink; on reading, the ID list is only checked for shape and
    // skipped.
    HasLinkTargetIDList = 0x00000001,
    HasLinkInfo = 0x00000002,
    HasName = 0x00000004,
    HasRelativePath = 0x00000008,
    HasWorkingDir = 0x00000010,
    HasArguments = 0x00000020,
    HasIconLocation = 0x00000040,
    // Always set when writing, so counted strings are UTF-16; when clear on reading, they are
    // taken as Windows-1252 bytes.
    IsUnicode = 0x00000080,
    // When set, ParseShellLink still steps over the LinkInfo but takes no target from it.
    ForceNoLinkInfo = 0x00000100,
};

// The only attribute written; the header's times and file size stay zero.
constexpr uint32_t kFileAttributeArchive = 0x20;

// LinkInfo
constexpr uint32_t kLinkInfoHeaderAnsi = 0x1C;
// Headers of this size or larger carry the two Unicode offsets after the five ANSI ones.
constexpr uint32_t kLinkInfoHeaderUnicode = 0x24;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
// Written as the drive type of every VolumeID; the reader checks only the VolumeID's size.
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kVolumeIdHeader = 0x10;
constexpr uint32_t kCnrlHeaderAnsi = 0x14;
constexpr uint32_t kCnrlHeaderUnicode = 0x1C;
// With kNetLanman, the only flag and provider type written into a CommonNetworkRelativeLink; the
// reader ignores both.
constexpr uint32_t kCnrlValidNetType = 0x2;
constexpr uint32_t kNetLanman = 0x00020000;

// ExtraData
constexpr uint32_t kEnvironmentVariableBlock = 0xA0000001;
// Whole block including size and signature: 8 header bytes, 260 ANSI bytes and 520 bytes of
// UTF-16, the layout EnvironmentTarget indexes into.
constexpr uint32_t kEnvironmentVariableBlockSize = 0x314;
constexpr uint32_t kPropertyStoreBlock = 0xA0000009;

// Property store
constexpr uint32_t kPropertyStorageVersion = 0x53505331; // "1SPS"
// The only value type decoded for the AppUserModel ID; values of other types under the same ID are
// skipped.
constexpr uint16_t kVtLpwstr = 0x001F;
constexpr uint32_t kAppUserModelIdPid = 5;
// {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}
constexpr std::array<uint8_t, 16> kAppUserModelFormat = {
    0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B, 0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};
// {D5CDD505-2E9C-101B-9397-08002B2CF9AE}: its values are named by strings.
constexpr std::array<uint8_t, 16> kStringNamedFormat = {
    0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10, 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

constexpr size_t kMaxCountedString = 0xFFFF; // StringData counts are 16 bits
constexpr size_t kMaxPathUnits = 32767;      // longest path Windows accepts
// Checked by LoadShellLink both against the stat size and while reading.
constexpr uintmax_t kMaxLinkFileSize = 16u << 20;

// Every failure in this file ends here, so callers see one exception type; SaveShellLink and
// LoadShellLink catch it only to prefix the path.
[[noreturn]] void Fail(const std::string& message) {
    throw ShellLinkError(message);
}

// ---------------------------------------------------------------------------
// Text: UTF-8 in the API, UTF-16 in the file, Windows-1252 in the old ANSI
// fields. Text written must be valid UTF-8; text read converts lossily, as a
// lone surrogate (NTFS allows them in names) has no UTF-8 form and should not
// fail the whole link.

[[noreturn]] void BadUtf8(const char* field) {
    Fail(std::string("shell link ") + field + " is not valid UTF-8");
}

// Windows-1252 0x80..0x9F; the five unassigned bytes map to the C1 controls
// of the same value, as the system conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up keep their value as a UTF-16 unit; 0x80..0x9F are looked up at
// index b - 0x80, so the output length always equals the input length.
std::u16string AnsiToUtf16(std::span<const uint8_t> bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes)
        out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    return out;
}

// Characters without a Windows-1252 form become '?', as the system
// conversion does; such paths also get their UTF-16 form written.
std::vector<uint8_t> Utf16ToAnsi(std::u16string_view text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        // Reverse lookup in the same table, so a unit that AnsiToUtf16 produced from 0x80..0x9F
        // maps back to its byte.
        auto it = std::find(kCp1252High.begin(), kCp1252High.end(), c);
        if (it != kCp1252High.end()) {
            out.push_back(static_cast<uint8_t>(0x80 + (it - kCp1252High.begin())));
            continue;
        }
        // A surrogate pair is one character and becomes a single '?'; a lone surrogate also
        // becomes one '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
        out.push_back('?');
    }
    return out;
}

// Decides whether BuildLinkInfo adds UTF-16 copies of the path; any unit of 0x80 or above counts,
// even one Windows-1252 could carry.
bool IsAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// ---------------------------------------------------------------------------
// Reading: every access is checked against the end of its structure.

class Cursor {
public:
    // what names the structure in each error, e.g. a 6-byte LinkInfo read past its first field
    // gives "LinkInfo: LinkInfoHeaderSize (4 bytes at offset 4) runs past the end (6 bytes)".
    Cursor(std::span<const uint8_t> data, std::string what) : data_(data), what_(std::move(what)) {}

    size_t pos() const { return pos_; }
    // Cannot underflow: only Bytes advances pos_, and it refuses to pass the end.
    size_t remaining() const { return data_.size() - pos_; }

    // Returns a view into the caller's buffer, not a copy; on failure it throws before pos_ moves.
    std::span<const uint8_t> Bytes(size_t n, const char* field) {
        if (n > remaining())
            Fail(what_ + ": " + field + " (" + std::to_string(n) + " bytes at offset " +
                 std::to_string(pos_) + ") runs past the end (" + std::to_string(data_.size()) +
                 " bytes)");
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    uint8_t U8(const char* field) { return Bytes(1, field)[0]; }
    // All integers in the format are little endian.
    uint16_t U16(const char* field) {
        auto b = Bytes(2, field);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    uint32_t U32(const char* field) {
        auto b = Bytes(4, field);
        return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
               (uint32_t(b[3]) << 24);
    }

private:
    std::span<const uint8_t> data_;
    std::string what_;
    size_t pos_ = 0;
};

// Unchecked read: each caller first proves offset + 4 fits, as ParseLinkInfo does before every
// call.
uint32_t U32At(std::span<const uint8_t> data, size_t offset) {
    const uint8_t* b = data.data() + offset;
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// NUL-terminated string inside a structure; the terminator must lie inside.
std::u16string AnsiZ(std::span<const uint8_t> data, size_t offset, size_t minOffset,
                     const std::string& field) {
    // minOffset keeps a string from starting inside the header that names it.
    if (offset < minOffset || offset >= data.size())
        Fail("LinkInfo: " + field + " offset " + std::to_string(offset) + " lies outside " +
             std::to_string(minOffset) + ".." + std::to_string(data.size()));
    auto rest = data.subspan(offset);
    auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
    if (nul == rest.end())
        Fail("LinkInfo: " + field + " is not terminated");
    return AnsiToUtf16(rest.first(static_cast<size_t>(nul - rest.begin())));
}

std::u16string Utf16Z(std::span<const uint8_t> data, size_t offset, size_t minOffset,
                      const std::string& field) {
    if (offset < minOffset || offset >= data.size())
        Fail("LinkInfo: " + field + " offset " + std::to_string(offset) + " lies outside " +
             std::to_string(minOffset) + ".." + std::to_string(data.size()));
    // Steps by whole UTF-16 units from offset, so two zero bytes straddling two units do not end
    // the string.
    for (size_t i = offset; i + 1 < data.size(); i += 2) {
        if (data[i] == 0 && data[i + 1] == 0)
            return Utf16UnitsFromBytes(data.subspan(offset, i - offset));
    }
    Fail("LinkInfo: " + field + " is not terminated");
}

// The target path a LinkInfo names, or nullopt when it names none.
std::optional<std::u16string> ParseLinkInfo(std::span<const uint8_t> info) {
    // Size and header size were checked by the caller against the file.
    Cursor c(info, "LinkInfo");
    // LinkInfoSize is skipped; the span passed in already has that length.
    c.U32("LinkInfoSize");
    const uint32_t headerSize = c.U32("LinkInfoHeaderSize");
    // 0x1C means ANSI offsets only; 0x24 or more adds the two Unicode offsets; sizes 0x1D to 0x23
    // are rejected.
    if (headerSize != kLinkInfoHeaderAnsi && headerSize < kLinkInfoHeaderUnicode)
        Fail("LinkInfo: header size " + std::to_string(headerSize) +
             " is neither 0x1C nor >= 0x24");
    // Keeps every structure offset checked against headerSize below inside the LinkInfo as well.
    if (headerSize > info.size())
        Fail("LinkInfo: header size " + std::to_string(headerSize) + " exceeds LinkInfoSize " +
             std::to_string(info.size()));
    const uint32_t flags = c.U32("LinkInfoFlags");
    const uint32_t volumeIdOffset = c.U32("VolumeIDOffset");
    const uint32_t localBaseOffset = c.U32("LocalBasePathOffset");
    const uint32_t cnrlOffset = c.U32("CommonNetworkRelativeLinkOffset");
    const uint32_t suffixOffset = c.U32("CommonPathSuffixOffset");
    uint32_t localBaseUnicodeOffset = 0;
    uint32_t suffixUnicodeOffset = 0;
    if (headerSize >= kLinkInfoHeaderUnicode) {
        localBaseUnicodeOffset = c.U32("LocalBasePathOffsetUnicode");
        suffixUnicodeOffset = c.U32("CommonPathSuffixOffsetUnicode");
    }

    // Read first because both branches append it; the Unicode form wins when its offset is set.
    std::u16string suffix;
    if (suffixUnicodeOffset != 0)
        suffix = Utf16Z(info, suffixUnicodeOffset, headerSize, "CommonPathSuffixUnicode");
    else if (suffixOffset != 0)
        suffix = AnsiZ(info, suffixOffset, headerSize, "CommonPathSuffix");

    // Local target: the VolumeID must fit and exceed its 16-byte header, though its contents are
    // unused; the path is LocalBasePath plus the suffix.
    if (flags & kVolumeIdAndLocalBasePath) {
        // info.size() is at least 0x1C here, so info.size() - 4 cannot wrap.
        if (volumeIdOffset < headerSize || volumeIdOffset > info.size() - 4)
            Fail("LinkInfo: VolumeID offset " + std::to_string(volumeIdOffset) +
                 " is out of range");
        const uint32_t volumeIdSize = U32At(info, volumeIdOffset);
        if (volumeIdSize <= kVolumeIdHeader || volumeIdSize > info.size() - volumeIdOffset)
            Fail("LinkInfo: VolumeID size " + std::to_string(volumeIdSize) +
                 " does not fit its LinkInfo");
        std::u16string base =
            localBaseUnicodeOffset != 0
                ? Utf16Z(info, localBaseUnicodeOffset, headerSize, "LocalBasePathUnicode")
                : AnsiZ(info, localBaseOffset, headerSize, "LocalBasePath");
        return base + suffix;
    }
    if (flags & kCommonNetworkRelativeLinkAndPathSuffix) {
        if (cnrlOffset < headerSize || cnrlOffset > info.size() - 4)
            Fail("LinkInfo: CommonNetworkRelativeLink offset " + std::to_string(cnrlOffset) +
                 " is out of range");
        const uint32_t cnrlSize = U32At(info, cnrlOffset);
        if (cnrlSize < kCnrlHeaderAnsi || cnrlSize > info.size() - cnrlOffset)
            Fail("LinkInfo: CommonNetworkRelativeLink size " + std::to_string(cnrlSize) +
                 " does not fit its LinkInfo");
        auto cnrl = info.subspan(cnrlOffset, cnrlSize);
        // NetNameOffset is at 8; a value above 0x14 means the header also holds
        // NetNameOffsetUnicode at 0x14, which is then read instead.
        const uint32_t netNameOffset = U32At(cnrl, 8);
        std::u16string net;
        if (netNameOffset > kCnrlHeaderAnsi) {
            if (cnrlSize < kCnrlHeaderUnicode)
                Fail("LinkInfo: CommonNetworkRelativeLink too small for its Unicode offsets");
            net = Utf16Z(cnrl, U32At(cnrl, 0x14), kCnrlHeaderUnicode, "NetNameUnicode");
        } else {
            net = AnsiZ(cnrl, netNameOffset, kCnrlHeaderAnsi, "NetName");
        }
        if (suffix.empty() || (!net.empty() && net.back() == u'\\'))
            return net + suffix;
        return net + u'\\' + suffix;
    }
    // Neither flag set: the caller falls back to the EnvironmentVariableDataBlock, if any.
    return std::nullopt;
}

// Walks the ItemIDs by their 16-bit sizes without interpreting them; the two-byte zero terminator
// must end the list exactly. A 6-byte list with one 4-byte item then 00 00 passes; the same items
// with IDListSize 8 fail.
void CheckIdList(std::span<const uint8_t> list) {
    size_t pos = 0;
    for (;;) {
        if (list.size() - pos < 2)
            Fail("LinkTargetIDList has no terminal ID");
        const size_t itemSize = list[pos] | (list[pos + 1] << 8);
        if (itemSize == 0) {
            if (pos + 2 != list.size())
                Fail("LinkTargetIDList: terminal ID at " + std::to_string(pos) +
                     " but IDListSize is " + std::to_string(list.size()));
            return;
        }
        // A size of 1 would never reach the terminator; sizes past the end are rejected before pos
        // moves.
        if (itemSize < 2 || itemSize > list.size() - pos)
            Fail("LinkTargetIDList: item of " + std::to_string(itemSize) + " bytes at " +
                 std::to_string(pos) + " does not fit the list");
        pos += itemSize;
    }
}

// The AppUserModel ID in a serialized property storage sequence, if any.
// Sizes must add up exactly: a block that claims more or less than its
// storages hold is rejected rather than half read.
void ParsePropertyStore(std::span<const uint8_t> store, std::optional<std::string>& aumid) {
    // Storages follow each other until a zero size, and each storage holds values until a zero
    // size; the two remaining() checks make each size account for exactly its bytes.
    Cursor p(store, "PropertyStoreDataBlock");
    for (;;) {
        const uint32_t storageSize = p.U32("property storage size");
        if (storageSize == 0)
            break;
        // Smallest storage: size, version, 16-byte format ID and the zero that ends its values.
        if (storageSize < 4 + 4 + 16 + 4)
            Fail("PropertyStoreDataBlock: property storage size " + std::to_string(storageSize) +
                 " is too small");
        Cursor s(p.Bytes(storageSize - 4, "property storage"), "property storage");
        if (s.U32("version") != kPropertyStorageVersion)
            Fail("PropertyStoreDataBlock: property storage version is not 1SPS");
        auto format = s.Bytes(16, "format ID");
        const bool stringNamed =
            std::equal(format.begin(), format.end(), kStringNamedFormat.begin());
        const bool appUserModel =
            std::equal(format.begin(), format.end(), kAppUserModelFormat.begin());
        for (;;) {
            const uint32_t valueSize = s.U32("property value size");
            if (valueSize == 0)
                break;
            if (valueSize < 4 + 4 + 1)
                Fail("PropertyStoreDataBlock: property value size " + std::to_string(valueSize) +
                     " is too small");
            // The value's bytes are consumed here whether or not it is decoded, so skipped values
            // keep s aligned.
            Cursor v(s.Bytes(valueSize - 4, "property value"), "property value");
            // Only the AppUserModel format is decoded; string-named values and every other format
            // are stepped over by size.
            if (stringNamed || !appUserModel)
                continue;
            const uint32_t id = v.U32("property ID");
            v.U8("reserved");
            if (id != kAppUserModelIdPid)
                continue;
            const uint16_t type = v.U16("value type");
            v.U16("value padding");
            // The first AppUserModel ID found wins; later ones are skipped.
            if (type != kVtLpwstr || aumid)
                continue;
            const uint32_t length = v.U32("string length");
            if (length == 0)
                Fail("PropertyStoreDataBlock: AppUserModel ID has length 0");
            // length counts UTF-16 units including the terminator; comparing against remaining() /
            // 2 avoids overflowing length * 2.
            if (length > v.remaining() / 2)
                Fail("PropertyStoreDataBlock: AppUserModel ID of " + std::to_string(length) +
                     " characters runs past its value");
            std::u16string text =
                Utf16UnitsFromBytes(v.Bytes(size_t(length) * 2, "AppUserModel ID"));
            if (text.back() != u'\0')
                Fail("PropertyStoreDataBlock: AppUserModel ID is not terminated");
            // Cut at the first NUL, so anything after an embedded zero unit is dropped.
            text.resize(text.find(u'\0'));
            aumid = Utf16ToUtf8Lossy(text);
        }
        if (s.remaining() != 0)
            Fail("PropertyStoreDataBlock: property storage size " + std::to_string(storageSize) +
                 " does not match its values");
    }
    if (p.remaining() != 0)
        Fail("PropertyStoreDataBlock: block size does not match its property storages");
}

// The caller guarantees a 780-byte body. The UTF-16 target is preferred, and the ANSI one is used
// only when it is empty; the path is returned as stored, with no variable expansion.
std::u16string EnvironmentTarget(std::span<const uint8_t> body) {
    // TargetAnsi (260 bytes) then TargetUnicode (520 bytes), both NUL padded.
    auto unicode = Utf16UnitsFromBytes(body.subspan(260, 520));
    // find gives npos when all 260 units are used, so min keeps the whole field.
    unicode.resize(std::min(unicode.find(u'\0'), unicode.size()));
    if (!unicode.empty())
        return unicode;
    auto ansi = body.first(260);
    auto nul = std::find(ansi.begin(), ansi.end(), uint8_t{0});
    return AnsiToUtf16(ansi.first(static_cast<size_t>(nul - ansi.begin())));
}

// ---------------------------------------------------------------------------
// Writing

class Writer {
public:
    // size() and PatchU32 let a caller write a placeholder and fill it once later sizes are known.
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) {
        out_.push_back(static_cast<uint8_t>(v));
        out_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void Utf16(std::u16string_view s) {
        for (char16_t c : s)
            U16(static_cast<uint16_t>(c));
    }
    // Puts the next UTF-16 string at an even offset within the buffer being built.
    void AlignEven() {
        if (out_.size() % 2)
            U8(0);
    }
    // Overwrites bytes already written; at + 4 must not exceed size().
    void PatchU32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t size() const { return static_cast<uint32_t>(out_.size()); }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    std::vector<uint8_t> out_;
};

// A target split the way LinkInfo stores it: a drive path whole in base with an empty suffix, or a
// share in base and the rest in suffix.
struct Target {
    bool unc = false;
    std::u16string base;   // "C:\dir\x.exe", or the share "\\server\share"
    std::u16string suffix; // below the share
};

// original is the UTF-8 form, used only in the error. For \\srv\pub\dir\a.exe: serverEnd is 5,
// shareEnd 9, base \\srv\pub, suffix dir\a.exe.
Target SplitTarget(const std::u16string& path, std::string_view original) {
    auto isSep = [](char16_t c) { return c == u'\\' || c == u'/'; };
    auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    Target t;
    // A drive path is kept whole, forward slashes included; either separator is accepted after the
    // colon.
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == u':' && isSep(path[2])) {
        t.base = path;
        return t;
    }
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        const size_t serverEnd = path.find(u'\\', 2);
        if (serverEnd != std::u16string::npos && serverEnd > 2) {
            const std::u16string server = path.substr(2, serverEnd - 2);
            size_t shareEnd = path.find(u'\\', serverEnd + 1);
            if (shareEnd == std::u16string::npos)
                shareEnd = path.size();
            if (server != u"?" && server != u"." && shareEnd > serverEnd + 1) {
                t.unc = true;
                t.base = path.substr(0, shareEnd);
                t.suffix = shareEnd < path.size() ? path.substr(shareEnd + 1) : u"";
                // "\\server\share\" keeps its separator on the share, as
                // an empty suffix is joined without one.
                if (shareEnd + 1 == path.size())
                    t.base.push_back(u'\\');
                return t;
            }
        }
    }
    Fail("shell link target \"" + std::string(original) +
         "\" is not an absolute drive or UNC path");
}

// Rejects embedded NULs, which NUL-terminated LinkInfo strings cannot hold, invalid UTF-8 and text
// over maxUnits; the counted-string limit keeps the later uint16_t count from wrapping.
std::u16string CheckedText(const std::string& text, const char* field, size_t maxUnits) {
    if (text.find('\0') != std::string::npos)
        Fail(std::string("shell link ") + field + " contains a NUL character");
    std::u16string wide;
    if (!Utf8ToUtf16(text, wide))
        BadUtf8(field);
    if (wide.size() > maxUnits)
        Fail(std::string("shell link ") + field + " is longer than " + std::to_string(maxUnits) +
             " UTF-16 units");
    return wide;
}

void AppendZ(Writer& w, std::u16string_view s) {
    w.Bytes(Utf16ToAnsi(s));
    w.U8(0);
}
void AppendWideZ(Writer& w, std::u16string_view s) {
    w.Utf16(s);
    w.U16(0);
}

// LinkInfo naming the target: VolumeID and LocalBasePath for a drive path,
// CommonNetworkRelativeLink and CommonPathSuffix for a share. The UTF-16
// forms are added only when the ANSI ones cannot carry the path, the shape
// the shell itself writes.
std::vector<uint8_t> BuildLinkInfo(const Target& t) {
    // Any non-ASCII unit in either part switches to the larger headers and adds UTF-16 copies.
    const bool unicode = !IsAscii(t.base) || !IsAscii(t.suffix);
    const uint32_t headerSize = unicode ? kLinkInfoHeaderUnicode : kLinkInfoHeaderAnsi;
    Writer w;
    // Header space reserved now; its fields are patched at the end once all offsets are known.
    w.Zeros(headerSize);
    uint32_t volumeIdOffset = 0, localBaseOffset = 0, cnrlOffset = 0;
    uint32_t localBaseUnicodeOffset = 0, suffixUnicodeOffset = 0;
    if (!t.unc) {
        // VolumeID of 17 bytes: size, drive type, serial, label offset 0x10 and one NUL as the
        // label. For C:\a.exe in ANSI: VolumeID at 28, LocalBasePath at 45, suffix at 54,
        // LinkInfoSize 55.
        volumeIdOffset = w.size();
        w.U32(kVolumeIdHeader + 1); // header and an empty label
        w.U32(kDriveFixed);
        w.U32(0);               // serial number unknown
        w.U32(kVolumeIdHeader); // label offset
        w.U8(0);
        localBaseOffset = w.size();
        AppendZ(w, t.base);
    } else {
        cnrlOffset = w.size();
        const uint32_t cnrlHeader = unicode ? kCnrlHeaderUnicode : kCnrlHeaderAnsi;
        w.U32(0); // size, patched below
        w.U32(kCnrlValidNetType);
        // NetName follows the header directly, so its offset equals the header size; 0x1C in the
        // Unicode case tells readers the Unicode offset field exists.
        w.U32(cnrlHeader); // NetNameOffset
        w.U32(0);          // no device name
        w.U32(kNetLanman);
        if (unicode) {
            w.U32(0); // NetNameOffsetUnicode, patched below
            w.U32(0); // no device name
        }
        AppendZ(w, t.base);
        if (unicode) {
            w.AlignEven();
            // NetNameOffsetUnicode sits at 0x14 in the structure, where ParseLinkInfo reads it.
            w.PatchU32(cnrlOffset + 0x14, w.size() - cnrlOffset);
            AppendWideZ(w, t.base);
        }
        // Size patched after both names, so it covers the aligned UTF-16 copy.
        w.PatchU32(cnrlOffset, w.size() - cnrlOffset);
    }
    // The suffix is always written, empty for a drive target, so CommonPathSuffixOffset is never
    // 0.
    const uint32_t suffixOffset = w.size();
    AppendZ(w, t.suffix);
    if (unicode) {
        w.AlignEven();
        if (!t.unc) {
            localBaseUnicodeOffset = w.size();
            AppendWideZ(w, t.base);
        }
        suffixUnicodeOffset = w.size();
        AppendWideZ(w, t.suffix);
    }
    // Fields in header order as ParseLinkInfo reads them: size, header size, flags, then the five
    // ANSI offsets, unused ones left 0.
    w.PatchU32(0x00, w.size());
    w.PatchU32(0x04, headerSize);
    w.PatchU32(0x08, t.unc ? kCommonNetworkRelativeLinkAndPathSuffix : kVolumeIdAndLocalBasePath);
    w.PatchU32(0x0C, volumeIdOffset);
    w.PatchU32(0x10, localBaseOffset);
    w.PatchU32(0x14, cnrlOffset);
    w.PatchU32(0x18, suffixOffset);
    // Only the larger header has room for these two fields.
    if (unicode) {
        w.PatchU32(0x1C, localBaseUnicodeOffset);
        w.PatchU32(0x20, suffixUnicodeOffset);
    }
    return std::move(w.bytes());
}

void AppendPropertyStore(Writer& w, std::u16string_view aumid) {
    // chars includes the terminator. For "AB": chars 3, charBytes 6, padding 2, valueSize 25,
    // storageSize 53, blockSize 65.
    const uint32_t chars = static_cast<uint32_t>(aumid.size() + 1);
    const uint32_t charBytes = chars * 2;
    // charBytes is even, so padding is 0 or 2, bringing the string to a multiple of 4 bytes.
    const uint32_t padding = (4 - charBytes % 4) % 4;
    const uint32_t valueSize = 4 + 4 + 1 + 2 + 2 + 4 + charBytes + padding;
    // Each size includes its own size field and the zero that ends its contents, which
    // ParsePropertyStore requires exactly.
    const uint32_t storageSize = 4 + 4 + 16 + valueSize + 4;
    const uint32_t blockSize = 4 + 4 + storageSize + 4;
    w.U32(blockSize);
    w.U32(kPropertyStoreBlock);
    w.U32(storageSize);
    w.U32(kPropertyStorageVersion);
    w.Bytes(kAppUserModelFormat);
    w.U32(valueSize);
    w.U32(kAppUserModelIdPid);
    w.U8(0); // reserved
    w.U16(kVtLpwstr);
    w.U16(0); // padding of the type
    w.U32(chars);
    AppendWideZ(w, aumid);
    w.Zeros(padding);
    w.U32(0); // end of the storage's values
    w.U32(0); // end of the storages
}

// Must run before any call that may change errno, which is why callers save the text before close.
std::string ErrnoText() {
    return std::strerror(errno);
}

} // namespace

std::vector<uint8_t> SerializeShellLink(const ShellLink& link) {
    // Checked first so an empty target gets its own message rather than SplitTarget's.
    if (link.target.empty())
        Fail("shell link target is empty");
    const std::u16string target = CheckedText(link.target, "target", kMaxPathUnits);
    const std::u16string description =
        CheckedText(link.description, "description", kMaxCountedString);
    const std::u16string workingDir =
        CheckedText(link.workingDirectory, "working directory", kMaxCountedString);
    const std::u16string arguments = CheckedText(link.arguments, "arguments", kMaxCountedString);
    const std::u16string iconLocation =
        CheckedText(link.iconLocation, "icon location", kMaxCountedString);
    const std::u16string aumid =
        CheckedText(link.appUserModelId, "AppUserModel ID", kMaxCountedString);
    // Only these three are accepted; ParseShellLink reads any other stored value as kShowNormal,
    // so it would not round-trip.
    if (link.showCommand != kShowNormal && link.showCommand != kShowMaximized &&
        link.showCommand != kShowMinNoActive)
        Fail("shell link show command " + std::to_string(link.showCommand) +
             " is not 1, 3 or 7; the shell would treat it as 1");
    const Target parts = SplitTarget(target, link.target);

    // No ID list, relative path or hot key is ever written, so readers take the target from
    // LinkInfo alone.
    uint32_t flags = HasLinkInfo | IsUnicode;
    if (!description.empty())
        flags |= HasName;
    if (!workingDir.empty())
        flags |= HasWorkingDir;
    if (!arguments.empty())
        flags |= HasArguments;
    if (!iconLocation.empty())
        flags |= HasIconLocation;

    Writer w;
    // Fixed 76-byte header: size, class ID, flags, attributes, three 8-byte times, file size, icon
    // index, show command, hot key and 10 reserved bytes.
    w.U32(kHeaderSize);
    w.Bytes(kLinkClsid);
    w.U32(flags);
    w.U32(kFileAttributeArchive);
    w.Zeros(3 * 8); // creation, access and write time unknown
    w.U32(0);       // file size unknown
    // Negative icon indices keep their two's-complement bits and come back as the same int32_t in
    // ParseShellLink.
    w.U32(static_cast<uint32_t>(link.iconIndex));
    w.U32(static_cast<uint32_t>(link.showCommand));
    w.U16(0); // no hot key
    w.Zeros(2 + 4 + 4);

    w.Bytes(BuildLinkInfo(parts));

    // Order must match the reader's flag order; empty strings are omitted and their flags stay
    // clear.
    for (const std::u16string* s : {&description, &workingDir, &arguments, &iconLocation}) {
        if (s->empty())
            continue;
        // Count in UTF-16 units, bounded to 0xFFFF by CheckedText.
        w.U16(static_cast<uint16_t>(s->size()));
        w.Utf16(*s);
    }

    if (!aumid.empty())
        AppendPropertyStore(w, aumid);
    // Any block size below 4 ends the extra data in ParseShellLink.
    w.U32(0); // terminal block
    return std::move(w.bytes());
}

ShellLink ParseShellLink(std::span<const uint8_t> bytes) {
    Cursor c(bytes, "shell link");
    // Checked up front so a short file gets one message instead of a Cursor error on some field.
    if (bytes.size() < kHeaderSize)
        Fail("shell link: " + std::to_string(bytes.size()) +
             " bytes are too few for the 76-byte header");
    const uint32_t headerSize = c.U32("HeaderSize");
    if (headerSize != kHeaderSize)
        Fail("shell link: header size is " + std::to_string(headerSize) + ", not 76");
    auto clsid = c.Bytes(16, "LinkCLSID");
    if (!std::equal(clsid.begin(), clsid.end(), kLinkClsid.begin()))
        Fail("shell link: LinkCLSID is not the shell link class");
    const uint32_t flags = c.U32("LinkFlags");
    c.U32("FileAttributes");
    c.Bytes(3 * 8, "file times");
    c.U32("FileSize");
    ShellLink link;
    link.iconIndex = static_cast<int32_t>(c.U32("IconIndex"));
    const uint32_t show = c.U32("ShowCommand");
    link.showCommand =
        (show == kShowMaximized || show == kShowMinNoActive) ? int(show) : kShowNormal;
    c.U16("HotKey");
    c.Bytes(2 + 4 + 4, "reserved fields");

    // The ID list is validated only for shape and skipped; the target never comes from it.
    if (flags & HasLinkTargetIDList) {
        const uint16_t size = c.U16("IDListSize");
        CheckIdList(c.Bytes(size, "LinkTargetIDList"));
    }

    std::optional<std::u16string> target;
    if (flags & HasLinkInfo) {
        // at is kept so info includes the size field ParseLinkInfo expects at its start.
        const size_t at = c.pos();
        const uint32_t size = c.U32("LinkInfoSize");
        if (size < kLinkInfoHeaderAnsi)
            Fail("shell link: LinkInfoSize " + std::to_string(size) +
                 " is smaller than its header");
        // size is at least 0x1C here, so size - 4 cannot wrap; 4 of its bytes were just read.
        if (size - 4 > c.remaining())
            Fail("shell link: LinkInfo of " + std::to_string(size) + " bytes at offset " +
                 std::to_string(at) + " runs past the end (" + std::to_string(bytes.size()) +
                 " bytes)");
        c.Bytes(size - 4, "LinkInfo");
        auto info = bytes.subspan(at, size);
        // ForceNoLinkInfo: the shell ignores the structure, so do we, but
        // it still has to be well formed enough to step over.
        if (!(flags & ForceNoLinkInfo))
            target = ParseLinkInfo(info);
    }

    // Counts are UTF-16 units when IsUnicode is set and bytes otherwise.
    const bool unicode = flags & IsUnicode;
    auto readString = [&](const char* field) {
        const uint16_t count = c.U16(field);
        auto raw = c.Bytes(unicode ? size_t(count) * 2 : count, field);
        return Utf16ToUtf8Lossy(unicode ? Utf16UnitsFromBytes(raw) : AnsiToUtf16(raw));
    };
    if (flags & HasName)
        link.description = readString("NAME_STRING");
    // Read only to step over it; the relative path is not reported.
    if (flags & HasRelativePath)
        readString("RELATIVE_PATH");
    if (flags & HasWorkingDir)
        link.workingDirectory = readString("WORKING_DIR");
    if (flags & HasArguments)
        link.arguments = readString("COMMAND_LINE_ARGUMENTS");
    if (flags & HasIconLocation)
        link.iconLocation = readString("ICON_LOCATION");

    std::optional<std::string> aumid;
    std::optional<std::u16string> environmentTarget;
    for (;;) {
        const size_t at = c.pos();
        if (c.remaining() < 4)
            Fail("shell link: extra data ends at offset " + std::to_string(at) +
                 " without a terminal block");
        const uint32_t size = c.U32("BlockSize");
        // Sizes 4 to 7 cannot hold a size and signature, hence the separate failure below.
        if (size < 4)
            break; // terminal block; anything after it is not ours to read
        if (size < 8)
            Fail("shell link: extra data block at offset " + std::to_string(at) + " has size " +
                 std::to_string(size));
        if (size - 4 > c.remaining())
            Fail("shell link: extra data block of " + std::to_string(size) + " bytes at offset " +
                 std::to_string(at) + " runs past the end (" + std::to_string(bytes.size()) +
                 " bytes)");
        const uint32_t signature = c.U32("BlockSignature");
        // Body excludes size and signature; the check above ensured it fits.
        auto body = c.Bytes(size - 8, "extra data block");
        if (signature == kPropertyStoreBlock) {
            ParsePropertyStore(body, aumid);
        } else if (signature == kEnvironmentVariableBlock) {
            // The exact size guarantees EnvironmentTarget's fixed offsets lie inside body.
            if (size != kEnvironmentVariableBlockSize)
                Fail("shell link: EnvironmentVariableDataBlock has size " + std::to_string(size));
            // Only the first environment block counts.
            if (!environmentTarget)
                environmentTarget = EnvironmentTarget(body);
        }
        // Other blocks (tracker, known folder, console, ...) carry nothing
        // this reader reports; their size is enough to step over them.
    }

    // LinkInfo wins when it yields a non-empty path; otherwise the environment target, possibly
    // empty, is used; with neither, target keeps its default.
    if (target && !target->empty())
        link.target = Utf16ToUtf8Lossy(*target);
    else if (environmentTarget)
        link.target = Utf16ToUtf8Lossy(*environmentTarget);
    if (aumid)
        link.appUserModelId = *aumid;
    return link;
}

void SaveShellLink(const ShellLink& link, std::string_view windowsPath) {
    const std::string path(windowsPath);
    std::vector<uint8_t> bytes;
    try {
        bytes = SerializeShellLink(link);
    } catch (const ShellLinkError& e) {
        Fail("Cannot write shell link " + path + ": " + e.what());
    }
    const auto host = ToHostPath(windowsPath);
    // ToHostPath gives no value when the Windows path does not map into the environment.
    if (!host)
        Fail("Cannot write shell link " + path + ": not an absolute path of the environment");
    if (host->filename().empty())
        Fail("Cannot write shell link " + path + ": no file name");

    // pid and a process-wide atomic counter keep temp names distinct across processes and threads;
    // O_EXCL below refuses a name that already exists.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        host->parent_path() / ("." + host->filename().string() + ".tmp" +
                               std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Same directory as the target, so the final rename stays on one filesystem.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        Fail("Cannot write shell link " + path + ": " + ErrnoText());
    // Called only after fd is closed; removes the partial file, then throws.
    auto failAndRemove = [&](const std::string& reason) {
        ::unlink(temp.c_str());
        Fail("Cannot write shell link " + path + ": " + reason);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is retried; a short write loops for the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = ErrnoText();
            ::close(fd);
            failAndRemove(reason);
        }
        done += static_cast<size_t>(n);
    }
    // Flushes the data before the rename publishes it under the final name.
    if (::fsync(fd) != 0) {
        const std::string reason = ErrnoText();
        ::close(fd);
        failAndRemove(reason);
    }
    if (::close(fd) != 0)
        failAndRemove(ErrnoText());
    // rename replaces any existing link in one step, so readers see the old file or the complete
    // new one.
    if (::rename(temp.c_str(), host->c_str()) != 0)
        failAndRemove(ErrnoText());
}

ShellLink LoadShellLink(std::string_view windowsPath) {
    const std::string path(windowsPath);
    const auto host = ToHostPath(windowsPath);
    if (!host)
        Fail("Cannot read shell link " + path + ": not an absolute path of the environment");
    const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("Cannot read shell link " + path + ": " + ErrnoText());
    struct stat st {};
    // Directories, devices and pipes are refused before any read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail("Cannot read shell link " + path + ": not a regular file");
    }
    // Early refusal by stat size; the loop checks again since the file may grow while being read.
    if (static_cast<uintmax_t>(st.st_size) > kMaxLinkFileSize) {
        ::close(fd);
        Fail("Cannot read shell link " + path + ": " + std::to_string(st.st_size) +
             " bytes is too large for a link");
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string reason = ErrnoText();
            ::close(fd);
            Fail("Cannot read shell link " + path + ": " + reason);
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > kMaxLinkFileSize) {
            ::close(fd);
            Fail("Cannot read shell link " + path + ": too large for a link");
        }
    }
    ::close(fd);
    // Parsing works on bytes already read after fd is closed; its errors are rethrown with the
    // path.
    try {
        return ParseShellLink(bytes);
    } catch (const ShellLinkError& e) {
        Fail("Invalid shell link " + path + ": " + e.what());
    }
}

} // namespace win
