// Localizing a tree of components of the form library.
#include "LocTestSupport.h"
#include "tav/Languages.AppLocalizations.Objects.h"

#include <gtest/gtest.h>

using namespace tav;

namespace {

// A control that publishes two string properties of its own, one of them
// read-only, besides those of its bases (Name, Hint).
class TTestLabel : public ui::TControl {
public:
    using ui::TControl::TControl;
    std::string Caption;
    std::string Fixed = "[[mainui@btn_close]]";

protected:
    void DefineProperties(ui::TPropertyList& Props) override {
        ui::TControl::DefineProperties(Props);
        Props.Add(
            "Caption", [this] { return Caption; }, [this](const std::string& v) { Caption = v; });
        Props.Add("Fixed", [this] { return Fixed; });
    }
};

class TTestPanel : public ui::TWinControl {
public:
    using ui::TWinControl::TWinControl;
    std::string Caption;

protected:
    void DefineProperties(ui::TPropertyList& Props) override {
        ui::TWinControl::DefineProperties(Props);
        Props.Add(
            "Caption", [this] { return Caption; }, [this](const std::string& v) { Caption = v; });
    }
};

std::shared_ptr<TLanguageManagerReader> Package() {
    using loctest::Page;
    return loctest::ReaderOver(loctest::MakeZip({
        {"en.locbin", {}},
        {"en/mainui.locbin", Page({{"caption", "%s Uninstaller"},
                                   {"btn_close", "Close"},
                                   {"btn_next", "Next"},
                                   {"hint", "A hint"}})},
    }));
}

// root (panel) owns panel and owned; panel is a child of root, owned a
// child of panel; stray is owned by another component but a child of root.
struct Tree {
    TTestPanel root{nullptr};
    ui::TComponent other{nullptr};
    TTestPanel* panel = new TTestPanel(&root);
    TTestLabel* owned = new TTestLabel(&root);
    TTestLabel* stray = new TTestLabel(&other);

    Tree() {
        root.Caption = "[[mainui@caption]]";
        panel->Caption = "[[mainui@btn_next]]";
        owned->Caption = "Close [[mainui@btn_close]] now";
        owned->SetHint("[[mainui@hint]]");
        stray->Caption = "[[mainui@btn_close]]";
        panel->SetParent(&root);
        owned->SetParent(panel);
        stray->SetParent(&root);
    }
    ~Tree() {
        stray->SetParent(nullptr);
        owned->SetParent(nullptr);
        panel->SetParent(nullptr);
    }
};

} // namespace

TEST(LocalizeComponent, WithoutDescentOnlyTheComponentItself) {
    TLanguageManager m(ISO_en);
    m.SetReader(Package());
    Tree t;
    LocalizeComponent(&t.root, m);
    EXPECT_EQ(t.root.Caption, "%s Uninstaller");
    EXPECT_EQ(t.panel->Caption, "[[mainui@btn_next]]");
    EXPECT_EQ(t.stray->Caption, "[[mainui@btn_close]]");
}

TEST(LocalizeComponent, DescendsIntoOwnedComponentsAndChildControls) {
    TLanguageManager m(ISO_en);
    m.SetReader(Package());
    Tree t;
    LocalizeComponent(&t.root, m, {TLocalizeOption::Descend});
    EXPECT_EQ(t.root.Caption, "%s Uninstaller");
    EXPECT_EQ(t.panel->Caption, "Next");
    EXPECT_EQ(t.owned->Hint(), "A hint");
    EXPECT_EQ(t.owned->Caption, "Close [[mainui@btn_close]] now"); // not a whole marker
    EXPECT_EQ(t.owned->Fixed, "[[mainui@btn_close]]");             // read-only
    EXPECT_EQ(t.stray->Caption, "Close");                          // reached as a child only
    EXPECT_EQ(t.root.Name(), "");
}

TEST(LocalizeComponent, UsesTheProgramWideManager) {
    Tree t;
    LocalizeComponent(&t.root, {TLocalizeOption::Descend}); // no manager: markers stay
    EXPECT_EQ(t.panel->Caption, "[[mainui@btn_next]]");
    CreateAppLanguage(ISO_en, ISO_en, Package());
    LocalizeComponent(&t.root, {TLocalizeOption::Descend});
    EXPECT_EQ(t.panel->Caption, "Next");
    LocalizeComponent(nullptr, {TLocalizeOption::Descend});
    FreeAppLanguage();
}
