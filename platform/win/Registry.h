#pragma once
// The registry of the Windows environment: one SQLite database per
// environment root holding HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, with
// HKEY_CLASSES_ROOT as the merged view of their Software\Classes keys.
//
// Key paths are backslash separated; key and value names compare without
// regard to case and keep the spelling they were first written with. Every
// write is one transaction, so a process killed mid-write leaves either all
// or nothing of it. See docs/registry.md.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace win {

enum class RootKey { ClassesRoot, CurrentUser, LocalMachine }; // HKCR, HKCU, HKLM

enum class RegType : uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11
};

struct RegValue {
    RegType type = RegType::None;
    std::string text;                 // Sz, ExpandSz (UTF-8)
    std::vector<std::string> strings; // MultiSz
    std::vector<uint8_t> binary;      // Binary, None and types without a field of their own
    uint64_t number = 0;              // Dword, Qword

    static RegValue String(std::string s);
    static RegValue ExpandString(std::string s);
    static RegValue Dword(uint32_t n);
    static RegValue Qword(uint64_t n);
    static RegValue Binary(std::vector<uint8_t> bytes);
    static RegValue MultiString(std::vector<std::string> list);

    bool operator==(const RegValue&) const = default;
};

enum RegAccess : unsigned { KeyRead = 1, KeyWrite = 2, KeyAllAccess = 3 };

// Win32 error codes the registry reports.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorBusy = 170;
inline constexpr int kErrorBadDb = 1009;
inline constexpr int kErrorIoFailed = 1016;
inline constexpr int kErrorKeyDeleted = 1018;

class RegistryError : public std::runtime_error {
public:
    RegistryError(int code, const std::string& message);
    explicit RegistryError(int code); // the system's text for the code
    int code() const { return code_; }

private:
    int code_;
};

// "HKEY_CURRENT_USER" etc.
const char* RootKeyName(RootKey root);
// Accepts HKEY_CURRENT_USER/HKCU, HKEY_LOCAL_MACHINE/HKLM,
// HKEY_CLASSES_ROOT/HKCR in any case.
std::optional<RootKey> ParseRootKey(std::string_view name);

namespace detail {
class RegistryDb;
}

// An open key. Movable, not copyable. Reads of a key that was deleted
// meanwhile find nothing; writes to it fail with ERROR_KEY_DELETED.
class RegistryKey {
public:
    RegistryKey(RegistryKey&&) noexcept;
    RegistryKey& operator=(RegistryKey&&) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    std::optional<RegValue> QueryValue(std::string_view name) const; // "" = default value
    bool ValueExists(std::string_view name) const;
    void SetValue(std::string_view name, const RegValue& value); // needs KeyWrite
    bool DeleteValue(std::string_view name);                     // needs KeyWrite
    std::vector<std::string> ValueNames() const;  // in the order the values were first written
    std::vector<std::string> SubKeyNames() const; // sorted case-insensitively

    // Convenience: the default when the value is missing or of another type.
    std::string ReadString(std::string_view name, std::string_view def = {}) const; // Sz/ExpandSz
    uint32_t ReadDword(std::string_view name, uint32_t def = 0) const;
    uint64_t ReadQword(std::string_view name, uint64_t def = 0) const; // Qword or Dword
    void WriteString(std::string_view name, std::string_view text);
    void WriteDword(std::string_view name, uint32_t number);

    RootKey Root() const { return root_; }
    const std::string& Path() const { return path_; } // as opened, without outer backslashes
    std::string FullName() const;                     // "HKEY_CURRENT_USER\Software\..."
    unsigned Access() const { return access_; }

private:
    friend class Registry;
    RegistryKey(std::shared_ptr<detail::RegistryDb> db, RootKey root, std::string path, int64_t id,
                int64_t machineId, unsigned access, bool systemAccess);
    int64_t WriteTarget(bool create);

    std::shared_ptr<detail::RegistryDb> db_;
    RootKey root_ = RootKey::CurrentUser;
    std::string path_;
    int64_t id_ = 0;        // the key; for HKCR the key below HKCU\Software\Classes (0: none)
    int64_t machineId_ = 0; // HKCR only: the key below HKLM\Software\Classes (0: none)
    unsigned access_ = KeyRead;
    bool systemAccess_ = false;
};

class Registry {
public:
    // Opens (creating when missing) the database file. Throws
    // RegistryError(1009) naming the file when it is unreadable or not a
    // registry database; such a file is never changed.
    explicit Registry(std::filesystem::path databaseFile, bool systemAccess = false);
    Registry(Registry&&) noexcept;
    Registry& operator=(Registry&&) noexcept;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    ~Registry();

    // The database of win::Environment().registryDb; reopens when the
    // environment root changed since the last call.
    static Registry& Current();

    bool KeyExists(RootKey root, std::string_view path);
    // nullopt when the key does not exist; throws RegistryError(5) when
    // write access is asked for where the token lacks the right.
    std::optional<RegistryKey> OpenKey(RootKey root, std::string_view path,
                                       unsigned access = KeyRead);
    RegistryKey CreateKey(RootKey root, std::string_view path, unsigned access = KeyAllAccess,
                          bool* created = nullptr);
    bool DeleteKey(RootKey root, std::string_view path);  // false when missing or has subkeys
    bool DeleteTree(RootKey root, std::string_view path); // false when missing or a root

    // Runs `writes` (callable with no argument or with this Registry) as ONE
    // transaction: all its writes land, or none when it throws.
    template <class F> void Batch(F&& writes) {
        Scope scope(*this, true);
        if constexpr (std::is_invocable_v<F, Registry&>)
            writes(*this);
        else
            writes();
        scope.Commit();
    }

    // Runs `reads` against one consistent state of the database.
    template <class F> void Snapshot(F&& reads) {
        Scope scope(*this, false);
        if constexpr (std::is_invocable_v<F, Registry&>)
            reads(*this);
        else
            reads();
        scope.Commit();
    }

    const std::filesystem::path& File() const;
    bool SystemAccess() const { return systemAccess_; }

    // "ok" when SQLite finds the file whole, else its findings.
    std::string CheckIntegrity();

private:
    class Scope {
    public:
        Scope(Registry& registry, bool write);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        void Commit();

    private:
        std::shared_ptr<detail::RegistryDb> db_;
        bool done_ = false;
    };

    bool MayWrite(RootKey storedRoot) const;
    // DeleteKey (withSubkeys false: refuses a key that has subkeys) and DeleteTree.
    bool RemoveKey(RootKey root, std::string_view path, bool withSubkeys);

    std::shared_ptr<detail::RegistryDb> db_;
    bool systemAccess_ = false;
};

} // namespace win
