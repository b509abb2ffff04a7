#pragma once
// The SQLite side of the comparisons: a connection opened on a file in WAL
// mode with the synchronous level and page cache a case names, and
// statements prepared once and reused for the whole run. Every call's result
// is checked: a failure throws std::runtime_error with SQLite's message, so
// neither a refused statement nor a missing row passes unnoticed.
//
// Cache budgets are given in bytes and set as cache_size in KiB. SQLite's
// page cache keeps at least 10 pages whatever cache_size says, so a smaller
// budget (such as the engine's default record budget of 16 KiB) is raised to
// that floor and the case says so.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

inline constexpr int64_t kSqlitePageSize = 4096;
inline constexpr int64_t kSqliteCacheFloorKib = 10 * kSqlitePageSize / 1024;

// The cache_size in KiB for a budget of the given bytes (at least the floor).
inline int64_t SqliteCacheKib(uint64_t bytes) {
  return std::max<int64_t>(kSqliteCacheFloorKib, static_cast<int64_t>((bytes + 1023) / 1024));
}

struct SqliteSettings {
  // "OFF": nothing synced; "FULL": the WAL synced at every commit.
  const char* Synchronous = "OFF";
  int64_t CacheKib = kSqliteCacheFloorKib;
};

class SqliteDb {
 public:
  // Opens the database at path (with fresh, any old database, WAL and
  // shared-memory file are removed first and a new one is created), sets
  // 4096-byte pages, WAL mode, the synchronous level and the cache.
  SqliteDb(const std::string& path, const SqliteSettings& settings, bool fresh) {
    if (fresh) Remove(path);
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
    // Several processes may open one database at once: switching it to WAL
    // needs a lock another opener can hold for a moment, so wait for it.
    if (sqlite3_busy_timeout(db_, 60'000) != SQLITE_OK) Fail("busy_timeout");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA journal_mode=WAL");
    Exec((std::string("PRAGMA synchronous=") + settings.Synchronous).c_str());
    Exec(("PRAGMA cache_size=-" + std::to_string(settings.CacheKib)).c_str());
    TakeCacheMisses();
  }
  ~SqliteDb() { sqlite3_close_v2(db_); }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  sqlite3* Handle() const { return db_; }

  // Runs statements that give no rows (a row of a PRAGMA is ignored).
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }

  // A single integer answered by a query (count(*), a sum).
  int64_t QueryInt(const char* sql);

  // Pages read from the database file since the last call (or the open).
  int64_t TakeCacheMisses() {
    int current = 0, highest = 0;
    if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1) != SQLITE_OK)
      Fail("db_status");
    return current;
  }

  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(db_));
  }

  static void Remove(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(path + suffix);
  }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteDb& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db.Handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) db.Fail(sql);
  }
  ~SqliteStatement() { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void BindInt64(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.Fail("bind");
  }
  void BindDouble(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) db_.Fail("bind");
  }
  // The text must live until the statement is reset or bound again.
  void BindText(int index, std::string_view text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC) != SQLITE_OK)
      db_.Fail("bind");
  }
  void BindBlob(int index, const void* bytes, int size) {
    if (sqlite3_bind_blob(stmt_, index, bytes, size, SQLITE_STATIC) != SQLITE_OK) db_.Fail("bind");
  }

  // One step: true with a row, false when the statement is done; any other
  // result throws.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_.Fail("step");
  }
  // Runs a statement that gives no row to its end and resets it.
  void Run() {
    if (Step()) db_.Fail("a row where none was expected");
    Reset();
  }
  void Reset() {
    if (sqlite3_reset(stmt_) != SQLITE_OK) db_.Fail("reset");
  }

  int ColumnCount() const { return sqlite3_column_count(stmt_); }
  int64_t ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
  double ColumnDouble(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string_view ColumnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text == nullptr
               ? std::string_view()
               : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  const uint8_t* ColumnBlob(int column) const {
    return static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  }
  int ColumnBytes(int column) const { return sqlite3_column_bytes(stmt_, column); }

 private:
  SqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

inline int64_t SqliteDb::QueryInt(const char* sql) {
  SqliteStatement query(*this, sql);
  if (!query.Step()) Fail(sql);
  return query.ColumnInt64(0);
}

}  // namespace bench
