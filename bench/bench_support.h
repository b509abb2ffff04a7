#pragma once
// What the benchmarks share: a scratch folder for the run (created under the
// temporary folder on first use, removed with everything in it at exit),
// elapsed seconds, a counter of positioned reads through the OS-call seam,
// work sizes taken from the environment, random unique keys, the process's
// peak resident memory, dropping a file from the OS page cache, and running
// a case so that a failed check or a refused call ends it with an error
// instead of a figure; the two sides of a comparison at one memory budget,
// and the end of a SQLite bulk load.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/sql/query_statement.h"
#include "platform/file_io.h"
#include "platform/os_calls.h"

namespace bench {

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = platform::GetTempDirectory() + "marvolen_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a bench folder");
    path_ = pattern + "/";
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  std::string File(const std::string& name) const { return path_ + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The run's one scratch folder.
inline BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts pread calls through the OS-call seam while it lives.
class ReadCounter {
 public:
  ReadCounter() : table_(MakeTable()), scope_(table_) { Count() = 0; }
  int64_t Reads() const { return Count(); }

 private:
  static std::atomic<int64_t>& Count() {
    static std::atomic<int64_t> reads{0};
    return reads;
  }
  static ssize_t CountingPread(int fd, void* buffer, size_t count, off_t offset) {
    ++Count();
    return ::pread(fd, buffer, count, offset);
  }
  static platform::OsCallTable MakeTable() {
    platform::OsCallTable table = platform::DefaultOsCalls();
    table.pread = &CountingPread;
    return table;
  }
  platform::OsCallTable table_;
  platform::ScopedOsCalls scope_;
};

// A positive count from the environment variable name, or fallback when it
// is not set. Anything but a positive number stops the run: a figure
// measured at a size other than the one asked for would mislead.
inline uint32_t CountSetting(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != 0 || value == 0 || value > UINT32_MAX)
    throw std::invalid_argument(std::string(name) + " must be a positive count");
  return static_cast<uint32_t>(value);
}

// The number of keys (and records) of the index and table cases:
// BENCH_KEYS, 1,000,000 when not set.
inline uint32_t KeyCount() {
  static const uint32_t count = CountSetting("BENCH_KEYS", 1'000'000);
  return count;
}

// count distinct random 64-bit integers from the seed.
inline std::vector<int64_t> UniqueRandomInts(uint32_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int64_t> values(count);
  for (;;) {
    for (auto& v : values) v = static_cast<int64_t>(rng());
    std::vector<int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return values;
  }
}

// 0 .. count - 1 in a random order from the seed.
inline std::vector<uint32_t> RandomOrder(uint32_t count, uint64_t seed) {
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  return order;
}

// A field of /proc/self/status in MB (VmRSS, VmHWM).
inline double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

// The resident memory one side of a case adds to the process: from its
// construction (freed memory handed back to the system first, and the peak
// count restarted at the present size) to AddedMb, the peak less what the
// process held at the start.
class PeakMemory {
 public:
  PeakMemory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    baseMb_ = StatusMb("VmRSS");
  }
  double AddedMb() const { return StatusMb("VmHWM") - baseMb_; }

 private:
  double baseMb_ = 0;
};

// Writes out what the OS holds dirty of the file and drops its pages from
// the OS page cache, so the next reads come from the disk.
inline void DropFromPageCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot drop " + path + " from the page cache");
}

// Runs a case's body; an exception (a failed check, a refused call, an
// engine error) ends the case with its message and no figures.
template <class Body>
void RunCase(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Throws with the message when a check fails.
inline void Check(bool ok, const char* message) {
  if (!ok) throw std::runtime_error(message);
}

// Times one engine run and one SQLite run per iteration, both answering
// what their untimed first runs agreed on; that answer.
template <class EngineRun, class SqliteRun>
uint64_t TimeBothSides(benchmark::State& state, EngineRun&& engineRun, SqliteRun&& sqliteRun,
                       double& engineSeconds, double& sqliteSeconds) {
  const uint64_t expected = engineRun();
  Check(sqliteRun() == expected, "both sides give the same answer");
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Check(engineRun() == expected, "the engine's answer changed");
    engineSeconds += Seconds(start);
    start = std::chrono::steady_clock::now();
    Check(sqliteRun() == expected, "SQLite's answer changed");
    sqliteSeconds += Seconds(start);
  }
  return expected;
}

// A socket listening on 127.0.0.1 at a free port, which is put in port.
inline int ListenOnLoopback(uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  Check(listener >= 0 &&
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
        "cannot listen on 127.0.0.1");
  port = ntohs(address.sin_port);
  return listener;
}

// Receives exactly count bytes; false when the connection ended first.
inline bool ReceiveAll(int connection, uint8_t* into, size_t count) {
  while (count > 0) {
    const ssize_t n = ::recv(connection, into, count, 0);
    if (n <= 0) return false;
    into += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Sizes of one table for the memory budget of a comparison: its record
// count and the bytes each record takes on either side.
struct BudgetTable {
  uint32_t Count = 0;
  uint32_t EngineRecordBytes = 0;
  uint32_t SqliteRecordBytes = 0;
};

// The two sides of a comparison at one memory budget: the engine session's
// buffers at their defaults (16 KB of records, 8,192 of them, 16 KB of index
// pages) or, cached, holding the whole table and its indexes; and a new
// connection to the SQLite file whose page cache gets the same bytes (cached:
// the table's records and 8 MB for its indexes; at least SQLite's floor).
template <class Session>
std::unique_ptr<SqliteDb> OpenSidesAtOneBudget(Session& session, bool cached,
                                               const BudgetTable& table,
                                               const std::string& sqliteFile) {
  if (cached) {
    session.DataBufferSize = table.Count * table.EngineRecordBytes;
    session.DataBufferCount = table.Count + 1;
    session.IndexBufferSize = (table.Count / 100 + 64) * 8192;
  } else {
    session.DataBufferSize = 16384;
    session.DataBufferCount = 8192;
    session.IndexBufferSize = 16384;
  }
  const uint64_t budget = cached ? uint64_t(table.Count) * table.SqliteRecordBytes + (8u << 20)
                                 : uint64_t(session.DataBufferSize) + session.IndexBufferSize;
  return std::make_unique<SqliteDb>(sqliteFile, SqliteSettings{"OFF", SqliteCacheKib(budget)},
                                    false);
}

// Ends a SQLite bulk load begun with BEGIN: the indexes made (one statement
// each), the transaction committed and the WAL folded into the database
// file, so every case starts from the same file.
inline void EndSqliteLoad(SqliteDb& db, std::initializer_list<const char*> indexes) {
  for (const char* index : indexes) db.Exec(index);
  db.Exec("COMMIT");
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// A prepared engine statement run with integer parameters (the markers "?"
// of the text, in order), as the SQL benchmarks compare it with SQLite.
class EngineQuery {
 public:
  // With live, a SELECT asks for a live result.
  EngineQuery(ordo::TDataDirectory& directory, const std::string& text, uint16_t parameters,
              bool live = false)
      : statement_(directory), descriptors_(parameters), values_(5u * parameters) {
    for (uint16_t i = 0; i < parameters; ++i) {
      descriptors_[i] = ordo::TFieldDescriptor{};
      descriptors_[i].FieldType = ordo::eftInteger;
      descriptors_[i].PhysicalSize = 4;
      descriptors_[i].Offset = static_cast<uint16_t>(5 * i);
      pointers_.push_back(&descriptors_[i]);
    }
    statement_.RequestLive = live;
    statement_.Prepare(text);
  }
  // Executes with the parameter values; the result cursor (nullptr for a
  // statement that gives none).
  ordo::TDataCursor* Execute(std::initializer_list<int32_t> values) {
    size_t i = 0;
    for (int32_t v : values) {
      values_[5 * i] = 1;
      std::memcpy(&values_[5 * i + 1], &v, 4);
      ++i;
    }
    ordo::TDataCursor* result = nullptr;
    statement_.Execute(result, static_cast<uint16_t>(pointers_.size()), pointers_.data(),
                       values_.data(), static_cast<uint32_t>(values_.size()));
    result_ = result;
    return result;
  }
  // Runs a SELECT with the parameter values; the result's record count.
  uint32_t Run(std::initializer_list<int32_t> values) { return Execute(values)->GetRecordCount(); }
  // The result of the last run.
  ordo::TDataCursor* Result() const { return result_; }
  ordo::sql::TQueryStatement& Statement() { return statement_; }
  // A column (from 1) of the result's first record, read as a T; -1 without
  // a record.
  template <class T>
  T First(uint16_t column) {
    std::vector<uint8_t> record(result_->GetRecordSize());
    result_->SetToBegin();
    if (result_->GetNextRecord(record.data()) != 0) return -1;
    T value = 0;
    bool blank = false;
    result_->GetField(column, record.data(), &value, sizeof value, blank);
    return value;
  }

 private:
  ordo::sql::TQueryStatement statement_;
  std::vector<ordo::TFieldDescriptor> descriptors_;
  std::vector<const ordo::TFieldDescriptor*> pointers_;
  std::vector<uint8_t> values_;
  ordo::TDataCursor* result_ = nullptr;
};

// Binds the values to SQLite's statement from its first marker and steps
// through its rows; their number, the first row's first column in *first.
inline uint64_t SqliteRows(SqliteStatement& statement, std::initializer_list<int64_t> values,
                           int64_t* first = nullptr) {
  int index = 1;
  for (int64_t v : values) statement.BindInt64(index++, v);
  uint64_t rows = 0;
  while (statement.Step()) {
    if (rows == 0 && first != nullptr) *first = statement.ColumnInt64(0);
    ++rows;
  }
  statement.Reset();
  return rows;
}

// The counters of a side-by-side case: each side's milliseconds per
// iteration and the ratio "ratio_<name>" of the engine's time to SQLite's.
// The keyed rows the SQL benchmarks select and change: ID (the primary
// key), K (Keys[ID - 1] + 1, a random order, indexed "PorK"), G (ID mod
// 1000, indexed "PorG"), V (a random value) and NOMBRE (a 56-byte text);
// SQLite's table has the same five columns. Random holds the generator
// after the values, for a benchmark that draws more from it.
struct TKeyedRows {
  explicit TKeyedRows(uint32_t count) : Keys(RandomOrder(count, 42)), Values(count), Random(5) {
    for (int32_t& v : Values) v = static_cast<int32_t>(Random() % 1000000);
  }
  static ordo::test::TTableLayout Layout() {
    ordo::test::TTableLayout layout;
    layout.Fields = {{"ID", ordo::eftInteger},
                     {"K", ordo::eftInteger},
                     {"G", ordo::eftInteger},
                     {"V", ordo::eftInteger},
                     {"NOMBRE", ordo::eftString, 60}};
    layout.Primary = {"", {1}, true};
    layout.Secondary = {{"PorK", {2}}, {"PorG", {3}}};
    return layout;
  }
  static constexpr const char* kSqliteShape =
      "(id INTEGER PRIMARY KEY, k INTEGER, g INTEGER, v INTEGER, nombre TEXT)";
  static std::string Name(uint32_t id) {
    std::string name = "Nombre del registro " + std::to_string((id * 7919u) % 1000003u);
    name.resize(56, '.');
    return name;
  }
  ordo::test::TRecordValues Row(uint32_t id) const {
    return ordo::test::TRecordValues{int64_t{id}, int64_t{Keys[id - 1] + 1}, int64_t{id % 1000},
                                     int64_t{Values[id - 1]}, Name(id)};
  }
  // Rows 1 .. rows into SQLite's table (inside the caller's transaction).
  void InsertSqlite(SqliteDb& db, const std::string& table, uint32_t rows) const {
    SqliteStatement insert(db, ("INSERT INTO " + table + " VALUES(?,?,?,?,?)").c_str());
    for (uint32_t i = 1; i <= rows; ++i) {
      const std::string name = Name(i);
      insert.BindInt64(1, i);
      insert.BindInt64(2, Keys[i - 1] + 1);
      insert.BindInt64(3, i % 1000);
      insert.BindInt64(4, Values[i - 1]);
      insert.BindText(5, name);
      insert.Run();
    }
  }

  std::vector<uint32_t> Keys;
  std::vector<int32_t> Values;
  std::mt19937 Random;
};

inline void ReportSides(benchmark::State& state, const std::string& name, double engine,
                        double sqlite) {
  const double n = double(state.iterations());
  state.counters["engine_ms"] = engine * 1e3 / n;
  state.counters["sqlite_ms"] = sqlite * 1e3 / n;
  state.counters["ratio_" + name] = engine / sqlite;
}

}  // namespace bench
