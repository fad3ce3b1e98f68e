/*
 * Stores the registry in one SQLite database that holds two trees, HKEY_LOCAL_MACHINE and
 * HKEY_CURRENT_USER; each key is a row found by its folded full path. HKEY_CLASSES_ROOT is not
 * stored but merged from the Software\Classes keys of both trees, and the user's entries win.
 * RegistryDb owns the connection, a cache of prepared statements and the nesting of transactions:
 * the outermost Begin opens a real transaction and inner ones use savepoints. Registry opens,
 * creates and deletes keys and hands out RegistryKey handles that share the RegistryDb and hold
 * row ids. Every operation locks the RegistryDb mutex, and each write runs in a Txn.
 */
#include "win/Registry.h"

#include "win/Elevation.h"
#include "win/Environment.h"
#include "win/RegistryText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sqlite3.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;

namespace win {

namespace {

constexpr int kApplicationId = 0x4D524547; // "MREG"
// Open refuses a database whose user_version is higher than this.
constexpr int kSchemaVersion = 1;
// These are the fixed row ids of the two root keys that CreateSchema inserts. Find and FindRow
// return them for an empty path without running a query.
constexpr int64_t kMachineRootId = 1;
constexpr int64_t kUserRootId = 2;
// CheckValueName measures this limit in UTF-16 code units, not in bytes.
constexpr size_t kMaxValueNameUnits = 16383;
// Used both as SQLite's busy timeout and as the limit of the wait for WAL mode in Open.
constexpr int kBusyTimeoutMs = 15000;

// Gives Windows-style text for each error code; any other code gets a generic text that includes
// its number.
std::string SystemMessage(int code) {
    switch (code) {
    case kErrorFileNotFound:
        return "The system cannot find the file specified.";
    case kErrorAccessDenied:
        return "Access is denied.";
    case kErrorInvalidParameter:
        return "The parameter is incorrect.";
    case kErrorDiskFull:
        return "There is not enough space on the disk.";
    case kErrorBusy:
        return "The requested resource is in use.";
    case kErrorBadDb:
        return "The configuration registry database is corrupt.";
    case kErrorIoFailed:
        return "An I/O operation initiated by the registry failed unrecoverably.";
    case kErrorKeyDeleted:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    default:
        return "Registry error " + std::to_string(code) + ".";
    }
}

[[noreturn]] void Throw(int code) {
    throw RegistryError(code);
}

[[noreturn]] void ThrowInvalid(const std::string& why) {
    throw RegistryError(kErrorInvalidParameter, "The parameter is incorrect: " + why);
}

// Every value name must pass these checks before SetValue writes it. The empty name, which is the
// default value, passes.
void CheckValueName(std::string_view name) {
    if (!regtext::IsValidUtf8(name))
        ThrowInvalid("value name is not valid UTF-8");
    if (regtext::Utf16Length(name) > kMaxValueNameUnits)
        ThrowInvalid("value name longer than 16383 characters");
    if (name.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        ThrowInvalid("value name holds a NUL or line break");
}

// Where a key lives in the stored trees (HKCR is not stored on its own).
struct Location {
    RootKey root; // CurrentUser or LocalMachine
    // The key names below the root, spelled as the caller gave them. An empty list means the root
    // key itself.
    std::vector<std::string> names;
};

// Maps an HKCR path onto either stored tree, so {".txt"} becomes {"Software","Classes",".txt"},
// which is then looked up under HKCU or HKLM.
std::vector<std::string> ClassesPath(const std::vector<std::string>& names) {
    std::vector<std::string> out{"Software", "Classes"};
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

// A stored key: its id and its full path as first spelled.
struct KeyRow {
    int64_t id = 0;
    std::string display; // "HKEY_CURRENT_USER\Software\Murmel"
};

// The path below the root of `display` ("HKEY_CURRENT_USER\A\B" -> "A\B"),
// skipping `skip` more names (Software\Classes for HKCR).
std::string RelativePath(const std::string& display, int skip) {
    // For "HKEY_CURRENT_USER\Software\Classes\X" with skip 2, the first backslash is passed and
    // then two more, which leaves "X". A display with too few backslashes gives an empty path.
    size_t at = display.find('\\');
    for (int i = 0; i < skip && at != std::string::npos; ++i)
        at = display.find('\\', at + 1);
    return at == std::string::npos ? std::string() : display.substr(at + 1);
}

// Only HKLM is guarded: writing there needs a registry opened with systemAccess or a user for whom
// IsUserAnAdmin is true. HKCU can always be written.
bool MayWriteRoot(RootKey stored, bool systemAccess) {
    return stored != RootKey::LocalMachine || systemAccess || IsUserAnAdmin();
}

} // namespace

RegistryError::RegistryError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

RegistryError::RegistryError(int code) : RegistryError(code, SystemMessage(code)) {}

// Each factory sets the type and only the member that type uses; the other members keep their
// defaults.
RegValue RegValue::String(std::string s) {
    RegValue v;
    v.type = RegType::Sz;
    v.text = std::move(s);
    return v;
}
RegValue RegValue::ExpandString(std::string s) {
    RegValue v;
    v.type = RegType::ExpandSz;
    v.text = std::move(s);
    return v;
}
RegValue RegValue::Dword(uint32_t n) {
    RegValue v;
    v.type = RegType::Dword;
    v.number = n;
    return v;
}
RegValue RegValue::Qword(uint64_t n) {
    RegValue v;
    v.type = RegType::Qword;
    v.number = n;
    return v;
}
RegValue RegValue::Binary(std::vector<uint8_t> bytes) {
    RegValue v;
    v.type = RegType::Binary;
    v.binary = std::move(bytes);
    return v;
}
RegValue RegValue::MultiString(std::vector<std::string> list) {
    RegValue v;
    v.type = RegType::MultiSz;
    v.strings = std::move(list);
    return v;
}

const char* RootKeyName(RootKey root) {
    switch (root) {
    case RootKey::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case RootKey::CurrentUser:
        return "HKEY_CURRENT_USER";
    case RootKey::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    }
    // Reached only for a RootKey value outside the three enumerators.
    return "HKEY_CURRENT_USER";
}

std::optional<RootKey> ParseRootKey(std::string_view name) {
    // The name is compared after FoldName, so short and long names match in any case ("hkcu",
    // "HKEY_CURRENT_USER"). Any other name gives nullopt.
    std::string up = regtext::FoldName(name);
    if (up == "HKEY_CURRENT_USER" || up == "HKCU")
        return RootKey::CurrentUser;
    if (up == "HKEY_LOCAL_MACHINE" || up == "HKLM")
        return RootKey::LocalMachine;
    if (up == "HKEY_CLASSES_ROOT" || up == "HKCR")
        return RootKey::ClassesRoot;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The database connection with its statement cache and transaction nesting.

namespace detail {

// One SQLite connection, shared through shared_ptr by a Registry and every RegistryKey made from
// it. Callers lock `mutex` around each use. Begin, Commit and Rollback nest: the outermost level
// is a real transaction, and each inner level is a savepoint named w.
class RegistryDb {
public:
    explicit RegistryDb(fs::path path);
    ~RegistryDb();
    RegistryDb(const RegistryDb&) = delete;
    RegistryDb& operator=(const RegistryDb&) = delete;

    class Stmt;
    Stmt Prepare(const char* sql);
    void Exec(const char* sql);
    [[noreturn]] void Fail(int rc, std::string_view during);

    void Begin(bool write);
    void Commit();
    void Rollback() noexcept;

    // Key lookups; all callers hold `mutex`.
    std::optional<int64_t> Find(const Location& loc);
    std::optional<KeyRow> FindRow(const Location& loc);
    KeyRow FindOrCreate(const Location& loc, bool* created);
    bool Exists(int64_t id);
    bool HasChildren(int64_t id);
    void DeleteOne(int64_t id);
    void DeleteSubtree(int64_t id, const Location& loc);

    std::optional<RegValue> ReadValue(int64_t key, const std::string& fold);
    void WriteValue(int64_t key, std::string_view name, const RegValue& value);
    bool RemoveValue(int64_t key, const std::string& fold);
    std::vector<std::string> ValueNames(int64_t key);
    std::vector<std::pair<std::string, std::string>> Children(int64_t key); // fold, name

    // Recursive, so a thread that already holds it, for instance inside a Scope, can lock it again
    // through key methods.
    std::recursive_mutex mutex;
    fs::path file;

private:
    [[noreturn]] void Unreadable(const std::string& reason);
    void Open();
    void CreateSchema();

    sqlite3* db_ = nullptr;
    // Prepared statements keyed by the address of their SQL text. Prepare must be given string
    // literals or other text that lives as long as the connection, or the cache grows with each
    // new address.
    std::unordered_map<const char*, sqlite3_stmt*> cache_;
    // The nesting level of Begin; 0 means no transaction is open.
    int depth_ = 0;
    // Set when a failure inside an open transaction left SQLite in autocommit mode. After that, a
    // nested Begin and the outer Commit throw rather than carry on without a transaction.
    bool aborted_ = false;
};

// A borrowed use of a cached statement. The destructor resets it and clears its bindings so the
// next Prepare of the same SQL starts fresh, which is why callers end each Stmt in its own braces
// before the same SQL is used again.
class RegistryDb::Stmt {
public:
    Stmt(RegistryDb& owner, sqlite3_stmt* s) : owner_(owner), s_(s) {}
    ~Stmt() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Int(int i, int64_t v) {
        Check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    Stmt& Text(int i, std::string_view v) {
        Check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& Blob(int i, const void* data, size_t size) {
        // A null pointer would bind SQL NULL; an empty value binds a zero-length blob instead.
        Check(sqlite3_bind_blob64(s_, i, size ? data : "", size, SQLITE_TRANSIENT));
        return *this;
    }
    // True while rows come.
    bool Step() {
        // Any result other than ROW or DONE throws through Fail, so callers never see an error
        // code.
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        owner_.Fail(rc, sqlite3_sql(s_));
    }
    void Run() {
        while (Step()) {
        }
    }
    int64_t ColInt(int c) { return sqlite3_column_int64(s_, c); }
    std::string ColText(int c) {
        // Read as a blob so the bytes come back exactly as stored, NULs included. SQL NULL or an
        // empty blob gives an empty string.
        const void* p = sqlite3_column_blob(s_, c);
        int n = sqlite3_column_bytes(s_, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    int ColType(int c) { return sqlite3_column_type(s_, c); }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK)
            owner_.Fail(rc, "bind");
    }
    RegistryDb& owner_;
    sqlite3_stmt* s_;
};

RegistryDb::RegistryDb(fs::path path) : file(std::move(path)) {
    // If Open throws, the destructor does not run, so the cached statements and the connection are
    // released here before rethrowing.
    try {
        Open();
    } catch (...) {
        for (auto& [sql, s] : cache_)
            sqlite3_finalize(s);
        cache_.clear();
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

RegistryDb::~RegistryDb() {
    for (auto& [sql, s] : cache_)
        sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

void RegistryDb::Unreadable(const std::string& reason) {
    throw RegistryError(kErrorBadDb,
                        "Registry database " + file.string() + " is unreadable: " + reason);
}

void RegistryDb::Fail(int rc, std::string_view during) {
    // A failed statement may have ended the surrounding transaction; then the
    // rest of a batch must not go on in autocommit mode.
    if (depth_ > 0 && db_ && sqlite3_get_autocommit(db_))
        aborted_ = true;
    // With an open connection the detailed message comes from it; before that, only the generic
    // text for the code is available.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // Extended result codes are on, so masking keeps the primary code; for example, every kind of
    // SQLITE_BUSY maps to kErrorBusy.
    switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
        Unreadable(msg);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw RegistryError(kErrorBusy, "Registry database " + file.string() + " is busy: " + msg);
    case SQLITE_FULL:
        throw RegistryError(kErrorDiskFull,
                            "Registry database " + file.string() + ": the disk is full");
    default:
        throw RegistryError(kErrorIoFailed, "Registry database " + file.string() + " failed: " +
                                                msg + " (" + std::string(during) + ")");
    }
}

RegistryDb::Stmt RegistryDb::Prepare(const char* sql) {
    // Returns the cached statement when this same SQL pointer was prepared before. New statements
    // are prepared as persistent because they stay until the connection closes.
    auto it = cache_.find(sql);
    if (it != cache_.end())
        return Stmt(*this, it->second);
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        if ((rc & 0xFF) == SQLITE_ERROR) // missing table or column: not our database
            Unreadable(std::string("not a registry database (") + sqlite3_errmsg(db_) + ")");
        Fail(rc, sql);
    }
    cache_.emplace(sql, s);
    return Stmt(*this, s);
}

// Runs one or more statements without reading results. The error text from sqlite3_exec is freed
// unused, because Fail takes its message from the connection.
void RegistryDb::Exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK)
        Fail(rc, sql);
}

void RegistryDb::Open() {
    std::error_code ec;
    // The folder is created first so that SQLite can create the file, and a failure there is
    // reported as an unreadable database.
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    if (ec)
        Unreadable("cannot create its folder: " + ec.message());
    // SQLite takes a short file of any content for an empty database and
    // would write over it; only an empty file or an SQLite file is ours.
    const auto size = fs::file_size(file, ec);
    if (!ec && size > 0) {
        char head[16] = {};
        std::ifstream in(file, std::ios::binary);
        // A short read is an error only for a file of at least 16 bytes; smaller files fail the
        // size test below.
        if (!in.read(head, sizeof head) && size >= sizeof head)
            Unreadable(std::string("cannot read it: ") + std::strerror(errno));
        // 512 bytes is SQLite's smallest page size, so a shorter non-empty file cannot be a
        // database.
        if (size < 512 || std::memcmp(head, "SQLite format 3", 16) != 0)
            Unreadable("not a registry database (no SQLite header)");
    }
    int rc =
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK)
        Unreadable(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    // Extended codes reach Fail and Prepare, which mask them with 0xFF.
    sqlite3_extended_result_codes(db_, 1);
    // A locked database is waited on for up to kBusyTimeoutMs before SQLITE_BUSY reaches Fail.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);

    // Look before changing anything: a file that is not ours stays as it is.
    // One snapshot, so another process creating the schema right now is seen
    // either not at all or whole.
    int64_t appId = 0, version = 0, objects = 0;
    Begin(false);
    try {
        {
            auto q = Prepare("PRAGMA application_id");
            if (q.Step())
                appId = q.ColInt(0);
        }
        {
            auto q = Prepare("PRAGMA user_version");
            if (q.Step())
                version = q.ColInt(0);
        }
        {
            auto q = Prepare("SELECT count(*) FROM sqlite_master");
            if (q.Step())
                objects = q.ColInt(0);
        }
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
    // Accepted are our id, or id 0 with no objects at all, which is a new or empty file. A foreign
    // SQLite file with tables and id 0 is refused and left untouched.
    if (appId != kApplicationId && (appId != 0 || objects != 0))
        Unreadable("not a registry database");
    if (appId == kApplicationId && version > kSchemaVersion)
        Unreadable("made by a newer version (schema " + std::to_string(version) + ")");

    // This must be set on each connection so that ON DELETE CASCADE removes a key's values and
    // child keys.
    Exec("PRAGMA foreign_keys=ON");
    // WAL keeps readers and one writer apart without blocking; NORMAL sync
    // stays atomic when a process dies, only power loss may drop the last
    // commit. Switching a fresh file to WAL needs it to itself, and SQLite
    // answers BUSY at once instead of waiting: wait here.
    for (int waited = 0;; waited += 10) {
        int walRc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (walRc == SQLITE_OK)
            break;
        if ((walRc & 0xFF) != SQLITE_BUSY || waited >= kBusyTimeoutMs)
            Fail(walRc, "PRAGMA journal_mode=WAL");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Exec("PRAGMA synchronous=NORMAL");
    // Only a file without our id gets the schema, and CreateSchema checks again under the write
    // lock.
    if (appId == 0)
        CreateSchema();

    // Both root rows must exist even in a file that is ours, because every lookup of an empty path
    // relies on ids 1 and 2.
    auto q = Prepare("SELECT count(*) FROM keys WHERE id IN (1, 2) AND parent IS NULL");
    if (!q.Step() || q.ColInt(0) != 2)
        Unreadable("its root keys are missing");
}

void RegistryDb::CreateSchema() {
    // BEGIN IMMEDIATE takes the write lock before the id is read, so two processes cannot both
    // create the tables.
    Begin(true);
    try {
        // Another process may have created it while we waited for the lock.
        int64_t appId = 0;
        {
            auto q = Prepare("PRAGMA application_id");
            if (q.Step())
                appId = q.ColInt(0);
        }
        if (appId == 0) {
            // keys.path is the upper-cased full path ("HKEY_CURRENT_USER\SOFTWARE\X"):
            // one indexed lookup opens a key, and a subtree is one range of it.
            Exec("CREATE TABLE keys ("
                 " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
                 " name TEXT NOT NULL,"
                 " path TEXT NOT NULL UNIQUE,"
                 " display TEXT NOT NULL);"
                 "CREATE INDEX keys_parent ON keys(parent);"
                 "CREATE TABLE vals ("
                 " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
                 " fold TEXT NOT NULL,"
                 " name TEXT NOT NULL,"
                 " seq INTEGER NOT NULL,"
                 " type INTEGER NOT NULL,"
                 " data BLOB,"
                 " PRIMARY KEY (key, fold)) WITHOUT ROWID;"
                 "INSERT INTO keys(id, parent, name, path, display) VALUES"
                 " (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
                 " (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER');"
                 "PRAGMA application_id=1297237319;"
                 "PRAGMA user_version=1;");
        }
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

// A write starts with BEGIN IMMEDIATE, so the write lock is taken at once rather than at the first
// write; a read uses a deferred BEGIN. Nested levels all open a savepoint named w, and SQLite's
// RELEASE and ROLLBACK TO act on the most recent one.
void RegistryDb::Begin(bool write) {
    if (depth_ == 0) {
        // A new outer transaction clears any abort left over from an earlier one.
        aborted_ = false;
        Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    } else {
        if (aborted_)
            throw RegistryError(kErrorIoFailed, "Registry database " + file.string() +
                                                    ": the batch was aborted by an earlier error");
        Exec("SAVEPOINT w");
    }
    ++depth_;
}

void RegistryDb::Commit() {
    // The depth is lowered first so it stays balanced even when this throws. Inner levels only
    // release their savepoint.
    --depth_;
    if (depth_ > 0) {
        Exec("RELEASE w");
        return;
    }
    // The outer level refuses to report success when the transaction was already lost, whether
    // through an aborted batch or because SQLite ended it itself.
    if (aborted_ || sqlite3_get_autocommit(db_)) {
        aborted_ = false;
        throw RegistryError(kErrorIoFailed,
                            "Registry database " + file.string() + ": the write was rolled back");
    }
    try {
        Exec("COMMIT");
    } catch (...) {
        // If COMMIT fails while the transaction is still open, it is rolled back so the connection
        // is not left inside a transaction.
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// noexcept so that destructors can call it, and errors from ROLLBACK are ignored. The depth is
// lowered even when SQLite already ended the transaction, which keeps each Begin paired; aborted_
// then stays set, so the outer Commit still throws.
void RegistryDb::Rollback() noexcept {
    --depth_;
    if (sqlite3_get_autocommit(db_))
        return; // SQLite already ended it
    if (depth_ == 0) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        aborted_ = false;
    } else {
        // Rolls back to the savepoint and then drops it, which leaves the outer transaction open.
        sqlite3_exec(db_, "ROLLBACK TO w; RELEASE w", nullptr, nullptr, nullptr);
    }
}

namespace {
// One write or read transaction; rolls back unless committed.
class Txn {
public:
    // Begin runs in the constructor, so if it throws there is nothing to roll back. Destruction
    // without Commit rolls back this level only.
    Txn(RegistryDb& db, bool write) : db_(db) { db_.Begin(write); }
    ~Txn() {
        if (!done_)
            db_.Rollback();
    }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    void Commit() {
        // done_ is set before Commit, so a Commit that throws, having already lowered the depth,
        // is not followed by a second Rollback from the destructor.
        done_ = true;
        db_.Commit();
    }

private:
    RegistryDb& db_;
    bool done_ = false;
};

// Builds the unique keys.path value from the root name and the first `count` folded names, joined
// by backslashes, in the form the schema comment shows.
std::string FoldedPath(const Location& loc, size_t count) {
    std::string p = RootKeyName(loc.root);
    for (size_t i = 0; i < count; ++i) {
        p += '\\';
        p += regtext::FoldName(loc.names[i]);
    }
    return p;
}

// Every root other than LocalMachine, ClassesRoot included, maps to the user root.
int64_t RootId(RootKey stored) {
    return stored == RootKey::LocalMachine ? kMachineRootId : kUserRootId;
}
} // namespace

std::optional<int64_t> RegistryDb::Find(const Location& loc) {
    // The root itself needs no query; any other key is one lookup on the unique path index.
    if (loc.names.empty())
        return RootId(loc.root);
    auto q = Prepare("SELECT id FROM keys WHERE path = ?1");
    q.Text(1, FoldedPath(loc, loc.names.size()));
    if (q.Step())
        return q.ColInt(0);
    return std::nullopt;
}

std::optional<KeyRow> RegistryDb::FindRow(const Location& loc) {
    if (loc.names.empty())
        return KeyRow{RootId(loc.root), RootKeyName(loc.root)};
    auto q = Prepare("SELECT id, display FROM keys WHERE path = ?1");
    q.Text(1, FoldedPath(loc, loc.names.size()));
    if (q.Step())
        return KeyRow{q.ColInt(0), q.ColText(1)};
    return std::nullopt;
}

// Walks the path from the root, reusing each existing ancestor and inserting the missing ones with
// their parent's id; creating A\B\C when only A exists inserts B and then C. A new row's display
// is the parent's display plus the caller's spelling, and existing rows keep theirs. It must run
// inside a write transaction, and *created is only ever set to true, never cleared.
KeyRow RegistryDb::FindOrCreate(const Location& loc, bool* created) {
    if (auto row = FindRow(loc))
        return *row;
    KeyRow row{RootId(loc.root), RootKeyName(loc.root)};
    std::string path = RootKeyName(loc.root);
    for (const auto& name : loc.names) {
        path += '\\';
        path += regtext::FoldName(name);
        bool found = false;
        {
            auto q = Prepare("SELECT id, display FROM keys WHERE path = ?1");
            q.Text(1, path);
            if (q.Step()) {
                row = KeyRow{q.ColInt(0), q.ColText(1)};
                found = true;
            }
        }
        if (!found) {
            std::string display = row.display + "\\" + name;
            auto ins =
                Prepare("INSERT INTO keys(parent, name, path, display) VALUES (?1, ?2, ?3, ?4)");
            ins.Int(1, row.id).Text(2, name).Text(3, path).Text(4, display).Run();
            row = KeyRow{sqlite3_last_insert_rowid(db_), std::move(display)};
            if (created)
                *created = true;
        }
    }
    return row;
}

bool RegistryDb::Exists(int64_t id) {
    auto q = Prepare("SELECT 1 FROM keys WHERE id = ?1");
    q.Int(1, id);
    return q.Step();
}

bool RegistryDb::HasChildren(int64_t id) {
    // Uses the keys_parent index, and one row is enough.
    auto q = Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    q.Int(1, id);
    return q.Step();
}

void RegistryDb::DeleteOne(int64_t id) {
    auto q = Prepare("DELETE FROM keys WHERE id = ?1");
    q.Int(1, id).Run();
}

void RegistryDb::DeleteSubtree(int64_t id, const Location& loc) {
    // Descendants are the paths between "P\" and "P]" (']' follows '\').
    std::string p = FoldedPath(loc, loc.names.size());
    {
        auto q = Prepare("DELETE FROM keys WHERE path > ?1 AND path < ?2");
        // For P = HKEY_CURRENT_USER\A this range takes in HKEY_CURRENT_USER\A\B but not
        // HKEY_CURRENT_USER\AB, because 'B' sorts before '\'.
        q.Text(1, p + "\\").Text(2, p + "]").Run();
    }
    // The key's own row goes last. The foreign-key cascade removes the values of every deleted
    // row.
    DeleteOne(id);
}

namespace {
// Each string is followed by one NUL, with no extra terminator: {"a","b"} becomes "a\0b\0", {""}
// becomes "\0", and an empty list is empty. CheckValue keeps NULs out of the strings, so
// DecodeMulti gets the same list back.
std::string EncodeMulti(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) {
        out += s;
        out += '\0';
    }
    return out;
}

// Splits at each NUL; any text after the last NUL becomes a final string.
std::vector<std::string> DecodeMulti(const std::string& blob) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < blob.size()) {
        size_t end = blob.find('\0', start);
        if (end == std::string::npos)
            end = blob.size();
        out.push_back(blob.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
} // namespace

std::optional<RegValue> RegistryDb::ReadValue(int64_t key, const std::string& fold) {
    auto q = Prepare("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    q.Int(1, key).Text(2, fold);
    if (!q.Step())
        return std::nullopt;
    RegValue v;
    // The stored type number is taken as is. Numbers come from the integer column, and types
    // outside the named ones come back as raw bytes.
    v.type = static_cast<RegType>(static_cast<uint32_t>(q.ColInt(0)));
    switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        v.text = q.ColText(1);
        break;
    case RegType::MultiSz:
        v.strings = DecodeMulti(q.ColText(1));
        break;
    case RegType::Dword:
    case RegType::Qword:
        // The 64-bit pattern is restored exactly, so a QWORD of all ones, stored as -1, reads back
        // unchanged.
        v.number = static_cast<uint64_t>(q.ColInt(1));
        break;
    default: {
        std::string b = q.ColText(1);
        v.binary.assign(b.begin(), b.end());
    }
    }
    return v;
}

void RegistryDb::WriteValue(int64_t key, std::string_view name, const RegValue& value) {
    // An insert places the value at seq one past the key's highest, which fixes the order
    // ValueNames lists. On a clash of folded names only type and data change, so writing "SIZE"
    // after "Size" keeps the name "Size" and its place.
    auto q = Prepare("INSERT INTO vals(key, fold, name, seq, type, data) VALUES"
                     " (?1, ?2, ?3, (SELECT ifnull(max(seq), 0) + 1 FROM vals WHERE key = ?1),"
                     " ?4, ?5)"
                     " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type,"
                     " data = excluded.data");
    q.Int(1, key).Text(2, regtext::FoldName(name)).Text(3, name);
    q.Int(4, static_cast<int64_t>(static_cast<uint32_t>(value.type)));
    switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        q.Blob(5, value.text.data(), value.text.size());
        break;
    case RegType::MultiSz: {
        std::string m = EncodeMulti(value.strings);
        q.Blob(5, m.data(), m.size());
        break;
    }
    case RegType::Dword:
    case RegType::Qword:
        // Stored as the signed integer with the same bits.
        q.Int(5, static_cast<int64_t>(value.number));
        break;
    default:
        q.Blob(5, value.binary.data(), value.binary.size());
    }
    q.Run();
}

bool RegistryDb::RemoveValue(int64_t key, const std::string& fold) {
    auto q = Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    q.Int(1, key).Text(2, fold).Run();
    // sqlite3_changes counts the rows of the last statement on this connection, and the caller's
    // lock keeps that statement this DELETE.
    return sqlite3_changes(db_) > 0;
}

std::vector<std::string> RegistryDb::ValueNames(int64_t key) {
    std::vector<std::string> out;
    auto q = Prepare("SELECT name FROM vals WHERE key = ?1 ORDER BY seq");
    q.Int(1, key);
    while (q.Step())
        out.push_back(q.ColText(0));
    return out;
}

std::vector<std::pair<std::string, std::string>> RegistryDb::Children(int64_t key) {
    std::vector<std::pair<std::string, std::string>> out;
    auto q = Prepare("SELECT path, name FROM keys WHERE parent = ?1");
    q.Int(1, key);
    while (q.Step()) {
        std::string path = q.ColText(0);
        // The folded name is cut from the stored path after its last backslash. The rows come in
        // no set order; SubKeyNames sorts them.
        out.emplace_back(path.substr(path.rfind('\\') + 1), q.ColText(1));
    }
    return out;
}

} // namespace detail

// ---------------------------------------------------------------------------

namespace {
// Rejects data the store could not return unchanged: text that is not valid UTF-8, a NUL inside a
// multi-string item (DecodeMulti would split it), and a DWORD wider than 32 bits. Binary data and
// other types are not checked.
void CheckValue(const RegValue& value) {
    switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        if (!regtext::IsValidUtf8(value.text))
            ThrowInvalid("string value is not valid UTF-8");
        break;
    case RegType::MultiSz:
        for (const auto& s : value.strings) {
            if (!regtext::IsValidUtf8(s))
                ThrowInvalid("string value is not valid UTF-8");
            if (s.find('\0') != std::string::npos)
                ThrowInvalid("a string of a multi-string value holds a NUL");
        }
        break;
    case RegType::Dword:
        if (value.number > 0xFFFFFFFFu)
            ThrowInvalid("DWORD value larger than 32 bits");
        break;
    default:
        break;
    }
}
} // namespace

// id is the key's row in its own tree, or in the user's Software\Classes for an HKCR handle;
// machineId is used only for HKCR, as the row under HKLM\Software\Classes. Either may be 0 when
// that key does not exist.
RegistryKey::RegistryKey(std::shared_ptr<detail::RegistryDb> db, RootKey root, std::string path,
                         int64_t id, int64_t machineId, unsigned access, bool systemAccess)
    : db_(std::move(db)), root_(root), path_(std::move(path)), id_(id), machineId_(machineId),
      access_(access), systemAccess_(systemAccess) {}

RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

std::string RegistryKey::FullName() const {
    std::string n = RootKeyName(root_);
    if (!path_.empty())
        n += '\\' + path_;
    return n;
}

std::optional<RegValue> RegistryKey::QueryValue(std::string_view name) const {
    // For HKCR the user's value wins and the machine's value is the fallback; a name found in
    // neither gives nullopt.
    std::lock_guard lock(db_->mutex);
    const std::string fold = regtext::FoldName(name);
    if (id_)
        if (auto v = db_->ReadValue(id_, fold))
            return v;
    if (machineId_)
        return db_->ReadValue(machineId_, fold);
    return std::nullopt;
}

bool RegistryKey::ValueExists(std::string_view name) const {
    return QueryValue(name).has_value();
}

// Picks the stored row a write goes to and checks the rights for it; HKCR writes go to the user
// class key when there is one, and otherwise to the machine one. The caller holds the mutex and
// has a write transaction open.
int64_t RegistryKey::WriteTarget(bool create) {
    if (!(access_ & KeyWrite))
        Throw(kErrorAccessDenied);
    RootKey stored = root_;
    int64_t id = id_;
    if (root_ == RootKey::ClassesRoot) {
        if (id_) {
            stored = RootKey::CurrentUser;
        } else if (machineId_) {
            stored = RootKey::LocalMachine;
            id = machineId_;
        } else {
            stored = RootKey::CurrentUser;
        }
    }
    if (!MayWriteRoot(stored, systemAccess_))
        Throw(kErrorAccessDenied);
    if (id == 0) {
        // An HKCR handle over a key that existed in neither tree: the first
        // write makes it below HKCU\Software\Classes.
        std::vector<std::string> names;
        regtext::SplitKeyPath(path_, names, nullptr);
        Location loc{RootKey::CurrentUser, ClassesPath(names)};
        if (!create)
            return db_->Find(loc).value_or(0);
        // The handle keeps the new id, so its later reads and writes see the user key.
        id_ = db_->FindOrCreate(loc, nullptr).id;
        return id_;
    }
    // The row may have been deleted since the handle was opened, through this handle or another
    // one.
    if (!db_->Exists(id))
        Throw(kErrorKeyDeleted);
    return id;
}

void RegistryKey::SetValue(std::string_view name, const RegValue& value) {
    // Validation runs before the lock and the transaction, so bad input throws
    // kErrorInvalidParameter without touching the database.
    CheckValueName(name);
    CheckValue(value);
    std::lock_guard lock(db_->mutex);
    detail::Txn txn(*db_, true);
    int64_t id = WriteTarget(true);
    db_->WriteValue(id, name, value);
    txn.Commit();
}

bool RegistryKey::DeleteValue(std::string_view name) {
    std::lock_guard lock(db_->mutex);
    detail::Txn txn(*db_, true);
    // For an HKCR handle over no stored key this creates nothing, so the result is false.
    int64_t id = WriteTarget(false);
    bool removed = id && db_->RemoveValue(id, regtext::FoldName(name));
    txn.Commit();
    return removed;
}

std::vector<std::string> RegistryKey::ValueNames() const {
    std::lock_guard lock(db_->mutex);
    // User names come first in their stored order, then machine names whose folded form is not
    // already listed.
    std::vector<std::string> names;
    if (id_)
        names = db_->ValueNames(id_);
    if (machineId_) {
        std::vector<std::string> folds;
        for (const auto& n : names)
            folds.push_back(regtext::FoldName(n));
        for (auto& n : db_->ValueNames(machineId_))
            if (std::find(folds.begin(), folds.end(), regtext::FoldName(n)) == folds.end())
                names.push_back(std::move(n));
    }
    return names;
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
    std::lock_guard lock(db_->mutex);
    // The children of both trees are merged, sorted by folded name and not by their spelling, and
    // equal neighbours are kept once.
    std::vector<std::pair<std::string, std::string>> all;
    if (id_)
        all = db_->Children(id_);
    if (machineId_) {
        auto more = db_->Children(machineId_);
        all.insert(all.end(), more.begin(), more.end());
    }
    // Stable: on a tie the user's spelling (listed first) wins.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < all.size(); ++i)
        if (i == 0 || all[i].first != all[i - 1].first)
            names.push_back(std::move(all[i].second));
    return names;
}

std::string RegistryKey::ReadString(std::string_view name, std::string_view def) const {
    auto v = QueryValue(name);
    // A missing value, or one of any other type, gives def.
    if (v && (v->type == RegType::Sz || v->type == RegType::ExpandSz))
        return v->text;
    return std::string(def);
}

uint32_t RegistryKey::ReadDword(std::string_view name, uint32_t def) const {
    auto v = QueryValue(name);
    if (v && v->type == RegType::Dword)
        return static_cast<uint32_t>(v->number);
    return def;
}

uint64_t RegistryKey::ReadQword(std::string_view name, uint64_t def) const {
    auto v = QueryValue(name);
    // A DWORD is accepted too and widened to 64 bits.
    if (v && (v->type == RegType::Qword || v->type == RegType::Dword))
        return v->number;
    return def;
}

void RegistryKey::WriteString(std::string_view name, std::string_view text) {
    SetValue(name, RegValue::String(std::string(text)));
}

void RegistryKey::WriteDword(std::string_view name, uint32_t number) {
    SetValue(name, RegValue::Dword(number));
}

// ---------------------------------------------------------------------------

Registry::Registry(fs::path databaseFile, bool systemAccess)
    : db_(std::make_shared<detail::RegistryDb>(std::move(databaseFile))),
      systemAccess_(systemAccess) {}

Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;
Registry::~Registry() = default;

// Reads Environment().registryDb on each call and reopens the database when that path has changed.
// The object is never freed, so references returned earlier stay valid but then refer to the new
// file.
Registry& Registry::Current() {
    static std::mutex m;
    static Registry* current = nullptr; // kept for the life of the process
    std::lock_guard lock(m);
    const fs::path& file = Environment().registryDb;
    if (!current)
        current = new Registry(file);
    else if (current->File() != file)
        *current = Registry(file);
    return *current;
}

const fs::path& Registry::File() const {
    static const fs::path none;
    // A moved-from Registry has no db_ and reports an empty path.
    return db_ ? db_->file : none;
}

bool Registry::MayWrite(RootKey storedRoot) const {
    return MayWriteRoot(storedRoot, systemAccess_);
}

bool Registry::KeyExists(RootKey root, std::string_view path) {
    // A malformed path counts as absent. For HKCR the root always exists, and for deeper paths a
    // key in either class tree is enough.
    std::vector<std::string> names;
    if (!regtext::SplitKeyPath(path, names, nullptr))
        return false;
    std::lock_guard lock(db_->mutex);
    if (root != RootKey::ClassesRoot)
        return db_->Find({root, names}).has_value();
    return names.empty() || db_->Find({RootKey::CurrentUser, ClassesPath(names)}) ||
           db_->Find({RootKey::LocalMachine, ClassesPath(names)});
}

// Returns nullopt for a malformed or missing path. Asking for write access where the caller may
// not write throws kErrorAccessDenied instead. The handle's path comes from the stored display
// spelling, not from the argument.
std::optional<RegistryKey> Registry::OpenKey(RootKey root, std::string_view path, unsigned access) {
    std::vector<std::string> names;
    if (!regtext::SplitKeyPath(path, names, nullptr))
        return std::nullopt;
    std::lock_guard lock(db_->mutex);
    if (root != RootKey::ClassesRoot) {
        auto row = db_->FindRow({root, names});
        if (!row)
            return std::nullopt;
        if ((access & KeyWrite) && !MayWrite(root))
            Throw(kErrorAccessDenied);
        return RegistryKey(db_, root, RelativePath(row->display, 0), row->id, 0, access,
                           systemAccess_);
    }
    auto user = db_->FindRow({RootKey::CurrentUser, ClassesPath(names)});
    auto machine = db_->FindRow({RootKey::LocalMachine, ClassesPath(names)});
    // The HKCR root is opened even when neither Software\Classes key exists; its ids may then be
    // 0.
    if (!user && !machine && !names.empty())
        return std::nullopt;
    // Rights matter only when the key exists under HKLM alone; when a user key exists, writes go
    // there.
    if ((access & KeyWrite) && !user && machine && !MayWrite(RootKey::LocalMachine))
        Throw(kErrorAccessDenied);
    // Both rows have the same folded path, so either display gives the relative path; the user's
    // spelling is preferred.
    std::string relative =
        names.empty() ? std::string() : RelativePath(user ? user->display : machine->display, 2);
    return RegistryKey(db_, root, std::move(relative), user ? user->id : 0,
                       machine ? machine->id : 0, access, systemAccess_);
}

// Opens the key, creating the missing parts in their own write transaction. For HKCR, a key found
// only under HKLM is opened as it is rather than copied to the user tree; otherwise it is made
// under HKCU\Software\Classes.
RegistryKey Registry::CreateKey(RootKey root, std::string_view path, unsigned access,
                                bool* created) {
    std::vector<std::string> names;
    std::string why;
    if (!regtext::SplitKeyPath(path, names, &why))
        ThrowInvalid(why);
    if (created)
        *created = false;
    std::lock_guard lock(db_->mutex);
    if (root == RootKey::ClassesRoot) {
        Location userLoc{RootKey::CurrentUser, ClassesPath(names)};
        auto user = db_->FindRow(userLoc);
        auto machine = db_->FindRow({RootKey::LocalMachine, ClassesPath(names)});
        if (!user && machine) {
            if ((access & KeyWrite) && !MayWrite(RootKey::LocalMachine))
                Throw(kErrorAccessDenied);
            return RegistryKey(db_, root, names.empty() ? "" : RelativePath(machine->display, 2), 0,
                               machine->id, access, systemAccess_);
        }
        if (!user) {
            detail::Txn txn(*db_, true);
            user = db_->FindOrCreate(userLoc, created);
            txn.Commit();
        }
        return RegistryKey(db_, root, names.empty() ? "" : RelativePath(user->display, 2), user->id,
                           machine ? machine->id : 0, access, systemAccess_);
    }
    Location loc{root, names};
    auto row = db_->FindRow(loc);
    if (row) {
        if ((access & KeyWrite) && !MayWrite(root))
            Throw(kErrorAccessDenied);
    } else {
        // Creating needs write rights on the tree even when only read access is requested.
        if (!MayWrite(root))
            Throw(kErrorAccessDenied);
        detail::Txn txn(*db_, true);
        row = db_->FindOrCreate(loc, created);
        txn.Commit();
    }
    return RegistryKey(db_, root, RelativePath(row->display, 0), row->id, 0, access, systemAccess_);
}

namespace {
// The stored key that a delete through `root` acts on (HKCR: the user's
// class key when there is one, else the machine's).
std::optional<Location> DeleteTarget(detail::RegistryDb& db, RootKey root,
                                     const std::vector<std::string>& names) {
    // For HKCR the user's class key is preferred and the machine's is the fallback.
    if (root != RootKey::ClassesRoot)
        return Location{root, names};
    Location user{RootKey::CurrentUser, ClassesPath(names)};
    if (db.Find(user))
        return user;
    Location machine{RootKey::LocalMachine, ClassesPath(names)};
    if (db.Find(machine))
        return machine;
    return std::nullopt;
}
} // namespace

bool Registry::DeleteKey(RootKey root, std::string_view path) {
    return RemoveKey(root, path, false);
}

bool Registry::DeleteTree(RootKey root, std::string_view path) {
    return RemoveKey(root, path, true);
}

// Root keys (an empty path) and malformed paths are never removed. It returns false when the key
// is missing or, without withSubkeys, has subkeys; those early returns let the Txn roll back with
// nothing written.
bool Registry::RemoveKey(RootKey root, std::string_view path, bool withSubkeys) {
    std::vector<std::string> names;
    if (!regtext::SplitKeyPath(path, names, nullptr) || names.empty())
        return false;
    std::lock_guard lock(db_->mutex);
    auto loc = DeleteTarget(*db_, root, names);
    if (!loc)
        return false;
    detail::Txn txn(*db_, true);
    auto id = db_->Find(*loc);
    if (!id)
        return false;
    // Rights are checked on the stored tree that was chosen, so an HKCR delete of a class key
    // found only under HKLM needs HKLM rights.
    if (!MayWrite(loc->root))
        Throw(kErrorAccessDenied);
    if (withSubkeys) {
        db_->DeleteSubtree(*id, *loc);
    } else {
        if (db_->HasChildren(*id))
            return false;
        db_->DeleteOne(*id);
    }
    txn.Commit();
    return true;
}

std::string Registry::CheckIntegrity() {
    std::lock_guard lock(db_->mutex);
    std::string out;
    // Returns SQLite's integrity report with its lines joined by newlines; a sound database gives
    // the single line "ok".
    auto q = db_->Prepare("PRAGMA integrity_check");
    while (q.Step()) {
        if (!out.empty())
            out += '\n';
        out += q.ColText(0);
    }
    return out;
}

// Holds the mutex for the whole scope and opens one transaction level, and key calls made
// meanwhile nest inside it as savepoints. The lock is released here if Begin throws, because the
// destructor will not run then.
Registry::Scope::Scope(Registry& registry, bool write) : db_(registry.db_) {
    db_->mutex.lock();
    try {
        db_->Begin(write);
    } catch (...) {
        db_->mutex.unlock();
        throw;
    }
}

Registry::Scope::~Scope() {
    // An uncommitted scope rolls back its level before it unlocks.
    if (!done_) {
        db_->Rollback();
        db_->mutex.unlock();
    }
}

void Registry::Scope::Commit() {
    // done_ is set first, so the destructor neither rolls back nor unlocks a second time. The
    // Unlock guard releases the mutex even when Commit throws.
    done_ = true;
    struct Unlock {
        std::recursive_mutex& m;
        ~Unlock() { m.unlock(); }
    } unlock{db_->mutex};
    db_->Commit();
}

} // namespace win
