#pragma once
// The component model: objects with an owner that frees them, a name, a
// state, free notifications, and a table of published string properties that
// tools (the localizer) walk by name.

#include "ui/Types.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The general exception class of the library; Message() is the text shown
// to the user by Application->HandleException.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};
class EComponentError : public Exception {
    using Exception::Exception;
};
class EInvalidOperation : public Exception {
    using Exception::Exception;
};
class EOutOfResources : public Exception {
    using Exception::Exception;
};

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
    // The class name as written in the code ("TForm"); classes that matter to
    // tools override it.
    virtual std::string ClassName() const { return "TObject"; }
};

// Deletes obj and clears the pointer (FreeAndNil).
template <class T> void FreeAndNil(T*& obj) {
    T* o = obj;
    obj = nullptr;
    delete o;
}

class TPersistent : public TObject {
public:
    std::string ClassName() const override { return "TPersistent"; }
};

// One published string property: a name with a getter and a setter.
struct TPropertyInfo {
    std::string Name;
    std::function<std::string()> Get;
    std::function<void(const std::string&)> Set; // empty for read-only properties
};

// What a class publishes, gathered by DefineProperties from base to derived.
class TPropertyList {
public:
    void Add(std::string name, std::function<std::string()> get,
             std::function<void(const std::string&)> set = {});
    const TPropertyInfo* Find(std::string_view name) const; // case-insensitive
    const std::vector<TPropertyInfo>& Items() const { return items_; }

private:
    std::vector<TPropertyInfo> items_;
};

enum TComponentStateBit : uint16_t {
    csLoading = 1 << 0,
    csReading = 1 << 1,
    csWriting = 1 << 2,
    csDestroying = 1 << 3,
    csDesigning = 1 << 4,
    csUpdating = 1 << 5,
};
using TComponentState = uint16_t;

enum class TOperation { opInsert, opRemove };
using enum TOperation;

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    // Frees the owned components (last created first), tells everyone who
    // asked for a free notification, and leaves the owner's list.
    ~TComponent() override;

    std::string ClassName() const override { return "TComponent"; }

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    // Throws EComponentError for a name that is not an identifier or that
    // another component of the same owner already has (names compare
    // without letter case). An empty name is always allowed.
    virtual void SetName(const std::string& NewName);

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(Index); }
    // Position in the owner's list; -1 without an owner.
    int ComponentIndex() const;
    // The owned component with this name (case-insensitive), or nullptr.
    TComponent* FindComponent(std::string_view AName) const;
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    void DestroyComponents();

    TComponentState ComponentState() const { return FComponentState; }
    bool IsLoading() const { return (FComponentState & csLoading) != 0; }
    bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }
    void SetDesigning(bool Value);
    // Streaming in the VCL's sense: between BeginLoading and EndLoading the
    // component (and what it owns) is csLoading; EndLoading calls Loaded.
    void BeginLoading();
    void EndLoading();

    // AComponent will be told (Notification(this, opRemove)) when this
    // component is freed. Symmetric, as in the VCL.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    intptr_t Tag = 0;

    // Published string properties, by name (case-insensitive).
    TPropertyList Properties();
    bool HasProperty(std::string_view PropName);
    // Throws EComponentError for an unknown or read-only property.
    std::string GetPropertyValue(std::string_view PropName);
    void SetPropertyValue(std::string_view PropName, const std::string& Value);

    // This component followed by everything it owns, depth first: what a
    // localizer walks over.
    std::vector<TComponent*> ComponentTree();

protected:
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    virtual void Loaded();
    // Override to publish properties; call the base first.
    virtual void DefineProperties(TPropertyList& Props);
    void SetComponentState(TComponentState bits, bool on);

private:
    void Remove(TComponent* AComponent);
    void Insert(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    TComponentState FComponentState = 0;
};

// Name check used by SetName: letters, digits and '_', not starting with a digit.
bool IsValidIdent(std::string_view s);
// ASCII case-insensitive comparison, the rule for component and property names.
bool SameText(std::string_view a, std::string_view b);

} // namespace ui
