#pragma once
// Localizing a form: every published string property whose value is a whole
// marker ("[[page@key]]") gets the key's text.
//
// Header only: the walk needs the form library (platform/ui), which lib/tav
// itself does not link; the programs that have forms do.

#include "tav/Languages.AppLocalizations.Global.h"
#include "ui/Controls.h"

#include <set>

namespace tav {

enum class TLocalizeOption {
    // Also the components the component owns and, for a windowed control,
    // its child controls.
    Descend,
};
using TLocalizeOptions = std::set<TLocalizeOption>;

// A control that is both owned and a child is visited twice; the second
// visit finds no marker left.
inline void LocalizeComponent(ui::TComponent* Component, TLanguageManagerClass& Manager,
                              const TLocalizeOptions& Options = {}) {
    if (!Component)
        return;
    const ui::TPropertyList published = Component->Properties();
    std::vector<TLocalizableProperty> properties;
    for (const ui::TPropertyInfo& info : published.Items())
        properties.push_back({info.Name, info.Get, info.Set});
    LocalizeProperties(std::move(properties), Manager);
    if (!Options.contains(TLocalizeOption::Descend))
        return;
    for (int i = 0; i < Component->ComponentCount(); ++i)
        LocalizeComponent(Component->Components(i), Manager, Options);
    if (auto* control = dynamic_cast<ui::TWinControl*>(Component))
        for (int i = 0; i < control->ControlCount(); ++i)
            LocalizeComponent(control->Controls(i), Manager, Options);
}

// The same with AppLanguage; without one the markers stay.
inline void LocalizeComponent(ui::TComponent* Component, const TLocalizeOptions& Options = {}) {
    if (AppLanguage)
        LocalizeComponent(Component, *AppLanguage, Options);
}

} // namespace tav
