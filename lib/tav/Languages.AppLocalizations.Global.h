#pragma once
// The program-wide language manager of the uninstaller and the choice of its
// language at start.

#include "tav/Languages.AppLocalizations.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// The manager the whole program uses; empty before the localization set-up.
extern std::unique_ptr<TLanguageManagerClass> AppLanguage;
// The language chosen at start.
extern TLanguageISO639 UILanguage;
// The languages of the package, in package order.
extern std::vector<TLanguageISO639> PackageLanguages;

// Replaces AppLanguage: a manager with fallback when the fallback is another
// real language, otherwise a plain one.
void CreateAppLanguage(TLanguageISO639 Language, TLanguageISO639 Fallback);
void CreateAppLanguage(TLanguageISO639 Language, TLanguageISO639 Fallback,
                       TLanguageReaderPtr Reader);
void FreeAppLanguage();

// AppLanguage->S(Key, Page); the marker when there is no manager yet.
std::string LocalizedText(const std::string& Key, const std::string& Page);

// The language to start in: the system's when the package has it, else
// English; a "--language" value whose first two characters (letter case
// kept) name a package language wins over both.
TLanguageISO639 ChooseUILanguage(const std::vector<TLanguageISO639>& Available,
                                 TLanguageISO639 System, bool HasLanguageSwitch,
                                 std::string_view SwitchValue);

// The localization set-up of the uninstaller: opens the embedded package,
// fills PackageLanguages, chooses UILanguage from the user's locale and the
// command line, and creates AppLanguage with English as fallback. Errors of
// the package (missing resource, not a zip archive) propagate.
void InitializeAppLocalization(const std::string& ResourceName = "localizations");

} // namespace tav
