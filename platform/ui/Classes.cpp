/*
 * Implements the component model: ASCII case-insensitive name matching, the owner and owned lists,
 * free notifications kept on both sides, loading and designing state pushed down the owned tree,
 * and the published string property table. An owner holds its children in FComponents and each
 * child points back through FOwner; Insert and Remove change both sides together, and
 * InsertComponent and RemoveComponent wrap them with name checks and Notification calls. The
 * property list is rebuilt on every query by calling the virtual DefineProperties, so each lookup
 * sees the most derived accessors.
 */
#include "ui/Classes.h"

#include <algorithm>
#include <cctype>

namespace ui {

// Different lengths are unequal at once; otherwise each byte is folded with std::tolower, so
// "Name" and "NAME" match, while bytes of multibyte UTF-8 letters are compared as they are.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Example: "_x1" passes, while "1x", "a-b" and "" fail. The unsigned char casts keep bytes above
// 127 valid arguments for the ctype calls.
bool IsValidIdent(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// ---------------------------------------------------------------- properties

void TPropertyList::Add(std::string name, std::function<std::string()> get,
                        std::function<void(const std::string&)> set) {
    // A derived class may publish a property again with other accessors.
    for (auto& p : items_)
        if (SameText(p.Name, name)) {
            // Replacing in place keeps the base class's slot in the list and its spelling of the
            // name, so a derived class adding "name" still lists as "Name".
            p.Get = std::move(get);
            p.Set = std::move(set);
            return;
        }
    items_.push_back({std::move(name), std::move(get), std::move(set)});
}

const TPropertyInfo* TPropertyList::Find(std::string_view name) const {
    for (auto& p : items_)
        if (SameText(p.Name, name))
            return &p;
    return nullptr;
}

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner)
        AOwner->InsertComponent(this);
}

// csDestroying is set first, so code reached from the handlers below sees IsDestroying. Each
// partner is popped, and this component is erased from the partner's list before its Notification
// runs, so neither side is left holding a stale entry.
TComponent::~TComponent() {
    SetComponentState(csDestroying, true);
    // Tell everyone who asked; they drop their references to us.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        auto& back = other->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        other->Notification(this, opRemove);
    }
    // Each child's FOwner is cleared by Remove before it is deleted, so a child's destructor does
    // not call back into this list.
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::SetComponentState(TComponentState bits, bool on) {
    if (on)
        FComponentState |= bits;
    else
        FComponentState &= static_cast<TComponentState>(~bits);
}

// Recursive, so the whole owned tree gains or loses csDesigning.
void TComponent::SetDesigning(bool Value) {
    SetComponentState(csDesigning, Value);
    for (auto* c : FComponents)
        c->SetDesigning(Value);
}

void TComponent::BeginLoading() {
    SetComponentState(csLoading | csReading, true);
    for (auto* c : FComponents)
        c->BeginLoading();
}

void TComponent::EndLoading() {
    // Owned components first, so the owner's Loaded sees them ready.
    for (size_t i = 0; i < FComponents.size(); ++i)
        FComponents[i]->EndLoading();
    // csReading is cleared here, but csLoading only in the base Loaded, so an override that skips
    // the base call leaves the component loading.
    SetComponentState(csReading, false);
    Loaded();
}

void TComponent::Loaded() {
    SetComponentState(csLoading, false);
}

void TComponent::SetName(const std::string& NewName) {
    // Case-sensitive test: renaming "button1" to "Button1" goes on to the checks, where
    // FindComponent finds this same component and other != this lets it pass.
    if (NewName == FName)
        return;
    if (!NewName.empty()) {
        if (!IsValidIdent(NewName))
            throw EComponentError("'" + NewName + "' is not a valid component name.");
        if (FOwner) {
            TComponent* other = FOwner->FindComponent(NewName);
            if (other && other != this)
                throw EComponentError("A component named " + NewName + " already exists.");
        }
    }
    FName = NewName;
}

int TComponent::ComponentIndex() const {
    if (!FOwner)
        return -1;
    auto& list = FOwner->FComponents;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// An empty name matches nothing, so unnamed components never collide.
TComponent* TComponent::FindComponent(std::string_view AName) const {
    if (AName.empty())
        return nullptr;
    for (auto* c : FComponents)
        if (SameText(c->FName, AName))
            return c;
    return nullptr;
}

void TComponent::Insert(TComponent* AComponent) {
    // Insert and Remove change both ends of the ownership link but do no name checks and send no
    // notifications.
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent),
                      FComponents.end());
    AComponent->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    // Already owned here means nothing to do. The name check runs before the component leaves its
    // old owner, so a throw (say "Label1" into an owner holding "label1") leaves it where it was.
    if (!AComponent || AComponent->FOwner == this)
        return;
    if (!AComponent->FName.empty()) {
        TComponent* other = FindComponent(AComponent->FName);
        if (other)
            throw EComponentError("A component named " + AComponent->FName + " already exists.");
    }
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    Insert(AComponent);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner != this)
        return;
    // The owner and siblings are told while the component is still listed and still owned; Remove
    // then drops it.
    Notification(AComponent, opRemove);
    Remove(AComponent);
}

void TComponent::DestroyComponents() {
    // Last created first, like the VCL; each one leaves the list itself.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        Remove(c);
        delete c;
    }
}

void TComponent::FreeNotification(TComponent* AComponent) {
    // Null and self are ignored, and each side is added only if absent, so calling twice still
    // leaves one entry per side and one notification.
    if (!AComponent || AComponent == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    auto& back = AComponent->FFreeNotifies;
    if (std::find(back.begin(), back.end(), this) == back.end())
        back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent)
        return;
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent),
                        FFreeNotifies.end());
    auto& back = AComponent->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    // Dropping a removed partner here keeps the destructor from notifying a component that is
    // gone.
    if (Operation == opRemove)
        FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent),
                            FFreeNotifies.end());
    // The owned components hear about removals too, so a sibling holding a
    // pointer to the removed one can drop it. Copy: a handler may free things.
    auto list = FComponents;
    // Walks the copy backwards and skips entries no longer in the live list, so a child freed by
    // an earlier handler is never called; the removed component itself is skipped too.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (*it != AComponent &&
            std::find(FComponents.begin(), FComponents.end(), *it) != FComponents.end())
            (*it)->Notification(AComponent, Operation);
}

void TComponent::DefineProperties(TPropertyList& Props) {
    // The setter goes through SetName, so property writes get the same identifier and uniqueness
    // checks.
    Props.Add(
        "Name", [this] { return FName; }, [this](const std::string& v) { SetName(v); });
}

TPropertyList TComponent::Properties() {
    // The accessors capture this, so the returned list must not outlive the component.
    TPropertyList list;
    DefineProperties(list);
    return list;
}

bool TComponent::HasProperty(std::string_view PropName) {
    return Properties().Find(PropName) != nullptr;
}

std::string TComponent::GetPropertyValue(std::string_view PropName) {
    // Each call rebuilds the whole list, one DefineProperties pass per lookup.
    auto list = Properties();
    const TPropertyInfo* p = list.Find(PropName);
    if (!p)
        throw EComponentError("Property " + std::string(PropName) + " does not exist.");
    return p->Get();
}

void TComponent::SetPropertyValue(std::string_view PropName, const std::string& Value) {
    auto list = Properties();
    const TPropertyInfo* p = list.Find(PropName);
    if (!p)
        throw EComponentError("Property " + std::string(PropName) + " does not exist.");
    if (!p->Set)
        throw EComponentError("Property " + std::string(PropName) + " is read-only.");
    p->Set(Value);
}

// Pre-order: an owner with children A (owning A1) and B yields owner, A, A1, B.
std::vector<TComponent*> TComponent::ComponentTree() {
    std::vector<TComponent*> out{this};
    for (auto* c : FComponents) {
        auto sub = c->ComponentTree();
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

} // namespace ui
