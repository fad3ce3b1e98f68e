#pragma once
// Menus: TMenuItem (a caption, state, an OnClick and sub-items), TMenu
// (the root of a tree of items) and TPopupMenu (a menu that opens at a
// screen point, and the menu a tray icon offers to the desktop).
//
// Items are usually owned by the form and placed into the menu's tree with
// Add; freeing an item takes it out of its parent, and freeing a parent
// frees the items still in it, as in the VCL. A caption of "-" makes a
// separator; "&" marks the access key ("&&" is one "&").

#include "ui/Classes.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace ui {

class TMenu;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;
    std::string ClassName() const override { return "TMenuItem"; }

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& v);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& v);
    bool Checked() const { return FChecked; }
    // Checking a radio item unchecks the other radio items of its group
    // under the same parent.
    void SetChecked(bool v);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);
    bool RadioItem() const { return FRadioItem; }
    void SetRadioItem(bool v);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int v);
    // A click toggles Checked (or checks a radio item) before OnClick.
    bool AutoCheck() const { return FAutoCheck; }
    void SetAutoCheck(bool v);

    bool IsLine() const { return FCaption == "-"; }

    // Sub-items.
    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int Index) const; // throws for a bad index
    TMenuItem* operator[](int Index) const { return Items(Index); }
    void Add(TMenuItem* Item);
    void Insert(int Index, TMenuItem* Item);
    // Takes the item out without freeing it.
    void Remove(TMenuItem* Item);
    void Delete(int Index);
    // Frees every sub-item.
    void Clear();
    int IndexOf(const TMenuItem* Item) const;
    // The sub-item with this caption, ignoring "&" and letter case.
    TMenuItem* Find(const std::string& ACaption) const;
    TMenuItem* Parent() const { return FParent; }
    int MenuIndex() const { return FParent ? FParent->IndexOf(this) : -1; }
    // The menu whose tree this item is in, or nullptr.
    TMenu* GetParentMenu() const;

    // A number that names this item for the life of the process (never 0):
    // what native menus and the desktop's menu protocol refer to.
    int Command() const { return FCommand; }
    static TMenuItem* FromCommand(int Command);

    // As if the user chose the item: nothing when disabled.
    virtual void Click();
    TNotifyEvent OnClick;

protected:
    void DefineProperties(TPropertyList& Props) override;

private:
    friend class TMenu;
    // Tells the menu of the tree; Structure is true when items came or went.
    void Changed(bool Structure);
    void UncheckSiblings();

    std::string FCaption;
    std::string FHint;
    bool FChecked = false;
    bool FEnabled = true;
    bool FVisible = true;
    bool FRadioItem = false;
    bool FAutoCheck = false;
    int FGroupIndex = 0;
    int FCommand = 0;
    TMenuItem* FParent = nullptr;
    TMenu* FMenu = nullptr; // set on the root item of a menu
    std::vector<TMenuItem*> FItems;
};

class TMenu : public TComponent {
public:
    explicit TMenu(TComponent* AOwner);
    ~TMenu() override;
    std::string ClassName() const override { return "TMenu"; }

    // The invisible root; the menu's items are its sub-items.
    TMenuItem* Items() const { return FItems; }
    // The item with this command number in this menu's tree, or nullptr.
    TMenuItem* FindItem(int Command) const;

    // Listeners to changes of the tree (the tray's menu server uses it).
    // Source is the item that changed; Structure as in TMenuItem::Changed.
    using TMenuChangeEvent = std::function<void(TMenu* Sender, TMenuItem* Source, bool Structure)>;
    int AddChangeHandler(TMenuChangeEvent Handler);
    void RemoveChangeHandler(int Id);
    // Bumped on every change.
    unsigned Revision() const { return FRevision; }

protected:
    virtual void MenuChanged(TMenuItem* Source, bool Structure);

private:
    friend class TMenuItem;
    TMenuItem* FItems;
    unsigned FRevision = 1;
    int FNextHandler = 1;
    std::vector<std::pair<int, TMenuChangeEvent>> FHandlers;
};

class TPopupMenu : public TMenu {
public:
    explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;
    std::string ClassName() const override { return "TPopupMenu"; }

    // Runs OnPopup, then opens the menu with its top-left corner at the
    // screen point. Returns at once; a chosen item's OnClick runs from the
    // main loop afterwards. Without a display nothing opens.
    void Popup(int X, int Y);
    // OnPopup alone: what a menu shown by someone else (the desktop's tray)
    // runs before it shows, so the items can be brought up to date.
    void DoPopup();
    // The component the menu was opened for (set by the tray icon).
    TComponent* PopupComponent = nullptr;
    bool AutoPopup = true;
    // True between Popup and the closing of the menu.
    bool IsOpen() const { return FOpenMenu != nullptr; }

    // A new GTK menu with the visible items (the caller owns it).
    GtkWidget* BuildMenu();

    TNotifyEvent OnPopup;
    TNotifyEvent OnClose;

private:
    friend struct PopupGlue;
    GtkWidget* FOpenMenu = nullptr;
};

// The sub-items a shown menu lists: the visible ones, without separators at
// the top, at the bottom or next to another separator.
std::vector<TMenuItem*> VisibleMenuItems(const TMenuItem* Parent);

// The caption for a GTK mnemonic label: "&x" becomes "_x", "&&" becomes
// "&", and "_" is doubled.
std::string MenuMnemonicLabel(const std::string& Caption);

} // namespace ui
