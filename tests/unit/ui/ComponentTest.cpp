// Ownership, free notifications, names and the published-property table.
#include "ui/Controls.h"
#include "ui/Forms.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Tags by address: a component being freed is no longer a Probe when the
// others hear of it.
std::map<const void*, std::string> gTags;

// Records its own destruction and the notifications it receives.
struct Probe : TComponent {
    // Records the address before any notification can need it; entries are never erased, and a
    // later Probe at a reused address overwrites its tag.
    Probe(TComponent* owner, std::vector<std::string>* log, std::string tag)
        : TComponent(owner), log_(log), tag_(std::move(tag)) {
        gTags[this] = tag_;
    }
    // Runs before the TComponent destructor, so "free" is logged before any owned components are
    // freed.
    ~Probe() override { log_->push_back("free " + tag_); }
    // Calls the base first so its own bookkeeping happens before the log line.
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        log_->push_back(tag_ + (op == opRemove ? " heard remove " : " heard insert ") + gTags[c]);
    }
    std::vector<std::string>* log_;
    std::string tag_;
};

bool Contains(const std::vector<std::string>& log, const std::string& s) {
    return std::find(log.begin(), log.end(), s) != log.end();
}

// c is the third owned component, so its index is 2. Deleting the owner logs its own destructor
// first, then frees b and c in reverse creation order; a is already gone.
TEST(Component, OwnerFreesOwnedLastFirstAndChildLeavesOwnerWhenFreedAlone) {
    std::vector<std::string> log;
    auto* owner = new Probe(nullptr, &log, "owner");
    auto* a = new Probe(owner, &log, "a");
    new Probe(owner, &log, "b");
    auto* c = new Probe(owner, &log, "c");
    EXPECT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(c->ComponentIndex(), 2);
    delete a; // leaves the owner's list; the owner hears of it
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_TRUE(Contains(log, "owner heard remove a"));
    log.clear();
    delete owner;
    // The owner's own part runs first, then b and c, last created first.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "free owner");
    EXPECT_EQ(log[1], "free c");
    EXPECT_EQ(log[2], "free b");
}

// FreeNotification links both ways: deleting b must tell c, and c must then drop b so that its own
// deletion notifies nobody.
TEST(Component, FreeNotificationReachesTheOtherAndIsDroppedWhenTheOtherGoesFirst) {
    std::vector<std::string> log;
    auto* a = new Probe(nullptr, &log, "a");
    auto* b = new Probe(nullptr, &log, "b");
    a->FreeNotification(b);
    delete a;
    EXPECT_TRUE(Contains(log, "b heard remove a"));
    log.clear();
    auto* c = new Probe(nullptr, &log, "c");
    c->FreeNotification(b);
    delete b; // c must forget b, or freeing c would call into freed memory
    delete c;
    EXPECT_FALSE(Contains(log, "b heard remove c"));
    EXPECT_TRUE(Contains(log, "c heard remove b"));
}

// log is declared before owner, so it outlives the owner, whose destruction at the end of scope
// still frees b and logs into it.
TEST(Component, SiblingsHearOfARemovedComponent) {
    std::vector<std::string> log;
    Probe owner(nullptr, &log, "owner");
    auto* a = new Probe(&owner, &log, "a");
    new Probe(&owner, &log, "b");
    delete a;
    EXPECT_TRUE(Contains(log, "b heard remove a"));
}

// Name checks ignore case both for uniqueness and in FindComponent. A rejected InsertComponent
// throws and leaves c with its old owner.
TEST(Component, NamesAreUniquePerOwnerIgnoringCaseAndMustBeIdentifiers) {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    a->SetName("Button1");
    EXPECT_THROW(b->SetName("BUTTON1"), EComponentError);
    EXPECT_THROW(b->SetName("1abc"), EComponentError);
    EXPECT_THROW(b->SetName("a b"), EComponentError);
    EXPECT_NO_THROW(b->SetName("Button2"));
    EXPECT_EQ(owner.FindComponent("button1"), a);
    EXPECT_EQ(owner.FindComponent("nothing"), nullptr);
    EXPECT_NO_THROW(a->SetName("")); // unnamed is always fine
    TComponent other(nullptr);
    auto* c = new TComponent(&other);
    c->SetName("Button2");
    EXPECT_THROW(owner.InsertComponent(c), EComponentError); // would clash in the new owner
    EXPECT_EQ(c->Owner(), &other);
}

// The loading state spreads to owned components, and EndLoading calls Loaded exactly once on the
// owner and on each owned component.
TEST(Component, LoadingDefersLoadedUntilEndLoading) {
    struct L : TComponent {
        using TComponent::TComponent;
        void Loaded() override {
            TComponent::Loaded();
            ++loaded;
        }
        int loaded = 0;
    };
    L owner(nullptr);
    auto* child = new L(&owner);
    owner.BeginLoading();
    EXPECT_TRUE(owner.IsLoading());
    EXPECT_TRUE(child->IsLoading());
    owner.EndLoading();
    EXPECT_FALSE(owner.IsLoading());
    EXPECT_EQ(owner.loaded, 1);
    EXPECT_EQ(child->loaded, 1);
}

// Property lookup by name ignores case, and an unknown name throws on both read and write.
TEST(Component, PropertiesAreListedReadAndWrittenByName) {
    TForm form(nullptr);
    form.SetName("MainForm");
    form.SetCaption("Title");
    auto props = form.Properties();
    std::vector<std::string> names;
    for (auto& p : props.Items())
        names.push_back(p.Name);
    EXPECT_TRUE(Contains(names, "Name"));
    EXPECT_TRUE(Contains(names, "Caption"));
    EXPECT_TRUE(Contains(names, "Hint"));
    EXPECT_EQ(form.GetPropertyValue("caption"), "Title");
    form.SetPropertyValue("HINT", "a hint");
    EXPECT_EQ(form.Hint(), "a hint");
    EXPECT_THROW(form.GetPropertyValue("Colour"), EComponentError);
    EXPECT_THROW(form.SetPropertyValue("Colour", "x"), EComponentError);
}

// What a localizer does: walk the tree and replace markers in every string
// property that has one.
TEST(Component, ALocalizerWalksTheTreeThroughTheProperties) {
    // ComponentTree holds the form, the panel and inner: 3 entries. Only the caption and the hint
    // start with "[[", so exactly 2 are replaced. The substr drops two characters at each end:
    // "[[main@title]]" becomes "main@title". p.Set is tested first because a property may have no
    // setter.
    TForm form(nullptr);
    form.SetCaption("[[main@title]]");
    auto* panel = new TCustomControl(&form);
    panel->SetParent(&form);
    panel->SetHint("[[main@hint]]");
    auto* inner = new TComponent(panel);
    inner->SetName("Inner");
    int replaced = 0;
    for (TComponent* c : form.ComponentTree()) {
        const TPropertyList props = c->Properties();
        for (auto& p : props.Items()) {
            std::string v = p.Get();
            if (v.rfind("[[", 0) == 0 && p.Set) {
                p.Set("text of " + v.substr(2, v.size() - 4));
                ++replaced;
            }
        }
    }
    EXPECT_EQ(replaced, 2);
    EXPECT_EQ(form.Caption(), "text of main@title");
    EXPECT_EQ(panel->Hint(), "text of main@hint");
    EXPECT_EQ(form.ComponentTree().size(), 3u);
}

// The child is owned by one component but parented by another. Freeing the parent frees the child,
// the child leaves its owner, and the probe the child owns is freed with it.
TEST(Control, AWindowedControlFreesTheControlsItParentsWhoeverOwnsThem) {
    std::vector<std::string> log;
    TComponent owner(nullptr);
    auto* parent = new TWinControl(nullptr);
    auto* child = new TCustomControl(&owner);
    child->SetParent(parent);
    auto* probe = new Probe(child, &log, "owned by child");
    (void)probe;
    EXPECT_EQ(owner.ComponentCount(), 1);
    delete parent;
    EXPECT_EQ(owner.ComponentCount(), 0); // the child left its owner when freed
    EXPECT_TRUE(Contains(log, "free owned by child"));
}

// Making a its own child's child, or its own parent, throws and leaves b still under a.
TEST(Control, ParentingRejectsCycles) {
    TWinControl a(nullptr);
    auto* b = new TWinControl(nullptr);
    b->SetParent(&a);
    EXPECT_THROW(a.SetParent(b), EInvalidOperation);
    EXPECT_THROW(a.SetParent(&a), EInvalidOperation);
    EXPECT_EQ(b->Parent(), &a);
}

// Setting any part of the child's own font clears ParentFont, so later changes to the parent's
// font no longer reach the child.
TEST(Control, FontFollowsTheParentUntilSetOwnFont) {
    TWinControl parent(nullptr);
    auto* child = new TCustomControl(nullptr);
    child->SetParent(&parent);
    parent.Font()->SetSize(14);
    EXPECT_EQ(child->Font()->Size(), 14);
    child->Font()->SetName("Segoe UI Semibold");
    EXPECT_FALSE(child->ParentFont());
    parent.Font()->SetSize(20);
    EXPECT_EQ(child->Font()->Size(), 14);
}

// Perform returns the handler's Result, here 2 + 3 = 5. Once the hook is installed, the four mouse
// messages all pass through it. A click needs the button released inside the 50 x 20 bounds; (80,
// 5) lies outside.
TEST(Control, MessagesReachHandlersAndTheDefaultHandling) {
    struct C : TCustomControl {
        using TCustomControl::DefaultHandler;
        using TCustomControl::TCustomControl;
    };
    C c(nullptr);
    int seen = 0;
    c.SetMessageHandler(WM_USER + 100, [&](TMessage& m) {
        ++seen;
        m.Result = static_cast<LRESULT>(m.WParam + m.LParam);
    });
    EXPECT_EQ(c.Perform(WM_USER + 100, 2, 3), 5);
    EXPECT_EQ(seen, 1);
    // A WindowProc hook sees everything first and can pass it on.
    std::vector<UINT> hooked;
    c.WindowProc = [&](TMessage& m) {
        hooked.push_back(m.Msg);
        c.WndProc(m);
    };
    int clicks = 0;
    c.OnClick = [&](TObject* s) {
        EXPECT_EQ(s, &c);
        ++clicks;
    };
    c.SetBounds(0, 0, 50, 20);
    c.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 5));
    c.Perform(WM_LBUTTONUP, 0, MakeLParam(5, 5));
    EXPECT_EQ(clicks, 1);
    // Released outside: no click, as with a real button.
    c.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 5));
    c.Perform(WM_LBUTTONUP, 0, MakeLParam(80, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(hooked.size(), 4u);
}

// MakeLParam keeps x -3 as a negative value. The double-click message passes ssDouble in the shift
// given to OnMouseDown, which updates shift. Clearing the key in OnKeyDown writes 0 back into
// WParam and marks the message handled with Result 1.
TEST(Control, MouseAndKeyEventsCarryTheVclArguments) {
    TCustomControl c(nullptr);
    c.SetBounds(0, 0, 100, 100);
    TMouseButton button{};
    TShiftState shift = 0;
    int x = -1, y = -1;
    c.OnMouseDown = [&](TObject*, TMouseButton b, TShiftState s, int X, int Y) {
        button = b;
        shift = s;
        x = X;
        y = Y;
    };
    c.Perform(WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT, MakeLParam(-3, 70));
    EXPECT_EQ(button, mbRight);
    EXPECT_EQ(shift, ssRight | ssShift);
    EXPECT_EQ(x, -3); // negative coordinates survive the packing
    EXPECT_EQ(y, 70);
    int dbl = 0;
    c.OnDblClick = [&](TObject*) { ++dbl; };
    c.Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, MakeLParam(1, 1));
    EXPECT_EQ(dbl, 1);
    EXPECT_TRUE(shift & ssDouble);
    c.OnKeyDown = [](TObject*, uint16_t& key, TShiftState) {
        if (key == VK_TAB)
            key = 0; // swallowed
    };
    TMessage m{WM_KEYDOWN, VK_TAB, ssShift, 0};
    c.Dispatch(m);
    EXPECT_EQ(m.WParam, 0u);
    EXPECT_EQ(m.Result, 1);
}

} // namespace
