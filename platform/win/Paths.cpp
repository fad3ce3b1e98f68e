/*
 * Converts between the environment's Windows drive paths and host paths, expands %NAME% variables,
 * and runs file operations on Windows paths. ToHostPath is the centre: it checks the drive prefix,
 * resolves "." and ".." in the text alone, then walks the host tree and picks matches ignoring
 * case until a component is missing. Every file helper below goes through it and returns false
 * when it yields nullopt. ToWindowsPath goes the other way: it prefers C: when the path lies under
 * driveC, first by text and then after resolving links, and uses Z: otherwise.
 */
#include "win/Paths.h"

#include "win/Environment.h"
#include "win/Text.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace win {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The entry of `dir` whose name equals `name` ignoring case; the exact name
// wins, so lookups on a case-sensitive host stay predictable.
std::string MatchEntry(const fs::path& dir, const std::string& name) {
    // symlink_status is used so that a dangling link still counts as an exact match. If the folder
    // cannot be listed, the name comes back unchanged.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / name, ec)))
        return name;
    // When several entries match ignoring case, the first one the listing yields wins, and the
    // host does not fix that order.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (SameText(candidate, name))
            return candidate;
    }
    // No match returns the name as given, so the caller can still build a path to an entry that
    // does not exist yet.
    return name;
}

// Runs of separators collapse, and leading or trailing ones vanish: "\\a//b\\" gives {"a", "b"}.
std::vector<std::string> SplitComponents(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (IsSeparator(c)) {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

} // namespace

std::optional<fs::path> ToHostPath(std::string_view windowsPath) {
    std::string_view p = windowsPath;
    // Long-path prefix "\\?\C:\..." names the same file.
    if (p.size() >= 4 && p.substr(0, 4) == "\\\\?\\")
        p.remove_prefix(4);
    // A letter and a colon are required. A bare "C:" passes and maps to the drive's root.
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])))
        return std::nullopt;
    if (p.size() > 2 && !IsSeparator(p[2]))
        return std::nullopt; // "C:foo" is relative to a drive's current folder
    // The letter is upper-cased, so "c:\x" and "C:\x" name the same host path.
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    fs::path base;
    if (drive == 'C')
        base = Environment().driveC;
    else if (drive == 'Z')
        base = "/";
    else
        return std::nullopt;

    // The components are resolved in the text before the disk is touched. For "C:\a\..\..\b", the
    // first ".." pops "a", and the second finds nothing to pop, which gives nullopt.
    std::vector<std::string> resolved;
    for (auto& part : SplitComponents(p.substr(2))) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (resolved.empty())
                return std::nullopt;
            resolved.pop_back();
            continue;
        }
        // Windows drops trailing dots and spaces of a component.
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        // A component made only of dots or spaces, such as "...", trims to empty and is skipped.
        // "foo. " becomes "foo".
        if (part.empty())
            continue;
        resolved.push_back(std::move(part));
    }

    // Once a component is missing, nothing below it can exist, so later components keep their
    // spelling and no more folders are scanned. In C:\Users\NEW\x with NEW missing, "Users" is
    // matched ignoring case, while "NEW" and "x" stay as written.
    fs::path host = base;
    bool exists = true;
    std::error_code ec;
    for (const auto& part : resolved) {
        std::string name = exists ? MatchEntry(host, part) : part;
        host /= name;
        exists = exists && fs::exists(fs::symlink_status(host, ec));
    }
    return host;
}

fs::path HostPath(std::string_view windowsPath) {
    if (auto host = ToHostPath(windowsPath))
        return *host;
    throw std::invalid_argument("Invalid path: " + std::string(windowsPath));
}

std::string ToWindowsPath(const fs::path& hostPath) {
    // A relative host path is made absolute against the current working folder before "." and ".."
    // are dropped.
    fs::path absolute = hostPath.is_absolute() ? hostPath : fs::absolute(hostPath);
    absolute = absolute.lexically_normal();
    // lexically_relative gives an empty path when the roots differ. It gives "." for driveC
    // itself, and that later yields "C:\".
    auto under = [&](const fs::path& base) -> std::optional<fs::path> {
        auto rel = absolute.lexically_relative(base.lexically_normal());
        if (rel.empty() || *rel.begin() == "..")
            return std::nullopt;
        return rel;
    };
    std::optional<fs::path> rel = under(Environment().driveC);
    // Comparing the link-resolved forms catches a path that reaches drive_c through a symbolic
    // link.
    if (!rel) {
        std::error_code ec;
        fs::path canonicalC = fs::weakly_canonical(Environment().driveC, ec);
        fs::path canonicalP = fs::weakly_canonical(absolute, ec);
        if (!ec) {
            auto r = canonicalP.lexically_relative(canonicalC);
            if (!r.empty() && *r.begin() != "..")
                rel = r;
        }
    }
    std::string result;
    fs::path tail;
    if (rel) {
        result = "C:";
        tail = *rel;
    } else {
        result = "Z:";
        tail = absolute.relative_path();
    }
    for (const auto& part : tail) {
        if (part == ".")
            continue;
        result += '\\';
        result += part.string();
    }
    // A bare drive gets its root separator: "/" gives "Z:\".
    if (result.size() == 2)
        result += '\\';
    return result;
}

std::string ExpandEnvironmentStrings(std::string_view text) {
    return ExpandVariables(text, [](std::string_view name, std::string& value) {
        return GetEnvironmentVariable(name, value);
    });
}

// Trace of "%A%%B%" with only B known: "A" is unknown, so "%A" is kept and the scan resumes at the
// second "%". The empty name between the second and third "%" keeps a "%". Then "%B%" expands,
// giving "%A%" followed by B's value.
std::string ExpandVariables(std::string_view text, const VariableLookup& lookup) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('%', pos);
        // A lone or unterminated "%" ends the scan, and the rest is copied as written by the
        // append after the loop.
        if (open == std::string_view::npos)
            break;
        size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos)
            break;
        out.append(text.substr(pos, open - pos));
        std::string value;
        std::string_view name = text.substr(open + 1, close - open - 1);
        if (!name.empty() && lookup(name, value)) {
            out += value;
            pos = close + 1;
        } else {
            // Not a variable: keep the text and let the closing "%" open the
            // next candidate, as Windows does.
            out.append(text.substr(open, close - open));
            pos = close;
        }
    }
    out.append(text.substr(pos));
    return out;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    if (r.empty() || r.back() != '\\')
        r += '\\';
    return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    if (!r.empty() && r.back() == '\\')
        r.pop_back();
    return r;
}

std::string ExtractFileName(std::string_view path) {
    // ':' also cuts, so "C:x" gives "x", and ExtractFilePath gives "C:" for it.
    size_t cut = path.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string ExtractFilePath(std::string_view path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string ExtractFileExt(std::string_view path) {
    std::string name = ExtractFileName(path);
    // The dot is looked for only in the file name: "C:\a.b\c" gives "", and "x.tar.gz" gives
    // ".gz".
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool FileExists(std::string_view windowsPath) {
    auto host = ToHostPath(windowsPath);
    std::error_code ec;
    // The error_code overloads make an unreadable path report false instead of throwing.
    return host && fs::is_regular_file(*host, ec);
}

bool DirectoryExists(std::string_view windowsPath) {
    auto host = ToHostPath(windowsPath);
    std::error_code ec;
    return host && fs::is_directory(*host, ec);
}

bool ForceDirectories(std::string_view windowsPath) {
    auto host = ToHostPath(windowsPath);
    if (!host)
        return false;
    std::error_code ec;
    // The creation error is ignored, and success is judged by whether the folder exists
    // afterwards, so a folder that already exists gives true.
    fs::create_directories(*host, ec);
    return fs::is_directory(*host, ec);
}

bool DeleteFile(std::string_view windowsPath) {
    auto host = ToHostPath(windowsPath);
    std::error_code ec;
    // symlink_status makes a link to a folder count as a file here, so the link itself is removed.
    // RemoveDirectory refuses such a link.
    if (!host || fs::is_directory(fs::symlink_status(*host, ec)))
        return false;
    return fs::remove(*host, ec) && !ec;
}

bool RemoveDirectory(std::string_view windowsPath) {
    auto host = ToHostPath(windowsPath);
    std::error_code ec;
    if (!host || !fs::is_directory(fs::symlink_status(*host, ec)))
        return false;
    // fs::remove fails on a folder that is not empty, which yields false.
    return fs::remove(*host, ec) && !ec;
}

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
    auto src = ToHostPath(from);
    auto dst = ToHostPath(to);
    if (!src || !dst)
        return false;
    std::error_code ec;
    // Without overwrite_existing, an existing destination makes copy_file report an error, so the
    // call returns false.
    auto options = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    return fs::copy_file(*src, *dst, options, ec) && !ec;
}

std::string GetModuleFileName() {
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running program. An empty string comes back when it
    // cannot be read.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : ToWindowsPath(self);
}

} // namespace win
