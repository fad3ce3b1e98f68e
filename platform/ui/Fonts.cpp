/*
 * Manages the process's fontconfig state. The substitution rules are loaded once. Fonts supplied
 * as bytes are registered as private files. Family names can be listed, and a request can be
 * resolved to a concrete font. AddFontMemResource writes the bytes to a file in an owner-only
 * folder, validates it with FreeType, adds it to fontconfig's application fonts and records it by
 * handle in a mutex-guarded map. RemoveFontMemResource rebuilds the application font set without
 * the removed file. Each change bumps an atomic generation counter and notifies Pango's default
 * font map, so layouts made earlier can be spotted and renewed.
 */
#include "ui/Fonts.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <map>
#include <mutex>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

// The Windows UI font family and its weight-named families, onto Open Sans.
// "Segoe UI" itself becomes a preferred alias, so a machine that has the
// real font keeps using it.
constexpr const char* kRules = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family" compare="eq" ignore-blanks="true"><string>Segoe UI Semibold</string></test>
    <edit name="weight" mode="assign" binding="strong"><const>semibold</const></edit>
    <edit name="family" mode="assign" binding="strong"><string>Segoe UI</string></edit>
  </match>
  <match target="pattern">
    <test name="family" compare="eq" ignore-blanks="true"><string>Segoe UI Light</string></test>
    <edit name="weight" mode="assign" binding="strong"><const>light</const></edit>
    <edit name="family" mode="assign" binding="strong"><string>Segoe UI</string></edit>
  </match>
  <match target="pattern">
    <test name="family" compare="eq" ignore-blanks="true"><string>Segoe UI Semilight</string></test>
    <edit name="weight" mode="assign" binding="strong"><const>light</const></edit>
    <edit name="family" mode="assign" binding="strong"><string>Segoe UI</string></edit>
  </match>
  <match target="pattern">
    <test name="family" compare="eq" ignore-blanks="true"><string>Segoe UI Black</string></test>
    <edit name="weight" mode="assign" binding="strong"><const>extrabold</const></edit>
    <edit name="family" mode="assign" binding="strong"><string>Segoe UI</string></edit>
  </match>
  <match target="pattern">
    <test name="family" compare="eq" ignore-blanks="true"><string>Segoe UI Variable</string></test>
    <edit name="family" mode="assign" binding="strong"><string>Segoe UI</string></edit>
  </match>
  <alias binding="strong">
    <family>Segoe UI</family>
    <prefer><family>Segoe UI</family><family>Open Sans</family></prefer>
    <default><family>sans-serif</family></default>
  </alias>
  <alias binding="strong">
    <family>Tahoma</family>
    <prefer><family>Tahoma</family><family>Open Sans</family></prefer>
  </alias>
  <alias binding="strong">
    <family>MS Shell Dlg 2</family>
    <prefer><family>Open Sans</family></prefer>
  </alias>
</fontconfig>
)";

// Lets the rules load exactly once even if several threads call LoadFontConfiguration at the same
// time.
std::once_flag gRulesOnce;
// Starts at 1 and only grows; a caller compares values to tell whether fonts changed since it
// built a layout.
std::atomic<unsigned> gGeneration{1};

struct PrivateFont {
    std::string file;
};
// Guards gPrivateFonts, gNextHandle and gPrivateFolder.
std::mutex gPrivateMutex;
std::map<uint64_t, PrivateFont> gPrivateFonts;
// Handles start at 1 so that 0 stays the failure value. A failed registration still uses up its
// number, and numbers are never reused.
uint64_t gNextHandle = 1;
std::string gPrivateFolder;

// Registered with atexit. It deletes every remaining font file before removing the folder, because
// rmdir only succeeds on an empty folder.
void RemovePrivateFolder() {
    std::lock_guard lock(gPrivateMutex);
    for (auto& [h, f] : gPrivateFonts)
        ::unlink(f.file.c_str());
    gPrivateFonts.clear();
    if (!gPrivateFolder.empty())
        ::rmdir(gPrivateFolder.c_str());
}

// A folder only this user can read, for the font files; created once.
bool EnsurePrivateFolder() {
    // Called with gPrivateMutex held; after the first success it returns at once.
    if (!gPrivateFolder.empty())
        return true;
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    // Uses XDG_RUNTIME_DIR only when it is an absolute path, otherwise /tmp. mkdtemp rewrites the
    // trailing X's in place, so the template is copied into a writable, NUL-terminated buffer.
    std::string tmpl = std::string(base && base[0] == '/' ? base : "/tmp") + "/murmel-fonts-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) // mkdtemp makes it 0700
        return false;
    gPrivateFolder = buf.data();
    // Reached only on the first successful creation, so the cleanup hook is registered once.
    std::atexit(RemovePrivateFolder);
    return true;
}

// Tells Pango (this thread's font map, which GTK shares) that fonts changed.
void FontsChanged() {
    // The generation is bumped even when the default map is not fontconfig-based; Pango is told
    // only when it is.
    gGeneration.fetch_add(1);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (PANGO_IS_FC_FONT_MAP(map))
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
}

} // namespace

void LoadFontConfiguration() {
    std::call_once(gRulesOnce, [] {
        // FcInit and the rule parsing run only on the first call; other callers wait in call_once
        // until this finishes.
        FcInit();
        FcConfig* config = FcConfigGetCurrent();
        // The final FcTrue asks fontconfig to report parse problems.
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRules), FcTrue);
        // Normally no text has been laid out yet and Pango reads the rules
        // when it starts; only a running font map needs telling.
        gGeneration.fetch_add(1);
    });
}

unsigned FontGeneration() {
    return gGeneration.load();
}

uint64_t AddFontMemResource(const void* data, size_t size, int* numFonts) {
    // numFonts is cleared first, so it reads 0 on every failure path.
    if (numFonts)
        *numFonts = 0;
    // Null or empty input fails before any handle or file is created.
    if (!data || size == 0)
        return 0;
    LoadFontConfiguration();
    std::string file;
    uint64_t handle = 0;
    {
        // The lock covers only the folder, the handle and the name. The file writing and the
        // fontconfig calls run unlocked, which is sound because each handle gives a distinct file
        // name.
        std::lock_guard lock(gPrivateMutex);
        if (!EnsurePrivateFolder())
            return 0;
        handle = gNextHandle++;
        file = gPrivateFolder + "/font-" + std::to_string(handle) + ".ttf";
    }
    // O_EXCL refuses an existing path, and mode 0600 keeps the file readable by the owner only.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    bool ok = true;
    // write may store fewer bytes than asked. The loop advances past each partial write and stops
    // with ok false on an error or a zero-byte write.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    int faces = 0;
    if (ok) {
        // Count the faces; bytes that are no font have none.
        int count = 0;
        // FcFreeTypeQuery reads face 0 and reports the face count. Bytes FreeType cannot parse
        // give null, so faces stays 0; a parsed file reporting 0 faces counts as 1.
        FcPattern* pat =
            FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
        if (pat) {
            faces = std::max(count, 1);
            FcPatternDestroy(pat);
        }
    }
    // A file that is not a font, or that fontconfig refuses, is deleted and 0 is returned.
    if (faces == 0 || !FcConfigAppFontAddFile(FcConfigGetCurrent(),
                                              reinterpret_cast<const FcChar8*>(file.c_str()))) {
        ::unlink(file.c_str());
        return 0;
    }
    {
        std::lock_guard lock(gPrivateMutex);
        // Recorded only after fontconfig accepted the file, so the map holds only registered
        // fonts.
        gPrivateFonts[handle] = {file};
    }
    FontsChanged();
    if (numFonts)
        *numFonts = faces;
    return handle;
}

bool RemoveFontMemResource(uint64_t handle) {
    std::vector<std::string> keep;
    std::string gone;
    {
        std::lock_guard lock(gPrivateMutex);
        // Returns false for 0, for an unknown handle and for one already removed.
        auto it = gPrivateFonts.find(handle);
        if (it == gPrivateFonts.end())
            return false;
        gone = it->second.file;
        gPrivateFonts.erase(it);
        // The remaining paths are copied under the lock so the fontconfig calls below can run
        // without it.
        for (auto& [h, f] : gPrivateFonts)
            keep.push_back(f.file);
    }
    // fontconfig cannot drop one application font; rebuild the set without it.
    FcConfig* config = FcConfigGetCurrent();
    // Clearing drops every application font, so all the others are added again. The removed file
    // is unlinked only after it is out of the set.
    FcConfigAppFontClear(config);
    for (auto& f : keep)
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()));
    ::unlink(gone.c_str());
    FontsChanged();
    return true;
}

std::vector<std::string> FontFamilies() {
    LoadFontConfiguration();
    std::set<std::string> names;
    // An empty pattern matches every font, and the object set keeps only the family names. A font
    // that lists several family names contributes each of them, and the std::set sorts and removes
    // duplicates.
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fs = FcFontList(FcConfigGetCurrent(), pat, os);
    if (fs) {
        for (int i = 0; i < fs->nfont; ++i) {
            FcChar8* s = nullptr;
            for (int n = 0; FcPatternGetString(fs->fonts[i], FC_FAMILY, n, &s) == FcResultMatch;
                 ++n)
                names.insert(reinterpret_cast<const char*>(s));
        }
        FcFontSetDestroy(fs);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return {names.begin(), names.end()};
}

bool FontFamilyInstalled(const std::string& family) {
    // Compares case-insensitively and rebuilds the whole family list on each call.
    auto all = FontFamilies();
    return std::any_of(all.begin(), all.end(), [&](const std::string& f) {
        return strcasecmp(f.c_str(), family.c_str()) == 0;
    });
}

// Works like a real match: config substitution, which applies the rules above, then default
// substitution, then FcFontMatch. Fields missing from the match keep their defaults, which are
// empty strings and weight 0.
TResolvedFont ResolveFont(const std::string& family, bool bold, bool italic) {
    LoadFontConfiguration();
    TResolvedFont out;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Only regular or bold is requested. A rule with strong binding, such as the one for Segoe UI
    // Semibold, replaces the weight during substitution.
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(FcConfigGetCurrent(), pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(FcConfigGetCurrent(), pat, &result);
    if (match) {
        FcChar8* s = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &s) == FcResultMatch)
            out.family = reinterpret_cast<const char*>(s);
        if (FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch)
            out.file = reinterpret_cast<const char*>(s);
        int w = 0;
        if (FcPatternGetInteger(match, FC_WEIGHT, 0, &w) == FcResultMatch)
            out.weight = w;
        // The strings were copied into out before the match pattern is destroyed.
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return out;
}

} // namespace ui
