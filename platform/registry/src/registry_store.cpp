// The registry store on SQLite: schema, opening checks, one transaction per write.
#include "registry/registry_store.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace camdev {
namespace {

// Marks a database as a registry store ("CAMR"); a file with another id is not ours.
constexpr int kApplicationId = 0x43414D52;
constexpr int kSchemaVersion = 1;

constexpr const char* kCreateSchema =
    "CREATE TABLE keys(path TEXT PRIMARY KEY COLLATE NOCASE) WITHOUT ROWID;"
    "CREATE TABLE entries(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT INTO keys(path) VALUES('MACHINE');"
    "PRAGMA application_id = 1128353106;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1128353106 && kSchemaVersion == 1, "kCreateSchema repeats these");

// Owns one prepared statement.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : result_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepareResult() const { return result_; }
    sqlite3_stmt* get() const { return stmt_; }
    void BindText(int index, std::string_view text)
    {
        // An empty view may have no data pointer, which SQLite would bind as NULL.
        sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int result_;
};

int Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Runs body (which returns an SQLite result) inside one transaction; rolls back on failure.
template <typename Body>
int Transact(sqlite3* db, const char* begin, Body&& body)
{
    int result = Exec(db, begin);
    if (result != SQLITE_OK) return result;
    result = body();
    if (result == SQLITE_OK) result = Exec(db, "COMMIT");
    if (result != SQLITE_OK) Exec(db, "ROLLBACK");
    return result;
}

int ReadInteger(sqlite3* db, const char* sql, std::int64_t* value)
{
    Statement stmt(db, sql);
    if (stmt.prepareResult() != SQLITE_OK) return stmt.prepareResult();
    const int step = sqlite3_step(stmt.get());
    if (step != SQLITE_ROW) return step == SQLITE_DONE ? SQLITE_CORRUPT : step;
    *value = sqlite3_column_int64(stmt.get(), 0);
    return SQLITE_OK;
}

NTSTATUS StatusOf(int sqliteResult)
{
    switch (sqliteResult & 0xff) {
    case SQLITE_OK: return STATUS_SUCCESS;
    // Our statements are fixed and valid, so a plain error comes from what the file holds:
    // an unsupported format, tables that are missing or differ.
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH: return STATUS_REGISTRY_CORRUPT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return STATUS_IO_TIMEOUT;
    case SQLITE_NOMEM: return STATUS_INSUFFICIENT_RESOURCES;
    case SQLITE_FULL: return STATUS_DISK_FULL;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS: return STATUS_REGISTRY_IO_FAILED;
    default: return STATUS_UNSUCCESSFUL;
    }
}

// Reads the type and data columns at `first` and `first + 1` of the current row.
void ReadValueColumns(sqlite3_stmt* stmt, int first, RegistryValue* value)
{
    value->type = static_cast<ULONG>(sqlite3_column_int64(stmt, first));
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, first + 1));
    value->data.assign(bytes, bytes + sqlite3_column_bytes(stmt, first + 1));
}

// Every key from the root down to the key itself: "MACHINE\A\B" gives "MACHINE",
// "MACHINE\A" and "MACHINE\A\B", so that a write creates the missing ancestors.
std::vector<std::string_view> KeyChain(std::string_view key)
{
    std::vector<std::string_view> chain;
    for (std::size_t at = key.find(kKeySeparator); at != std::string_view::npos; at = key.find(kKeySeparator, at + 1)) {
        chain.push_back(key.substr(0, at));
    }
    chain.push_back(key);
    return chain;
}

// True when the file exists and this process may not write it or create its log files
// beside it (a read-only file, folder or file system).
bool ExistsReadOnly(const std::string& path)
{
    if (access(path.c_str(), F_OK) != 0) return false;
    if (access(path.c_str(), W_OK) != 0) return true;
    const std::string wal = path + "-wal", shm = path + "-shm";
    if (access(wal.c_str(), W_OK) == 0 && access(shm.c_str(), W_OK) == 0) return false;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return access(folder.empty() ? "." : folder.c_str(), W_OK) != 0;
}

// The path as the path part of an SQLite file URI: everything but plain characters escaped.
std::string UriPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

}  // namespace

RegistryStore::RegistryStore(std::string path, int busyTimeoutMs)
    : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs)
{}

RegistryStore::~RegistryStore()
{
    sqlite3_close_v2(db_);
}

std::string RegistryStore::LastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

NTSTATUS RegistryStore::FailLocked(int sqliteResult, std::string_view what)
{
    const NTSTATUS status = StatusOf(sqliteResult);
    lastError_ = "registry store " + path_ + ": " + std::string(what) + ": " +
                 (db_ && sqlite3_errcode(db_) == sqliteResult ? sqlite3_errmsg(db_) : sqlite3_errstr(sqliteResult));
    // After damage or an I/O failure the file is opened and checked afresh on the next call.
    // The caller's statements are still open: close_v2 ends the connection once they finish.
    if (status == STATUS_REGISTRY_CORRUPT || status == STATUS_REGISTRY_IO_FAILED) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    return status;
}

NTSTATUS RegistryStore::OpenLocked()
{
    if (db_) return STATUS_SUCCESS;
    if (path_.empty()) {
        lastError_ = "registry store: no path (set CAMDEV_REGISTRY, XDG_STATE_HOME or HOME)";
        return STATUS_REGISTRY_IO_FAILED;
    }
    if (ExistsReadOnly(path_)) return OpenReadOnlyLocked();
    readOnly_ = false;
    const int result = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        const NTSTATUS status = db_ ? FailLocked(result, "cannot open") : STATUS_INSUFFICIENT_RESOURCES;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return status;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    return PrepareSchemaLocked();
}

NTSTATUS RegistryStore::OpenReadOnlyLocked()
{
    readOnly_ = true;
    // Without its log files, and no room to create them, a write-ahead-log database can only
    // be read as unchanging; with a log file present its contents must be read too.
    const bool immutable = !std::filesystem::exists(path_ + "-wal") && !std::filesystem::exists(path_ + "-shm");
    const std::string uri = "file:" + UriPath(path_) + "?mode=ro" + (immutable ? "&immutable=1" : "");
    const int result = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (result != SQLITE_OK) {
        const NTSTATUS status = db_ ? FailLocked(result, "cannot open for reading") : STATUS_INSUFFICIENT_RESOURCES;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return status;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    const NTSTATUS status = QuickCheckLocked();
    return NT_SUCCESS(status) ? CheckSchemaLocked() : status;
}

NTSTATUS RegistryStore::QuickCheckLocked()
{
    // Damage found later may already have been read; check the whole file before trusting it.
    Statement check(db_, "PRAGMA quick_check");
    if (check.prepareResult() != SQLITE_OK) return FailLocked(check.prepareResult(), "cannot read");
    const int step = sqlite3_step(check.get());
    if (step != SQLITE_ROW) return FailLocked(step, "cannot read");
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (!verdict || std::strcmp(verdict, "ok") != 0) {
        const std::string detail = verdict ? verdict : "no verdict";
        return FailLocked(SQLITE_CORRUPT, "damaged (" + detail + ")");
    }
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::CheckSchemaLocked()
{
    std::int64_t applicationId = 0;
    int result = ReadInteger(db_, "PRAGMA application_id", &applicationId);
    if (result != SQLITE_OK) return FailLocked(result, "cannot read");
    if (applicationId != kApplicationId) {
        return FailLocked(SQLITE_NOTADB, "not a registry store (application id " + std::to_string(applicationId) + ")");
    }
    std::int64_t version = 0;
    result = ReadInteger(db_, "PRAGMA user_version", &version);
    if (result != SQLITE_OK) return FailLocked(result, "cannot read the schema version");
    if (version != kSchemaVersion) {
        return FailLocked(SQLITE_CORRUPT, "unknown schema version " + std::to_string(version));
    }
    std::int64_t tables = 0;
    result = ReadInteger(db_,
                         "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"
                         " AND name IN ('keys', 'entries')",
                         &tables);
    if (result != SQLITE_OK) return FailLocked(result, "cannot read the schema");
    if (tables != 2) return FailLocked(SQLITE_CORRUPT, "tables of the store are missing");
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::PrepareSchemaLocked()
{
    NTSTATUS status = QuickCheckLocked();
    if (!NT_SUCCESS(status)) return status;
    int result = Transact(db_, "BEGIN IMMEDIATE", [&] {
        std::int64_t applicationId = 0;
        std::int64_t tables = 0;
        int r = ReadInteger(db_, "PRAGMA application_id", &applicationId);
        if (r == SQLITE_OK) r = ReadInteger(db_, "SELECT count(*) FROM sqlite_schema", &tables);
        if (r != SQLITE_OK || applicationId != 0 || tables != 0) return r;
        return Exec(db_, kCreateSchema);
    });
    if (result != SQLITE_OK) return FailLocked(result, "cannot prepare");
    status = CheckSchemaLocked();
    if (!NT_SUCCESS(status)) return status;
    // Switching to the write-ahead log needs a moment alone with the file; retry within the
    // busy time-out when another process holds it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs_);
    for (;;) {
        Statement mode(db_, "PRAGMA journal_mode = WAL");
        result = mode.prepareResult();
        if (result == SQLITE_OK) result = sqlite3_step(mode.get());
        if (result == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
            if (name && std::strcmp(name, "wal") == 0) break;
            return FailLocked(SQLITE_CANTOPEN, "cannot use a write-ahead log here");
        }
        if ((result & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return FailLocked(result, "cannot switch to the write-ahead log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A commit is written to the log file (not synced) when it returns: that survives a killed
    // process without paying a disk sync for every value.
    result = Exec(db_, "PRAGMA synchronous = NORMAL");
    if (result != SQLITE_OK) return FailLocked(result, "cannot set synchronous mode");
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::WriteLocked(std::string_view key, std::span<const RegistryWrite> values, bool* created)
{
    // A store opened for reading is looked at afresh: it may have been made writable since.
    if (readOnly_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    const NTSTATUS opened = OpenLocked();
    if (!NT_SUCCESS(opened)) return opened;
    if (readOnly_) {
        lastError_ = "registry store " + path_ + ": read-only (the file or its folder cannot be written here)";
        return STATUS_ACCESS_DENIED;
    }
    const int result = Transact(db_, "BEGIN IMMEDIATE", [&] {
        Statement insertKey(db_, "INSERT OR IGNORE INTO keys(path) VALUES(?1)");
        if (insertKey.prepareResult() != SQLITE_OK) return insertKey.prepareResult();
        for (std::string_view link : KeyChain(key)) {
            sqlite3_reset(insertKey.get());
            insertKey.BindText(1, link);
            const int step = sqlite3_step(insertKey.get());
            if (step != SQLITE_DONE) return step;
        }
        if (created) *created = sqlite3_changes(db_) > 0;
        if (values.empty()) return SQLITE_OK;
        Statement upsert(db_, "INSERT INTO entries(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                              " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type,"
                              " data = excluded.data");
        if (upsert.prepareResult() != SQLITE_OK) return upsert.prepareResult();
        for (const RegistryWrite& value : values) {
            sqlite3_reset(upsert.get());
            upsert.BindText(1, key);
            upsert.BindText(2, value.name);
            sqlite3_bind_int64(upsert.get(), 3, value.type);
            if (value.length == 0) {
                sqlite3_bind_zeroblob(upsert.get(), 4, 0);
            } else {
                sqlite3_bind_blob(upsert.get(), 4, value.data, static_cast<int>(value.length), SQLITE_TRANSIENT);
            }
            const int step = sqlite3_step(upsert.get());
            if (step != SQLITE_DONE) return step;
        }
        return SQLITE_OK;
    });
    if (result != SQLITE_OK) return FailLocked(result, values.empty() ? "cannot create a key" : "cannot write a value");
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::WriteValue(std::string_view key, std::string_view name, ULONG type, const void* data,
                                   std::size_t length)
{
    const RegistryWrite value{name, type, data, length};
    return WriteValues(key, std::span(&value, 1));
}

NTSTATUS RegistryStore::WriteValues(std::string_view key, std::span<const RegistryWrite> values)
{
    static constexpr std::uint8_t kNoData = 0;
    std::vector<RegistryWrite> checked(values.begin(), values.end());
    for (RegistryWrite& value : checked) {
        if ((!value.data && value.length > 0) || value.length > kRegMaxValueSize) return STATUS_INVALID_PARAMETER;
        if (!value.data) value.data = &kNoData;
    }
    if (checked.empty()) return STATUS_SUCCESS;
    std::lock_guard lock(mutex_);
    return WriteLocked(key, checked, nullptr);
}

NTSTATUS RegistryStore::CreateKey(std::string_view key, bool* created)
{
    std::lock_guard lock(mutex_);
    return WriteLocked(key, {}, created);
}

NTSTATUS RegistryStore::KeyExists(std::string_view key)
{
    std::lock_guard lock(mutex_);
    const NTSTATUS opened = OpenLocked();
    if (!NT_SUCCESS(opened)) return opened;
    Statement query(db_, "SELECT 1 FROM keys WHERE path = ?1");
    if (query.prepareResult() != SQLITE_OK) return FailLocked(query.prepareResult(), "cannot read");
    query.BindText(1, key);
    const int step = sqlite3_step(query.get());
    if (step == SQLITE_ROW) return STATUS_SUCCESS;
    if (step == SQLITE_DONE) return STATUS_OBJECT_NAME_NOT_FOUND;
    return FailLocked(step, "cannot read");
}

NTSTATUS RegistryStore::ReadKey(std::string_view key, RegistryKeyValues* values)
{
    std::lock_guard lock(mutex_);
    const NTSTATUS opened = OpenLocked();
    if (!NT_SUCCESS(opened)) return opened;
    // One statement reads one snapshot, so a concurrent writer never shows half its work.
    Statement query(db_, "SELECT e.name, e.type, e.data FROM keys k LEFT JOIN entries e ON e.key = k.path"
                         " WHERE k.path = ?1");
    if (query.prepareResult() != SQLITE_OK) return FailLocked(query.prepareResult(), "cannot read");
    query.BindText(1, key);
    values->clear();
    bool keyFound = false;
    int step;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        keyFound = true;
        if (sqlite3_column_type(query.get(), 0) == SQLITE_NULL) continue;  // a key without values
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
        ReadValueColumns(query.get(), 1, &(*values)[name]);
    }
    if (step != SQLITE_DONE) {
        values->clear();
        return FailLocked(step, "cannot read");
    }
    return keyFound ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS RegistryStore::ReadValue(std::string_view key, std::string_view name, RegistryValue* value)
{
    std::lock_guard lock(mutex_);
    const NTSTATUS opened = OpenLocked();
    if (!NT_SUCCESS(opened)) return opened;
    Statement query(db_, "SELECT type, data FROM entries WHERE key = ?1 AND name = ?2");
    if (query.prepareResult() != SQLITE_OK) return FailLocked(query.prepareResult(), "cannot read");
    query.BindText(1, key);
    query.BindText(2, name);
    const int step = sqlite3_step(query.get());
    if (step == SQLITE_DONE) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (step != SQLITE_ROW) return FailLocked(step, "cannot read");
    ReadValueColumns(query.get(), 0, value);
    return STATUS_SUCCESS;
}

}  // namespace camdev
