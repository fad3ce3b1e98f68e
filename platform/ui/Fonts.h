#pragma once
// Fonts of the process: the font rules every program loads at start, and
// private fonts registered from memory.
//
// The programs ask for the Windows UI fonts by name ("Segoe UI", "Segoe UI
// Semibold", "Segoe UI Light" ...). The rules map them onto the open UI font
// the project installs (Open Sans) at the matching weight, so layout and
// text extents stay close to the designed ones.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// Adds the rules to the process's fontconfig configuration once; later calls
// do nothing. Application->Initialize calls it, and so does the first text
// drawn or measured.
void LoadFontConfiguration();

// Registers the font file in `data` (TrueType, OpenType or a collection) for
// this process only. Returns a handle (non-zero) and the number of faces in
// numFonts, or 0 when the bytes are not a font or cannot be stored. The
// bytes go to a private temporary file (owner-only folder) that lives until
// RemoveFontMemResource or the end of the process.
uint64_t AddFontMemResource(const void* data, size_t size, int* numFonts = nullptr);
bool RemoveFontMemResource(uint64_t handle);

// Every family name fontconfig offers (sorted, unique, without the aliases).
std::vector<std::string> FontFamilies();
bool FontFamilyInstalled(const std::string& family);

// The family, weight and file a request resolves to, as the text renderer
// sees it: ResolveFont("Segoe UI Semibold").family == "Open Sans".
struct TResolvedFont {
    std::string family;
    int weight = 0; // fontconfig weight (80 regular, 100 semibold, 200 bold)
    std::string file;
};
TResolvedFont ResolveFont(const std::string& family, bool bold = false, bool italic = false);

// Bumped whenever the set of fonts changes; text layouts made before are renewed.
unsigned FontGeneration();

} // namespace ui
