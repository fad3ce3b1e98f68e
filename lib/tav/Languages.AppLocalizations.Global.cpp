/*
 * Holds the program-wide language manager and the language chosen at start.
 * InitializeAppLocalization first reads the package's language list through a resource reader,
 * then picks the UI language, then hands that same reader to the new manager. CreateAppLanguage
 * always frees the previous manager before building the next one. LocalizedText works before any
 * manager exists by returning the marker.
 */
#include "tav/Languages.AppLocalizations.Global.h"

#include "tav/CommandLine.h"

#include <algorithm>

namespace tav {

std::unique_ptr<TLanguageManagerClass> AppLanguage;
TLanguageISO639 UILanguage = ISO_xx;
std::vector<TLanguageISO639> PackageLanguages;

void FreeAppLanguage() {
    // reset() clears the variable before the manager is destroyed, so code
    // run by the destructor never sees a half-freed manager.
    AppLanguage.reset();
}

void CreateAppLanguage(TLanguageISO639 Language, TLanguageISO639 Fallback) {
    FreeAppLanguage();
    // With Language de and Fallback en this builds a manager with fallback; with both en, or with
    // Fallback ISO_xx, a second lookup would add nothing, so a plain manager is built.
    if (Fallback != Language && Fallback != ISO_xx)
        AppLanguage = std::make_unique<TLanguageManagerWithFallback>(Language, Fallback);
    else
        AppLanguage = std::make_unique<TLanguageManager>(Language);
}

void CreateAppLanguage(TLanguageISO639 Language, TLanguageISO639 Fallback,
                       TLanguageReaderPtr Reader) {
    CreateAppLanguage(Language, Fallback);
    // The call above has just assigned AppLanguage, so it is not empty here.
    AppLanguage->SetReader(std::move(Reader));
}

std::string LocalizedText(const std::string& Key, const std::string& Page) {
    if (!AppLanguage)
        return MakeMarker(Page, Key);
    return AppLanguage->S(Key, Page);
}

TLanguageISO639 ChooseUILanguage(const std::vector<TLanguageISO639>& Available,
                                 TLanguageISO639 System, bool HasLanguageSwitch,
                                 std::string_view SwitchValue) {
    auto offered = [&](TLanguageISO639 language) {
        return std::find(Available.begin(), Available.end(), language) != Available.end();
    };
    // Example: with Available {de, en} and System fr, the result is en, even when the package
    // itself lacks en.
    TLanguageISO639 result = offered(System) ? System : ISO_en;
    if (HasLanguageSwitch) {
        const TLanguageISO639 asked = LanguageFromCode(SwitchValue);
        // A switch value giving ISO_xx, or naming a language the package lacks, leaves the earlier
        // choice.
        if (asked != ISO_xx && offered(asked))
            result = asked;
    }
    return result;
}

void InitializeAppLocalization(const std::string& ResourceName) {
    auto reader = std::make_shared<TLanguageManagerResourceReader>(ResourceName);
    // The languages are read before the reader is moved into the manager below.
    PackageLanguages = reader->GetLanguages();
    UILanguage = ChooseUILanguage(PackageLanguages, SystemLanguage(), HasSwitch("language"),
                                  SwitchValue("language"));
    CreateAppLanguage(UILanguage, ISO_en, std::move(reader));
}

} // namespace tav
