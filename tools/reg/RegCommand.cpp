/*
 * Implements a REG command over the environment's registry, win::Registry::Current(), with
 * Windows-style messages: QUERY, ADD, DELETE, IMPORT and EXPORT. RunReg wraps the given streams in
 * Io and calls Dispatch. Dispatch picks the command, handles /? requests, fills Options through
 * ParseOptions and splits the key name with ParseKeyName. One of Query, Add, Delete, Import or
 * Export then does the work, asking through Ask unless /f or /y is given. Every path returns 0 on
 * success and 1 otherwise; registry and other exceptions are turned into an ERROR line by RunReg.
 */
#include "RegCommand.h"

#include "win/Paths.h"
#include "win/RegFile.h"
#include "win/Registry.h"
#include "win/RegistryText.h"
#include "win/Text.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;
using win::RegistryError;
using win::RegType;
using win::RegValue;
using win::RootKey;

namespace regtool {

namespace {

// kSuccess and kCancelled go to the output stream, kNotFound to the error stream.
constexpr const char* kSuccess = "The operation completed successfully.";
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kCancelled = "The operation was cancelled by the user.";

// The raw string begins with a line feed, so the text starts on a fresh line. It is printed for
// "REG /?" and after an unknown command.
constexpr const char* kUsage = R"(
REG Operation [Parameter List]

  Operation  [ QUERY | ADD | DELETE | IMPORT | EXPORT ]

Return Code:

  0 - Successful
  1 - Failed

For help on a specific operation type:

  REG Operation /?

Examples:

  REG QUERY /?
  REG ADD /?
  REG DELETE /?
  REG IMPORT /?
  REG EXPORT /?
)";

constexpr const char* kQueryUsage = R"(
REG QUERY KeyName [/v ValueName | /ve] [/s]

  KeyName    ROOTKEY\SubKey
             ROOTKEY  [ HKCU | HKLM | HKCR ]
             (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT)
  /v         Queries the value ValueName of the key.
  /ve        Queries the default value (the value without a name).
  /s         Queries all subkeys and values recursively.

Examples:

  REG QUERY HKCU\Software\Example /v Path
  REG QUERY HKCU\Software\Example /s
)";

constexpr const char* kAddUsage = R"(
REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f]

  KeyName    ROOTKEY\SubKey   (ROOTKEY: HKCU | HKLM | HKCR)
  /v         The value name to add.
  /ve        Adds the default value (the value without a name).
  /t         REG_SZ (default) | REG_MULTI_SZ | REG_EXPAND_SZ | REG_DWORD |
             REG_QWORD | REG_BINARY | REG_NONE
  /s         The character separating the strings of REG_MULTI_SZ data
             (default "\0").
  /d         The data: text; a number in decimal or 0x hex for REG_DWORD and
             REG_QWORD; hex digits for REG_BINARY.
  /f         Overwrites an existing value without asking.

Without /v or /ve only the key is created. Keys under HKLM need an elevated
process.

Examples:

  REG ADD HKCU\Software\Example /v Size /t REG_DWORD /d 0x2a /f
  REG ADD HKCU\Software\Example /v List /t REG_MULTI_SZ /d "a\0b"
)";

constexpr const char* kDeleteUsage = R"(
REG DELETE KeyName [/v ValueName | /ve | /va] [/f]

  KeyName    ROOTKEY\SubKey   (ROOTKEY: HKCU | HKLM | HKCR)
  /v         The value to delete.
  /ve        Deletes the default value.
  /va        Deletes all values of the key (its subkeys stay).
  /f         Deletes without asking.

Without a value option the key is deleted with all its subkeys and values.

Examples:

  REG DELETE HKCU\Software\Example /v Size /f
  REG DELETE HKCU\Software\Example /f
)";

constexpr const char* kImportUsage = R"(
REG IMPORT FileName

  FileName  The .reg file to import: a Windows path (C:\...) of the
            environment or a path on the host.

A malformed file is reported with its line number and nothing is imported.

Example:

  REG IMPORT C:\Users\Public\settings.reg
)";

constexpr const char* kExportUsage = R"(
REG EXPORT KeyName FileName [/y]

  KeyName   ROOTKEY\SubKey   (ROOTKEY: HKCU | HKLM | HKCR)
  FileName  The .reg file to write: a Windows path (C:\...) of the
            environment or a path on the host.
  /y        Overwrites an existing file without asking.

Example:

  REG EXPORT HKCU\Software\Example C:\Users\Public\example.reg /y
)";

// References to the streams passed to RunReg; every message and question goes through these, never
// straight to std::cout.
struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

std::string Lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsHelp(const std::string& a) {
    return a == "/?" || a == "-?";
}

// SyntaxError(io, "add", "Invalid type 'X'.") prints "ERROR: Invalid syntax. Invalid type 'X'."
// and then "Type "REG ADD /?" for usage.". An empty command gives "Type "REG /?"".
int SyntaxError(Io& io, const std::string& command, const std::string& detail = {}) {
    io.err << "ERROR: Invalid syntax." << (detail.empty() ? "" : " " + detail) << "\n";
    io.err << "Type \"REG " << (command.empty() ? "" : Upper(command) + " ") << "/?\" for usage.\n";
    return 1;
}

// Fields are named after the options. s is QUERY's recursion switch, while ADD's /s fills
// separator instead.
struct Options {
    std::optional<std::string> v;
    bool ve = false, va = false, f = false, s = false, y = false;
    std::optional<std::string> t, d, separator;
};

// Parses the options from args[from]; `allowed` lists the option names of
// the command. Returns false on a syntax error.
bool ParseOptions(const std::vector<std::string>& args, size_t from, const std::string& command,
                  Options& o) {
    // Looks up the space-separated names allowed for the command; an unknown command allows
    // nothing.
    auto allowed = [&](const std::string& name) {
        static const std::pair<const char*, const char*> table[] = {
            {"query", "v ve s reg:32 reg:64"},
            {"add", "v ve t d f s reg:32 reg:64"},
            {"delete", "v ve va f reg:32 reg:64"},
            {"export", "y reg:32 reg:64"},
            {"import", "reg:32 reg:64"}};
        for (const auto& [cmd, names] : table)
            if (command == cmd) {
                std::istringstream list(names);
                std::string n;
                while (list >> n)
                    if (n == name)
                        return true;
            }
        return false;
    };
    std::vector<std::string> seen;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Options may start with "/" or "-" and are matched without regard to case, so "-V" equals
        // "/v". A lone "/" is rejected.
        if (a.size() < 2 || (a[0] != '/' && a[0] != '-'))
            return false;
        std::string name = Lower(a.substr(1));
        if (!allowed(name))
            return false;
        // Each option may appear only once: "/v a /v b" is a syntax error.
        for (const auto& s : seen)
            if (s == name)
                return false;
        seen.push_back(name);
        // Takes the following argument verbatim, even when it looks like an option: in "/v /f",
        // the value name becomes "/f".
        auto next = [&](std::optional<std::string>& slot) {
            if (i + 1 >= args.size())
                return false;
            slot = args[++i];
            return true;
        };
        if (name == "v") {
            if (!next(o.v))
                return false;
        } else if (name == "ve") {
            o.ve = true;
        } else if (name == "va") {
            o.va = true;
        } else if (name == "f") {
            o.f = true;
        } else if (name == "y") {
            o.y = true;
        } else if (name == "t") {
            if (!next(o.t))
                return false;
        } else if (name == "d") {
            if (!next(o.d))
                return false;
        } else if (name == "s") {
            // For ADD, /s takes exactly one character. For QUERY it is a switch; DELETE and EXPORT
            // never reach here, because their tables do not allow s.
            if (command == "add") {
                if (!next(o.separator) || o.separator->size() != 1)
                    return false;
            } else {
                o.s = true;
            }
        }
    }
    // At most one of /v, /ve and /va may be given.
    if ((o.v ? 1 : 0) + (o.ve ? 1 : 0) + (o.va ? 1 : 0) > 1)
        return false;
    return true;
}

struct KeyName {
    RootKey root;
    std::string path;
};

// Splits at the first backslash: "HKCU\Software\Example" gives the HKCU root and
// "Software\Example". "HKCU" alone, or "HKCU\", gives the root key itself with an empty path.
std::optional<KeyName> ParseKeyName(const std::string& text) {
    size_t cut = text.find('\\');
    auto root = win::ParseRootKey(std::string_view(text).substr(0, cut));
    if (!root)
        return std::nullopt;
    std::string path = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    return KeyName{*root, path};
}

int InvalidKey(Io& io, const std::string& command) {
    io.err << "ERROR: Invalid key name.\n";
    io.err << "Type \"REG " << Upper(command) << " /?\" for usage.\n";
    return 1;
}

// Yes/No question on standard input; end of input answers No.
bool Ask(Io& io, const std::string& question) {
    // Answers are trimmed and lower-cased, so " YES " counts. Any other answer repeats the
    // question, up to ten times; after that, or at end of input, a line feed is printed and the
    // answer is No.
    for (int tries = 0; tries < 10; ++tries) {
        io.out << question << " " << std::flush;
        std::string answer;
        if (!std::getline(io.in, answer))
            break;
        answer = Lower(answer);
        while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
            answer.pop_back();
        size_t start = 0;
        while (start < answer.size() && std::isspace(static_cast<unsigned char>(answer[start])))
            ++start;
        answer = answer.substr(start);
        if (answer == "y" || answer == "yes")
            return true;
        if (answer == "n" || answer == "no")
            return false;
    }
    io.out << "\n";
    return false;
}

const char* TypeName(RegType type) {
    // Switches on the numeric type code, so codes the RegType enum may not name still get their
    // name; anything above 11 prints REG_UNKNOWN.
    switch (static_cast<uint32_t>(type)) {
    case 0:
        return "REG_NONE";
    case 1:
        return "REG_SZ";
    case 2:
        return "REG_EXPAND_SZ";
    case 3:
        return "REG_BINARY";
    case 4:
        return "REG_DWORD";
    case 5:
        return "REG_DWORD_BIG_ENDIAN";
    case 6:
        return "REG_LINK";
    case 7:
        return "REG_MULTI_SZ";
    case 8:
        return "REG_RESOURCE_LIST";
    case 9:
        return "REG_FULL_RESOURCE_DESCRIPTOR";
    case 10:
        return "REG_RESOURCE_REQUIREMENTS_LIST";
    case 11:
        return "REG_QWORD";
    default:
        return "REG_UNKNOWN";
    }
}

// Two upper-case digits per byte with no separator: bytes 42 and 255 give "2AFF".
std::string HexDigits(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Numbers print as lower-case hex, so 42 gives "0x2a". MULTI_SZ strings are joined by a literal
// \0, as ADD reads them by default: {"a","b"} gives a\0b. Every other type shows its binary bytes
// as hex.
std::string FormatData(const RegValue& v) {
    char buf[32];
    switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        return v.text;
    case RegType::Dword:
    case RegType::Qword:
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v.number));
        return buf;
    case RegType::MultiSz: {
        std::string s;
        for (size_t i = 0; i < v.strings.size(); ++i)
            s += (i ? "\\0" : "") + v.strings[i];
        return s;
    }
    default:
        return HexDigits(v.binary);
    }
}

// The empty name, the default value, prints as "(Default)".
std::string ValueLine(const std::string& name, const RegValue& v) {
    return "    " + (name.empty() ? std::string("(Default)") : name) + "    " + TypeName(v.type) +
           "    " + FormatData(v) + "\n";
}

// The name as stored (the first spelling written) of the value `name`.
std::string StoredName(const win::RegistryKey& key, const std::string& name) {
    // Value names are matched through FoldName, so querying "path" prints the stored spelling
    // "Path". Without a match, the name is returned as given.
    const std::string fold = win::regtext::FoldName(name);
    for (const auto& n : key.ValueNames())
        if (win::regtext::FoldName(n) == fold)
            return n;
    return name;
}

// A root key has an empty path, so its child is "Software" and not "\Software".
std::string SubPath(const win::RegistryKey& key, const std::string& sub) {
    return key.Path().empty() ? sub : key.Path() + "\\" + sub;
}

// ---- query -----------------------------------------------------------------

void PrintTree(win::Registry& reg, const win::RegistryKey& key, Io& io) {
    // Depth first: a key's values, then each subkey in turn. A value or subkey that cannot be read
    // or opened when it is reached is skipped.
    io.out << "\n" << key.FullName() << "\n";
    for (const auto& name : key.ValueNames())
        if (auto v = key.QueryValue(name))
            io.out << ValueLine(name, *v);
    for (const auto& sub : key.SubKeyNames())
        if (auto child = reg.OpenKey(key.Root(), SubPath(key, sub), win::KeyRead))
            PrintTree(reg, *child, io);
}

size_t SearchValue(win::Registry& reg, const win::RegistryKey& key, const std::string& name,
                   Io& io) {
    // Counts matches in this key and every subkey below it; Query treats a total of 0 as not
    // found.
    size_t found = 0;
    if (auto v = key.QueryValue(name)) {
        io.out << "\n" << key.FullName() << "\n" << ValueLine(StoredName(key, name), *v);
        ++found;
    }
    for (const auto& sub : key.SubKeyNames())
        if (auto child = reg.OpenKey(key.Root(), SubPath(key, sub), win::KeyRead))
            found += SearchValue(reg, *child, name, io);
    return found;
}

int Query(const KeyName& k, const Options& o, Io& io) {
    auto& reg = win::Registry::Current();
    int result = 0;
    // All reads run inside the callback passed to Snapshot. A return in it only leaves the
    // callback, so the exit code is carried out through result.
    reg.Snapshot([&] {
        auto key = reg.OpenKey(k.root, k.path, win::KeyRead);
        if (!key) {
            io.err << kNotFound << "\n";
            result = 1;
            return;
        }
        if (o.v || o.ve) {
            // The default value is looked up by the empty name.
            const std::string name = o.ve ? std::string() : *o.v;
            if (o.s) {
                size_t n = SearchValue(reg, *key, name, io);
                if (n == 0) {
                    io.err << kNotFound << "\n";
                    result = 1;
                    return;
                }
                io.out << "\nEnd of search: " << n << " match(es) found.\n";
                return;
            }
            auto v = key->QueryValue(name);
            if (!v) {
                io.err << kNotFound << "\n";
                result = 1;
                return;
            }
            io.out << "\n"
                   << key->FullName() << "\n"
                   << ValueLine(StoredName(*key, name), *v) << "\n";
            return;
        }
        if (o.s) {
            PrintTree(reg, *key, io);
            return;
        }
        io.out << "\n" << key->FullName() << "\n";
        for (const auto& name : key->ValueNames())
            if (auto v = key->QueryValue(name))
                io.out << ValueLine(name, *v);
        // Without /s, only the names of direct subkeys are listed, after a blank line.
        auto subs = key->SubKeyNames();
        if (!subs.empty())
            io.out << "\n";
        for (const auto& sub : subs)
            io.out << key->FullName() << "\\" << sub << "\n";
    });
    return result;
}

// ---- add -------------------------------------------------------------------

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
    // Accepts decimal, or hex after 0x, up to max. For example, "0x2a" gives 42, while
    // "4294967296" is rejected for REG_DWORD because it exceeds 0xFFFFFFFF.
    if (text.empty())
        return false;
    const char* s = text.c_str();
    int base = 10;
    // The prefix needs at least one digit after it; "0x" alone stays base 10 and fails the digit
    // check.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // strtoull itself would accept leading white space and a minus sign. This check admits digits
    // only.
    for (const char* p = s; *p; ++p)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(*p))
                         : std::isdigit(static_cast<unsigned char>(*p))))
            return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(s, &end, base);
    // ERANGE catches values above 2^64-1, which max cannot.
    if (errno == ERANGE || *end != '\0' || n > max)
        return false;
    out = n;
    return true;
}

// Matches without regard to case. Only these seven types can be written by ADD.
std::optional<RegType> ParseType(const std::string& name) {
    const std::string t = Upper(name);
    if (t == "REG_SZ")
        return RegType::Sz;
    if (t == "REG_EXPAND_SZ")
        return RegType::ExpandSz;
    if (t == "REG_MULTI_SZ")
        return RegType::MultiSz;
    if (t == "REG_DWORD")
        return RegType::Dword;
    if (t == "REG_QWORD")
        return RegType::Qword;
    if (t == "REG_BINARY")
        return RegType::Binary;
    if (t == "REG_NONE")
        return RegType::None;
    return std::nullopt;
}

// Builds the value from /t, /d and /s; an error text on bad data.
std::optional<RegValue> MakeValue(const Options& o, std::string& error) {
    // REG_SZ is the default. When parsing fails, /t must have been given, because the default
    // always parses, so *o.t is set below.
    auto type = ParseType(o.t.value_or("REG_SZ"));
    if (!type) {
        error = "Invalid type '" + *o.t + "'.";
        return std::nullopt;
    }
    const std::string data = o.d.value_or("");
    RegValue v;
    v.type = *type;
    switch (*type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        v.text = data;
        break;
    case RegType::MultiSz: {
        // With the default separator, the data a\0b\0 (literal backslash-zero) gives "a" and "b".
        // A separator at the very end adds no empty string, and empty data gives no strings.
        const std::string sep = o.separator ? *o.separator : "\\0";
        size_t start = 0;
        while (start < data.size()) {
            size_t at = data.find(sep, start);
            if (at == std::string::npos)
                at = data.size();
            v.strings.push_back(data.substr(start, at - start));
            start = at + sep.size();
        }
        break;
    }
    case RegType::Dword:
    case RegType::Qword:
        // Without /d the number is 0.
        if (o.d && !ParseNumber(data, *type == RegType::Dword ? 0xFFFFFFFFull : ~0ull, v.number)) {
            error = "Specify valid numeric value for '/d'.";
            return std::nullopt;
        }
        break;
    // REG_BINARY and REG_NONE: pairs of hex digits, so "0a1B" gives bytes 10 and 27, and an odd
    // count such as "abc" is refused.
    default: {
        if (data.size() % 2 != 0) {
            error = "Specify valid hex digits for '/d'.";
            return std::nullopt;
        }
        for (size_t i = 0; i < data.size(); i += 2) {
            int hi = win::HexDigitValue(data[i]), lo = win::HexDigitValue(data[i + 1]);
            if (hi < 0 || lo < 0) {
                error = "Specify valid hex digits for '/d'.";
                return std::nullopt;
            }
            v.binary.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    }
    }
    return v;
}

int Add(const KeyName& k, const Options& o, Io& io) {
    auto& reg = win::Registry::Current();
    // Without /v or /ve, only the key is created, and /t and /d are never examined.
    const bool setValue = o.v || o.ve;
    std::optional<RegValue> value;
    if (setValue) {
        std::string error;
        value = MakeValue(o, error);
        if (!value)
            return SyntaxError(io, "add", error);
        const std::string name = o.ve ? std::string() : *o.v;
        // The question comes only when the key and the value both exist. A missing key is created
        // below without asking.
        if (!o.f) {
            auto existing = reg.OpenKey(k.root, k.path, win::KeyRead);
            if (existing && existing->ValueExists(name) &&
                !Ask(io, "Value exists, overwrite(Yes/No)?")) {
                io.out << kCancelled << "\n";
                return 1;
            }
        }
        // Key creation and value write are passed to Batch together as one callback.
        reg.Batch([&] {
            auto key = reg.CreateKey(k.root, k.path, win::KeyAllAccess);
            key.SetValue(name, *value);
        });
    } else {
        reg.CreateKey(k.root, k.path, win::KeyAllAccess);
    }
    io.out << kSuccess << "\n";
    return 0;
}

// ---- delete ----------------------------------------------------------------

int Delete(const KeyName& k, const Options& o, Io& io) {
    auto& reg = win::Registry::Current();
    // Opened read-only first, so a missing key or value is reported before any question is asked.
    auto key = reg.OpenKey(k.root, k.path, win::KeyRead);
    if (!key) {
        io.err << kNotFound << "\n";
        return 1;
    }
    if (o.v || o.ve) {
        const std::string name = o.ve ? std::string() : *o.v;
        if (!key->ValueExists(name)) {
            io.err << kNotFound << "\n";
            return 1;
        }
        if (!o.f &&
            !Ask(io, "Delete the registry value " + (o.ve ? "(Default)" : name) + " (Yes/No)?")) {
            io.out << kCancelled << "\n";
            return 1;
        }
        // A second, writable handle is needed for the deletion; a value gone since the check is
        // reported as not found.
        auto writable = reg.OpenKey(k.root, k.path, win::KeyAllAccess);
        if (!writable || !writable->DeleteValue(name)) {
            io.err << kNotFound << "\n";
            return 1;
        }
    } else if (o.va) {
        if (!o.f && !Ask(io, "Delete all values under the registry key " + key->FullName() +
                                 " (Yes/No)?")) {
            io.out << kCancelled << "\n";
            return 1;
        }
        // Each name listed at the start is deleted; subkeys and their values are not touched.
        reg.Batch([&] {
            auto writable = reg.OpenKey(k.root, k.path, win::KeyAllAccess);
            if (writable)
                for (const auto& name : writable->ValueNames())
                    writable->DeleteValue(name);
        });
    } else {
        // An empty path means the root key itself, such as plain "HKCU", which is refused as an
        // invalid key.
        if (key->Path().empty())
            return InvalidKey(io, "delete"); // a root key stays
        if (!o.f && !Ask(io, "Delete the registry key (Yes/No)?")) {
            io.out << kCancelled << "\n";
            return 1;
        }
        // A false result from DeleteTree is reported as not found.
        if (!reg.DeleteTree(k.root, k.path)) {
            io.err << kNotFound << "\n";
            return 1;
        }
    }
    io.out << kSuccess << "\n";
    return 0;
}

// ---- import / export -------------------------------------------------------

// "C:\..." names a file of the environment; anything else is a host path.
fs::path ResolveFile(const std::string& name) {
    // A letter and a colon, as in "C:\x.reg" or "c:x.reg", go through win::HostPath; "x.reg" and
    // "/tmp/x.reg" are host paths. A throw from HostPath is reported by the callers as an invalid
    // file name.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return win::HostPath(name);
    return fs::path(name);
}

int Import(const std::string& file, Io& io) {
    fs::path path;
    try {
        path = ResolveFile(file);
    } catch (const std::exception&) {
        io.err << "ERROR: Invalid file name " << file << ".\n";
        return 1;
    }
    std::error_code ec;
    // A missing file and a folder both fail here.
    if (!fs::is_regular_file(path, ec)) {
        io.err << "ERROR: Error opening the file. There may be a disk or file system error.\n";
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An ifstream that failed to open keeps its failbit, which this check sees. An empty file
    // passes, and its empty text goes on to the import.
    if (!in) {
        io.err << "ERROR: Error opening the file. There may be a disk or file system error.\n";
        return 1;
    }
    try {
        // Only malformed-file errors are handled here; registry errors reach RunReg.
        win::ImportRegText(win::Registry::Current(), bytes.str());
    } catch (const win::RegFileError& e) {
        io.err << "ERROR: " << file << ", line " << e.line() << ": " << e.reason()
               << ". Nothing was imported.\n";
        return 1;
    }
    io.out << kSuccess << "\n";
    return 0;
}

// Writes `data` beside `path` and renames it over, so the file is whole or
// untouched.
bool WriteFileAtomically(const fs::path& path, const std::string& data, std::string& error) {
    // The temporary file sits in the target's own folder, so the rename stays on one file system.
    // A bare file name uses ".".
    fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string templ = (dir / (path.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the XXXXXX in templ itself, so templ then names the file that rename and
    // unlink use.
    int fd = mkstemp(templ.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        // write may store only part of the data or be interrupted, so the loop continues from done
        // and retries on EINTR.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            close(fd);
            unlink(templ.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The data reaches the disk before the new name points at it.
    if (fsync(fd) != 0 || close(fd) != 0) {
        error = std::strerror(errno);
        unlink(templ.c_str());
        return false;
    }
    // On POSIX, rename replaces an existing file in one step.
    if (std::rename(templ.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        unlink(templ.c_str());
        return false;
    }
    return true;
}

int Export(const KeyName& k, const std::string& file, const Options& o, Io& io) {
    auto& reg = win::Registry::Current();
    // Checked first, so a missing key never leads to a question about the file.
    if (!reg.KeyExists(k.root, k.path)) {
        io.err << kNotFound << "\n";
        return 1;
    }
    fs::path path;
    try {
        path = ResolveFile(file);
    } catch (const std::exception&) {
        io.err << "ERROR: Invalid file name " << file << ".\n";
        return 1;
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        io.err << "ERROR: " << file << " is a folder.\n";
        return 1;
    }
    // The question is asked only when the file exists and /y is absent.
    if (fs::exists(path, ec) && !o.y &&
        !Ask(io, "File " + file + " already exists. Overwrite (Yes/No)?")) {
        io.out << kCancelled << "\n";
        return 1;
    }
    std::string text;
    try {
        text = win::ExportRegText(reg, k.root, k.path);
    } catch (const RegistryError& e) {
        // FileNotFound means the key is gone after the earlier check. Any other registry error is
        // rethrown for RunReg to report.
        if (e.code() != win::kErrorFileNotFound)
            throw;
        io.err << kNotFound << "\n";
        return 1;
    }
    std::string error;
    if (!WriteFileAtomically(path, text, error)) {
        io.err << "ERROR: Cannot write " << file << ": " << error << "\n";
        return 1;
    }
    io.out << kSuccess << "\n";
    return 0;
}

int Dispatch(const std::vector<std::string>& args, Io& io) {
    if (args.empty())
        return SyntaxError(io, "");
    // Commands match without regard to case, so "QUERY" equals "query".
    const std::string command = Lower(args[0]);
    // Only "REG /?" alone prints the general usage. "REG /? x" falls through, and "/?" is not a
    // known command.
    if (IsHelp(args[0]) && args.size() == 1) {
        io.out << kUsage;
        return 0;
    }
    struct Help {
        const char* name;
        const char* text;
    };
    static const Help helps[] = {{"query", kQueryUsage},
                                 {"add", kAddUsage},
                                 {"delete", kDeleteUsage},
                                 {"import", kImportUsage},
                                 {"export", kExportUsage}};
    const char* usage = nullptr;
    for (const auto& h : helps)
        if (command == h.name)
            usage = h.text;
    // An unknown command puts the error on the error stream and the general usage on the output
    // stream.
    if (!usage) {
        io.err << "ERROR: Invalid syntax.\n";
        io.out << kUsage;
        return 1;
    }
    // A command's own help needs exactly two arguments: "REG ADD /?".
    if (args.size() == 2 && IsHelp(args[1])) {
        io.out << usage;
        return 0;
    }
    // "/?" anywhere else, as in "REG ADD HKCU\X /?", is a syntax error.
    for (size_t i = 1; i < args.size(); ++i)
        if (IsHelp(args[i]))
            return SyntaxError(io, command);

    // The file name is args[1]; the option table for import allows only reg:32 and reg:64.
    if (command == "import") {
        if (args.size() < 2)
            return SyntaxError(io, command);
        Options o;
        if (!ParseOptions(args, 2, command, o))
            return SyntaxError(io, command);
        return Import(args[1], io);
    }

    // EXPORT has a key and a file before its options, and the other commands only a key. So "REG
    // EXPORT HKCU\X" without a file is a syntax error.
    const size_t firstOption = command == "export" ? 3 : 2;
    if (args.size() < firstOption)
        return SyntaxError(io, command);
    Options o;
    if (!ParseOptions(args, firstOption, command, o))
        return SyntaxError(io, command);
    // Options are checked before the key name, so an option error is reported even when the key is
    // also bad.
    auto key = ParseKeyName(args[1]);
    if (!key)
        return InvalidKey(io, command);
    if (command == "query")
        return Query(*key, o, io);
    if (command == "add")
        return Add(*key, o, io);
    if (command == "delete")
        return Delete(*key, o, io);
    // Only EXPORT is left here, and args[2] exists because at least three arguments were required.
    return Export(*key, args[2], o, io);
}

} // namespace

int RunReg(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
    Io io{in, out, err};
    try {
        return Dispatch(args, io);
    } catch (const RegistryError& e) {
        // Flushed first, so output written before the failure comes out ahead of the error when
        // both streams share a terminal.
        out.flush();
        if (e.code() == win::kErrorAccessDenied)
            err << "ERROR: Access is denied.\n";
        else if (e.code() == win::kErrorFileNotFound)
            err << kNotFound << "\n";
        else
            err << "ERROR: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        out.flush();
        err << "ERROR: " << e.what() << "\n";
        return 1;
    }
}

} // namespace regtool
