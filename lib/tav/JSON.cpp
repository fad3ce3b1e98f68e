/*
 * Implements a reference-counted tree of JSON values: scalars, objects kept as ordered key/value
 * lists (optionally in ordinal key order), and arrays, with deep copying, text output, parsing and
 * file load/save. Copying, writing and destruction walk containers from explicit work stacks
 * instead of recursing, so depth is limited only by memory. Get and ForEach hand out deep copies,
 * while GetMemory and MemoryForEach share the stored value. Put, Add and Insert store a copy of
 * what they are given; PutOwned and InsertOwned keep the passed reference and turn an empty one
 * into a null value. Objects with the sorted flag find keys by binary search and insert new keys
 * in order; moving or swapping entries clears the flag.
 */
#include "tav/JSON.h"

#include "tav/JSON.Parser.h"
#include "tav/JSON.Text.h"
#include "win/AtomicFile.h"
#include "win/Paths.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>


namespace tav {

namespace {

// Called by each base As* accessor; the message names the requested type, e.g. "JValue is not of
// [ARRAY] type."
[[noreturn]] void WrongType(const char* type) {
    throw std::runtime_error(std::string("JValue is not of [") + type + "] type.");
}
[[noreturn]] void NoSuchKey(std::string_view key) {
    throw std::runtime_error("There is no key with the name \"" + std::string(key) + "\".");
}
[[noreturn]] void ListIndexError(int index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// Only objects and arrays have children; every other kind is treated as a scalar.
bool IsContainer(const IJValue* v) {
    return v->Kind() == TJValueKind::Object || v->Kind() == TJValueKind::Array;
}

// Builds a fresh value of the same kind; a kind not listed, such as null, becomes a new bare null.
// Callers pass only non-containers.
IJValueRef CopyScalar(const IJValue& v) {
    switch (v.Kind()) {
    case TJValueKind::String:
        return JAccess::NewString(JAccess::StringOf(v));
    case TJValueKind::Integer:
        return JAccess::NewInteger(JAccess::IntegerOf(v));
    case TJValueKind::Float:
        return JAccess::NewFloat(JAccess::FloatOf(v));
    case TJValueKind::Boolean:
        return JAccess::NewBoolean(JAccess::BooleanOf(v));
    default:
        return JAccess::NewBareNull();
    }
}

// Deep copy without recursion: containers are copied level by level from a
// work stack, so a tree of any depth copies safely.
IJValueRef CopyTree(const IJValue& source) {
    if (!IsContainer(&source))
        return CopyScalar(source);
    // A source container paired with its empty copy, whose children are still to be filled in.
    struct Step {
        const IJValue* from;
        IJValue* to;
    };
    std::vector<Step> pending;
    // Creates the empty copy, carrying over the sorted flag (children are added in source order,
    // so the order stays valid) and reserving room for all children. The copy is queued before
    // being returned, so the parent holds it while it is still empty.
    auto newContainer = [&](const IJValue& from) -> IJValueRef {
        if (from.Kind() == TJValueKind::Object) {
            TJObject* o = JAccess::NewObject();
            JAccess::SetSortedFlag(*o, static_cast<const TJObject&>(from).Sorted());
            JAccess::Pairs(*o).reserve(JAccess::Pairs(static_cast<const TJObject&>(from)).size());
            pending.push_back({&from, o});
            return IJValueRef(o);
        }
        TJArray* a = JAccess::NewArray();
        JAccess::Items(*a).reserve(JAccess::Items(static_cast<const TJArray&>(from)).size());
        pending.push_back({&from, a});
        return IJValueRef(a);
    };
    auto copyChild = [&](const IJValueRef& child) {
        return IsContainer(child.get()) ? newContainer(*child) : CopyScalar(*child);
    };
    IJValueRef root = newContainer(source);
    // Filling order does not matter because each parent already holds its children's copies.
    // Example: for [[1],[2]], the root copy gets two empty arrays; [2] is popped and filled first,
    // then [1].
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (step.from->Kind() == TJValueKind::Object) {
            auto& to = JAccess::Pairs(static_cast<TJObject&>(*step.to));
            for (const auto& pair : JAccess::Pairs(static_cast<const TJObject&>(*step.from)))
                to.push_back({pair.Key, copyChild(pair.Item)});
        } else {
            auto& to = JAccess::Items(static_cast<TJArray&>(*step.to));
            for (const auto& item : JAccess::Items(static_cast<const TJArray&>(*step.from)))
                to.push_back(copyChild(item));
        }
    }
    return root;
}

// Containers never reach here; default writes null for the null kind.
void AppendScalar(std::string& out, const IJValue& v) {
    switch (v.Kind()) {
    case TJValueKind::String:
        jsontext::AppendQuoted(out, JAccess::StringOf(v));
        break;
    case TJValueKind::Integer:
        jsontext::AppendInteger(out, JAccess::IntegerOf(v));
        break;
    case TJValueKind::Float:
        jsontext::AppendFloat(out, JAccess::FloatOf(v));
        break;
    case TJValueKind::Boolean:
        JAccess::BooleanOf(v) ? out.append("true", 4) : out.append("false", 5);
        break;
    default:
        out.append("null", 4);
        break;
    }
}

size_t ChildCount(const IJValue& c) {
    return c.Kind() == TJValueKind::Object ? JAccess::Pairs(static_cast<const TJObject&>(c)).size()
                                           : JAccess::Items(static_cast<const TJArray&>(c)).size();
}

// Writes a tree without recursion. With indent < 0 the compact form,
// otherwise the indented form with that step and the given base.
void WriteTree(std::string& out, const IJValue& root, int64_t indent, int64_t base) {
    if (!IsContainer(&root)) {
        AppendScalar(out, root);
        return;
    }
    // An indent of 0 is still the indented form: line breaks, but no leading spaces.
    const bool pretty = indent >= 0;
    // A container being written, the index of its next child, and the indentation used before its
    // closing bracket.
    struct Level {
        const IJValue* container;
        size_t next;
        int64_t base;
    };
    std::vector<Level> stack;
    // Zero or a negative count writes nothing, so a negative base behaves like 0.
    auto spaces = [&](int64_t n) {
        if (n > 0)
            out.append(static_cast<size_t>(n), ' ');
    };
    // An empty container is closed at once: in the indented form as "{" plus `at` spaces plus "}",
    // e.g. at=4 gives "{    }". Line breaks are a single '\r'.
    auto open = [&](const IJValue& c, int64_t at) {
        const bool object = c.Kind() == TJValueKind::Object;
        out.push_back(object ? '{' : '[');
        if (ChildCount(c) == 0) {
            if (pretty)
                spaces(at);
            out.push_back(object ? '}' : ']');
            return;
        }
        if (pretty)
            out.push_back('\r');
        stack.push_back({&c, 0, at});
    };
    open(root, base);
    while (!stack.empty()) {
        Level& level = stack.back();
        const bool object = level.container->Kind() == TJValueKind::Object;
        const size_t count = ChildCount(*level.container);
        // All children are written: the closing bracket goes on its own line at the container's
        // base.
        if (level.next == count) {
            if (pretty) {
                out.push_back('\r');
                spaces(level.base);
            }
            out.push_back(object ? '}' : ']');
            stack.pop_back();
            continue;
        }
        // Each child is one step deeper than its container. Example, indent 2, base 0: {"a":[1]}
        // becomes "{\r  \"a\": [\r    1\r  ]\r}".
        const size_t index = level.next++;
        const int64_t childBase = level.base + indent;
        // A comma goes before every child but the first; in the indented form it is followed by a
        // line break.
        if (index > 0) {
            out.push_back(',');
            if (pretty)
                out.push_back('\r');
        }
        if (pretty)
            spaces(childBase);
        const IJValue* child;
        if (object) {
            const auto& pair =
                JAccess::Pairs(static_cast<const TJObject&>(*level.container))[index];
            jsontext::AppendQuoted(out, pair.Key);
            pretty ? out.append(": ", 2) : out.append(":", 1);
            child = pair.Item.get();
        } else {
            child = JAccess::Items(static_cast<const TJArray&>(*level.container))[index].get();
        }
        if (IsContainer(child))
            open(*child, childBase); // may reallocate the stack: `level` is not used after
        else
            AppendScalar(out, *child);
    }
}

// An indent of -1 selects the compact form, with no whitespace at all.
std::string Compact(const IJValue& v) {
    std::string out;
    WriteTree(out, v, -1, 0);
    return out;
}

// A negative indentation is clamped to 0, which keeps line breaks and drops indentation spaces.
std::string Indented(const IJValue& v, int indentation, int baseIdent) {
    std::string out;
    WriteTree(out, v, std::max(indentation, 0), baseIdent);
    return out;
}

// Turns an empty reference into a bare null value, so the Put and insert paths below always store
// a real value.
IJValueRef OrNull(IJValueRef value) {
    return value ? std::move(value) : JAccess::NewBareNull();
}

} // namespace

// ---------------------------------------------------------------------------
// IJValue

IJObjectRef IJValue::AsObject() const {
    // Every As* on the base class throws; only kinds that support a conversion override it
    // (TJObject::AsObject and TJArray::AsArray below).
    WrongType("OBJECT");
}
IJArrayRef IJValue::AsArray() const {
    WrongType("ARRAY");
}
std::string IJValue::AsString() const {
    WrongType("STRING");
}
int64_t IJValue::AsInteger() const {
    WrongType("INTEGER");
}
bool IJValue::AsBoolean() const {
    WrongType("BOOLEAN");
}
double IJValue::AsFloat() const {
    WrongType("FLOAT");
}

namespace {
// The classes are final, so each delete here is a direct call.
void DeleteScalar(IJValue* v) noexcept {
    // Null falls to the default case. Containers are deleted by Destroy's own loop, not here.
    switch (v->Kind()) {
    case TJValueKind::String:
        delete static_cast<TJString*>(v);
        break;
    case TJValueKind::Integer:
        delete static_cast<TJInteger*>(v);
        break;
    case TJValueKind::Float:
        delete static_cast<TJFloat*>(v);
        break;
    case TJValueKind::Boolean:
        delete static_cast<TJBoolean*>(v);
        break;
    default:
        delete static_cast<TJValue*>(v);
        break;
    }
}
} // namespace

void IJValue::Destroy(IJValue* value) noexcept {
    // A scalar has no children and is deleted directly.
    if (!IsContainer(value)) {
        DeleteScalar(value);
        return;
    }
    // Children whose last reference dies with their container are taken
    // apart here in a loop instead of by nested destructors.
    std::vector<IJValue*> pending;
    // Detach takes the pointer out of the reference without releasing it, and the count is
    // decremented here. A child still referenced elsewhere survives; one reaching zero is deleted
    // at once if scalar, or queued if a container.
    auto drop = [&pending](IJValueRef& ref) {
        IJValue* child = ref.Detach();
        if (child && --child->FRefCount == 0) {
            if (IsContainer(child))
                pending.push_back(child);
            else
                DeleteScalar(child);
        }
    };
    // Each queued container gets the same treatment. A chain of 10,000 nested single-item arrays
    // keeps at most one pending entry and never deepens the call stack.
    for (IJValue* current = value;;) {
        if (current->Kind() == TJValueKind::Object) {
            for (auto& pair : JAccess::Pairs(static_cast<TJObject&>(*current)))
                drop(pair.Item);
        } else {
            for (auto& item : JAccess::Items(static_cast<TJArray&>(*current)))
                drop(item);
        }
        // The container is deleted only after each of its child references has been handled by
        // drop.
        if (current->Kind() == TJValueKind::Object)
            delete static_cast<TJObject*>(current);
        else
            delete static_cast<TJArray*>(current);
        if (pending.empty())
            break;
        current = pending.back();
        pending.pop_back();
    }
}

// ---------------------------------------------------------------------------
// TJValue and the scalars

IJValueRef TJValue::CreateNew() {
    // Each CreateNew builds a new value with a reference held by the returned ref.
    return JAccess::NewBareNull();
}
IJValueRef TJValue::CreateNew(std::string_view Value) {
    return JAccess::NewString(std::string(Value));
}
IJValueRef TJValue::CreateNew(int Value) {
    return JAccess::NewInteger(Value);
}
IJValueRef TJValue::CreateNew(double Value) {
    return JAccess::NewFloat(Value);
}
IJValueRef TJValue::CreateNew(bool Value) {
    return JAccess::NewBoolean(Value);
}

// The base class is the null value; its copy is a fresh bare null.
IJValueRef TJValue::Copy() const {
    return JAccess::NewBareNull();
}
IJValueRef TJString::Copy() const {
    return CopyScalar(*this);
}
IJValueRef TJInteger::Copy() const {
    return CopyScalar(*this);
}
IJValueRef TJFloat::Copy() const {
    return CopyScalar(*this);
}
IJValueRef TJBoolean::Copy() const {
    return CopyScalar(*this);
}

// Integers and floats go through the shared text rules; a float that is not finite is written as
// null.
std::string TJString::ToJSON() const {
    return Compact(*this);
}
std::string TJInteger::ToJSON() const {
    return Compact(*this);
}
std::string TJFloat::ToJSON() const {
    return Compact(*this);
}

// If the fast parser returns an empty reference, ParseFull parses the same text again and its
// result is returned as is.
IJValueRef TJValue::ParseJson(std::string_view Source) {
    if (IJValueRef value = jsonparser::ParseFast(Source))
        return value;
    return jsonparser::ParseFull(Source);
}

// ---------------------------------------------------------------------------
// IJObject / IJArray conveniences

void IJObject::Put(std::string_view Key, std::string_view Value) {
    // Each convenience Put wraps the scalar in a new value and hands it to PutOwned, so no further
    // copy is made.
    PutOwned(Key, TJValue::CreateNew(Value));
}
void IJObject::Put(std::string_view Key, int Value) {
    PutOwned(Key, TJValue::CreateNew(Value));
}
void IJObject::Put(std::string_view Key, double Value) {
    PutOwned(Key, TJValue::CreateNew(Value));
}
void IJObject::Put(std::string_view Key, bool Value) {
    PutOwned(Key, TJValue::CreateNew(Value));
}
// The index forms replace the value at an existing index; TJObject::PutOwned throws for an index
// out of range.
void IJObject::Put(int Index, std::string_view Value) {
    PutOwned(Index, TJValue::CreateNew(Value));
}
void IJObject::Put(int Index, int Value) {
    PutOwned(Index, TJValue::CreateNew(Value));
}
void IJObject::Put(int Index, double Value) {
    PutOwned(Index, TJValue::CreateNew(Value));
}
void IJObject::Put(int Index, bool Value) {
    PutOwned(Index, TJValue::CreateNew(Value));
}

// Count() as the index places the new value after the last item.
void IJArray::Add(std::string_view Value) {
    InsertOwned(Count(), TJValue::CreateNew(Value));
}
void IJArray::Add(int Value) {
    InsertOwned(Count(), TJValue::CreateNew(Value));
}
void IJArray::Add(double Value) {
    InsertOwned(Count(), TJValue::CreateNew(Value));
}
void IJArray::Add(bool Value) {
    InsertOwned(Count(), TJValue::CreateNew(Value));
}
// Index may equal Count(), which appends.
void IJArray::Insert(int Index, std::string_view Value) {
    InsertOwned(Index, TJValue::CreateNew(Value));
}
void IJArray::Insert(int Index, int Value) {
    InsertOwned(Index, TJValue::CreateNew(Value));
}
void IJArray::Insert(int Index, double Value) {
    InsertOwned(Index, TJValue::CreateNew(Value));
}
void IJArray::Insert(int Index, bool Value) {
    InsertOwned(Index, TJValue::CreateNew(Value));
}

// ---------------------------------------------------------------------------
// TJObject

IJObjectRef TJObject::CreateNew() {
    return IJObjectRef(JAccess::NewObject());
}

// Returns a reference to this same object, not a copy. The const_cast lets a const object hand out
// a mutable reference.
IJObjectRef TJObject::AsObject() const {
    return IJObjectRef(const_cast<TJObject*>(this));
}
IJValueRef TJObject::Copy() const {
    return CopyTree(*this);
}
std::string TJObject::ToJSON() const {
    return Compact(*this);
}
std::string TJObject::Format(int Indentation, int BaseIdent) const {
    return Indented(*this, Indentation, BaseIdent);
}

// Throws std::out_of_range for a negative index or one not below the pair count, e.g. 3 with three
// pairs.
size_t TJObject::CheckIndex(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FList.size())
        ListIndexError(Index);
    return static_cast<size_t>(Index);
}

// The sorted path relies on FList being in CompareOrdinal order. Example: with keys a, b, d,
// looking up c tries b (low becomes 2), then d (high becomes 1), and returns -1. The unsorted path
// compares bytes and returns the first match.
int TJObject::GetKeyIndex(std::string_view Key) const {
    if (FSortedKeys) {
        int low = 0, high = Count() - 1;
        while (low <= high) {
            const int middle = low + (high - low) / 2;
            const int c = jsontext::CompareOrdinal(FList[static_cast<size_t>(middle)].Key, Key);
            if (c == 0)
                return middle;
            if (c < 0)
                low = middle + 1;
            else
                high = middle - 1;
        }
        return -1;
    }
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].Key == Key)
            return static_cast<int>(i);
    return -1;
}

// Throws for an absent key instead of returning -1.
size_t TJObject::IndexOf(std::string_view Key) const {
    const int index = GetKeyIndex(Key);
    if (index < 0)
        NoSuchKey(Key);
    return static_cast<size_t>(index);
}

// Where a new key goes in sorted order: after every key not greater.
size_t TJObject::SortedPosition(std::string_view Key) const {
    // upper_bound puts the new key after all equal keys. Example: with keys a, b, d, key c goes to
    // position 2.
    auto it =
        std::upper_bound(FList.begin(), FList.end(), Key, [](std::string_view k, const TPair& p) {
            return jsontext::CompareOrdinal(k, p.Key) < 0;
        });
    return static_cast<size_t>(it - FList.begin());
}

std::string TJObject::GetItemKey(int Index) const {
    return FList[CheckIndex(Index)].Key;
}

bool TJObject::KeyExists(std::string_view Key, IJValueRef& Value) const {
    // Cleared first, so Value is empty when false is returned; on success it receives a deep copy.
    Value.reset();
    const int index = GetKeyIndex(Key);
    if (index < 0)
        return false;
    Value = FList[static_cast<size_t>(index)].Item->Copy();
    return true;
}

// Returns a deep copy, so changes to the result leave the object untouched.
IJValueRef TJObject::Get(int Index) const {
    return FList[CheckIndex(Index)].Item->Copy();
}
IJValueRef TJObject::Get(std::string_view Key) const {
    return FList[IndexOf(Key)].Item->Copy();
}
// Returns the stored value itself; changes made through it show up in the object.
IJValueRef TJObject::GetMemory(int Index) const {
    return FList[CheckIndex(Index)].Item;
}
IJValueRef TJObject::GetMemory(std::string_view Key) const {
    return FList[IndexOf(Key)].Item;
}

// Stores a copy of Value; an empty reference is stored as a null value.
void TJObject::Put(std::string_view Key, const IJValueRef& Value) {
    PutOwned(Key, Value ? Value->Copy() : IJValueRef());
}
void TJObject::Put(int Index, const IJValueRef& Value) {
    // The index is checked before copying, so a bad index fails without making a deep copy.
    CheckIndex(Index);
    PutOwned(Index, Value ? Value->Copy() : IJValueRef());
}

// An existing key keeps its position and gets the new value. A new key is appended, or placed at
// its sorted position when the flag is set.
void TJObject::PutOwned(std::string_view Key, IJValueRef Value) {
    Value = OrNull(std::move(Value));
    const int index = GetKeyIndex(Key);
    if (index >= 0) {
        // Swap first: the old value may hold the last reference to the key.
        std::swap(FList[static_cast<size_t>(index)].Item, Value);
        return;
    }
    const size_t at = FSortedKeys ? SortedPosition(Key) : FList.size();
    FList.insert(FList.begin() + static_cast<ptrdiff_t>(at),
                 TPair{std::string(Key), std::move(Value)});
}

void TJObject::PutOwned(int Index, IJValueRef Value) {
    // The index is checked before anything is stored; after the swap, Value holds the old item and
    // releases it on return.
    const size_t i = CheckIndex(Index);
    Value = OrNull(std::move(Value));
    std::swap(FList[i].Item, Value);
}

void TJObject::Remove(int Index) {
    const size_t i = CheckIndex(Index);
    TPair removed = std::move(FList[i]); // released once the list is consistent
    FList.erase(FList.begin() + static_cast<ptrdiff_t>(i));
}

void TJObject::Remove(std::string_view Key) {
    Remove(static_cast<int>(IndexOf(Key)));
}

// Throws if NewName is already a key, including the entry's own name. Without the sorted flag the
// entry keeps index i; with it, the entry moves to NewName's sorted position.
void TJObject::Rename(int Index, std::string_view NewName) {
    const size_t i = CheckIndex(Index);
    if (GetKeyIndex(NewName) >= 0)
        throw std::runtime_error("A key with the name \"" + std::string(NewName) +
                                 "\" already exists.");
    TPair pair{std::string(NewName), std::move(FList[i].Item)};
    // The old entry is erased first, so the sorted search does not count its old key.
    FList.erase(FList.begin() + static_cast<ptrdiff_t>(i));
    const size_t at = FSortedKeys ? SortedPosition(pair.Key) : i;
    FList.insert(FList.begin() + static_cast<ptrdiff_t>(at), std::move(pair));
}

void TJObject::Rename(std::string_view Key, std::string_view NewName) {
    // Renaming a key to itself is a no-op here, while the index form would throw.
    if (Key == NewName)
        return;
    Rename(static_cast<int>(IndexOf(Key)), NewName);
}

// The entry ends at the target's index, and the entries between shift over. Examples on A B C D:
// MoveBefore(0,2) gives B C A D, and MoveBefore(3,1) gives A D B C. The sorted flag is cleared in
// every case, even when nothing moves.
void TJObject::MoveBefore(int IndexToMove, int TargetIndex) {
    const size_t from = CheckIndex(IndexToMove);
    const size_t to = CheckIndex(TargetIndex);
    if (from < to)
        std::rotate(FList.begin() + static_cast<ptrdiff_t>(from),
                    FList.begin() + static_cast<ptrdiff_t>(from) + 1,
                    FList.begin() + static_cast<ptrdiff_t>(to) + 1);
    else if (from > to)
        std::rotate(FList.begin() + static_cast<ptrdiff_t>(to),
                    FList.begin() + static_cast<ptrdiff_t>(from),
                    FList.begin() + static_cast<ptrdiff_t>(from) + 1);
    FSortedKeys = false;
}

void TJObject::MoveBefore(std::string_view KeyToMove, std::string_view TargetKey) {
    const size_t from = IndexOf(KeyToMove);
    const size_t to = IndexOf(TargetKey);
    MoveBefore(static_cast<int>(from), static_cast<int>(to));
}

// Whole pairs are swapped, keys with their values, and the sorted flag is cleared.
void TJObject::SwitchWith(int Index1, int Index2) {
    const size_t a = CheckIndex(Index1);
    const size_t b = CheckIndex(Index2);
    std::swap(FList[a], FList[b]);
    FSortedKeys = false;
}

void TJObject::SwitchWith(std::string_view Key1, std::string_view Key2) {
    const size_t a = IndexOf(Key1);
    const size_t b = IndexOf(Key2);
    SwitchWith(static_cast<int>(a), static_cast<int>(b));
}

// std::sort is not stable, so pairs with equal keys may end in any order. This does not set the
// sorted flag.
void TJObject::Sort() {
    std::sort(FList.begin(), FList.end(), [](const TPair& a, const TPair& b) {
        return jsontext::CompareOrdinal(a.Key, b.Key) < 0;
    });
}

// Sorting happens only when the flag turns on; turning it off keeps the current order and just
// switches lookup to a linear scan.
void TJObject::SetSorted(bool Value) {
    if (Value && !FSortedKeys)
        Sort();
    FSortedKeys = Value;
}

void TJObject::Clear() {
    // The pairs are released from a local vector after FList is already empty.
    std::vector<TPair> old;
    old.swap(FList);
}

void TJObject::ForEach(const TIJObjectForEach& Callback) const {
    // By index, holding key and value: the callback may change the object.
    for (size_t i = 0; i < FList.size(); ++i) {
        // The loop rereads the size on each pass, so pairs added by the callback are visited too;
        // the key is copied because the callback may erase its entry.
        const std::string key = FList[i].Key;
        const IJValueRef value = FList[i].Item->Copy();
        Callback(key, value);
    }
}

// Like ForEach, but hands out the stored value itself rather than a copy.
void TJObject::MemoryForEach(const TIJObjectForEach& Callback) const {
    for (size_t i = 0; i < FList.size(); ++i) {
        const std::string key = FList[i].Key;
        const IJValueRef value = FList[i].Item;
        Callback(key, value);
    }
}

// ---------------------------------------------------------------------------
// TJArray

IJArrayRef TJArray::CreateNew() {
    return IJArrayRef(JAccess::NewArray());
}

// A reference to this same array, not a copy.
IJArrayRef TJArray::AsArray() const {
    return IJArrayRef(const_cast<TJArray*>(this));
}
IJValueRef TJArray::Copy() const {
    return CopyTree(*this);
}
std::string TJArray::ToJSON() const {
    return Compact(*this);
}
std::string TJArray::Format(int Indentation, int BaseIdent) const {
    return Indented(*this, Indentation, BaseIdent);
}

size_t TJArray::CheckIndex(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FList.size())
        ListIndexError(Index);
    return static_cast<size_t>(Index);
}

IJValueRef TJArray::Get(int Index) const {
    return FList[CheckIndex(Index)]->Copy();
}
IJValueRef TJArray::GetMemory(int Index) const {
    return FList[CheckIndex(Index)];
}

// Stores a copy (an empty reference becomes null); after the swap, the old value is released when
// `copy` goes out of scope.
void TJArray::Put(int Index, const IJValueRef& Value) {
    const size_t i = CheckIndex(Index);
    IJValueRef copy = OrNull(Value ? Value->Copy() : IJValueRef());
    std::swap(FList[i], copy);
}

// Appends a copy of Value; an empty reference becomes a null value.
void TJArray::Add(const IJValueRef& Value) {
    InsertOwned(Count(), Value ? Value->Copy() : IJValueRef());
}

void TJArray::Insert(int Index, const IJValueRef& Value) {
    // Index may equal the item count, which appends; it is checked before the deep copy is made.
    if (Index < 0 || static_cast<size_t>(Index) > FList.size())
        ListIndexError(Index);
    InsertOwned(Index, Value ? Value->Copy() : IJValueRef());
}

void TJArray::InsertOwned(int Index, IJValueRef Value) {
    // Example: with two items, index 2 appends and index 3 throws.
    if (Index < 0 || static_cast<size_t>(Index) > FList.size())
        ListIndexError(Index);
    FList.insert(FList.begin() + Index, OrNull(std::move(Value)));
}

void TJArray::Remove(int Index) {
    const size_t i = CheckIndex(Index);
    // The item is moved out before the erase, so it is released only after the vector is
    // consistent.
    IJValueRef removed = std::move(FList[i]);
    FList.erase(FList.begin() + static_cast<ptrdiff_t>(i));
}

void TJArray::Clear() {
    // The items are released from a local vector after FList is already empty.
    std::vector<IJValueRef> old;
    old.swap(FList);
}

void TJArray::ForEach(const TIJArrayForEach& Callback) const {
    for (size_t i = 0; i < FList.size(); ++i) {
        // Each callback gets a deep copy; the size is reread on every pass.
        const IJValueRef value = FList[i]->Copy();
        Callback(value);
    }
}

void TJArray::MemoryForEach(const TIJArrayForEach& Callback) const {
    for (size_t i = 0; i < FList.size(); ++i) {
        const IJValueRef value = FList[i];
        Callback(value);
    }
}

// ---------------------------------------------------------------------------
// Files

namespace {

// Throws std::system_error with an errno-style code and a message naming the path.
[[noreturn]] void FileError(int error, const std::string& what, std::string_view path) {
    throw std::system_error(error, std::generic_category(),
                            what + " \"" + std::string(path) + "\"");
}

// A Windows drive path goes through the environment; anything else is a
// host path.
std::filesystem::path HostPathOf(std::string_view path) {
    // A letter followed by ':' (e.g. "C:\data\a.json") or a "\\?\" prefix counts as a drive path;
    // something like "/tmp/a.json" is used as it is.
    const bool drivePath =
        (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) ||
        path.substr(0, 4) == "\\\\?\\";
    if (!drivePath)
        return std::filesystem::path(std::string(path));
    if (auto host = win::ToHostPath(path))
        return *host;
    // A drive path with no host mapping is reported as ENOENT.
    FileError(ENOENT, "Cannot open file", path);
}

} // namespace

// Reads the whole file, decodes it by its byte-order mark (UTF-8 by default), then parses it with
// ParseJson.
IJValueRef TJValue::LoadFromFile(std::string_view FilePath) {
    return ParseJson(jsontext::DecodeFileText(win::ReadWholeFile(HostPathOf(FilePath))));
}

void TJValue::SaveToFile(const IJValueRef& Value, std::string_view FilePath,
                         TJValueWriteToFileFlags Flags) {
    // Saved text always starts with a UTF-8 byte-order mark.
    std::string text = "\xEF\xBB\xBF";
    // An empty reference is saved as null.
    const IJValueRef value = Value ? Value : TJValue::CreateNew();
    // PrettyPrint uses a 4-space step from base 0, with '\r' line breaks.
    if (Flags & PrettyPrint)
        WriteTree(text, *value, 4, 0);
    else
        WriteTree(text, *value, -1, 0);
    // The file is written atomically with the mode kept; it is flushed to disk only when
    // FlushFileToDisk is set.
    win::WriteFileAtomic(HostPathOf(FilePath), text,
                         {.flushToDisk = (Flags & FlushFileToDisk) != 0, .keepMode = true});
}

} // namespace tav
