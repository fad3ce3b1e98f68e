/*
 * Keeps a tree of menu items with change notification and turns it into GTK popup menus. Each item
 * takes a process-wide command number on construction and stays listed under it until destroyed,
 * so native menus refer to items by number and a stale number just finds nothing. State setters
 * and tree edits call TMenuItem::Changed, which walks to the root, finds the owning TMenu, bumps
 * its Revision and calls each change handler. TPopupMenu builds a fresh GTK menu from the visible
 * items on every Popup, keeps it in FOpenMenu while shown and destroys it from an idle callback
 * after it closes.
 */
#include "ui/Menus.h"

#include "ui/Internal.h"

#include <algorithm>
#include <cctype>
#include <gtk/gtk.h>
#include <unordered_map>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ui {

namespace {

// Command numbers start at 1 and only grow, so 0 never names an item.
int gNextCommand = 1;
std::unordered_map<int, TMenuItem*>& LiveItems() {
    static std::unordered_map<int, TMenuItem*> items;
    return items;
}

// Normalises a caption for Find: a single '&' is dropped, "&&" becomes one '&' and letters are
// lowercased, so "&File" gives "file" and "A&&B" gives "a&b"; a trailing lone '&' is kept.
std::string PlainCaption(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size() && s[i + 1] != '&')
            continue;
        if (s[i] == '&' && i + 1 < s.size())
            ++i;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    }
    return out;
}

} // namespace

// A lone '&' at the end is dropped; "Save && E_xit" becomes "Save & E__xit", which GTK shows with
// a literal underscore.
std::string MenuMnemonicLabel(const std::string& Caption) {
    std::string out;
    for (size_t i = 0; i < Caption.size(); ++i) {
        const char c = Caption[i];
        if (c == '&') {
            if (i + 1 < Caption.size() && Caption[i + 1] == '&') {
                out += '&';
                ++i;
            } else if (i + 1 < Caption.size()) {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

// Example: children [-, A, -, hidden B, -, C, -] give [A, -, C]: the first line has nothing before
// it, the line after hidden B follows a kept line, and the last one is popped.
std::vector<TMenuItem*> VisibleMenuItems(const TMenuItem* Parent) {
    std::vector<TMenuItem*> out;
    if (!Parent)
        return out;
    for (int i = 0; i < Parent->Count(); ++i) {
        TMenuItem* it = Parent->Items(i);
        if (!it->Visible())
            continue;
        // Hidden items must not leave a line at the top or two together.
        if (it->IsLine() && (out.empty() || out.back()->IsLine()))
            continue;
        out.push_back(it);
    }
    if (!out.empty() && out.back()->IsLine())
        out.pop_back();
    return out;
}

// ================================================================ TMenuItem

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FCommand(gNextCommand++) {
    LiveItems()[FCommand] = this;
}

TMenuItem::~TMenuItem() {
    SetComponentState(csDestroying, true);
    // Erased before anything else, so an open GTK menu's Activate can no longer reach this item.
    LiveItems().erase(FCommand);
    // The VCL's rule: an item frees the items still in it.
    while (!FItems.empty()) {
        TMenuItem* child = FItems.back();
        FItems.pop_back();
        // Clearing the link first keeps the child's destructor from calling Remove on this list
        // while it is being emptied.
        child->FParent = nullptr;
        delete child;
    }
    if (FParent)
        FParent->Remove(this);
}

TMenuItem* TMenuItem::FromCommand(int Command) {
    auto it = LiveItems().find(Command);
    return it == LiveItems().end() ? nullptr : it->second;
}

void TMenuItem::DefineProperties(TPropertyList& Props) {
    TComponent::DefineProperties(Props);
    Props.Add(
        "Caption", [this] { return FCaption; }, [this](const std::string& v) { SetCaption(v); });
    Props.Add(
        "Hint", [this] { return FHint; }, [this](const std::string& v) { SetHint(v); });
}

void TMenuItem::SetCaption(const std::string& v) {
    if (v == FCaption)
        return;
    // Turning into or out of a separator changes the kind of the item.
    const bool kind = IsLine() != (v == "-");
    FCaption = v;
    Changed(kind);
}

void TMenuItem::SetHint(const std::string& v) {
    if (v != FHint) {
        FHint = v;
        Changed(false);
    }
}

void TMenuItem::SetChecked(bool v) {
    if (v == FChecked)
        return;
    FChecked = v;
    // Unchecking never touches siblings; only checking a radio item does.
    if (v && FRadioItem)
        UncheckSiblings();
    Changed(false);
}

void TMenuItem::UncheckSiblings() {
    if (!FParent)
        return;
    // Siblings are cleared directly rather than through SetChecked, so no recursion starts; each
    // one cleared fires its own Changed(false).
    for (TMenuItem* s : FParent->FItems)
        if (s != this && s->FRadioItem && s->FGroupIndex == FGroupIndex && s->FChecked) {
            s->FChecked = false;
            s->Changed(false);
        }
}

void TMenuItem::SetEnabled(bool v) {
    if (v != FEnabled) {
        FEnabled = v;
        Changed(false);
    }
}

void TMenuItem::SetVisible(bool v) {
    if (v != FVisible) {
        FVisible = v;
        Changed(false);
    }
}

void TMenuItem::SetRadioItem(bool v) {
    if (v != FRadioItem) {
        FRadioItem = v;
        if (v && FChecked)
            UncheckSiblings();
        Changed(false);
    }
}

void TMenuItem::SetGroupIndex(int v) {
    if (v != FGroupIndex) {
        FGroupIndex = v;
        // A checked radio item moved into another group unchecks the checked radio items of that
        // group.
        if (FRadioItem && FChecked)
            UncheckSiblings();
        Changed(false);
    }
}

void TMenuItem::SetAutoCheck(bool v) {
    if (v != FAutoCheck) {
        FAutoCheck = v;
        Changed(false);
    }
}

TMenuItem* TMenuItem::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EInvalidOperation("Menu index out of range");
    return FItems[static_cast<size_t>(Index)];
}

void TMenuItem::Add(TMenuItem* Item) {
    Insert(Count(), Item);
}

void TMenuItem::Insert(int Index, TMenuItem* Item) {
    if (!Item)
        return;
    if (Item->FParent)
        throw EInvalidOperation("Menu inserted twice");
    // Walks from this item up to the root; meeting Item on the way means it is this item or an
    // ancestor, which would make a loop.
    for (const TMenuItem* p = this; p; p = p->FParent)
        if (p == Item)
            throw EInvalidOperation("A menu item cannot contain itself");
    // Index may equal Count, which appends; Add relies on that.
    if (Index < 0 || Index > Count())
        throw EInvalidOperation("Menu index out of range");
    FItems.insert(FItems.begin() + Index, Item);
    Item->FParent = this;
    // A checked radio item entering the list wins over any checked sibling of its group.
    if (Item->FRadioItem && Item->FChecked)
        Item->UncheckSiblings();
    Changed(true);
}

void TMenuItem::Remove(TMenuItem* Item) {
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    if (it == FItems.end())
        return;
    FItems.erase(it);
    Item->FParent = nullptr;
    if (!IsDestroying())
        Changed(true);
}

void TMenuItem::Delete(int Index) {
    Remove(Items(Index));
}

// This item is not being destroyed, so each child's departure fires its own Changed(true).
void TMenuItem::Clear() {
    while (!FItems.empty())
        delete FItems.back(); // leaves the list through Remove
}

int TMenuItem::IndexOf(const TMenuItem* Item) const {
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TMenuItem* TMenuItem::Find(const std::string& ACaption) const {
    // Separators are skipped and the first match in list order wins.
    const std::string want = PlainCaption(ACaption);
    for (TMenuItem* i : FItems)
        if (!i->IsLine() && PlainCaption(i->FCaption) == want)
            return i;
    return nullptr;
}

TMenu* TMenuItem::GetParentMenu() const {
    const TMenuItem* r = this;
    // Only the root carries FMenu, so a tree not attached to a menu gives nullptr.
    while (r->FParent)
        r = r->FParent;
    return r->FMenu;
}

void TMenuItem::Changed(bool Structure) {
    if (TMenu* m = GetParentMenu(); m && !m->IsDestroying())
        m->MenuChanged(this, Structure);
}

void TMenuItem::Click() {
    if (!FEnabled)
        return;
    // A radio item is always set to checked, which unchecks its group; any other item toggles. The
    // new state is in place before OnClick runs.
    if (FAutoCheck)
        SetChecked(FRadioItem ? true : !FChecked);
    if (OnClick)
        OnClick(this);
}

// ================================================================ TMenu

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {
    FItems->FMenu = this;
}

TMenu::~TMenu() {
    SetComponentState(csDestroying, true);
    // Handlers are dropped and the root unlinked, so item changes during the owned components'
    // destruction reach no handler and no half-destroyed menu.
    FHandlers.clear();
    FItems->FMenu = nullptr; // nothing may reach this menu from now on
    // The root is owned by this menu and goes with the owned components.
}

TMenuItem* TMenu::FindItem(int Command) const {
    TMenuItem* i = TMenuItem::FromCommand(Command);
    // The command map spans every menu in the process, so the item's tree must lead back to this
    // menu.
    return i && i->GetParentMenu() == this ? i : nullptr;
}

int TMenu::AddChangeHandler(TMenuChangeEvent Handler) {
    // Ids start at 1 and are not reused; removing an unknown id does nothing.
    const int id = FNextHandler++;
    FHandlers.emplace_back(id, std::move(Handler));
    return id;
}

void TMenu::RemoveChangeHandler(int Id) {
    FHandlers.erase(std::remove_if(FHandlers.begin(), FHandlers.end(),
                                   [Id](const auto& h) { return h.first == Id; }),
                    FHandlers.end());
}

void TMenu::MenuChanged(TMenuItem* Source, bool Structure) {
    ++FRevision;
    auto handlers = FHandlers; // a handler may remove itself
    // Handlers added during this pass are not in the copy and first run on the next change; empty
    // functions are skipped.
    for (auto& h : handlers)
        if (h.second)
            h.second(this, Source, Structure);
}

// ================================================================ TPopupMenu

struct PopupGlue {
    static void Activate(GtkMenuItem* item, gpointer) {
        // Build stored the command number on the widget as pointer data.
        const int cmd = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "ui-menu-command"));
        // The item may have gone while the menu was open.
        if (TMenuItem* mi = TMenuItem::FromCommand(cmd))
            detail::Guarded(mi, [mi] { mi->Click(); });
    }

    // Runs once from the idle queue: destroys the menu and drops the reference Popup took with
    // g_object_ref_sink.
    static gboolean DestroyLater(gpointer menu) {
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
        return G_SOURCE_REMOVE;
    }

    static void Deactivate(GtkMenuShell* shell, TPopupMenu* pm) {
        // Disconnected first so this handler cannot run again for the same shell.
        g_signal_handlers_disconnect_by_data(shell, pm);
        if (pm->FOpenMenu == GTK_WIDGET(shell))
            pm->FOpenMenu = nullptr;
        // The chosen item's "activate" comes after this: free the menu later.
        g_idle_add(DestroyLater, shell);
        detail::Guarded(pm, [pm] {
            if (pm->OnClose)
                pm->OnClose(pm);
        });
    }

    // Recurses for sub-items; the menu comes from gtk_menu_new with a floating reference the
    // caller must sink or attach.
    static GtkWidget* Build(TMenuItem* parent) {
        GtkWidget* menu = gtk_menu_new();
        for (TMenuItem* it : VisibleMenuItems(parent)) {
            GtkWidget* w;
            if (it->IsLine()) {
                w = gtk_separator_menu_item_new();
            } else {
                const std::string label = MenuMnemonicLabel(it->Caption());
                // A check item is used whenever the item is checked, auto-checking or a radio
                // item, so its state can be shown.
                if (it->Checked() || it->AutoCheck() || it->RadioItem()) {
                    w = gtk_check_menu_item_new_with_mnemonic(label.c_str());
                    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(w), it->RadioItem());
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it->Checked());
                } else {
                    w = gtk_menu_item_new_with_mnemonic(label.c_str());
                }
                gtk_widget_set_sensitive(w, it->Enabled());
                if (!it->Hint().empty())
                    gtk_widget_set_tooltip_text(w, it->Hint().c_str());
                // Items with sub-items open their submenu and get no activate handler, so only
                // leaves reach Click.
                if (it->Count() > 0) {
                    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), Build(it));
                } else {
                    // Connected after the check state is set: setting it
                    // activates the item.
                    g_object_set_data(G_OBJECT(w), "ui-menu-command",
                                      GINT_TO_POINTER(it->Command()));
                    g_signal_connect(w, "activate", G_CALLBACK(Activate), nullptr);
                }
            }
            gtk_widget_show(w);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        }
        return menu;
    }
};

TPopupMenu::TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}

TPopupMenu::~TPopupMenu() {
    if (FOpenMenu) {
        GtkWidget* m = FOpenMenu;
        FOpenMenu = nullptr;
        // Disconnecting before popdown keeps the deactivate signal from calling Deactivate with
        // this dying menu; the unref drops the reference Popup took.
        g_signal_handlers_disconnect_by_data(m, this);
        gtk_menu_popdown(GTK_MENU(m));
        gtk_widget_destroy(m);
        g_object_unref(m);
    }
}

GtkWidget* TPopupMenu::BuildMenu() {
    detail::RequireGtk();
    return PopupGlue::Build(Items());
}

void TPopupMenu::DoPopup() {
    if (OnPopup)
        OnPopup(this);
}

void TPopupMenu::Popup(int X, int Y) {
    // OnPopup runs even when no display opens.
    DoPopup();
    if (!detail::EnsureGtk())
        return;
    if (FOpenMenu)
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(FOpenMenu)); // clears FOpenMenu
    GtkWidget* menu = BuildMenu();
    // Sinks the floating reference so the menu lives until DestroyLater or the destructor drops
    // it.
    g_object_ref_sink(menu);
    FOpenMenu = menu;
    g_signal_connect(menu, "deactivate", G_CALLBACK(PopupGlue::Deactivate), this);

    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* root = gdk_get_default_root_window();
    // GTK takes the pointer grab from the event that opened the menu; when
    // there is none (a call from the tray protocol or a timer) hand it one
    // that names the pointer.
    GdkEvent* trigger = gtk_get_current_event();
    if (!trigger) {
        trigger = gdk_event_new(GDK_BUTTON_PRESS);
        trigger->button.window = GDK_WINDOW(g_object_ref(root));
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.button = 3;
        if (GdkSeat* seat = gdk_display_get_default_seat(display))
            gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    }
#ifdef GDK_WINDOWING_X11
    const bool screenCoordinates = GDK_IS_X11_DISPLAY(display);
#else
    const bool screenCoordinates = false;
#endif
    if (screenCoordinates) {
        // A 1x1 rectangle at (X, Y) on the root window with both gravities north-west puts the
        // menu's top-left corner at that point.
        GdkRectangle rect{X, Y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), root, &rect, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, trigger);
    } else {
        // Other display servers place popups only relative to the pointer
        // or a window of the program.
        gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
    }
    // Frees either trigger: gtk_get_current_event returns a copy, and the made-up event drops the
    // root window reference it holds.
    gdk_event_free(trigger);
}

} // namespace ui
