// Fuzz target of the INI reader and editor. Any bytes are a file: every
// section and key must read without crashing, a rewritten file must read
// back to the same settings, and an edit must change only what it names.
#include "win/PrivateProfile.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::map<std::pair<std::string, std::string>, std::string>;

// Everything a reader can see: sections, keys, values, section lines.
struct Snapshot {
    std::vector<std::string> sections;
    std::vector<std::vector<std::string>> keys, lines;
    Settings values;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Read(const win::ProfileDocument& doc) {
    Snapshot s;
    s.sections = doc.SectionNames();
    for (const auto& section : s.sections) {
        s.keys.push_back(doc.KeyNames(section));
        s.lines.push_back(doc.SectionLines(section));
        for (const auto& key : s.keys.back()) {
            auto value = doc.Value(section, key);
            if (!value)
                std::abort(); // a listed key must be readable
            s.values[{section, key}] = *value;
        }
    }
    return s;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto doc = win::ProfileDocument::Parse(bytes);
    const Snapshot before = Read(doc);

    // Rewriting changes line ends (and broken UTF-16), never the settings.
    const auto reread = win::ProfileDocument::Parse(doc.Serialize());
    Check(Read(reread) == before);
    Check(reread.encoding() == doc.encoding());

    // Setting one key leaves every other key as it was. The edited key is
    // told apart by editing a copy with another value: only it follows.
    const std::string value = "v=1;\"x\"", other = "'other'";
    auto copy = doc;
    Check(doc.SetValue("fuzz section", "fuzz key", value));
    Check(copy.SetValue("fuzz section", "fuzz key", other));
    const auto edited = win::ProfileDocument::Parse(doc.Serialize());
    const auto editedCopy = win::ProfileDocument::Parse(copy.Serialize());
    Check(edited.Value("FUZZ SECTION", " Fuzz Key ") == value);
    Check(editedCopy.Value("fuzz section", "fuzz key") == "other");
    for (const auto& [name, old] : before.values) {
        const auto now = edited.Value(name.first, name.second);
        const auto nowCopy = editedCopy.Value(name.first, name.second);
        if (now == value && nowCopy == "other")
            continue;
        Check(now == old && nowCopy == old);
    }

    // Deleting the first section leaves no trace of it and keeps the others.
    if (!before.sections.empty()) {
        bool changed = false;
        Check(doc.DeleteSection(before.sections.front(), &changed) && changed);
        const auto deleted = win::ProfileDocument::Parse(doc.Serialize());
        Check(!deleted.HasSection(before.sections.front()));
        Check(deleted.SectionNames().size() + 1 == edited.SectionNames().size() ||
              edited.Value(before.sections.front(), "fuzz key") == value);
    }
    return 0;
}
