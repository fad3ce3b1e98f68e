/*
 * Tests the conversion between registry keys and the registry editor's text format, using a
 * Registry kept in a database file in a temporary directory. Export writes a header, then one
 * bracketed key line per key followed by its values, with CRLF line ends, subkeys after their
 * parent, and a blank line after each key. It writes UTF-16LE with a byte order mark unless UTF-8
 * is asked for. Import accepts several encodings and looser spellings, deletes keys and values
 * marked with "-", and refuses a faulty text as a whole, naming the line and leaving the registry
 * unchanged. ParseRegText yields the same operations in file order without applying them.
 */
#include "win/RegFile.h"

#include "support/TestSupport.h"
#include "win/Registry.h"
#include "win/RegistryText.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using testing::ElementsAre;
using win::RegistryError;
using win::RegType;
using win::RegValue;
using win::RootKey;

namespace {

// The header line and the blank line after it, both ending in CRLF, as every export starts.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// AppendUtf16Le turns the UTF-8 text into UTF-16LE. The FF FE order mark is put in front unless
// bom is false.
std::string Utf16Le(std::string_view utf8, bool bom = true) {
    std::string out = bom ? "\xFF\xFE" : "";
    win::regtext::AppendUtf16Le(out, utf8);
    return out;
}

// Swaps each byte pair of the mark-less little-endian text and puts FE FF in front. For example,
// 'A' as 41 00 becomes 00 41. A surrogate pair is swapped unit by unit, so it stays valid.
std::string Utf16Be(std::string_view utf8) {
    std::string le = Utf16Le(utf8, false), out = "\xFE\xFF";
    for (size_t i = 0; i + 1 < le.size(); i += 2) {
        out += le[i + 1];
        out += le[i];
    }
    return out;
}

// Splits at CRLF only. A bare LF does not split, and text after the last CRLF is dropped, so the
// input must end with CRLF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0, at;
    while ((at = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    return lines;
}

class RegFileTest : public testing::Test {
protected:
    test::TempDir dir;
    // Built in place in the temporary directory. As an optional, it lets a test reset it and open
    // the same file again with other arguments.
    std::optional<win::Registry> reg{std::in_place, dir.path() / "r.db", true};

    // UTF-8 export, so expected texts can be plain string literals. Without an encoding argument,
    // export writes UTF-16LE with an order mark.
    std::string ExportUtf8(RootKey root, const std::string& path) {
        return win::ExportRegText(*reg, root, path, win::RegFileEncoding::Utf8);
    }
};

// ---- export -------------------------------------------------------------------

TEST_F(RegFileTest, ExportWritesTheEditorsFormat) {
    auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\Export");
    key.SetValue("Name", RegValue::String("say \"hi\" to C:\\Temp"));
    key.SetValue("", RegValue::String("default"));
    key.SetValue("Count", RegValue::Dword(42));
    key.SetValue("Bytes", RegValue::Binary({0x00, 0x01, 0xFE, 0xFF}));
    key.SetValue("Path", RegValue::ExpandString("%A%"));
    key.SetValue("List", RegValue::MultiString({"a", "b"}));
    key.SetValue("NoStrings", RegValue::MultiString({}));
    key.SetValue("Big", RegValue::Qword(0x0123456789ABCDEFull));
    key.SetValue("Lines", RegValue::String("a\nb"));
    key.SetValue("Empty", RegValue::Binary({}));
    RegValue raw;
    // A type that has no factory, stored only with its raw bytes; it is exported as hex(5) with
    // those bytes unchanged.
    raw.type = static_cast<RegType>(5);
    raw.binary = {0, 0, 0, 0x2A};
    key.SetValue("Raw", raw);
    key.SetValue("quote\"back\\slash", RegValue::Dword(1));
    reg->CreateKey(RootKey::CurrentUser, "Software\\Export\\Sub")
        .SetValue("x", RegValue::String("y"));
    reg->CreateKey(RootKey::CurrentUser, "Software\\Export\\a");

    // Values come out in the order they were set. Subkeys come in case-insensitive order: "a"
    // before "Sub", although 'S' sorts below 'a' by byte value. Strings escape '"' and '\' with a
    // backslash. A dword is eight lowercase hex digits. Expand and multi strings are UTF-16LE
    // bytes, with each string NUL-terminated and an extra NUL for the list. A string holding a
    // newline cannot be quoted, so it falls back to hex(1). A qword is written low byte first.
    const std::string expected = std::string(kHeader) +
                                 "[HKEY_CURRENT_USER\\Software\\Export]\r\n"
                                 "\"Name\"=\"say \\\"hi\\\" to C:\\\\Temp\"\r\n"
                                 "@=\"default\"\r\n"
                                 "\"Count\"=dword:0000002a\r\n"
                                 "\"Bytes\"=hex:00,01,fe,ff\r\n"
                                 "\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                                 "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                                 "\"NoStrings\"=hex(7):00,00\r\n"
                                 "\"Big\"=hex(b):ef,cd,ab,89,67,45,23,01\r\n"
                                 "\"Lines\"=hex(1):61,00,0a,00,62,00,00,00\r\n"
                                 "\"Empty\"=hex:\r\n"
                                 "\"Raw\"=hex(5):00,00,00,2a\r\n"
                                 "\"quote\\\"back\\\\slash\"=dword:00000001\r\n"
                                 "\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Export\\a]\r\n"
                                 "\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Export\\Sub]\r\n"
                                 "\"x\"=\"y\"\r\n"
                                 "\r\n";
    // The key path is looked up without regard to case, and the key line takes the stored
    // spelling.
    EXPECT_EQ(ExportUtf8(RootKey::CurrentUser, "software\\export"), expected);
    EXPECT_EQ(win::ExportRegText(*reg, RootKey::CurrentUser, "Software\\Export"),
              Utf16Le(expected));
}

// 100 bytes, 0 to 99. The first line holds the 15-character prefix plus 21 bytes of three
// characters each: 15 + 63 = 78, plus the backslash. Each later line holds two spaces plus 25
// bytes, 77 characters, plus the backslash. That gives 21 + 25 + 25 + 25 = 96 bytes, leaving 4 for
// the last line.
TEST_F(RegFileTest, LongHexDataWrapsAtEightyColumns) {
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    reg->CreateKey(RootKey::CurrentUser, "Software\\Wrap")
        .SetValue("Settings", RegValue::Binary(bytes));
    auto lines = Lines(ExportUtf8(RootKey::CurrentUser, "Software\\Wrap"));
    ASSERT_EQ(lines.size(), 9u); // header, blank, key, 5 data lines, blank
    std::vector<size_t> perLine;
    for (size_t i = 3; i < 8; ++i) {
        const auto& l = lines[i];
        EXPECT_LE(l.size(), 80u) << l;
        if (i > 3)
            EXPECT_EQ(l.substr(0, 2), "  ");
        // Every data line but the last ends with the continuation backslash.
        EXPECT_EQ(l.back() == '\\', i < 7) << l;
        perLine.push_back(static_cast<size_t>(std::count(l.begin(), l.end(), ',')) +
                          (i == 7 ? 1 : 0));
    }
    EXPECT_EQ(lines[3].substr(0, 15), "\"Settings\"=hex:");
    EXPECT_THAT(perLine, ElementsAre(21, 25, 25, 25, 4));
}

TEST_F(RegFileTest, ExportOfAMissingKeyFails) {
    try {
        win::ExportRegText(*reg, RootKey::CurrentUser, "Software\\Missing");
        FAIL();
    } catch (const RegistryError& e) {
        // The registry's error code is passed through unchanged.
        EXPECT_EQ(e.code(), 2);
    }
}

// ---- round trip ---------------------------------------------------------------

TEST_F(RegFileTest, ExportThenImportRestoresEveryType) {
    // A value left at its default type, holding two bytes.
    RegValue none;
    none.binary = {9, 8};
    std::vector<uint8_t> longBytes(1000);
    for (size_t i = 0; i < longBytes.size(); ++i)
        longBytes[i] = static_cast<uint8_t>(i * 7);
    // Picked for data a quoted string cannot carry, such as a NUL inside, a trailing NUL and CRLF.
    // Also empty strings and lists, non-ASCII names and data, and an equals sign in a name.
    const std::pair<std::string, RegValue> values[] = {
        {"", RegValue::String("default")},
        {"sz", RegValue::String("x \"quoted\" \\ back")},
        {"unicode ✓ 名前", RegValue::String("Grüße 😀")},
        {"with=equals", RegValue::String("")},
        {"multi-line", RegValue::String("line1\r\nline2")},
        {"nul inside", RegValue::String(std::string("a\0b", 3))},
        {"trailing nul", RegValue::String(std::string("a\0", 2))},
        {"expand", RegValue::ExpandString("%TEMP%\\x")},
        {"expand-empty", RegValue::ExpandString("")},
        {"dword", RegValue::Dword(0xDEADBEEF)},
        {"qword", RegValue::Qword(~0ull)},
        {"binary", RegValue::Binary(longBytes)},
        {"binary-empty", RegValue::Binary({})},
        {"multi", RegValue::MultiString({"one", "", "three ✓"})},
        {"multi-one-empty", RegValue::MultiString({""})},
        {"multi-none", RegValue::MultiString({})},
        {"none", none},
    };
    // A 200-character name with 1000 bytes of data, so wrapped lines must join back into one
    // value.
    std::string longName(200, 'n');
    {
        auto key = reg->CreateKey(RootKey::CurrentUser, "Software\\RoundTrip");
        for (const auto& [name, value] : values)
            key.SetValue(name, value);
        key.SetValue(longName, RegValue::Binary(longBytes));
        // Brackets inside key names must survive the bracketed key-line syntax.
        reg->CreateKey(RootKey::CurrentUser, "Software\\RoundTrip\\with]bracket\\[deep]")
            .SetValue("v", RegValue::Dword(1));
        reg->CreateKey(RootKey::CurrentUser, "Software\\RoundTrip\\Ünïcode \"quoted\"");
    }
    const std::string exported =
        win::ExportRegText(*reg, RootKey::CurrentUser, "Software\\RoundTrip");
    // The whole tree is deleted first, so everything read back below came from the text.
    ASSERT_TRUE(reg->DeleteTree(RootKey::CurrentUser, "Software\\RoundTrip"));
    win::ImportRegText(*reg, exported);

    auto key = reg->OpenKey(RootKey::CurrentUser, "Software\\RoundTrip");
    ASSERT_TRUE(key);
    for (const auto& [name, value] : values) {
        auto read = key->QueryValue(name);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(*read, value) << name;
    }
    EXPECT_EQ(key->SubKeyNames(), (std::vector<std::string>{"with]bracket", "Ünïcode \"quoted\""}));
    EXPECT_TRUE(reg->KeyExists(RootKey::CurrentUser, "Software\\RoundTrip\\with]bracket\\[deep]"));
    // A second export that matches the first byte for byte shows nothing exported was lost or
    // altered on import.
    EXPECT_EQ(win::ExportRegText(*reg, RootKey::CurrentUser, "Software\\RoundTrip"), exported);
}

// ---- import -------------------------------------------------------------------

TEST_F(RegFileTest, ImportAcceptsEveryEncoding) {
    const std::string body = "[HKEY_CURRENT_USER\\Software\\Enc]\r\n"
                             "\"Name\"=\"Café\"\r\n"
                             "\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                             "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n";
    const std::string text5 = kHeader + body;
    // In REGEDIT4 files strings are single-byte (Windows-1252 here).
    const std::string text4 = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Enc]\n"
                              "\"Name\"=\"Caf\xE9\"\n"
                              "\"Path\"=hex(2):25,41,25,00\n"
                              "\"List\"=hex(7):61,00,62,00,00\n";
    const std::pair<const char*, std::string> inputs[] = {
        {"UTF-16LE with BOM", Utf16Le(text5)},
        {"UTF-16LE without BOM", Utf16Le(text5, false)},
        {"UTF-16BE with BOM", Utf16Be(text5)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + text5},
        {"UTF-8", text5},
        {"UTF-8 with LF only", "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_CURRENT_USER\\Software\\Enc]\n\"Name\"=\"Café\"\n"
                               "\"Path\"=hex(2):25,00,41,00,25,00,00,00\n"
                               "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"},
        {"REGEDIT4", text4},
    };
    for (const auto& [what, bytes] : inputs) {
        // Removing the key first means each input is checked on its own, not on what an earlier
        // one left.
        reg->DeleteTree(RootKey::CurrentUser, "Software\\Enc");
        ASSERT_NO_THROW(win::ImportRegText(*reg, bytes)) << what;
        auto key = reg->OpenKey(RootKey::CurrentUser, "Software\\Enc");
        ASSERT_TRUE(key) << what;
        EXPECT_EQ(key->QueryValue("Name"), RegValue::String("Café")) << what;
        EXPECT_EQ(key->QueryValue("Path"), RegValue::ExpandString("%A%")) << what;
        EXPECT_EQ(key->QueryValue("List"), RegValue::MultiString({"a", "b"})) << what;
    }
}

TEST_F(RegFileTest, ImportReadsTheLooserFormsOfTheFormat) {
    // Loose forms accepted here: a line starting with ';', the abbreviation hkcu, a trailing
    // backslash on the key, spaces around the name, '=' and data, upper-case HEX, continued hex
    // lines with spaces around bytes, a trailing comma, and dword, qword and string data given as
    // typed hex. A type with no name, hex(a), is kept as raw bytes. A key under HKEY_CLASSES_ROOT
    // is stored under Software\Classes of the current user.
    win::ImportRegText(*reg, std::string(kHeader) + "; a comment\r\n"
                                                    "[hkcu\\Software\\Loose\\]\r\n"
                                                    "  \"spaced\" = dword:2A  \r\n"
                                                    "\"wrapped\"=hex:01,02,\\\r\n"
                                                    "    03 , 04,\\\r\n"
                                                    "  05\r\n"
                                                    "\"HexTyped\"=HEX(4):2a,00,00,00\r\n"
                                                    "\"trailing comma\"=hex:01,\r\n"
                                                    "\"qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                                                    "\"sz16\"=hex(1):68,00,69,00,00,00\r\n"
                                                    "\"other\"=hex(a):ff\r\n"
                                                    "\r\n"
                                                    "[HKEY_CLASSES_ROOT\\.murmel]\r\n"
                                                    "@=\"MurmelChat.File\"\r\n");
    auto key = reg->OpenKey(RootKey::CurrentUser, "Software\\Loose");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->QueryValue("spaced"), RegValue::Dword(42));
    EXPECT_EQ(key->QueryValue("wrapped"), RegValue::Binary({1, 2, 3, 4, 5}));
    // Value names are found without regard to case: "HexTyped" is read back as "hextyped".
    EXPECT_EQ(key->QueryValue("hextyped"), RegValue::Dword(42));
    EXPECT_EQ(key->QueryValue("trailing comma"), RegValue::Binary({1}));
    EXPECT_EQ(key->QueryValue("qword"), RegValue::Qword(1));
    EXPECT_EQ(key->QueryValue("sz16"), RegValue::String("hi"));
    auto other = key->QueryValue("other");
    ASSERT_TRUE(other);
    // hex(a) gives type 10, the hex digit read as a number.
    EXPECT_EQ(static_cast<uint32_t>(other->type), 10u);
    EXPECT_EQ(other->binary, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(reg->OpenKey(RootKey::CurrentUser, "Software\\Classes\\.murmel")->ReadString(""),
              "MurmelChat.File");
}

TEST_F(RegFileTest, ImportDeletesKeysAndValues) {
    win::ImportRegText(*reg, std::string(kHeader) +
                                 "[HKEY_CURRENT_USER\\Software\\Del\\Child]\r\n"
                                 "\"v\"=dword:1\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                                 "@=\"d\"\r\n\"gone\"=\"x\"\r\n\"stays\"=\"y\"\r\n");
    // A "[-...]" line deletes the whole tree, and values under it are ignored. Deleting a key that
    // never existed is no error. "name"=- deletes a value, matched without regard to case; a value
    // that is missing is ignored, and @=- deletes the default value.
    win::ImportRegText(*reg, std::string(kHeader) + "[-HKEY_CURRENT_USER\\Software\\Del]\r\n"
                                                    "\"ignored\"=\"under a deleted key\"\r\n"
                                                    "[-HKEY_CURRENT_USER\\Software\\NeverThere]\r\n"
                                                    "[HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                                                    "@=-\r\n\"GONE\"=-\r\n\"never\"=-\r\n");
    EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, "Software\\Del"));
    auto keep = reg->OpenKey(RootKey::CurrentUser, "Software\\Keep");
    ASSERT_TRUE(keep);
    EXPECT_THAT(keep->ValueNames(), ElementsAre("stays"));
}

struct BadInput {
    const char* what;
    std::string text;
    // The 1-based line number the error must report.
    int line;
};

TEST_F(RegFileTest, MalformedInputIsRefusedWholeWithItsLine) {
    reg->CreateKey(RootKey::CurrentUser, "Software\\Keep").SetValue("v", RegValue::Dword(1));
    // A UTF-8 export of all of HKEY_CURRENT_USER, taken as the state every refused import must
    // leave intact.
    const std::string before = ExportUtf8(RootKey::CurrentUser, "");
    // Lines 1-5 are sound and would change the registry; line 6 is not.
    const std::string good = std::string(kHeader) + "[-HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                                                    "[HKEY_CURRENT_USER\\Software\\Imported]\r\n"
                                                    "\"ok\"=\"yes\"\r\n";
    // A single 256-character key name, to be refused as too long.
    const std::string longKey(256, 'k');
    std::string lone = Utf16Le(good + "\"bad\"=\"");
    lone += std::string("\x00\xD8", 2); // an unpaired surrogate
    lone += Utf16Le("\"\r\n", false);
    const BadInput cases[] = {
        {"empty file", "", 1},
        {"no header", "[HKEY_CURRENT_USER\\Software\\Imported]\r\n", 1},
        {"wrong version", "Windows Registry Editor Version 4.00\r\n", 1},
        {"value before any key", std::string(kHeader) + "\"a\"=\"b\"\r\n", 3},
        {"unclosed key line", good + "[HKEY_CURRENT_USER\\Software\\X\r\n", 6},
        {"unknown root", good + "[HKEY_USERS\\.DEFAULT]\r\n", 6},
        {"deleting a root", good + "[-HKEY_CURRENT_USER]\r\n", 6},
        {"empty key name", good + "[HKEY_CURRENT_USER\\a\\\\b]\r\n", 6},
        {"key name too long", good + "[HKEY_CURRENT_USER\\" + longKey + "]\r\n", 6},
        {"bad dword", good + "\"a\"=dword:xyz\r\n", 6},
        {"dword too long", good + "\"a\"=dword:123456789\r\n", 6},
        {"bad hex byte", good + "\"a\"=hex:01,zz\r\n", 6},
        {"empty hex byte", good + "\"a\"=hex:01,,02\r\n", 6},
        {"three hex digits", good + "\"a\"=hex:123\r\n", 6},
        {"odd UTF-16 string", good + "\"a\"=hex(2):41,00,42\r\n", 6},
        {"short dword hex", good + "\"a\"=hex(4):01,02\r\n", 6},
        {"short qword", good + "\"a\"=hex(b):01\r\n", 6},
        {"bad type", good + "\"a\"=hex(zz):01\r\n", 6},
        {"unterminated string", good + "\"a\"=\"abc\r\n", 6},
        {"unterminated name", good + "\"abc=\"x\"\r\n", 6},
        {"lone backslash", good + "\"a\"=\"C:\\Path\"\r\n", 6},
        {"text after string", good + "\"a\"=\"b\" junk\r\n", 6},
        {"missing equals", good + "\"a\" \"b\"\r\n", 6},
        {"missing data", good + "\"a\"=\r\n", 6},
        {"unknown data", good + "\"a\"=word:1\r\n", 6},
        {"stray text", good + "hello\r\n", 6},
        {"continuation past the end", good + "\"a\"=hex:01,\\\r\n", 6},
        {"bad byte on a continued line", good + "\"a\"=hex:01,\\\r\n  0g\r\n", 6},
        {"NUL in the text", good + std::string("\"a\"=\"b\0\"\r\n", 10), 6},
        {"value name with a NUL",
         good + "\"a\"=hex(1):00,00\r\n\"x\"=hex(7):" + "\r\n" + std::string("\"\0\"=\"x\"\r\n", 9),
         8},
        {"unpaired surrogate", lone, 6},
    };
    for (const auto& c : cases) {
        try {
            win::ImportRegText(*reg, c.text);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const win::RegFileError& e) {
            EXPECT_EQ(e.line(), c.line) << c.what << ": " << e.what();
            EXPECT_FALSE(e.reason().empty());
            EXPECT_THAT(e.what(), testing::StartsWith("line " + std::to_string(c.line) + ": "));
        }
        EXPECT_EQ(ExportUtf8(RootKey::CurrentUser, ""), before) << c.what;
    }
}

TEST_F(RegFileTest, ImportRefusedByTheTokenWritesNothing) {
    // The registry is closed and opened again on the same file with false as the second argument.
    reg.reset();
    reg.emplace(dir.path() / "r.db", false);
    const std::string text = std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\First]\r\n"
                                                    "\"v\"=dword:1\r\n"
                                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Murmel]\r\n"
                                                    "\"v\"=dword:1\r\n";
    try {
        // The current user key comes first and could be written, but the later local machine key
        // makes the whole import fail with code 5, and neither key is left behind.
        win::ImportRegText(*reg, text);
        FAIL();
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.code(), 5);
    }
    EXPECT_FALSE(reg->KeyExists(RootKey::CurrentUser, "Software\\First"));
    EXPECT_FALSE(reg->KeyExists(RootKey::LocalMachine, "SOFTWARE\\Murmel"));

    // With WINENV_ELEVATED set to 1, the same text is imported, local machine key included.
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    win::ImportRegText(*reg, text);
    EXPECT_TRUE(reg->KeyExists(RootKey::LocalMachine, "SOFTWARE\\Murmel"));
}

TEST(RegFileParse, OperationsComeInFileOrder) {
    auto ops = win::ParseRegText(std::string(kHeader) +
                                 "[HKLM\\A]\r\n\"x\"=-\r\n@=\"d\"\r\n[-HKCR\\B]\r\n");
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].kind, win::RegFileOp::CreateKey);
    EXPECT_EQ(ops[0].root, RootKey::LocalMachine);
    EXPECT_EQ(ops[0].path, "A");
    EXPECT_EQ(ops[1].kind, win::RegFileOp::DeleteValue);
    EXPECT_EQ(ops[1].name, "x");
    EXPECT_EQ(ops[2].kind, win::RegFileOp::SetValue);
    EXPECT_EQ(ops[2].name, "");
    EXPECT_EQ(ops[2].line, 5);
    EXPECT_EQ(ops[3].kind, win::RegFileOp::DeleteKey);
    EXPECT_EQ(ops[3].root, RootKey::ClassesRoot);
}

} // namespace
