#pragma once
// Tav.JSON: a tree of reference-counted JSON values.
//
// Values are handed out as IJValueRef / IJObjectRef / IJArrayRef, intrusive
// reference-counted handles (the count is not atomic: a tree belongs to one
// thread at a time). Containers store deep copies of the values given to
// them, so two trees never share a node; Get and ForEach hand out copies,
// GetMemory and MemoryForEach the stored values themselves.
//
// Text is UTF-8. Strings that hold a lone UTF-16 surrogate (only a \uD800..
// \uDFFF escape without its partner can make one) keep it in the three-byte
// generalized UTF-8 form, so it is written back as the same escape.
//
// Failures throw std::runtime_error with fixed messages, std::out_of_range
// for an index outside a container, and std::system_error for files.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tav {

class IJValue;
class IJObject;
class IJArray;
struct JAccess;

// Intrusive reference to a JSON value. Copying shares the value; the value
// is freed when its last reference goes.
template <class T> class JRef {
public:
    JRef() noexcept = default;
    JRef(std::nullptr_t) noexcept {}
    explicit JRef(T* p) noexcept : p_(p) { Acquire(); }
    JRef(const JRef& other) noexcept : p_(other.p_) { Acquire(); }
    JRef(JRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> JRef(const JRef<U>& other)
    noexcept : p_(other.get()) { Acquire(); }
    template <class U>
    requires std::is_convertible_v<U*, T*> JRef(JRef<U>&& other)
    noexcept : p_(other.Detach()) {}
    ~JRef() { Drop(); }

    JRef& operator=(const JRef& other) noexcept {
        JRef(other).swap(*this);
        return *this;
    }
    JRef& operator=(JRef&& other) noexcept {
        JRef(std::move(other)).swap(*this);
        return *this;
    }
    JRef& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { JRef().swap(*this); }
    void swap(JRef& other) noexcept { std::swap(p_, other.p_); }

    friend bool operator==(const JRef& a, const JRef& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const JRef& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }

private:
    inline void Acquire() noexcept;
    inline void Drop() noexcept;
    T* p_ = nullptr;
};

using IJValueRef = JRef<IJValue>;
using IJObjectRef = JRef<IJObject>;
using IJArrayRef = JRef<IJArray>;

using TIJObjectForEach = std::function<void(const std::string& Key, const IJValueRef& Value)>;
using TIJArrayForEach = std::function<void(const IJValueRef& Value)>;

enum class TJValueKind : uint8_t { Null, Object, Array, String, Integer, Float, Boolean };

// A JSON value. The As operations raise "JValue is not of [...] type." on a
// value of another kind; the Is operations answer for the value's kind.
class IJValue {
public:
    IJValue(const IJValue&) = delete;
    IJValue& operator=(const IJValue&) = delete;

    virtual IJObjectRef AsObject() const;
    virtual IJArrayRef AsArray() const;
    virtual std::string AsString() const;
    virtual int64_t AsInteger() const;
    virtual bool AsBoolean() const;
    virtual double AsFloat() const; // an integer reads as float too
    virtual bool IsObject() const { return false; }
    virtual bool IsArray() const { return false; }
    virtual bool IsString() const { return false; }
    virtual bool IsInteger() const { return false; }
    virtual bool IsFloat() const { return false; } // true for integers as well
    virtual bool IsBoolean() const { return false; }
    bool IsNull() const { return FKind == TJValueKind::Null; }

    // Deep copy.
    virtual IJValueRef Copy() const = 0;
    // Compact text, no blanks.
    virtual std::string ToJSON() const = 0;
    // Indented text: lines end in a lone carriage return; BaseIdent is the
    // indentation of the closing bracket, Indentation the step per level.
    virtual std::string Format(int Indentation, int BaseIdent) const = 0;

    TJValueKind Kind() const noexcept { return FKind; }

protected:
    explicit IJValue(TJValueKind kind) noexcept : FKind(kind) {}
    virtual ~IJValue() = default;

private:
    template <class T> friend class JRef;
    friend struct JAccess;
    void AddRef() noexcept { ++FRefCount; }
    void Release() noexcept {
        if (--FRefCount == 0)
            Destroy(this);
    }
    // Frees the value and, without recursion, every child whose last
    // reference it held, so even a very deep tree cannot exhaust the stack.
    static void Destroy(IJValue* value) noexcept;

    uint32_t FRefCount = 0;
    TJValueKind FKind;
};

template <class T> void JRef<T>::Acquire() noexcept {
    if (p_)
        static_cast<IJValue*>(p_)->AddRef();
}
template <class T> void JRef<T>::Drop() noexcept {
    if (p_)
        static_cast<IJValue*>(std::exchange(p_, nullptr))->Release();
}

// An object: an ordered list of (key, value) pairs with unique keys. Key
// order is ordinal, by UTF-16 code units.
class IJObject : public IJValue {
public:
    virtual int Count() const = 0;
    virtual std::string GetItemKey(int Index) const = 0;
    virtual int GetKeyIndex(std::string_view Key) const = 0;
    virtual bool KeyExists(std::string_view Key) const = 0;
    virtual bool KeyExists(std::string_view Key, IJValueRef& Value) const = 0;

    virtual IJValueRef Get(int Index) const = 0;
    virtual IJValueRef Get(std::string_view Key) const = 0;
    virtual IJValueRef GetMemory(int Index) const = 0;
    virtual IJValueRef GetMemory(std::string_view Key) const = 0;

    // Stores a copy of Value (a null value for an empty reference).
    virtual void Put(std::string_view Key, const IJValueRef& Value) = 0;
    virtual void Put(int Index, const IJValueRef& Value) = 0;
    void Put(std::string_view Key, std::string_view Value);
    void Put(std::string_view Key, const char* Value) { Put(Key, std::string_view(Value)); }
    void Put(std::string_view Key, const std::string& Value) { Put(Key, std::string_view(Value)); }
    void Put(std::string_view Key, int Value);
    void Put(std::string_view Key, double Value);
    void Put(std::string_view Key, bool Value);
    void Put(int Index, std::string_view Value);
    void Put(int Index, const char* Value) { Put(Index, std::string_view(Value)); }
    void Put(int Index, const std::string& Value) { Put(Index, std::string_view(Value)); }
    void Put(int Index, int Value);
    void Put(int Index, double Value);
    void Put(int Index, bool Value);

    virtual void Remove(int Index) = 0;
    virtual void Remove(std::string_view Key) = 0;
    virtual void Rename(int Index, std::string_view NewName) = 0;
    virtual void Rename(std::string_view Key, std::string_view NewName) = 0;
    virtual void MoveBefore(int IndexToMove, int TargetIndex) = 0;
    virtual void MoveBefore(std::string_view KeyToMove, std::string_view TargetKey) = 0;
    virtual void SwitchWith(int Index1, int Index2) = 0;
    virtual void SwitchWith(std::string_view Key1, std::string_view Key2) = 0;
    virtual void Sort() = 0;
    virtual bool Sorted() const = 0;
    virtual void SetSorted(bool Value) = 0;
    virtual void Clear() = 0;
    virtual void ForEach(const TIJObjectForEach& Callback) const = 0;
    virtual void MemoryForEach(const TIJObjectForEach& Callback) const = 0;

protected:
    IJObject() noexcept : IJValue(TJValueKind::Object) {}

private:
    // Stores a value the caller made fresh; no copy.
    virtual void PutOwned(std::string_view Key, IJValueRef Value) = 0;
    virtual void PutOwned(int Index, IJValueRef Value) = 0;
};

// An array of values.
class IJArray : public IJValue {
public:
    virtual int Count() const = 0;
    virtual IJValueRef Get(int Index) const = 0;
    virtual IJValueRef GetMemory(int Index) const = 0;
    // Releases the old item and stores a copy of Value.
    virtual void Put(int Index, const IJValueRef& Value) = 0;

    virtual void Add(const IJValueRef& Value) = 0; // stores a copy
    void Add(std::string_view Value);
    void Add(const char* Value) { Add(std::string_view(Value)); }
    void Add(const std::string& Value) { Add(std::string_view(Value)); }
    void Add(int Value);
    void Add(double Value);
    void Add(bool Value);

    virtual void Insert(int Index, const IJValueRef& Value) = 0; // stores a copy
    void Insert(int Index, std::string_view Value);
    void Insert(int Index, const char* Value) { Insert(Index, std::string_view(Value)); }
    void Insert(int Index, const std::string& Value) { Insert(Index, std::string_view(Value)); }
    void Insert(int Index, int Value);
    void Insert(int Index, double Value);
    void Insert(int Index, bool Value);

    virtual void Remove(int Index) = 0;
    virtual void Clear() = 0;
    virtual void ForEach(const TIJArrayForEach& Callback) const = 0;
    virtual void MemoryForEach(const TIJArrayForEach& Callback) const = 0;

protected:
    IJArray() noexcept : IJValue(TJValueKind::Array) {}

private:
    virtual void InsertOwned(int Index, IJValueRef Value) = 0;
};

enum TJValueWriteToFileFlag : unsigned {
    FlushFileToDisk = 1,
    PrettyPrint = 2,
};
using TJValueWriteToFileFlags = unsigned; // set of TJValueWriteToFileFlag

// The null value, and the class functions that make values.
class TJValue : public IJValue {
public:
    static IJValueRef CreateNew();                       // null
    static IJValueRef CreateNew(std::string_view Value); // string
    static IJValueRef CreateNew(const char* Value) { return CreateNew(std::string_view(Value)); }
    static IJValueRef CreateNew(const std::string& Value) {
        return CreateNew(std::string_view(Value));
    }
    static IJValueRef CreateNew(int Value);    // integer
    static IJValueRef CreateNew(double Value); // floating point
    static IJValueRef CreateNew(bool Value);   // Boolean

    // Parses a JSON text. Besides standard JSON it takes what this format
    // always took: true/false/null in any letter case, empty items and
    // trailing commas (dropped), $ and 0x hexadecimal integers, raw control
    // characters in strings. A repeated key keeps its first place and its
    // last value. Nesting deeper than 512 containers is refused.
    static IJValueRef ParseJson(std::string_view Source);
    // Reads a file (UTF-8, or UTF-8/UTF-16 with a byte-order mark) and parses
    // it. FilePath is a Windows path of the environment or a host path.
    static IJValueRef LoadFromFile(std::string_view FilePath);
    // Writes the UTF-8 byte-order mark and the value's text through a
    // temporary file that replaces FilePath only once it is complete.
    static void SaveToFile(const IJValueRef& Value, std::string_view FilePath,
                           TJValueWriteToFileFlags Flags);

    IJValueRef Copy() const override;
    std::string ToJSON() const override { return "null"; }
    std::string Format(int, int) const override { return ToJSON(); }

protected:
    explicit TJValue(TJValueKind kind) noexcept : IJValue(kind) {}

private:
    friend struct JAccess;
    TJValue() noexcept : IJValue(TJValueKind::Null) {}
};

// What the parser makes for null; behaves as the bare TJValue.
class TJNull final : public TJValue {
private:
    friend struct JAccess;
    TJNull() noexcept : TJValue(TJValueKind::Null) {}
};

class TJString final : public TJValue {
public:
    std::string AsString() const override { return FValue; }
    bool IsString() const override { return true; }
    IJValueRef Copy() const override;
    std::string ToJSON() const override;
    std::string Format(int, int) const override { return ToJSON(); }

private:
    friend struct JAccess;
    explicit TJString(std::string value) noexcept
        : TJValue(TJValueKind::String), FValue(std::move(value)) {}
    std::string FValue;
};

class TJInteger final : public TJValue {
public:
    int64_t AsInteger() const override { return FValue; }
    double AsFloat() const override { return static_cast<double>(FValue); }
    bool IsInteger() const override { return true; }
    bool IsFloat() const override { return true; }
    IJValueRef Copy() const override;
    std::string ToJSON() const override;
    std::string Format(int, int) const override { return ToJSON(); }

private:
    friend struct JAccess;
    explicit TJInteger(int64_t value) noexcept : TJValue(TJValueKind::Integer), FValue(value) {}
    int64_t FValue;
};

class TJFloat final : public TJValue {
public:
    double AsFloat() const override { return FValue; }
    bool IsFloat() const override { return true; }
    IJValueRef Copy() const override;
    // At most 15 significant digits; a value that is not finite writes as
    // null, since JSON has no text for it.
    std::string ToJSON() const override;
    std::string Format(int, int) const override { return ToJSON(); }

private:
    friend struct JAccess;
    explicit TJFloat(double value) noexcept : TJValue(TJValueKind::Float), FValue(value) {}
    double FValue;
};

class TJBoolean final : public TJValue {
public:
    bool AsBoolean() const override { return FValue; }
    bool IsBoolean() const override { return true; }
    IJValueRef Copy() const override;
    std::string ToJSON() const override { return FValue ? "true" : "false"; }
    std::string Format(int, int) const override { return ToJSON(); }

private:
    friend struct JAccess;
    explicit TJBoolean(bool value) noexcept : TJValue(TJValueKind::Boolean), FValue(value) {}
    bool FValue;
};

class TJObject final : public IJObject {
public:
    struct TPair {
        std::string Key;
        IJValueRef Item;
    };

    static IJObjectRef CreateNew();

    IJObjectRef AsObject() const override;
    bool IsObject() const override { return true; }
    IJValueRef Copy() const override;
    std::string ToJSON() const override;
    std::string Format(int Indentation, int BaseIdent) const override;

    int Count() const override { return static_cast<int>(FList.size()); }
    std::string GetItemKey(int Index) const override;
    int GetKeyIndex(std::string_view Key) const override;
    bool KeyExists(std::string_view Key) const override { return GetKeyIndex(Key) >= 0; }
    bool KeyExists(std::string_view Key, IJValueRef& Value) const override;
    IJValueRef Get(int Index) const override;
    IJValueRef Get(std::string_view Key) const override;
    IJValueRef GetMemory(int Index) const override;
    IJValueRef GetMemory(std::string_view Key) const override;
    using IJObject::Put;
    void Put(std::string_view Key, const IJValueRef& Value) override;
    void Put(int Index, const IJValueRef& Value) override;
    void Remove(int Index) override;
    void Remove(std::string_view Key) override;
    void Rename(int Index, std::string_view NewName) override;
    void Rename(std::string_view Key, std::string_view NewName) override;
    void MoveBefore(int IndexToMove, int TargetIndex) override;
    void MoveBefore(std::string_view KeyToMove, std::string_view TargetKey) override;
    void SwitchWith(int Index1, int Index2) override;
    void SwitchWith(std::string_view Key1, std::string_view Key2) override;
    void Sort() override;
    bool Sorted() const override { return FSortedKeys; }
    void SetSorted(bool Value) override;
    void Clear() override;
    void ForEach(const TIJObjectForEach& Callback) const override;
    void MemoryForEach(const TIJObjectForEach& Callback) const override;

private:
    friend struct JAccess;
    TJObject() noexcept = default;
    void PutOwned(std::string_view Key, IJValueRef Value) override;
    void PutOwned(int Index, IJValueRef Value) override;
    size_t IndexOf(std::string_view Key) const; // throws when missing
    size_t CheckIndex(int Index) const;         // throws when outside
    size_t SortedPosition(std::string_view Key) const;

    std::vector<TPair> FList;
    bool FSortedKeys = false;
};

class TJArray final : public IJArray {
public:
    static IJArrayRef CreateNew();

    IJArrayRef AsArray() const override;
    bool IsArray() const override { return true; }
    IJValueRef Copy() const override;
    std::string ToJSON() const override;
    std::string Format(int Indentation, int BaseIdent) const override;

    int Count() const override { return static_cast<int>(FList.size()); }
    IJValueRef Get(int Index) const override;
    IJValueRef GetMemory(int Index) const override;
    void Put(int Index, const IJValueRef& Value) override;
    using IJArray::Add;
    void Add(const IJValueRef& Value) override;
    using IJArray::Insert;
    void Insert(int Index, const IJValueRef& Value) override;
    void Remove(int Index) override;
    void Clear() override;
    void ForEach(const TIJArrayForEach& Callback) const override;
    void MemoryForEach(const TIJArrayForEach& Callback) const override;

private:
    friend struct JAccess;
    TJArray() noexcept = default;
    void InsertOwned(int Index, IJValueRef Value) override;
    size_t CheckIndex(int Index) const;

    std::vector<IJValueRef> FList;
};

} // namespace tav
