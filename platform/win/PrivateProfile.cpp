/*
 * Implements the Windows private-profile (INI) functions on files reached through ToHostPath.
 * Reads go through Load: a cache of resolved host paths, a whole-file read, and a parse into a
 * ProfileDocument of classified lines that the query walks. A missing or unreadable file reads as
 * empty. Writes go through ModifyFile: it follows links, takes a flock on the folder, and re-reads
 * and parses under that lock. It then applies the edit and replaces the file atomically only when
 * the serialized bytes differ. ProfileDocument keeps each line's text, so comments and layout
 * survive, and keeps the file's BOM form so Serialize writes the same encoding back.
 */
#include "win/PrivateProfile.h"

#include "win/AtomicFile.h"

#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Text.h"
#include "win/Unicode.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace win {

namespace {

constexpr std::string_view kBlanks = " \t";

// Only spaces and tabs count as blanks, and an all-blank string trims to empty.
std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::string_view TrimRight(std::string_view s) {
    const size_t last = s.find_last_not_of(kBlanks);
    return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

// Text the case-folding of the system library may be given: well-formed
// UTF-8 without NULs (it stops at a NUL and misreads broken sequences).
bool IsCleanUtf8(std::string_view s) {
    return s.find('\0') == std::string_view::npos && IsValidUtf8(s);
}

// The form under which names compare: letter case folded; bytes that are
// not clean UTF-8 compare with ASCII letters folded only.
std::string FoldName(std::string_view name) {
    name = Trim(name);
    if (IsAscii(name) || !IsCleanUtf8(name))
        return AsciiLowerCase(name);
    // Folding goes through upper case first, so two spellings with the same upper-case form fold
    // alike.
    return LowerCase(UpperCase(name));
}

bool NamesEqual(std::string_view a, std::string_view b) {
    a = Trim(a);
    b = Trim(b);
    // The all-ASCII case compares in place and avoids building two folded copies.
    if (IsAscii(a) && IsAscii(b))
        return SameAsciiText(a, b);
    return FoldName(a) == FoldName(b);
}

std::string Unquote(std::string_view v) {
    // Only a matching pair of quotes is stripped. A lone '"' or a value like 'a" stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Keeps at most `units` UTF-16 code units of `s`, cutting between characters.
std::string CutToUtf16Units(std::string s, size_t units) {
    // With units 2, "a", then a character above U+FFFF, then "b": "a" costs 1, and the next
    // character would bring the total to 3, so the string is cut to "a". With units 0, the result
    // is always "".
    size_t used = 0;
    for (size_t i = 0; i < s.size();) {
        size_t next = i;
        // A stray byte stands for one character (U+FFFD).
        const size_t cost = NextCodePoint(s, next) >= 0x10000 ? 2 : 1;
        if (used + cost > units) {
            s.resize(i);
            break;
        }
        used += cost;
        i = next;
    }
    return s;
}

bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ValidSectionName(std::string_view section) {
    return !HasLineBreakOrNul(section) && section.find(']') == std::string_view::npos;
}

// A key that starts with '[' or ';', or holds '=', would be read back as a section, a comment or a
// different key.
bool ValidKeyName(std::string_view key) {
    key = Trim(key);
    return !key.empty() && !HasLineBreakOrNul(key) && key.find('=') == std::string_view::npos &&
           key.front() != '[' && key.front() != ';';
}

// ---- files ----

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const fs::path& path, std::string& bytes, struct stat* info = nullptr) {
    bytes.clear();
    // O_NONBLOCK stops the open of a FIFO from hanging. The S_ISREG check then refuses anything
    // that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Failed;
    }
    if (info)
        *info = st;
    // The size is only a hint. Reading goes on until end of file, so a file that grows meanwhile
    // is read in full.
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

// Host paths of files read before. Resolving a Windows path looks up every
// component ignoring case, a dozen system calls; a remembered path that
// still exists resolves the same way (an exact name always wins), so it is
// used until opening it finds nothing.
class ResolvedPaths {
public:
    std::optional<fs::path> Find(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = paths_.find(key);
        return it == paths_.end() ? std::nullopt : std::optional<fs::path>(it->second);
    }
    void Remember(const std::string& key, const fs::path& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        // At 256 entries the whole map is dropped rather than evicting one, which bounds its
        // memory.
        if (paths_.size() >= 256)
            paths_.clear();
        paths_[key] = path;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, fs::path> paths_;
};

ResolvedPaths& Resolved() {
    static ResolvedPaths paths;
    return paths;
}

ReadResult ReadProfileFile(std::string_view fileName, std::string& bytes) {
    // Keyed by the environment root as well: tests switch roots.
    const std::string key = Environment().root.native() + '\n' + std::string(fileName);
    if (const auto cached = Resolved().Find(key)) {
        // Only a cached path that has vanished falls back to a fresh lookup. A read that fails on
        // the cached path is returned as it is.
        const ReadResult result = ReadWholeFile(*cached, bytes);
        if (result != ReadResult::Missing)
            return result;
    }
    const auto host = ToHostPath(fileName);
    if (!host)
        return ReadResult::Missing;
    const ReadResult result = ReadWholeFile(*host, bytes);
    // Only a successful read is remembered, so missing files are looked up anew each time.
    if (result == ReadResult::Ok)
        Resolved().Remember(key, *host);
    return result;
}

// The document of a file; an empty one when the file is missing or cannot
// be read, which reads as "absent" everywhere.
ProfileDocument Load(std::string_view fileName) {
    std::string bytes;
    if (ReadProfileFile(fileName, bytes) != ReadResult::Ok)
        return {};
    return ProfileDocument::Parse(bytes);
}

// The file a path names: a link is followed, so the link itself stays.
fs::path RealTarget(fs::path path) {
    std::error_code ec;
    // Relative link targets are resolved against the link's folder. The walk stops after 40 hops
    // or at a link that cannot be read, and returns the path reached so far.
    for (int depth = 0; depth < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++depth) {
        fs::path target = fs::read_symlink(path, ec);
        if (ec)
            break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path.lexically_normal();
}

// flock on the folder serialises writers of the files in it (across threads
// and processes) without leaving lock files behind; the kernel drops it when
// a writer dies.
class FolderLock {
public:
    explicit FolderLock(const fs::path& dir) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // When the folder cannot be opened or locked, locked_ stays false. ModifyFile still
        // writes, but skips removing temporaries.
        if (fd_ < 0)
            return;
        int rc;
        // The flock call is retried when a signal interrupts it.
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        locked_ = rc == 0;
    }
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    int fd() const { return fd_; }
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

// The names win::TemporarySibling gives: ".<name>.tmp-<pid>-<n>".
std::string TempPrefix(const fs::path& file) {
    return "." + file.filename().string() + ".tmp-";
}

// Temporary files of writers that died between writing and renaming. Under
// the folder lock no live writer of ours is mid-write, but a name's process
// is still checked so a writer without the lock is never disturbed.
void RemoveStaleTemporaries(const fs::path& file) {
    const std::string prefix = TempPrefix(file);
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // The middle must look like "<pid>-<n>". For ".a.ini.tmp-1234-7", the pid is 1234. A name
        // like ".a.ini.tmp--3" (dash at 0) is skipped, and so is a pid too large for stol.
        const std::string middle = name.substr(prefix.size());
        const size_t dash = middle.find('-');
        if (dash == 0 || dash == std::string::npos ||
            middle.find_first_not_of("0123456789-") != std::string::npos)
            continue;
        pid_t pid = 0;
        try {
            pid = static_cast<pid_t>(std::stol(middle.substr(0, dash)));
        } catch (const std::exception&) {
            continue;
        }
        // kill with signal 0 only probes the process. Only ESRCH counts as dead, so a live process
        // of another user (EPERM) keeps its file.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}


// Read, edit and write back one file. `edit` returns false for a change that
// cannot be stored and sets `changed` when the document differs.
bool ModifyFile(std::string_view fileName,
                const std::function<bool(ProfileDocument&, bool& changed)>& edit) {
    const auto host = ToHostPath(fileName);
    // A path whose host form has an empty file name, such as a drive root mapped to "/", names no
    // file and is refused.
    if (!host || host->filename().empty())
        return false;
    const fs::path file = RealTarget(*host);
    const fs::path dir = file.parent_path();

    std::error_code ec;
    // The edit runs on an empty document first. A delete then reports no change and writes
    // nothing, so folders are created only for a value that is really added.
    if (!fs::is_directory(dir, ec)) {
        // No folder, so no file: only an edit that adds something writes.
        ProfileDocument empty;
        bool changed = false;
        if (!edit(empty, changed))
            return false;
        if (!changed)
            return true;
        fs::create_directories(dir, ec);
        if (!fs::is_directory(dir, ec))
            return false;
    }

    FolderLock lock(dir);
    std::string original;
    struct stat info {};
    const ReadResult read = ReadWholeFile(file, original, &info);
    if (read == ReadResult::Failed)
        return false; // never replace what could not be read
    // A missing file starts from an empty document with the default encoding.
    const bool exists = read == ReadResult::Ok;
    // A read-only file stays as it is, as the system keeps it; no write bit
    // at all is the read-only attribute, even for root.
    if (exists && ((info.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0))
        return false;

    ProfileDocument doc = exists ? ProfileDocument::Parse(original) : ProfileDocument{};
    bool changed = false;
    if (!edit(doc, changed))
        return false;
    if (!changed)
        return true;
    const std::string bytes = doc.Serialize();
    // Serialize writes CRLF after every line. An edit that leaves the bytes equal skips the write,
    // so the file's timestamp stays untouched.
    if (exists && bytes == original)
        return true;
    // Temporaries are removed only while the folder lock is held.
    if (lock.locked())
        RemoveStaleTemporaries(file);
    return TryWriteFileAtomic(file, bytes);
}

} // namespace

// ---- ProfileDocument ----

ProfileDocument::Line ProfileDocument::Classify(std::string text) {
    // "[ Name ] x" gives section "Name", and a missing ']' takes the rest of the line. "k = v"
    // gives entry k with value v. "k" alone is an entry without '='. "=v" and lines starting with
    // ';' are neither.
    Line line;
    const std::string_view t = Trim(text);
    if (!t.empty() && t.front() == '[') {
        line.kind = Line::Kind::Section;
        const size_t close = t.find(']', 1);
        line.name = std::string(Trim(
            t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    } else if (!t.empty() && t.front() != ';') {
        const size_t eq = t.find('=');
        line.name = std::string(Trim(t.substr(0, eq)));
        if (!line.name.empty()) {
            line.kind = Line::Kind::Entry;
            line.hasEquals = eq != std::string_view::npos;
            if (line.hasEquals)
                line.value = std::string(Trim(t.substr(eq + 1)));
        }
    }
    line.text = std::move(text);
    return line;
}

// A UTF-16 file is converted to UTF-8 here, and the BOM form is kept in encoding_ so Serialize can
// write the same form back.
ProfileDocument ProfileDocument::Parse(std::string_view bytes) {
    ProfileDocument doc;
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        doc.encoding_ = Encoding::Utf16LeBom;
        text = Utf16BytesToUtf8Lossy(bytes.substr(2), ByteOrder::LittleEndian);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        doc.encoding_ = Encoding::Utf16BeBom;
        text = Utf16BytesToUtf8Lossy(bytes.substr(2), ByteOrder::BigEndian);
    } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.encoding_ = Encoding::Utf8Bom;
        text = std::string(bytes.substr(3));
    } else {
        text = std::string(bytes);
    }
    std::string_view rest = text;
    // Lines split at '\n' with one trailing '\r' dropped. "a\r\nb\r\n" gives two lines, because
    // the final newline adds no empty line, while "a\n\n" gives "a" and "".
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        doc.lines_.push_back(Classify(std::string(line)));
    }
    return doc;
}

std::string ProfileDocument::Serialize() const {
    std::string out;
    const bool utf16 = encoding_ == Encoding::Utf16LeBom || encoding_ == Encoding::Utf16BeBom;
    const ByteOrder order =
        encoding_ == Encoding::Utf16BeBom ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
    switch (encoding_) {
    case Encoding::Utf8:
        break;
    case Encoding::Utf8Bom:
        out += "\xEF\xBB\xBF";
        break;
    case Encoding::Utf16LeBom:
        out += "\xFF\xFE";
        break;
    case Encoding::Utf16BeBom:
        out += "\xFE\xFF";
        break;
    }
    // Every line, the last included, gets CRLF, so LF files and files without a final newline come
    // back in CRLF form.
    for (const auto& line : lines_) {
        if (utf16) {
            AppendUtf16Bytes(out, line.text, order);
            AppendUtf16Bytes(out, "\r\n", order);
        } else {
            out += line.text;
            out += "\r\n";
        }
    }
    return out;
}

// header must be a valid index into lines_.
bool ProfileDocument::InSection(size_t header, std::string_view section) const {
    return lines_[header].kind == Line::Kind::Section && NamesEqual(lines_[header].name, section);
}

// A section written twice counts as one, its parts in file order.
std::vector<size_t> ProfileDocument::EntriesOf(std::string_view section) const {
    std::vector<size_t> entries;
    bool inside = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        // Entries before the first header never belong to any section.
        if (lines_[i].kind == Line::Kind::Section)
            inside = InSection(i, section);
        else if (inside && lines_[i].kind == Line::Kind::Entry)
            entries.push_back(i);
    }
    return entries;
}

std::vector<std::string> ProfileDocument::SectionNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& line : lines_)
        if (line.kind == Line::Kind::Section && seen.insert(FoldName(line.name)).second)
            names.push_back(line.name);
    return names;
}

bool ProfileDocument::HasSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (InSection(i, section))
            return true;
    return false;
}

std::vector<std::string> ProfileDocument::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (size_t i : EntriesOf(section))
        if (seen.insert(FoldName(lines_[i].name)).second)
            names.push_back(lines_[i].name);
    return names;
}

std::vector<std::string> ProfileDocument::SectionLines(std::string_view section) const {
    std::vector<std::string> result;
    for (size_t i : EntriesOf(section)) {
        const Line& line = lines_[i];
        // Lines are rebuilt from the trimmed name and value, so "a = b" comes back as "a=b".
        // Quotes are kept here.
        result.push_back(line.hasEquals ? line.name + "=" + line.value : line.name);
    }
    return result;
}

std::optional<std::string> ProfileDocument::Value(std::string_view section,
                                                  std::string_view key) const {
    // When a key repeats, its first entry wins.
    for (size_t i : EntriesOf(section))
        if (NamesEqual(lines_[i].name, key))
            return Unquote(lines_[i].value);
    return std::nullopt;
}

bool ProfileDocument::SetValue(std::string_view section, std::string_view key,
                               std::string_view value) {
    // A line break or NUL in any part would split the entry into several lines on the next parse.
    if (!ValidSectionName(section) || !ValidKeyName(key) || HasLineBreakOrNul(value))
        return false;
    const std::string entry = std::string(Trim(key)) + "=" + std::string(value);
    const std::vector<size_t> entries = EntriesOf(section);
    for (size_t i : entries) {
        // Only the first match changes, and later duplicates stay. Value reads the first match, so
        // the new value is what reads see.
        if (NamesEqual(lines_[i].name, key)) {
            // The key keeps the spelling it has in the file.
            lines_[i] = Classify(lines_[i].name + "=" + std::string(value));
            return true;
        }
    }
    size_t header = lines_.size();
    for (size_t i = 0; i < lines_.size() && header == lines_.size(); ++i)
        if (InSection(i, section))
            header = i;
    // A section not yet in the file is appended at its end, with its header written trimmed.
    if (header == lines_.size()) {
        lines_.push_back(Classify("[" + std::string(Trim(section)) + "]"));
        lines_.push_back(Classify(entry));
        return true;
    }
    // After the last entry of the section's first part, so comments and blank
    // lines that lead into the next section stay with it.
    size_t at = header + 1;
    for (size_t i = header + 1; i < lines_.size() && lines_[i].kind != Line::Kind::Section; ++i)
        if (lines_[i].kind == Line::Kind::Entry)
            at = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Classify(entry));
    return true;
}

bool ProfileDocument::DeleteKey(std::string_view section, std::string_view key, bool* changed) {
    if (changed)
        *changed = false;
    std::vector<size_t> doomed;
    for (size_t i : EntriesOf(section))
        if (NamesEqual(lines_[i].name, key))
            doomed.push_back(i);
    // Erasing from the back keeps the indexes still waiting in doomed valid.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*it));
    if (changed)
        *changed = !doomed.empty();
    return true;
}

bool ProfileDocument::DeleteSection(std::string_view section, bool* changed) {
    std::vector<Line> kept;
    kept.reserve(lines_.size());
    bool inside = false, removed = false;
    // Every part of a section written twice goes, each header with all its lines up to the next
    // section that does not match, comments and blank lines included.
    for (auto& line : lines_) {
        if (line.kind == Line::Kind::Section)
            inside = NamesEqual(line.name, section);
        if (inside)
            removed = true;
        else
            kept.push_back(std::move(line));
    }
    lines_ = std::move(kept);
    if (changed)
        *changed = removed;
    return true;
}

// ---- the system's functions ----

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::string_view fileName,
                                    size_t bufferSize) {
    // bufferSize counts the terminating NUL, so 4 keeps 3 units: "hello" becomes "hel".
    if (bufferSize == 0)
        return {};
    const ProfileDocument doc = Load(fileName);
    std::optional<std::string> value = doc.Value(section, key);
    if (!value)
        value = std::string(TrimRight(defaultValue));
    return CutToUtf16Units(std::move(*value), bufferSize - 1);
}

std::vector<std::string> GetPrivateProfileSectionNames(std::string_view fileName) {
    return Load(fileName).SectionNames();
}

std::vector<std::string> GetPrivateProfileKeyNames(std::string_view section,
                                                   std::string_view fileName) {
    return Load(fileName).KeyNames(section);
}

std::vector<std::string> GetPrivateProfileSection(std::string_view section,
                                                  std::string_view fileName) {
    return Load(fileName).SectionLines(section);
}

bool PrivateProfileSectionExists(std::string_view section, std::string_view fileName) {
    return Load(fileName).HasSection(section);
}

std::optional<std::string> GetPrivateProfileValue(std::string_view section, std::string_view key,
                                                  std::string_view fileName, size_t bufferSize) {
    auto value = Load(fileName).Value(section, key);
    // Unlike GetPrivateProfileString, bufferSize 0 gives an engaged empty value, and no default is
    // used.
    if (value)
        value = CutToUtf16Units(std::move(*value), bufferSize == 0 ? 0 : bufferSize - 1);
    return value;
}

bool PrivateProfileKeyExists(std::string_view section, std::string_view key,
                             std::string_view fileName) {
    return Load(fileName).Value(section, key).has_value();
}

bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, std::string_view fileName) {
    // A missing key deletes the section, and a missing value deletes the key.
    return ModifyFile(fileName, [&](ProfileDocument& doc, bool& changed) {
        if (!key)
            return doc.DeleteSection(section, &changed);
        if (!value)
            return doc.DeleteKey(section, *key, &changed);
        // SetValue does not report whether the value differs, so a change is assumed here.
        // ModifyFile's byte comparison skips the write when the value was already stored.
        changed = true;
        return doc.SetValue(section, *key, *value);
    });
}

} // namespace win
