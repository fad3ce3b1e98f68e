// Menu trees, their ownership and events, and the dbusmenu encoding the
// tray serves (checked without a bus).
#include "ui/Menus.h"

#include "ui/StatusNotifierItem.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Each test gets an owner component `form` and a popup menu that `form` owns. Add creates items
// that are also owned by `form` and hangs them under the menu's root item or under a given parent.
// Ownership (the component list) and place in the tree (the parent) are therefore two separate
// links, and the freeing tests below check both.
struct TrayMenuFixture : testing::Test {
    TComponent form{nullptr};
    TPopupMenu* menu = new TPopupMenu(&form);
    // The item is returned so a test can set its properties after it is already in the tree.
    // Change events therefore fire against a live menu.
    TMenuItem* Add(const std::string& caption, TMenuItem* parent = nullptr) {
        auto* i = new TMenuItem(&form);
        i->SetCaption(caption);
        (parent ? parent : menu->Items())->Add(i);
        return i;
    }
};

// Captions keeps the order of the items, so a whole menu level can be checked in one EXPECT_EQ.
std::vector<std::string> Captions(const std::vector<TMenuItem*>& items) {
    std::vector<std::string> out;
    for (auto* i : items)
        out.push_back(i->Caption());
    return out;
}

// ---------------------------------------------------------------- tree

TEST_F(TrayMenuFixture, ItemsKeepTheirOrderAndLeaveTheirParentWhenFreed) {
    auto* a = Add("A");
    auto* c = Add("C");
    auto* b = new TMenuItem(&form);
    b->SetCaption("B");
    // Insert at index 1 places B between A and C. Its MenuIndex becomes 1, and GetParentMenu walks
    // up to the popup menu.
    menu->Items()->Insert(1, b);
    EXPECT_EQ(Captions({menu->Items()->Items(0), menu->Items()->Items(1), menu->Items()->Items(2)}),
              (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(b->MenuIndex(), 1);
    EXPECT_EQ(b->GetParentMenu(), menu);
    EXPECT_THROW(menu->Items()->Add(b), EInvalidOperation) << "an item has one parent";
    // Adding the root under B would make the root a child of its own descendant, so it throws.
    EXPECT_THROW(b->Add(menu->Items()), EInvalidOperation) << "no cycles";
    // The root now holds three items. Index 9 is out of range, so Insert throws.
    EXPECT_THROW(menu->Items()->Insert(9, new TMenuItem(&form)), EInvalidOperation);
    // Freeing an item unlinks it from its parent with no call to Remove, so the count drops from 3
    // to 2.
    delete b;
    EXPECT_EQ(menu->Items()->Count(), 2);
    // Remove only detaches the item. `a` stays alive and owned by `form`, so the test frees it
    // itself.
    menu->Items()->Remove(a); // out, not freed
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(menu->Items()->IndexOf(c), 0);
    delete a;
}

// Each item has a command number that FromCommand maps back to the live item. FindItem searches
// the menu's tree by that number.
TEST_F(TrayMenuFixture, FreeingAParentFreesItsItemsWhoeverOwnsThem) {
    auto* sub = Add("Sub");
    auto* leaf = Add("Leaf", sub);
    const int leafCommand = leaf->Command();
    EXPECT_EQ(TMenuItem::FromCommand(leafCommand), leaf);
    EXPECT_EQ(menu->FindItem(leafCommand), leaf);
    const int before = form.ComponentCount();
    // Freeing `sub` also frees `leaf`, its child, even though `form` owns both. Both commands are
    // unregistered and both components leave `form`'s list, which is why the count drops by 2.
    delete sub;
    EXPECT_EQ(TMenuItem::FromCommand(leafCommand), nullptr);
    EXPECT_EQ(form.ComponentCount(), before - 2) << "both left the owner's list";
}

TEST_F(TrayMenuFixture, TheOwnerMayFreeMenuAndItemsInAnyOrder) {
    // Items created before and after the menu: the owner frees the last
    // created first, so one item goes before the menu and one with it.
    auto* early = new TMenuItem(&form);
    early->SetCaption("early");
    auto* m = new TPopupMenu(&form);
    m->Items()->Add(early);
    auto* late = new TMenuItem(&form);
    late->SetCaption("late");
    m->Items()->Add(late);
    // `m` frees `early` as its item, so `early` must already be gone from `form`'s list when
    // `form` reaches it. The result is one free per object.
    form.DestroyComponents(); // must neither crash nor free twice (ASan checks)
    EXPECT_EQ(form.ComponentCount(), 0);
}

// Trace: r1 and r2 share group 0, and r3 is in group 1. Checking r3 leaves r1 checked. Checking r2
// then clears r1 but not r3.
TEST_F(TrayMenuFixture, RadioItemsOfAGroupExcludeEachOther) {
    auto* r1 = Add("One");
    auto* r2 = Add("Two");
    auto* r3 = Add("Other group");
    for (auto* r : {r1, r2, r3})
        r->SetRadioItem(true);
    r3->SetGroupIndex(1);
    r1->SetChecked(true);
    r3->SetChecked(true);
    r2->SetChecked(true);
    EXPECT_FALSE(r1->Checked());
    EXPECT_TRUE(r2->Checked());
    EXPECT_TRUE(r3->Checked());
}

// With AutoCheck set, each enabled click flips Checked and calls OnClick with the item as sender.
// Once the item is disabled, Click does neither: clicks stays 2 and Checked stays false.
TEST_F(TrayMenuFixture, ClickHonoursEnabledAndAutoCheck) {
    auto* i = Add("Item");
    int clicks = 0;
    i->OnClick = [&](TObject* s) {
        EXPECT_EQ(s, i);
        ++clicks;
    };
    i->SetAutoCheck(true);
    i->Click();
    EXPECT_TRUE(i->Checked());
    EXPECT_EQ(clicks, 1);
    i->Click();
    EXPECT_FALSE(i->Checked());
    i->SetEnabled(false);
    i->Click();
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(i->Checked());
}

// Find drops '&' access-key marks and compares without case. A "-" caption is a separator and is
// never matched.
TEST_F(TrayMenuFixture, FindIgnoresAccessKeysAndCase) {
    Add("E&xit");
    Add("-");
    auto* s = Add("&Settings...");
    EXPECT_EQ(menu->Items()->Find("settings..."), s);
    EXPECT_NE(menu->Items()->Find("EXIT"), nullptr);
    EXPECT_EQ(menu->Items()->Find("-"), nullptr) << "separators are not found by caption";
}

// Trace of "&&&Open": "&&" becomes a literal '&', and "&O" becomes "_O". A literal '_' is doubled
// so it does not turn into a mnemonic. A lone trailing '&' is dropped.
TEST(MenuLabel, AccessKeysBecomeMnemonics) {
    const std::pair<const char*, const char*> cases[] = {
        {"E&xit", "E_xit"},
        {"Save && close", "Save & close"},
        {"snake_case", "snake__case"},
        {"trailing&", "trailing"},
        {"&&&Open", "&_Open"},
        {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(MenuMnemonicLabel(in), want) << in;
}

// Trace: once Show and Hidden are dropped, the list reads Minimize, -, Settings, -, -, Exit, -.
// The doubled separator collapses to one and the trailing separator goes, which leaves five
// entries.
TEST_F(TrayMenuFixture, ShownItemsDropHiddenOnesAndStraySeparators) {
    auto* show = Add("Show");
    Add("Minimize to Tray");
    Add("-");
    Add("Settings...");
    Add("-");
    auto* hidden = Add("Hidden");
    Add("-");
    Add("Exit");
    Add("-");
    show->SetVisible(false);
    hidden->SetVisible(false);
    EXPECT_EQ(Captions(VisibleMenuItems(menu->Items())),
              (std::vector<std::string>{"Minimize to Tray", "-", "Settings...", "-", "Exit"}));
}

// Handlers receive the menu, the changed item and whether the layout changed. The handler id
// returned here is what RemoveChangeHandler takes.
TEST_F(TrayMenuFixture, ChangesReachTheListenersWithTheirKind) {
    auto* i = Add("Item");
    std::vector<std::pair<TMenuItem*, bool>> log;
    const unsigned rev = menu->Revision();
    const int id = menu->AddChangeHandler([&](TMenu* m, TMenuItem* src, bool structure) {
        EXPECT_EQ(m, menu);
        log.emplace_back(src, structure);
    });
    i->SetVisible(false);
    i->SetVisible(false); // no change
    auto* j = Add("Second");
    i->SetCaption("-"); // becomes a separator: the layout changes
    menu->RemoveChangeHandler(id);
    i->SetChecked(true);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], std::make_pair(i, false));
    EXPECT_EQ(log[1], std::make_pair(menu->Items(), true));
    EXPECT_EQ(log[2], std::make_pair(i, true));
    // Four real changes happened: hide, add, the caption change and the check. The check came
    // after the handler was removed, so it is not logged but still raises the revision. The
    // repeated SetVisible(false) changed nothing and counts for nothing.
    EXPECT_EQ(menu->Revision(), rev + 4);
    (void)j;
}

// ---------------------------------------------------------------- dbusmenu encoding

// Flattens (ia{sv}av) into id -> properties, and id -> child ids.
struct Layout {
    // Values are stored as g_variant_print text, so strings appear quoted ('submenu'), booleans as
    // false and integers as 1.
    std::map<int, std::map<std::string, std::string>> props;
    std::map<int, std::vector<int>> kids;
};

// Each node is an (id, properties, children) tuple. Each child is a variant holding a tuple of the
// same shape, so Walk recurses into it. "@" hands out new references, released at the end. "&s"
// borrows the key, while each value is a new reference that is released inside the loop.
void Walk(GVariant* node, Layout& out) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    auto& p = out.props[id];
    GVariantIter it;
    g_variant_iter_init(&it, props);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        gchar* text = g_variant_print(value, FALSE);
        p[key] = text;
        g_free(text);
        g_variant_unref(value);
    }
    auto& k = out.kids[id];
    GVariantIter ci;
    g_variant_iter_init(&ci, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&ci, "v", &child)) {
        gint32 cid = 0;
        // The child's id is read before recursing, so `kids` keeps the children in their original
        // order.
        g_variant_get_child(child, 0, "i", &cid);
        k.push_back(cid);
        Walk(child, out);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
}

// ref_sink claims a floating result or adds a reference, and the matching unref after the walk
// releases it. Each Decode therefore gives back what DbusMenuLayout returned.
Layout Decode(GVariant* v) {
    Layout l;
    g_variant_ref_sink(v);
    Walk(v, l);
    g_variant_unref(v);
    return l;
}

// Ids are Command() numbers, and 0 is the root. Labels pass through the mnemonic conversion. An
// AutoCheck item is a checkmark and a RadioItem is a radio, with toggle-state 1 or 0.
TEST_F(TrayMenuFixture, LayoutCarriesLabelsAndStateOfEveryItem) {
    auto* show = Add("Show");
    auto* min = Add("&Minimize to Tray");
    auto* line = Add("-");
    auto* check = Add("Checked");
    auto* off = Add("Disabled");
    auto* sub = Add("More");
    auto* leaf = Add("Leaf", sub);
    show->SetVisible(false);
    check->SetAutoCheck(true);
    check->SetChecked(true);
    off->SetEnabled(false);
    // Parent 0 with depth -1 asks for the whole tree from the root.
    Layout l = Decode(DbusMenuLayout(menu, 0, -1));
    EXPECT_EQ(l.props[0].at("children-display"), "'submenu'");
    EXPECT_EQ(l.kids[0], (std::vector<int>{show->Command(), min->Command(), line->Command(),
                                           check->Command(), off->Command(), sub->Command()}));
    EXPECT_EQ(l.props[show->Command()].at("visible"), "false");
    EXPECT_EQ(l.props[min->Command()].at("label"), "'_Minimize to Tray'");
    EXPECT_EQ(l.props[min->Command()].count("visible"), 0u) << "defaults are left out";
    EXPECT_EQ(l.props[min->Command()].count("enabled"), 0u);
    EXPECT_EQ(l.props[min->Command()].count("toggle-type"), 0u);
    EXPECT_EQ(l.props[line->Command()].at("type"), "'separator'");
    EXPECT_EQ(l.props[check->Command()].at("toggle-type"), "'checkmark'");
    EXPECT_EQ(l.props[check->Command()].at("toggle-state"), "1");
    EXPECT_EQ(l.props[off->Command()].at("enabled"), "false");
    EXPECT_EQ(l.props[sub->Command()].at("children-display"), "'submenu'");
    EXPECT_EQ(l.kids[sub->Command()], (std::vector<int>{leaf->Command()}));
    check->SetChecked(false);
    check->SetRadioItem(true);
    Layout l2 = Decode(DbusMenuLayout(menu, 0, -1));
    EXPECT_EQ(l2.props[check->Command()].at("toggle-type"), "'radio'");
    EXPECT_EQ(l2.props[check->Command()].at("toggle-state"), "0");
}

// Depth 1 lists the root's children but not theirs. Depth 0 lists none. A property list keeps only
// the names it contains. An id outside this menu gives nullptr.
TEST_F(TrayMenuFixture, LayoutHonoursParentDepthAndPropertyNames) {
    auto* sub = Add("More");
    auto* leaf = Add("Leaf", sub);
    Add("Deeper", leaf);
    Layout one = Decode(DbusMenuLayout(menu, 0, 1));
    EXPECT_EQ(one.kids[0], (std::vector<int>{sub->Command()}));
    EXPECT_TRUE(one.kids[sub->Command()].empty()) << "depth 1 stops below the root's children";
    Layout part = Decode(DbusMenuLayout(menu, sub->Command(), -1, {"label"}));
    EXPECT_EQ(part.kids[sub->Command()], (std::vector<int>{leaf->Command()}));
    EXPECT_EQ(part.props[sub->Command()].size(), 1u) << "only the names asked for";
    EXPECT_EQ(part.props[leaf->Command()].at("label"), "'Leaf'");
    Layout none = Decode(DbusMenuLayout(menu, 0, 0));
    EXPECT_TRUE(none.kids[0].empty());
    // 987654 is an id that no item has here.
    EXPECT_EQ(DbusMenuLayout(menu, 987654, -1), nullptr) << "unknown id";
    // An item of another menu is not this menu's.
    TPopupMenu other(nullptr);
    auto* foreign = new TMenuItem(&other);
    other.Items()->Add(foreign);
    EXPECT_EQ(DbusMenuLayout(menu, foreign->Command(), -1), nullptr);
    // Without a menu the root is an empty menu.
    Layout empty = Decode(DbusMenuLayout(nullptr, 0, -1));
    EXPECT_TRUE(empty.kids[0].empty());
}

// With Hidden invisible, the separator would lead the menu, so it is sent as invisible. With
// Hidden shown, the separator sits between two items, and the default visibility is left out.
TEST_F(TrayMenuFixture, RedundantSeparatorsAreReportedInvisible) {
    auto* hidden = Add("Hidden");
    auto* line = Add("-");
    Add("Shown");
    hidden->SetVisible(false);
    Layout l = Decode(DbusMenuLayout(menu, 0, -1));
    EXPECT_EQ(l.props[line->Command()].at("visible"), "false");
    hidden->SetVisible(true);
    Layout l2 = Decode(DbusMenuLayout(menu, 0, -1));
    EXPECT_EQ(l2.props[line->Command()].count("visible"), 0u);
}

} // namespace
