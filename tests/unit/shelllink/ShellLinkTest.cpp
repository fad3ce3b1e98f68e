/*
 * Tests the shell link (.lnk) writer and reader in win/ShellLink.h. Get16/Get32 and Decode walk
 * the header, optional IDList, LinkInfo, StringData and extra blocks apart from the code under
 * test, and Builder assembles files by hand in shapes the writer does not emit. Round trips must
 * reproduce each ShellLink through bytes and through files reached with win::ToHostPath. Byte
 * tests pin header fields, LinkInfo and the property store. Malformed or truncated input must
 * raise ShellLinkError, the writer must refuse what it cannot encode, and file errors must name
 * the path.
 */
#include "win/ShellLink.h"

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using win::ShellLink;
using win::ShellLinkError;
using Bytes = std::vector<uint8_t>;

namespace {

// ---------------------------------------------------------------------------
// An independent little decoder of the file, written from the format's
// documentation, so the tests do not check the writer against itself.

uint16_t Get16(const Bytes& b, size_t at) {
    // Allows a read that ends exactly at the last byte. Any read past it throws instead of
    // touching memory outside the vector.
    if (at + 2 > b.size())
        throw std::out_of_range("test decoder: read past end");
    // Little-endian: the bytes 0x4C 0x00 give 0x004C.
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t Get32(const Bytes& b, size_t at) {
    if (at + 4 > b.size())
        throw std::out_of_range("test decoder: read past end");
    // Each byte is widened to uint32_t before shifting, so the shift by 24 never goes through int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
void Put16(Bytes& b, size_t at, uint16_t v) {
    // No bounds check: the mutation cases only overwrite offsets that Decode found inside the
    // buffer.
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::u16string U16(const char16_t* s) {
    // Lets a u"..." literal become a std::u16string, so a u'\0' can be appended with + as the byte
    // test does.
    return s;
}
Bytes Utf16Bytes(std::u16string_view s) {
    // Each UTF-16 code unit is written low byte first, so a surrogate pair becomes four bytes.
    Bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}
std::u16string Utf16At(const Bytes& b, size_t at, size_t units) {
    std::u16string s;
    // Reads goes through Get16, so a count that runs past the buffer throws rather than reading
    // garbage.
    for (size_t i = 0; i < units; ++i)
        s.push_back(static_cast<char16_t>(Get16(b, at + 2 * i)));
    return s;
}

// The 16 bytes that every header carries at offset 4. Changing its last byte is one of the
// rejected mutations.
constexpr uint8_t kClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Format ID of the property storage that holds the app user model ID. Storage() writes it, and the
// byte test compares it at storage + 8.
constexpr uint8_t kAumidFormat[16] = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,
                                      0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};

struct Layout {
    // Copy of the header flags at offset 0x14, which select the optional parts Decode walks.
    uint32_t flags = 0;
    size_t linkInfoAt = 0;
    std::vector<size_t> stringsAt; // count fields, in file order
    // Offset just after StringData, where the extra data blocks begin.
    size_t extraAt = 0;
    // Offset of the first block with signature 0xA0000009, if there is one.
    std::optional<size_t> propertyBlockAt;
    // Offset of the size field under 4 that ends the block chain. The writer puts a 4-byte zero
    // there.
    size_t terminalAt = 0;
};

Layout Decode(const Bytes& b) {
    Layout l;
    l.flags = Get32(b, 0x14);
    // The fixed header is 0x4C bytes, so the optional parts start there.
    size_t pos = 0x4C;
    if (l.flags & 0x1)
        pos += 2 + Get16(b, pos);
    if (l.flags & 0x2) {
        l.linkInfoAt = pos;
        // LinkInfoSize counts its own four bytes, so it is added as is.
        pos += Get32(b, pos);
    }
    // The string bits in file order: name 0x4, relative path 0x8, working directory 0x10,
    // arguments 0x20, icon location 0x40.
    for (uint32_t bit : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
        if (l.flags & bit) {
            l.stringsAt.push_back(pos);
            // Counts are in UTF-16 units, two bytes each. Decode is only applied to files that
            // have IsUnicode set.
            pos += 2 + 2 * size_t(Get16(b, pos));
        }
    }
    l.extraAt = pos;
    for (;;) {
        const uint32_t size = Get32(b, pos);
        // A size under 4 cannot be a real block, so it ends the walk. This also stops the loop on
        // a zero size.
        if (size < 4) {
            l.terminalAt = pos;
            break;
        }
        // Only the first property block is recorded. Any later one is stepped over by its size.
        if (Get32(b, pos + 4) == 0xA0000009 && !l.propertyBlockAt)
            l.propertyBlockAt = pos;
        pos += size;
    }
    return l;
}

// ---------------------------------------------------------------------------
// Building links by hand in the shapes the Windows shell writes.

struct Builder {
    Bytes b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void raw(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
    void raw(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
    void ansiz(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        u8(0);
    }
    void header(uint32_t flags, uint32_t show = 1, int32_t icon = 0) {
        // Writes the 0x4C-byte header: size, class ID, flags, attributes, three file times, file
        // size, icon index, show command, hot key and reserved fields. The values are arbitrary
        // but have the right widths.
        u32(0x4C);
        raw(kClsid, 16);
        u32(flags);
        u32(0x20);
        for (int i = 0; i < 3; ++i)
            u32(0x12345678), u32(0x01D00000); // some file times
        u32(4096);
        u32(static_cast<uint32_t>(icon));
        u32(show);
        u16(0);
        u16(0), u32(0), u32(0);
    }
    // root "My Computer" item, a drive item, one file item: the sizes matter
    // to the reader, the contents do not.
    void idList() {
        // The item sizes are 0x14, 0x19 and 0x10 in each item's first two bytes. A 2-byte zero
        // ends the list, so the list size is 63.
        Bytes items;
        Bytes root = {0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A,
                      0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
        Bytes drive = {0x19, 0x00, 0x2F, 'C', ':', '\\'};
        drive.resize(0x19, 0);
        Bytes file = {0x10, 0x00, 0x32, 0x00};
        file.resize(0x10, 0x41);
        for (auto* part : {&root, &drive, &file})
            items.insert(items.end(), part->begin(), part->end());
        items.push_back(0), items.push_back(0);
        u16(static_cast<uint16_t>(items.size()));
        raw(items);
    }
    // LinkInfo with ANSI strings only (header 0x1C), local volume.
    void linkInfoLocal(const std::string& base, const std::string& suffix) {
        const size_t start = b.size();
        // LinkInfoSize, header size 0x1C, flags 1, then VolumeID offset, base path offset, network
        // part offset 0 and suffix offset. Offsets are patched at the end, relative to start.
        u32(0), u32(0x1C), u32(1), u32(0x1C), u32(0), u32(0), u32(0);
        const uint32_t volume = static_cast<uint32_t>(b.size() - start);
        // VolumeID: size 0x14, drive type 3, serial and label offset 0x10. The 16 bytes plus
        // "OS\0" plus the spare byte make exactly 0x14.
        u32(0x14), u32(3), u32(0xCAFE1234), u32(0x10);
        ansiz("OS");
        u8(0); // spare byte inside VolumeIDSize
        const uint32_t baseAt = static_cast<uint32_t>(b.size() - start);
        ansiz(base);
        const uint32_t suffixAt = static_cast<uint32_t>(b.size() - start);
        ansiz(suffix);
        // Patches are made once all parts are written, because the offsets and the total size are
        // only known then.
        Put32(b, start, static_cast<uint32_t>(b.size() - start));
        Put32(b, start + 0x0C, volume);
        Put32(b, start + 0x10, baseAt);
        Put32(b, start + 0x18, suffixAt);
    }
    void linkInfoNetwork(const std::string& net, const std::string& suffix) {
        const size_t start = b.size();
        // Flags 2 with the network part at 0x1C, right after the header. The VolumeID and base
        // path offsets stay 0.
        u32(0), u32(0x1C), u32(2), u32(0), u32(0), u32(0x1C), u32(0);
        const size_t cnrl = b.size();
        // CNRL: size (patched below), flags, net name offset 0x14, device offset 0 and provider
        // type. The name follows the 0x14-byte header.
        u32(0), u32(2), u32(0x14), u32(0), u32(0x00020000);
        ansiz(net);
        Put32(b, cnrl, static_cast<uint32_t>(b.size() - cnrl));
        const uint32_t suffixAt = static_cast<uint32_t>(b.size() - start);
        ansiz(suffix);
        Put32(b, start, static_cast<uint32_t>(b.size() - start));
        Put32(b, start + 0x18, suffixAt);
    }
    void str16(std::u16string_view s) {
        // The count is in UTF-16 units, not bytes, as Decode expects.
        u16(static_cast<uint16_t>(s.size()));
        raw(Utf16Bytes(s));
    }
    void block(uint32_t signature, const Bytes& body) {
        // A block size includes its own 8-byte size and signature.
        u32(static_cast<uint32_t>(8 + body.size()));
        u32(signature);
        raw(body);
    }
    void terminal() { u32(0); }
};

Bytes IntegerValue(uint32_t id, uint16_t type, const Bytes& value) {
    Builder v;
    // Size field, ID, reserved byte, type, two zero bytes, then value. For a 4-byte value that is
    // 4 + 4 + 1 + 4 + 4 = 17.
    v.u32(static_cast<uint32_t>(4 + 4 + 1 + 4 + value.size()));
    v.u32(id);
    v.u8(0);
    v.u16(type);
    v.u16(0);
    v.raw(value);
    return v.b;
}
Bytes LpwstrValue(uint32_t id, std::u16string_view s) {
    Builder v;
    // The count includes the terminating NUL. Text plus NUL plus count are padded to a multiple of
    // 4: "Vendor.Café" gives 4 + 24 = 28 bytes with no padding.
    v.u32(static_cast<uint32_t>(s.size() + 1));
    v.raw(Utf16Bytes(s));
    v.u16(0);
    while (v.b.size() % 4)
        v.u8(0);
    return IntegerValue(id, 0x1F, v.b);
}
Bytes Storage(const uint8_t* format, const std::vector<Bytes>& values) {
    Builder s;
    // The size is a placeholder, patched at the end to cover the header, every value and the
    // closing zero.
    s.u32(0);
    // Written little-endian, this lands as the bytes 0x31 0x53 0x50 0x53 that the byte test
    // checks.
    s.u32(0x53505331);
    s.raw(format, 16);
    for (const auto& v : values)
        s.raw(v);
    // A zero-size value ends the list of values.
    s.u32(0);
    Put32(s.b, 0, static_cast<uint32_t>(s.b.size()));
    return s.b;
}

// A Windows-style folder the file tests save into. Its host location comes from win::ToHostPath.
const std::string kDesktop = "C:\\Users\\Public\\Desktop";

std::string Describe(const ShellLink& l) {
    // Builds the trace label for a failing case. Callers cut it to 200 characters because one case
    // has a 65535-character description.
    return "target=" + l.target + " args=" + l.arguments + " wd=" + l.workingDirectory +
           " desc=" + l.description + " icon=" + l.iconLocation + "," +
           std::to_string(l.iconIndex) + " show=" + std::to_string(l.showCommand) +
           " aumid=" + l.appUserModelId;
}

std::vector<ShellLink> RoundTripTable() {
    std::vector<ShellLink> t;
    t.push_back({.target = "C:\\Windows\\notepad.exe"});
    t.push_back({.target = "C:\\Program Files\\MurmelChat\\MurmelChatDesktop.exe",
                 .arguments = "--minimized \"C:\\some file.txt\"",
                 .workingDirectory = "C:\\Program Files\\MurmelChat",
                 .description = "MurmelChat Desktop",
                 .iconLocation = "C:\\Program Files\\MurmelChat\\MurmelChatDesktop.exe",
                 .iconIndex = 2,
                 .showCommand = 3,
                 .appUserModelId = "Murmel.Chat.Desktop"});
    // Non-ASCII in every field, a character outside the BMP (surrogate pair)
    // and an odd-length ID so the property value needs padding.
    t.push_back({.target = "C:\\Users\\Jörg Ünal\\Программы\\чат 💬.exe",
                 .arguments = "-name 日本語",
                 .workingDirectory = "C:\\Users\\Jörg Ünal",
                 .description = "Grüße 💬 €",
                 .iconLocation = "C:\\Ícones\\app.ico",
                 .iconIndex = -105,
                 .showCommand = 7,
                 .appUserModelId = "Tav.Mürmel"});
    // A one-character ID: "A" plus NUL is 4 bytes, the smallest property string.
    t.push_back({.target = "D:\\x.exe", .arguments = "a", .appUserModelId = "A"});
    t.push_back({.target = "C:\\a b\\c.exe", .iconLocation = "%SystemRoot%\\x.dll"});
    t.push_back(
        {.target = "\\\\server\\share\\tools\\tool.exe", .workingDirectory = "\\\\server\\share"});
    t.push_back({.target = "\\\\sërver\\shäre\\wérk zeug.exe", .description = "net"});
    // UNC share roots with and without a trailing backslash must both come back exactly as
    // written.
    t.push_back({.target = "\\\\server\\share"});
    t.push_back({.target = "\\\\server\\share\\"});
    // 65535 is the largest count a 16-bit string count holds. One more character is refused in the
    // writer test.
    t.push_back({.target = "C:\\x.exe", .description = std::string(65535, 'd')});
    return t;
}

TEST(ShellLink, RoundTripThroughBytes) {
    for (const auto& link : RoundTripTable()) {
        SCOPED_TRACE(Describe(link).substr(0, 200));
        const Bytes bytes = win::SerializeShellLink(link);
        // Equality compares every field, so any field lost or changed in the bytes fails here.
        EXPECT_EQ(win::ParseShellLink(bytes), link);
        // Written exactly to the terminal block: nothing after it.
        EXPECT_EQ(Decode(bytes).terminalAt + 4, bytes.size());
    }
}

TEST(ShellLink, RoundTripThroughFiles) {
    int n = 0;
    for (const auto& link : RoundTripTable()) {
        SCOPED_TRACE(Describe(link).substr(0, 200));
        // Both a number and a non-ASCII character appear in each file name, so names are distinct
        // and the path conversion handles non-ASCII.
        const std::string path = kDesktop + "\\Link " + std::to_string(n++) + " ü.lnk";
        win::SaveShellLink(link, path);
        EXPECT_EQ(win::LoadShellLink(path), link);
        // The file holds exactly the serialized bytes.
        const auto host = win::ToHostPath(path);
        ASSERT_TRUE(host);
        const std::string content = test::ReadFile(*host);
        EXPECT_EQ(Bytes(content.begin(), content.end()), win::SerializeShellLink(link));
    }
    // No temporary files left behind.
    for (const auto& entry : fs::directory_iterator(*win::ToHostPath(kDesktop)))
        EXPECT_EQ(entry.path().extension(), ".lnk") << entry.path();
}

TEST(ShellLink, HeaderAndPropertyStoreBytes) {
    const ShellLink link{.target = "C:\\Program Files\\X\\x.exe",
                         .arguments = "--go",
                         .workingDirectory = "C:\\Program Files\\X",
                         .description = "X app",
                         .iconLocation = "C:\\Program Files\\X\\x.ico",
                         .iconIndex = -3,
                         .showCommand = 3,
                         .appUserModelId = "Vendor.X"};
    const Bytes b = win::SerializeShellLink(link);

    EXPECT_EQ(Get32(b, 0), 0x4Cu);
    EXPECT_EQ(0, std::memcmp(b.data() + 4, kClsid, 16));
    // HasLinkInfo, HasName, HasWorkingDir, HasArguments, HasIconLocation,
    // IsUnicode; no IDList, no relative path.
    EXPECT_EQ(Get32(b, 0x14), 0x2u | 0x4u | 0x10u | 0x20u | 0x40u | 0x80u);
    // The icon index at 0x38 is signed, so -3 is stored as its two's complement.
    EXPECT_EQ(static_cast<int32_t>(Get32(b, 0x38)), -3);
    EXPECT_EQ(Get32(b, 0x3C), 3u);
    EXPECT_EQ(Get16(b, 0x40), 0u);                                   // no hot key
    EXPECT_EQ(Get16(b, 0x42) | Get32(b, 0x44) | Get32(b, 0x48), 0u); // reserved

    const Layout l = Decode(b);
    // LinkInfo: local volume, ANSI base path that is the whole target.
    const size_t li = l.linkInfoAt;
    // There is no IDList, so LinkInfo starts right after the 0x4C-byte header.
    EXPECT_EQ(li, 0x4Cu);
    EXPECT_EQ(Get32(b, li + 4), 0x1Cu);
    EXPECT_EQ(Get32(b, li + 8), 1u);
    const size_t volume = li + Get32(b, li + 0x0C);
    // A VolumeID larger than its 0x10-byte fixed part leaves room for a label.
    EXPECT_GT(Get32(b, volume), 0x10u);
    EXPECT_EQ(Get32(b, volume + 4), 3u); // fixed drive
    // The base path is a NUL-terminated ANSI string. The target is ASCII, so its bytes equal the
    // UTF-8 text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + li + Get32(b, li + 0x10))),
              link.target);
    EXPECT_EQ(b[li + Get32(b, li + 0x18)], 0); // empty common path suffix

    // StringData in order: name, working dir, arguments, icon; counts in
    // characters, text in UTF-16LE.
    const std::string expected[] = {link.description, link.workingDirectory, link.arguments,
                                    link.iconLocation};
    // Four strings, because the writer sets no relative path.
    ASSERT_EQ(l.stringsAt.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = l.stringsAt[i];
        const std::u16string text = Utf16At(b, at + 2, Get16(b, at));
        // Narrowing each unit to char is only exact for ASCII, which these strings are.
        EXPECT_EQ(std::string(text.begin(), text.end()), expected[i]); // all ASCII
    }

    // PropertyStoreDataBlock holding PKEY_AppUserModel_ID as VT_LPWSTR.
    ASSERT_TRUE(l.propertyBlockAt);
    const size_t blk = *l.propertyBlockAt;
    const uint32_t blockSize = Get32(b, blk);
    // The block header is 8 bytes: size and signature. The storage header of size, version and
    // format ID is 24 bytes, so the first value starts at storage + 24.
    const size_t storage = blk + 8;
    const uint32_t storageSize = Get32(b, storage);
    EXPECT_EQ(Bytes(b.begin() + storage + 4, b.begin() + storage + 8),
              (Bytes{0x31, 0x53, 0x50, 0x53}));
    EXPECT_EQ(0, std::memcmp(b.data() + storage + 8, kAumidFormat, 16));
    const size_t value = storage + 24;
    const uint32_t valueSize = Get32(b, value);
    EXPECT_EQ(Get32(b, value + 4), 5u); // property ID
    EXPECT_EQ(b[value + 8], 0);         // reserved
    // Within the value, the ID is at +4, the reserved byte at +8, the type at +9 and two zero
    // bytes at +11. The count is at +13 and the text at +17.
    EXPECT_EQ(Get16(b, value + 9), 0x001Fu);
    EXPECT_EQ(Get16(b, value + 11), 0u);
    const uint32_t chars = Get32(b, value + 13);
    // "Vendor.X" has 8 characters, so the count is 9 including the NUL.
    EXPECT_EQ(chars, link.appUserModelId.size() + 1);
    EXPECT_EQ(Utf16At(b, value + 17, chars), U16(u"Vendor.X") + u'\0');
    // GE rather than EQ, because the value may be padded to a 4-byte boundary.
    EXPECT_GE(valueSize, 17 + 2 * chars);
    EXPECT_EQ(Get32(b, value + valueSize), 0u); // end of values
    // The storage is its 24-byte header, one value, and the 4-byte zero that ends the values.
    EXPECT_EQ(storageSize, 24 + valueSize + 4);
    EXPECT_EQ(Get32(b, storage + storageSize), 0u); // end of storages
    // The block is its 8-byte header, one storage, and the zero that ends the storages. It is also
    // the last block before the terminal.
    EXPECT_EQ(blockSize, 8 + storageSize + 4);
    EXPECT_EQ(l.terminalAt, blk + blockSize);
}

TEST(ShellLink, NonAsciiTargetCarriesUnicodeBasePath) {
    const ShellLink link{.target = "C:\\Prógram\\ü 💬.exe"};
    const Bytes b = win::SerializeShellLink(link);
    const size_t li = Decode(b).linkInfoAt;
    // A header of at least 0x24 bytes holds the Unicode offset fields, including the base path
    // offset at 0x1C.
    ASSERT_GE(Get32(b, li + 4), 0x24u);
    const size_t wide = li + Get32(b, li + 0x1C);
    const std::u16string expected = u"C:\\Prógram\\ü 💬.exe";
    // The emoji is two UTF-16 units, so expected.size() counts it twice, and the terminating NUL
    // is included.
    EXPECT_EQ(Utf16At(b, wide, expected.size() + 1), expected + u'\0');
    // The ANSI form holds what the code page can: ó and ü, '?' for the rest.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + li + Get32(b, li + 0x10))),
              "C:\\Pr\xF3gram\\\xFC ?.exe");
}

TEST(ShellLink, NoOptionalPartsWhenEmpty) {
    const Bytes b = win::SerializeShellLink({.target = "C:\\x.exe"});
    const Layout l = Decode(b);
    // Only LinkInfo and IsUnicode are flagged, because every optional string is empty.
    EXPECT_EQ(l.flags, 0x2u | 0x80u);
    EXPECT_TRUE(l.stringsAt.empty());
    EXPECT_FALSE(l.propertyBlockAt);
    // No extra blocks: the terminal follows the strings at once.
    EXPECT_EQ(l.terminalAt, l.extraAt);
}

TEST(ShellLink, ReadsShapesTheShellWrites) {
    // IDList, ANSI LinkInfo with a code-page character, relative path,
    // tracker and known-folder blocks, and a property store with a string
    // named storage and the ID behind another property.
    Builder b;
    // Flags for IDList, LinkInfo, four strings (no icon location), IsUnicode and 0x80000, with
    // show command 2 and icon index 4.
    b.header(0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x80000, 2, 4);
    b.idList();
    // With no Unicode offsets, the target is the ANSI base path joined to the suffix. 0xE9 must
    // become é through the code page.
    b.linkInfoLocal("C:\\Caf\xE9\\app", ".exe");
    b.str16(u"Café");
    b.str16(u".\\app.exe");
    b.str16(u"C:\\Café");
    b.str16(u"--x 💬");
    // A tracker block of 0x60 bytes total and a 0x1C-byte known-folder block. The reader must step
    // over both by size.
    Bytes tracker(0x60 - 8, 0x11);
    b.block(0xA0000003, tracker);
    b.block(0xA000000B, Bytes(0x1C - 8, 0x22));
    Builder store;
    // String-named value: size, name size, reserved, name "x", VT_EMPTY.
    const uint8_t stringNamed[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                     0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
    store.raw(Storage(stringNamed, {Bytes{17, 0, 0, 0, 4, 0, 0, 0, 0, 'x', 0, 0, 0, 0, 0, 0, 0}}));
    // The ID storage holds a 4-byte value with ID 2 before the string with ID 5, so the reader
    // must find ID 5 among several values.
    store.raw(Storage(kAumidFormat,
                      {IntegerValue(2, 0x13, {1, 0, 0, 0}), LpwstrValue(5, u"Vendor.Café")}));
    // A zero storage size ends the list of storages inside the block.
    store.u32(0);
    b.block(0xA0000009, store.b);
    b.terminal();
    b.raw({0xDE, 0xAD}); // trailing bytes after the terminal block

    const ShellLink link = win::ParseShellLink(b.b);
    EXPECT_EQ(link.target, "C:\\Café\\app.exe");
    EXPECT_EQ(link.description, "Café");
    EXPECT_EQ(link.workingDirectory, "C:\\Café");
    EXPECT_EQ(link.arguments, "--x 💬");
    // The icon location flag 0x40 is not set, so the field stays empty.
    EXPECT_EQ(link.iconLocation, "");
    EXPECT_EQ(link.iconIndex, 4);
    EXPECT_EQ(link.showCommand, 1); // 2 is not a link show command
    EXPECT_EQ(link.appUserModelId, "Vendor.Café");
}

TEST(ShellLink, ReadsAnsiStringsAndNetworkTargets) {
    Builder b;
    // Without IsUnicode, string counts are in bytes of the code page.
    b.header(0x2 | 0x4 | 0x20); // no IsUnicode: strings in the code page
    b.linkInfoNetwork("\\\\SERVER\\SHARE", "dir\\tool.exe");
    b.u16(5), b.raw({'P', 'r', 'e', 'i', 's'});
    // 0x80 and 0xFC must decode through the code page to € and ü.
    b.u16(3), b.raw({0x80, ' ', 0xFC});
    b.terminal();
    const ShellLink link = win::ParseShellLink(b.b);
    // The target is the net name, a backslash, and the suffix.
    EXPECT_EQ(link.target, "\\\\SERVER\\SHARE\\dir\\tool.exe");
    EXPECT_EQ(link.description, "Preis");
    EXPECT_EQ(link.arguments, "€ ü");
}

TEST(ShellLink, TargetFromEnvironmentBlockWhenNoLinkInfo) {
    Builder b;
    b.header(0x1 | 0x80 | 0x200); // IDList, HasExpString
    b.idList();
    // The block body is 260 ANSI bytes, then 520 bytes that hold 260 UTF-16 units. Each part is
    // NUL-padded.
    Bytes body(260 + 520, 0);
    const std::string ansi = "%windir%\\notepad.exe";
    std::copy(ansi.begin(), ansi.end(), body.begin());
    const Bytes wide = Utf16Bytes(u"%windir%\\nötepad.exe");
    std::copy(wide.begin(), wide.end(), body.begin() + 260);
    b.block(0xA0000001, body);
    b.terminal();
    // Only the UTF-16 half holds ö, so the result shows the Unicode part is preferred over the
    // ANSI one.
    EXPECT_EQ(win::ParseShellLink(b.b).target, "%windir%\\nötepad.exe");
}

TEST(ShellLink, LoneSurrogateReadsAsReplacementCharacter) {
    Builder b;
    b.header(0x2 | 0x4 | 0x80);
    b.linkInfoLocal("C:\\x.exe", "");
    // 0xD800 is a high surrogate with no low surrogate after it. It must become U+FFFD, whose
    // UTF-8 form is EF BF BD.
    b.u16(3), b.u16(u'a'), b.u16(0xD800), b.u16(u'b');
    b.terminal();
    EXPECT_EQ(win::ParseShellLink(b.b).description, "a\xEF\xBF\xBD"
                                                    "b");
}

// ---------------------------------------------------------------------------
// Malformed input

void ExpectRejected(const Bytes& bytes, const std::string& what) {
    try {
        // Only ShellLinkError is caught. Any other exception escapes and fails the test, and the
        // message must not be empty.
        const ShellLink link = win::ParseShellLink(bytes);
        ADD_FAILURE() << what << ": accepted, target=" << link.target;
    } catch (const ShellLinkError& e) {
        EXPECT_NE(std::string(e.what()), "") << what;
    }
}

TEST(ShellLink, EveryTruncationIsRejected) {
    const ShellLink full{.target = "C:\\Prógram\\x.exe",
                         .arguments = "-a",
                         .workingDirectory = "C:\\Prógram",
                         .description = "d",
                         .iconLocation = "C:\\i.ico",
                         .appUserModelId = "A.B"};
    Builder shaped;
    // Hand-made shape: IDList, network LinkInfo, a name and a tracker block, covering parts the
    // writer does not emit.
    shaped.header(0x1 | 0x2 | 0x4 | 0x80);
    shaped.idList();
    shaped.linkInfoNetwork("\\\\S\\T", "x");
    shaped.str16(u"n");
    shaped.block(0xA0000003, Bytes(0x58, 0));
    shaped.terminal();
    for (const Bytes& bytes : {win::SerializeShellLink(full), shaped.b}) {
        // The full input must parse, so each failure below comes from the cut alone.
        ASSERT_NO_THROW(win::ParseShellLink(bytes));
        // Every prefix from empty up to one byte short must be rejected. Since the terminal block
        // is required, even losing the last byte fails.
        for (size_t n = 0; n < bytes.size(); ++n)
            ExpectRejected(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)),
                           "truncated to " + std::to_string(n));
    }
}

TEST(ShellLink, MalformedInputsAreRejected) {
    const ShellLink link{.target = "C:\\x.exe",
                         .arguments = "-a",
                         .description = "desc",
                         .appUserModelId = "Vendor.App"};
    const Bytes good = win::SerializeShellLink(link);
    ASSERT_EQ(win::ParseShellLink(good), link);
    const Layout l = Decode(good);
    ASSERT_TRUE(l.propertyBlockAt);
    const size_t blk = *l.propertyBlockAt;
    const size_t storage = blk + 8;
    // The first value follows the 24-byte storage header, as in the byte test.
    const size_t value = storage + 24;
    const uint32_t blockSize = Get32(good, blk);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> mutate;
    };
    // Each case changes one field of good. The offsets come from Decode, so they follow the
    // writer's layout.
    const Case cases[] = {
        {"header size 0x4D", [](Bytes& b) { Put32(b, 0, 0x4D); }},
        {"header size 0", [](Bytes& b) { Put32(b, 0, 0); }},
        {"wrong CLSID", [](Bytes& b) { b[4 + 15] = 0x47; }},
        {"string count past end", [&](Bytes& b) { Put16(b, l.stringsAt[0], 0xFFFF); }},
        {"second string count past end", [&](Bytes& b) { Put16(b, l.stringsAt[1], 0x8000); }},
        {"flag for a string that is not there",
         [](Bytes& b) { Put32(b, 0x14, Get32(b, 0x14) | 0x40); }},
        {"IDList flag without a list", [](Bytes& b) { Put32(b, 0x14, Get32(b, 0x14) | 0x1); }},
        {"LinkInfoSize past end", [&](Bytes& b) { Put32(b, l.linkInfoAt, 0x7FFFFFF0); }},
        {"LinkInfoSize smaller than header", [&](Bytes& b) { Put32(b, l.linkInfoAt, 8); }},
        {"LinkInfo header size 0x20", [&](Bytes& b) { Put32(b, l.linkInfoAt + 4, 0x20); }},
        {"LinkInfo header larger than LinkInfo",
         [&](Bytes& b) { Put32(b, l.linkInfoAt + 4, 0x1000); }},
        {"base path offset outside LinkInfo",
         [&](Bytes& b) { Put32(b, l.linkInfoAt + 0x10, 0x1000); }},
        {"base path offset inside header", [&](Bytes& b) { Put32(b, l.linkInfoAt + 0x10, 4); }},
        {"VolumeID offset outside", [&](Bytes& b) { Put32(b, l.linkInfoAt + 0x0C, 0xFFFFFFFF); }},
        {"VolumeID size too large",
         [&](Bytes& b) { Put32(b, l.linkInfoAt + Get32(b, l.linkInfoAt + 0x0C), 0x500); }},
        {"base path not terminated",
         [&](Bytes& b) {
             // Overwrites every byte from the base path to the end of LinkInfo, so there is no NUL
             // inside LinkInfo.
             const size_t end = l.linkInfoAt + Get32(b, l.linkInfoAt);
             for (size_t i = l.linkInfoAt + Get32(b, l.linkInfoAt + 0x10); i < end; ++i)
                 b[i] = 'x';
         }},
        {"extra block size 5", [&](Bytes& b) { Put32(b, blk, 5); }},
        {"property block size past end", [&](Bytes& b) { Put32(b, blk, blockSize + 8); }},
        {"property block size cuts the storage", [&](Bytes& b) { Put32(b, blk, blockSize - 8); }},
        {"property block size larger than its storages",
         [&](Bytes& b) {
             // Four more bytes inside the block, then a terminal block.
             Put32(b, blk, blockSize + 4);
             // The inserted zeros keep the terminal block where the new size points, so only the
             // spare space inside the block is wrong.
             b.insert(b.begin() + static_cast<long>(blk + blockSize), {0, 0, 0, 0});
         }},
        {"storage size past block", [&](Bytes& b) { Put32(b, storage, Get32(b, storage) + 4); }},
        {"storage size too small", [&](Bytes& b) { Put32(b, storage, 12); }},
        {"storage version", [&](Bytes& b) { b[storage + 4] = '2'; }},
        {"value size past storage", [&](Bytes& b) { Put32(b, value, Get32(b, value) + 8); }},
        {"value size too small", [&](Bytes& b) { Put32(b, value, 5); }},
        {"string length past value", [&](Bytes& b) { Put32(b, value + 13, 0x40000000); }},
        {"string length zero", [&](Bytes& b) { Put32(b, value + 13, 0); }},
        {"string not terminated",
         [&](Bytes& b) { Put16(b, value + 17 + 2 * std::string("Vendor.App").size(), 'x'); }},
        {"no terminal block", [&](Bytes& b) { b.resize(l.terminalAt); }},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so mutations never add up.
        Bytes bytes = good;
        c.mutate(bytes);
        ExpectRejected(bytes, c.name);
    }
}

TEST(ShellLink, MalformedIdListsAreRejected) {
    // Builds a header with only the IDList and IsUnicode flags, followed by the given list and a
    // terminal block.
    auto withList = [](const Bytes& list) {
        Builder b;
        b.header(0x1 | 0x80);
        b.u16(static_cast<uint16_t>(list.size()));
        b.raw(list);
        b.terminal();
        return b.b;
    };
    // The smallest valid list: one 4-byte item (its size field plus 2 bytes), then the 2-byte zero
    // terminal ID.
    ASSERT_NO_THROW(win::ParseShellLink(withList({4, 0, 1, 2, 0, 0})));
    ExpectRejected(withList({}), "empty list without terminal ID");
    ExpectRejected(withList({9, 0, 1, 2, 0, 0}), "item larger than the list");
    // A size of 1 is smaller than the item's own 2-byte size field.
    ExpectRejected(withList({1, 0, 0, 0}), "item size 1");
    ExpectRejected(withList({4, 0, 1, 2, 0, 0, 7, 7}), "bytes after the terminal ID");
    ExpectRejected(withList({4, 0, 1, 2}), "no terminal ID");
}

TEST(ShellLink, MalformedNetworkLinkInfoIsRejected) {
    Builder ok;
    ok.header(0x2);
    ok.linkInfoNetwork("\\\\S\\T", "x");
    ok.terminal();
    ASSERT_EQ(win::ParseShellLink(ok.b).target, "\\\\S\\T\\x");
    const size_t li = 0x4C;
    // The network part sits right after the 0x1C-byte LinkInfo header that starts at 0x4C.
    const size_t cnrl = li + 0x1C;
    Bytes big = ok.b;
    Put32(big, cnrl, 0x400);
    ExpectRejected(big, "CNRL size past LinkInfo");
    Bytes small = ok.b;
    Put32(small, cnrl, 8);
    ExpectRejected(small, "CNRL size below its header");
    Bytes unicodeless = ok.b;
    // A net name offset of 0x1C points past the 0x18-byte size set on the next line.
    Put32(unicodeless, cnrl + 8, 0x1C); // claims Unicode offsets it does not have room for
    Put32(unicodeless, cnrl, 0x18);
    ExpectRejected(unicodeless, "CNRL Unicode offsets missing");
}

// ---------------------------------------------------------------------------
// Writing what cannot be written faithfully

TEST(ShellLink, WriterRejectsWhatItCannotWriteFaithfully) {
    const std::pair<const char*, ShellLink> cases[] = {
        {"empty target", {.target = ""}},
        {"relative target", {.target = "x.exe"}},
        {"drive-relative target", {.target = "C:x.exe"}},
        {"UNC without share", {.target = "\\\\server"}},
        {"UNC with empty server", {.target = "\\\\\\share\\x"}},
        {"device path", {.target = "\\\\?\\C:\\x.exe"}},
        {"invalid UTF-8", {.target = "C:\\\xC3(.exe"}},
        {"encoded surrogate", {.target = "C:\\x.exe", .description = "\xED\xA0\x80"}},
        {"overlong encoding", {.target = "C:\\x.exe", .arguments = "\xC0\xAF"}},
        {"NUL in arguments", {.target = "C:\\x.exe", .arguments = std::string("a\0b", 3)}},
        {"NUL in ID", {.target = "C:\\x.exe", .appUserModelId = std::string("a\0", 2)}},
        {"description too long", {.target = "C:\\x.exe", .description = std::string(65536, 'd')}},
        {"show command 0", {.target = "C:\\x.exe", .showCommand = 0}},
        {"show command 2", {.target = "C:\\x.exe", .showCommand = 2}},
    };
    // Each case must throw ShellLinkError from serialization itself, not produce bytes that merely
    // fail later.
    for (const auto& [name, link] : cases)
        EXPECT_THROW(win::SerializeShellLink(link), ShellLinkError) << name;
}

// ---------------------------------------------------------------------------
// Files

TEST(ShellLink, SaveReplacesAnExistingLinkWhole) {
    const std::string path = kDesktop + "\\Replace.lnk";
    // The first file is much larger, so a save that did not truncate would leave bytes behind, and
    // the size check would catch it.
    win::SaveShellLink({.target = "C:\\old.exe", .description = std::string(4000, 'o')}, path);
    const ShellLink second{.target = "C:\\new.exe"};
    // A different letter case of the same path must replace the existing file, not create a second
    // one.
    win::SaveShellLink(second, "C:\\USERS\\public\\DESKTOP\\replace.LNK"); // same file
    EXPECT_EQ(win::LoadShellLink(path), second);
    EXPECT_EQ(fs::file_size(*win::ToHostPath(path)), win::SerializeShellLink(second).size());
}

TEST(ShellLink, FailedSaveKeepsTheOldFile) {
    const std::string path = kDesktop + "\\Keep.lnk";
    const ShellLink good{.target = "C:\\good.exe"};
    win::SaveShellLink(good, path);
    try {
        // Serializing a relative target fails, so nothing may reach the existing file. The error
        // text must contain the path.
        win::SaveShellLink({.target = "relative.exe"}, path);
        ADD_FAILURE() << "saved a link with a relative target";
    } catch (const ShellLinkError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(win::LoadShellLink(path), good);
}

TEST(ShellLink, FileErrorsNameTheFile) {
    const std::string missingDir = "C:\\No Such Folder\\x.lnk";
    auto expectNamed = [](const std::function<void()>& f, const std::string& path) {
        try {
            f();
            ADD_FAILURE() << "no error for " << path;
        } catch (const ShellLinkError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    };
    expectNamed([&] { win::SaveShellLink({.target = "C:\\x.exe"}, missingDir); }, missingDir);
    // A failed save must not create the missing folder.
    EXPECT_FALSE(fs::exists(*win::ToHostPath("C:\\No Such Folder")));
    expectNamed([&] { win::LoadShellLink(missingDir); }, missingDir);
    expectNamed([&] { win::LoadShellLink("relative.lnk"); }, "relative.lnk");
    // Loading a folder path must fail with an error that names the folder.
    expectNamed([&] { win::LoadShellLink(kDesktop); }, kDesktop); // a folder

    const std::string garbage = kDesktop + "\\garbage.lnk";
    // Written straight to the host path, so the reader sees bytes that are not a link.
    test::WriteFile(*win::ToHostPath(kDesktop) / "garbage.lnk", "not a link at all");
    expectNamed([&] { win::LoadShellLink(garbage); }, garbage);
}

} // namespace
