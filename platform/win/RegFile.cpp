/*
 * Reads and writes .reg text. ParseRegText decodes the bytes to UTF-8, splits them into lines, and
 * turns the header, the [key] lines and the value lines into RegFileOp steps in file order; any
 * fault throws RegFileError with its line before anything is applied. ImportRegText then replays
 * those steps inside one registry.Batch, keeping the key of the latest [key] line open for the
 * value steps that follow it. Export walks a key depth-first inside registry.Snapshot, writes each
 * value through FormatRegValue and wraps hex data at 80 columns.
 */
#include "win/RegFile.h"

#include "win/RegistryText.h"
#include "win/Text.h"

#include <cstdio>
#include <optional>

namespace win {

namespace {

// The first non-empty line must equal one of these two exactly. Export always writes kHeader5, and
// kHeader4 makes the hex string data of the file single-byte.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// HexLines keeps every output line within this width, counted in UTF-16 units.
constexpr size_t kMaxColumns = 80;

// Every parse error leaves through here as a RegFileError that carries its 1-based line.
[[noreturn]] void Fail(int line, const std::string& reason) {
    throw RegFileError(line, reason);
}

// ---- decoding the file -----------------------------------------------------

// Line number (1-based) of the UTF-16 unit at `index`.
int LineOfUnit(std::string_view bytes, size_t index, bool bigEndian) {
    int line = 1;
    for (size_t i = 0; i + 1 < bytes.size() && i / 2 < index; i += 2) {
        unsigned u = bigEndian ? (static_cast<unsigned char>(bytes[i]) << 8) |
                                     static_cast<unsigned char>(bytes[i + 1])
                               : static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (u == '\n')
            ++line;
    }
    return line;
}

// Pairs the bytes into units in the given byte order. An odd last byte is left out of `units` and
// is reported only after the surrogate check, so when both faults occur the unpaired surrogate is
// the one named.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        auto a = static_cast<unsigned char>(bytes[2 * i]);
        auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : a | (b << 8));
    }
    std::string out;
    if (!regtext::Utf16ToUtf8(units, out)) {
        // Find the unit at fault to name its line.
        size_t bad = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            char16_t u = units[i];
            // A high surrogate needs a low one right after it. A valid pair is skipped as one
            // character, and a lone high or low surrogate marks the line to report.
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                    ++i;
                    continue;
                }
                bad = i;
                break;
            }
            if (u >= 0xDC00 && u <= 0xDFFF) {
                bad = i;
                break;
            }
        }
        Fail(LineOfUnit(bytes, bad, bigEndian), "invalid UTF-16 text (unpaired surrogate)");
    }
    if (bytes.size() % 2 != 0)
        Fail(LineOfUnit(bytes, units.size(), bigEndian), "UTF-16 text with an odd byte count");
    return out;
}

// Returns the text as UTF-8.
std::string DecodeFile(std::string_view bytes) {
    auto starts = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
    // A UTF-16 BOM decides the encoding outright, and the BOM bytes are not passed on to the
    // decoder.
    if (starts("\xFF\xFE"))
        return DecodeUtf16(bytes.substr(2), false);
    if (starts("\xFE\xFF"))
        return DecodeUtf16(bytes.substr(2), true);
    // A UTF-8 BOM is dropped and the rest is still checked. With no BOM at all, a non-NUL first
    // byte followed by a NUL is taken as UTF-16LE, which is how the header's first letter would
    // look.
    if (starts("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    else if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0')
        return DecodeUtf16(bytes, false); // UTF-16LE that lost its BOM
    // Text that is not valid UTF-8 is read as Windows-1252, so every byte sequence decodes to
    // something.
    if (regtext::IsValidUtf8(bytes))
        return std::string(bytes);
    return regtext::Cp1252ToUtf8(bytes); // an old ANSI file
}

// CR, LF and CRLF each end one line, and a final break adds no empty line: "a\r\nb\rc\n" gives
// {"a","b","c"}. Blank lines in the middle stay as empty entries, so the indexes remain line
// numbers.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}
std::string_view Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

// Only the capitals of `s` are folded, so `prefix` must be written in lower case ("hex:",
// "dword:").
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a + 32);
        if (a != b)
            return false;
    }
    return true;
}

// 1..8 hex digits.
bool ParseHex32(std::string_view s, uint32_t& out) {
    // Allowing at most 8 digits means the shift can never overflow. For example, "0000002a" gives
    // 42, while "" and "123456789" are refused.
    if (s.empty() || s.size() > 8)
        return false;
    out = 0;
    for (char c : s) {
        int d = HexDigitValue(c);
        if (d < 0)
            return false;
        out = (out << 4) | static_cast<uint32_t>(d);
    }
    return true;
}

// ---- parsing ---------------------------------------------------------------

// Reads a quoted string at s[pos] == '"'; advances past the closing quote.
std::string ParseQuoted(std::string_view s, size_t& pos, int line, const char* what) {
    std::string out;
    ++pos;
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"')
            return out;
        if (c == '\\') {
            if (pos >= s.size())
                break;
            char e = s[pos++];
            if (e != '\\' && e != '"')
                Fail(line, std::string("invalid escape \\") + e + " in " + what +
                               " (write \\\\ for a backslash)");
            out += e;
        } else {
            out += c;
        }
    }
    Fail(line, std::string("unterminated ") + what);
}

std::vector<uint8_t> ParseHexList(std::string_view s, int line) {
    std::vector<uint8_t> bytes;
    // An empty list is zero bytes. Each comma-separated token must be one or two hex digits, so "
    // 00, 1a,ff," gives {0x00,0x1a,0xff}. One trailing comma is allowed only after at least one
    // byte, and "," alone fails on its empty first token.
    s = Trim(s);
    if (s.empty())
        return bytes;
    size_t start = 0;
    while (true) {
        size_t comma = s.find(',', start);
        std::string_view tok = Trim(s.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool last = comma == std::string_view::npos;
        if (tok.empty() && last && !bytes.empty())
            break; // a trailing comma
        if (tok.empty() || tok.size() > 2)
            Fail(line, "invalid byte '" + std::string(tok) + "' in hex data");
        int v = 0;
        for (char c : tok) {
            int d = HexDigitValue(c);
            if (d < 0)
                Fail(line, "invalid byte '" + std::string(tok) + "' in hex data");
            v = v * 16 + d;
        }
        bytes.push_back(static_cast<uint8_t>(v));
        if (last)
            break;
        start = comma + 1;
    }
    return bytes;
}

// String data of hex(1), hex(2) and hex(7): UTF-16LE in version 5 files,
// single-byte in REGEDIT4 ones. May hold NULs.
std::string DecodeStringBytes(const std::vector<uint8_t>& bytes, bool ansi, int line) {
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // REGEDIT4 data is kept as it is when it is valid UTF-8, and is otherwise read as
    // Windows-1252.
    if (ansi)
        return regtext::IsValidUtf8(raw) ? std::string(raw) : regtext::Cp1252ToUtf8(raw);
    std::string out;
    if (!regtext::Utf16LeBytesToUtf8(raw, out))
        Fail(line, "string data is not valid UTF-16LE");
    return out;
}

std::vector<std::string> SplitMulti(std::string t) {
    std::vector<std::string> out;
    // A lone NUL is the encoding of an empty list. Otherwise one of the two closing NULs is
    // dropped and the text is split at each NUL: "a\0b\0\0" becomes "a\0b\0", which gives
    // {"a","b"}.
    if (t == std::string_view("\0", 1))
        return out; // an empty list
    if (t.size() >= 2 && t[t.size() - 1] == '\0' && t[t.size() - 2] == '\0')
        t.pop_back(); // the list terminator
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find('\0', start);
        if (end == std::string::npos)
            end = t.size();
        out.push_back(t.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

RegValue TypedHex(uint32_t type, std::vector<uint8_t> bytes, bool ansi, int line) {
    RegValue v;
    // Any type number is accepted as it stands. Numbers outside the named cases keep their raw
    // bytes in `binary`.
    v.type = static_cast<RegType>(type);
    switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz: {
        std::string t = DecodeStringBytes(bytes, ansi, line);
        // Drops the decoded terminator of the UTF-16 string, and only one of them.
        if (!t.empty() && t.back() == '\0')
            t.pop_back();
        v.text = std::move(t);
        break;
    }
    case RegType::MultiSz:
        v.strings = SplitMulti(DecodeStringBytes(bytes, ansi, line));
        break;
    case RegType::Dword:
        if (bytes.size() != 4)
            Fail(line, "REG_DWORD data must be 4 bytes");
        // Little-endian: the bytes 2a,00,00,00 give 42. The top byte is widened to 64 bits before
        // the shift so it cannot overflow an int.
        v.number = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint64_t{bytes[3]} << 24);
        break;
    case RegType::Qword:
        if (bytes.size() != 8)
            Fail(line, "REG_QWORD data must be 8 bytes");
        // Also little-endian, built from the last byte down, which is the order FormatRegValue
        // writes.
        for (int i = 7; i >= 0; --i)
            v.number = (v.number << 8) | bytes[static_cast<size_t>(i)];
        break;
    default:
        v.binary = std::move(bytes);
    }
    return v;
}

// Parses the data after '=' of a value line.
void ParseData(std::string_view data, bool ansi, int line, RegFileOp& op) {
    // The order of the checks matters: quoted strings, then "-" for a delete, then dword:, and
    // "hex:" is tested before "hex(" so plain binary is not read as a typed form.
    data = Trim(data);
    if (data.empty())
        Fail(line, "missing value data after '='");
    if (data.front() == '"') {
        size_t pos = 0;
        std::string text = ParseQuoted(data, pos, line, "string value");
        if (!Trim(data.substr(pos)).empty())
            Fail(line, "unexpected text after the string value");
        if (!regtext::IsValidUtf8(text))
            Fail(line, "string value is not valid text");
        op.value = RegValue::String(std::move(text));
        return;
    }
    if (data == "-") {
        op.kind = RegFileOp::DeleteValue;
        return;
    }
    if (StartsWithNoCase(data, "dword:")) {
        uint32_t n;
        if (!ParseHex32(Trim(data.substr(6)), n))
            Fail(line, "dword data must be 1 to 8 hex digits");
        op.value = RegValue::Dword(n);
        return;
    }
    if (StartsWithNoCase(data, "hex:")) {
        op.value = RegValue::Binary(ParseHexList(data.substr(4), line));
        return;
    }
    if (StartsWithNoCase(data, "hex(")) {
        // For "hex(2):41,00", close is 5, the type is parsed from "2", and the byte list starts at
        // index 7, just after "):".
        size_t close = data.find(')');
        uint32_t type;
        if (close == std::string_view::npos || !ParseHex32(data.substr(4, close - 4), type) ||
            close + 1 >= data.size() || data[close + 1] != ':')
            Fail(line, "invalid hex(type): data");
        op.value = TypedHex(type, ParseHexList(data.substr(close + 2), line), ansi, line);
        return;
    }
    Fail(line, "unrecognised value data '" + std::string(data.substr(0, 20)) + "'");
}

// The current [key] block. Value lines take their root and path from it, and `deleted` marks a
// [-key] block whose value lines are dropped.
struct Section {
    RootKey root;
    std::string path;
    bool deleted;
};

} // namespace

RegFileError::RegFileError(int line, const std::string& reason)
    : std::runtime_error("line " + std::to_string(line) + ": " + reason), line_(line),
      reason_(reason) {}

std::vector<RegFileOp> ParseRegText(std::string_view bytes) {
    const std::string text = DecodeFile(bytes);
    std::string_view body = text;
    // Only NULs at the very end are stripped; a NUL on any line still fails below.
    while (!body.empty() && body.back() == '\0')
        body.remove_suffix(1); // some writers end the file with a NUL
    const auto lines = SplitLines(body);

    std::vector<RegFileOp> ops;
    std::optional<Section> section;
    bool header = false, ansi = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        // Blanks and tabs around each line are ignored everywhere, including around the header.
        std::string_view line = Trim(lines[i]);
        if (line.find('\0') != std::string_view::npos)
            Fail(lineNo, "NUL character in the text");
        if (line.empty())
            continue;
        // The first non-empty line must be one of the two headers, compared case-sensitively. A
        // ';' comment before it also fails.
        if (!header) {
            if (line == kHeader5) {
                header = true;
            } else if (line == kHeader4) {
                // REGEDIT4 also sets `ansi`, which changes how hex(1), hex(2) and hex(7) bytes are
                // decoded.
                header = ansi = true;
            } else {
                Fail(lineNo, "missing header \"Windows Registry Editor Version 5.00\" or "
                             "\"REGEDIT4\"");
            }
            continue;
        }
        if (line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                Fail(lineNo, "key line must end with ']'");
            std::string_view inner = line.substr(1, line.size() - 2);
            // "[-HKCU\Software\X]" deletes, with root HKCU and rest "Software\X". With no
            // backslash the whole text inside the brackets is the root and rest is empty, which
            // gives a CreateKey of the root itself.
            bool del = !inner.empty() && inner.front() == '-';
            if (del)
                inner.remove_prefix(1);
            size_t cut = inner.find('\\');
            auto root = ParseRootKey(inner.substr(0, cut));
            if (!root)
                Fail(lineNo, "unknown root key '" + std::string(inner.substr(0, cut)) + "'");
            std::string_view rest =
                cut == std::string_view::npos ? std::string_view() : inner.substr(cut + 1);
            std::vector<std::string> names;
            std::string why;
            if (!regtext::SplitKeyPath(rest, names, &why))
                Fail(lineNo, "invalid key name: " + why);
            if (del && names.empty())
                Fail(lineNo, "a root key cannot be deleted");
            // Rebuilds the path from the split names with single backslashes, so the op and the
            // section carry the same text.
            std::string path;
            for (const auto& n : names)
                path += (path.empty() ? "" : "\\") + n;
            RegFileOp op;
            op.kind = del ? RegFileOp::DeleteKey : RegFileOp::CreateKey;
            op.root = *root;
            op.path = path;
            op.line = lineNo;
            ops.push_back(std::move(op));
            section = Section{*root, std::move(path), del};
            continue;
        }
        // Every other line must be a value line, starting with '"' for a named value or '@' for
        // the default value, whose name stays "".
        if (line.front() != '"' && line.front() != '@')
            Fail(lineNo, "expected a [key] line or a value line");
        if (!section)
            Fail(lineNo, "value line before the first [key] line");

        RegFileOp op;
        op.kind = RegFileOp::SetValue;
        op.root = section->root;
        op.path = section->path;
        op.line = lineNo;
        size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else {
            op.name = ParseQuoted(line, pos, lineNo, "value name");
            if (!regtext::IsValidUtf8(op.name))
                Fail(lineNo, "value name is not valid text");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            Fail(lineNo, "expected '=' after the value name");
        // Copied, because continuation lines are appended to it.
        std::string data(TrimLeft(line.substr(pos + 1)));
        // Hex data may go on over lines that end with a backslash.
        if (StartsWithNoCase(data, "hex")) {
            // Each trailing backslash is removed and the next trimmed line is appended, so
            // "hex:01,02,\" followed by "  03" gives "hex:01,02,03". The loop moves i past those
            // lines, and later errors in the data still name the value's first line.
            while (!data.empty() && data.back() == '\\') {
                data.pop_back();
                if (++i >= lines.size())
                    Fail(lineNo, "hex data continues past the end of the file");
                std::string_view next = Trim(lines[i]);
                if (next.find('\0') != std::string_view::npos)
                    Fail(static_cast<int>(i) + 1, "NUL character in the text");
                data += next;
            }
        }
        // The data is parsed even under a [-key] line, so a bad value there still fails the whole
        // file.
        ParseData(data, ansi, lineNo, op);
        if (!section->deleted) // values under a [-key] line are ignored
            ops.push_back(std::move(op));
    }
    if (!header)
        Fail(static_cast<int>(lines.empty() ? 1 : lines.size()),
             "missing header \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    return ops;
}

void ImportRegText(Registry& registry, std::string_view text) {
    const auto ops = ParseRegText(text);
    // The line of the op being applied, used to place registry errors in the .reg text.
    int line = 0;
    try {
        registry.Batch([&] {
            // The key of the current section. ParseRegText rejects value lines before any [key]
            // line and drops those under [-key] lines, so SetValue and DeleteValue always come
            // after a CreateKey that set this.
            std::optional<RegistryKey> key;
            for (const auto& op : ops) {
                line = op.line;
                switch (op.kind) {
                case RegFileOp::CreateKey:
                    // Missing keys are created here, and an existing one is opened.
                    key = registry.CreateKey(op.root, op.path, KeyAllAccess);
                    break;
                case RegFileOp::DeleteKey:
                    // The handle is dropped before the delete, and values never follow a [-key]
                    // line, so this key is not used again.
                    key.reset();
                    // A missing key is no error here: DeleteTree's false result is ignored.
                    registry.DeleteTree(op.root, op.path);
                    break;
                case RegFileOp::SetValue:
                    key->SetValue(op.name, op.value);
                    break;
                case RegFileOp::DeleteValue:
                    key->DeleteValue(op.name);
                    break;
                }
            }
        });
    } catch (const RegistryError& e) {
        // Refusals for invalid parameters, such as bad names or values, are reported against the
        // .reg line of the op. Every other registry error passes through unchanged.
        if (e.code() == kErrorInvalidParameter)
            throw RegFileError(line, e.what());
        throw;
    }
}

// ---- export ----------------------------------------------------------------

namespace {

// Only the backslash and the quote are escaped, which are exactly the escapes ParseQuoted accepts.
std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// `col` starts at the UTF-16 width of the prefix. Continuation lines begin with two spaces, and
// every break is written as "\" plus CRLF.
std::string HexLines(std::string line, const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    size_t col = regtext::Utf16Length(line);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool last = i + 1 == bytes.size();
        // A byte that is not the last needs room for its comma and a
        // possible line-continuing backslash.
        const size_t need = last ? 2 : 4;
        // At column 78, a byte that is not the last needs 4 and so wraps. At column 76 it fits:
        // "xx," reaches 79, and a later wrap adds the backslash at 80, so no line goes over
        // kMaxColumns.
        if (col + need > kMaxColumns) {
            line += "\\\r\n";
            out += line;
            line = "  ";
            col = 2;
        }
        auto b = static_cast<unsigned char>(bytes[i]);
        line += digits[b >> 4];
        line += digits[b & 15];
        col += 2;
        if (!last) {
            line += ',';
            ++col;
        }
    }
    out += line;
    out += "\r\n";
    return out;
}

// The UTF-16LE bytes followed by a two-byte NUL terminator, which TypedHex drops again on import.
std::string Utf16Terminated(std::string_view text) {
    std::string bytes;
    regtext::AppendUtf16Le(bytes, text);
    bytes.append(2, '\0');
    return bytes;
}

} // namespace

std::string FormatRegValue(std::string_view name, const RegValue& value) {
    // The empty name is the default value and is written as @.
    std::string prefix = name.empty() ? "@=" : "\"" + Escape(name) + "\"=";
    switch (value.type) {
    case RegType::Sz:
        // The quoted form is used only when the text holds no NUL, CR or LF, since a single quoted
        // line cannot carry those. Otherwise the string is written as hex(1) with UTF-16LE bytes
        // and a terminator.
        if (value.text.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos)
            return prefix + "\"" + Escape(value.text) + "\"\r\n";
        return HexLines(prefix + "hex(1):", Utf16Terminated(value.text));
    case RegType::ExpandSz:
        // REG_EXPAND_SZ is always written in the hex(2) form.
        return HexLines(prefix + "hex(2):", Utf16Terminated(value.text));
    case RegType::Dword: {
        char buf[16];
        // Eight lowercase hex digits, so 42 gives dword:0000002a.
        std::snprintf(buf, sizeof buf, "%08x", static_cast<uint32_t>(value.number));
        return prefix + "dword:" + buf + "\r\n";
    }
    case RegType::Qword: {
        std::string bytes;
        // Little-endian bytes, the order that TypedHex reads back.
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((value.number >> (8 * i)) & 0xFF);
        return HexLines(prefix + "hex(b):", bytes);
    }
    case RegType::MultiSz: {
        std::string bytes;
        for (const auto& s : value.strings)
            bytes += Utf16Terminated(s);
        // The extra terminator ends the list. An empty list becomes just these two bytes, which
        // SplitMulti reads back as an empty list.
        bytes.append(2, '\0');
        return HexLines(prefix + "hex(7):", bytes);
    }
    case RegType::Binary:
        return HexLines(prefix + "hex:", std::string(value.binary.begin(), value.binary.end()));
    default: {
        char buf[24];
        // The type number is written in lowercase hex, so type 0x20 gives "hex(20):".
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(value.type));
        return HexLines(prefix + buf, std::string(value.binary.begin(), value.binary.end()));
    }
    }
}

namespace {
void ExportKey(Registry& registry, const RegistryKey& key, std::string& out) {
    // Writes the key line, its values in ValueNames order and a blank line, then each subkey
    // depth-first. A value or subkey that vanishes between being listed and being read is skipped.
    out += "[" + key.FullName() + "]\r\n";
    for (const auto& name : key.ValueNames())
        if (auto v = key.QueryValue(name))
            out += FormatRegValue(name, *v);
    out += "\r\n";
    for (const auto& sub : key.SubKeyNames()) {
        // Path() is relative to the root, so the child's path is the parent's path plus the subkey
        // name, or the name alone under the root.
        std::string path = key.Path().empty() ? sub : key.Path() + "\\" + sub;
        if (auto child = registry.OpenKey(key.Root(), path, KeyRead))
            ExportKey(registry, *child, out);
    }
}
} // namespace

std::string ExportRegText(Registry& registry, RootKey root, std::string_view path,
                          RegFileEncoding encoding) {
    // The text is built as UTF-8 with CRLF line ends and a blank line after the header.
    std::string text(kHeader5);
    text += "\r\n\r\n";
    // Reading inside registry.Snapshot makes the whole tree come from one state of the database. A
    // missing key throws kErrorFileNotFound from inside the snapshot.
    registry.Snapshot([&] {
        auto key = registry.OpenKey(root, path, KeyRead);
        if (!key)
            throw RegistryError(kErrorFileNotFound,
                                "The system was unable to find the specified registry key.");
        ExportKey(registry, *key, text);
    });
    if (encoding == RegFileEncoding::Utf8)
        return text;
    // The default encoding converts the finished UTF-8 text to UTF-16LE after the FF FE BOM.
    std::string bytes = "\xFF\xFE";
    regtext::AppendUtf16Le(bytes, text);
    return bytes;
}

} // namespace win
