// The undo journal of a shared table: what it adds to a post, and several
// processes writing one table beside SQLite. The table: ID (auto-increment
// primary key), A integer and B string 20 (each with a secondary index), C
// integer; SQLite's t(id INTEGER PRIMARY KEY, a, b, c) with indexes on a
// and b.
//  - journal_overhead: on a shared table open in this process (every post
//    takes the write lock and writes through), BENCH_JOURNAL_POSTS appends
//    (5,000 by default), as many modifies of C (no key changes) in a random
//    order and half as many deletes, each kind timed on its own; once with
//    the journal and once with it detached from the open table (attached to
//    no file: no write phase is ever opened), the same work on a fresh table
//    each time, the better of three rounds per kind and side.
//    figure journal_overhead_pct: the whole work's time with the journal
//    over its time without, less one, in percent; figure
//    journal_overhead_<kind>_pct for appends, modifies and deletes.
//  - mp_write: 8 processes each appending BENCH_MP_POSTS records (2,000 by
//    default) to one shared table and then changing C of each of them, every
//    post a change of its own (the engine: a cursor's post under the table's
//    write lock with the session's default lock retries; SQLite: an INSERT or
//    UPDATE in autocommit, WAL, busy_timeout 60 s), synchronous=OFF on both
//    sides (the engine does not flush to the device). ratio mp_write: the
//    engine's time for the work over SQLite's, from the moment every process
//    stands ready to the last one's exit.
//  - mp_write_durable: the same with BENCH_MP_DURABLE_POSTS records per
//    process (200 by default) and both sides durable: the engine's session
//    flushing every write to the device (the journal before the table), and
//    SQLite's synchronous=FULL (the WAL synced at every commit).
// The machine is shared: the figures move with the load of other processes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/table_layout.h"
#include "engine/files/engine_error.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::TDataDirectory;
using ordo::TDataTable;
using ordo::test::TRecordValues;
using ordo::test::TTableLayout;

constexpr int kProcesses = 8;
constexpr int kRounds = 3;

TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {{"ID", ordo::eftInteger, 0, ordo::efsAutoInc},
                   {"A", ordo::eftInteger},
                   {"B", ordo::eftString, 20},
                   {"C", ordo::eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorA", {2}}, {"PorB", {3}}};
  return layout;
}

// The row of the i-th post of writer w (A unique over every writer).
TRecordValues RowOf(uint32_t w, uint32_t i) {
  const int64_t a = int64_t{w} * 10'000'000 + i;
  return {std::monostate{}, a, "b" + std::to_string(uint64_t(a) * 2654435761u % 1000003u),
          int64_t{0}};
}

uint32_t JournalPosts() {
  static const uint32_t count = bench::CountSetting("BENCH_JOURNAL_POSTS", 5'000);
  return count;
}

TDataDirectory& Directory() {
  static TDataDirectory* directory = [] {
    ordo::StartEngine();
    return &ordo::GetCurrentSession()->OpenDataDirectory("Datos", Folder().Path());
  }();
  return *directory;
}

void CreateTable(TDataDirectory& directory, const std::string& name) {
  TDataTable* table = nullptr;
  Check(directory.CreateTable(name, Layout().Definition(), false, false, table) == 0,
        "cannot create the table");
  Check(directory.CloseTable(table, {.DiscardTemporary = true}) == 0, "cannot close the table");
}

std::unique_ptr<TDataCursor> OpenShared(TDataDirectory& directory, const std::string& name) {
  auto cursor = std::make_unique<TDataCursor>(directory);
  cursor->SetTableName(name);
  cursor->SetPhysicalOrder(true);
  cursor->OpenCursor();
  return cursor;
}

// ---------------------------------------------------------------------------
// journal_overhead
// ---------------------------------------------------------------------------

// Seconds of the appends, the modifies and the deletes on a fresh table.
std::array<double, 3> TimePosts(const std::string& name, bool journal) {
  CreateTable(Directory(), name);
  std::unique_ptr<TDataCursor> cursor = OpenShared(Directory(), name);
  if (!journal) cursor->GetTable()->GetJournal().Attach("", {nullptr, nullptr, nullptr}, "", "");
  const uint32_t posts = JournalPosts();
  std::array<double, 3> seconds{};
  std::vector<uint32_t> slots;
  slots.reserve(posts);
  auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < posts; ++i) slots.push_back(ordo::test::AppendRow(*cursor, RowOf(0, i)));
  seconds[0] = Seconds(start);
  std::shuffle(slots.begin(), slots.end(), std::mt19937(5));
  std::vector<uint8_t> buffer;
  start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < posts; ++i) {
    ordo::test::ReadAtSlot(*cursor, slots[i], buffer);
    cursor->PutField(4, buffer.data(), &i, 4);
    cursor->ModifyRecord(buffer.data());
  }
  seconds[1] = Seconds(start);
  start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < posts / 2; ++i) ordo::test::DeleteRow(*cursor, slots[i]);
  seconds[2] = Seconds(start);
  Check(cursor->GetTableRecordCount() == posts - posts / 2, "every post went through");
  Check(cursor->GetTable()->GetJournal().Inspect() == ordo::TTableJournal::TState::None,
        "no journal left to undo");
  cursor->CloseCursor();
  return seconds;
}

void BM_JournalOverhead(benchmark::State& state) {
  bench::RunCase(state, [&] {
    std::array<std::array<double, 3>, 2> best{};
    for (auto& side : best) side.fill(1e30);
    int table = 0;
    for (auto _ : state) {
      for (int round = 0; round < kRounds; ++round) {
        // The sides take turns at going first.
        for (int turn = 0; turn < 2; ++turn) {
          const bool journal = (round + turn) % 2 == 0;
          const std::array<double, 3> seconds =
              TimePosts("POSTS" + std::to_string(++table), journal);
          for (int kind = 0; kind < 3; ++kind) {
            best[journal ? 0 : 1][kind] = std::min(best[journal ? 0 : 1][kind], seconds[kind]);
          }
        }
      }
    }
    const auto pct = [](double with, double without) { return (with / without - 1) * 100; };
    double with = 0;
    double without = 0;
    const char* const kinds[] = {"append", "modify", "delete"};
    for (int kind = 0; kind < 3; ++kind) {
      with += best[0][kind];
      without += best[1][kind];
      state.counters[std::string("figure_journal_overhead_") + kinds[kind] + "_pct__%"] =
          pct(best[0][kind], best[1][kind]);
    }
    state.counters["figure_journal_overhead_pct__%"] = pct(with, without);
  });
}
BENCHMARK(BM_JournalOverhead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// mp_write
// ---------------------------------------------------------------------------

// Forked writers that start together: each signals on ready once set up and
// waits until go is closed; the clock runs from then to the last exit.
class Writers {
 public:
  Writers() {
    Check(::pipe(ready_.data()) == 0 && ::pipe(go_.data()) == 0, "cannot make the pipes");
  }
  ~Writers() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;

  // Starts writer w: setUp() runs first, then work() after the start. The
  // child's exit status is 0 only when both returned.
  template <class SetUp>
  void Start(SetUp setUp) {
    const pid_t pid = ::fork();
    Check(pid >= 0, "cannot fork");
    if (pid == 0) {
      int status = 1;
      try {
        ::close(ready_[0]);
        ::close(go_[1]);
        auto work = setUp();
        const char byte = 1;
        char go = 0;
        // The ready end is closed once written, so the parent sees the end
        // of the pipe when every writer either stood ready or died.
        const bool ready = ::write(ready_[1], &byte, 1) == 1;
        ::close(ready_[1]);
        if (ready && ::read(go_[0], &go, 1) == 0) {
          work();
          status = 0;
        }
      } catch (const ordo::EOrdoEngineError& e) {
        std::fprintf(stderr, "writer %d: error %u: %s\n", int(::getpid()), unsigned(e.ErrorCode),
                     e.what());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d: %s\n", int(::getpid()), e.what());
      } catch (...) {
      }
      _exit(status);
    }
    pids_.push_back(pid);
  }

  // Seconds from the moment every writer stands ready until the last one
  // ended; throws when any of them failed.
  double Run() {
    ::close(ready_[1]);
    ready_[1] = -1;
    size_t ready = 0;
    for (char byte = 0; ready < pids_.size() && ::read(ready_[0], &byte, 1) == 1;) ++ready;
    Check(ready == pids_.size(), "a writer failed to start");
    const auto start = std::chrono::steady_clock::now();
    ::close(go_[1]);
    go_[1] = -1;
    bool failed = false;
    for (pid_t pid : pids_) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    const double seconds = Seconds(start);
    pids_.clear();
    Check(!failed, "a writer failed");
    return seconds;
  }

 private:
  std::array<int, 2> ready_{-1, -1};
  std::array<int, 2> go_{-1, -1};
  std::vector<pid_t> pids_;
};

// The same work on both sides: appends, then a change of C in each record
// appended (C = its post number + 1).
double EngineWork(const std::string& table, uint32_t posts, bool durable) {
  CreateTable(Directory(), table);
  Writers writers;
  for (uint32_t w = 1; w <= kProcesses; ++w) {
    writers.Start([&table, posts, durable, w] {
      auto session = std::make_shared<ordo::TDataSession>(false);
      session->SetForceBufferFlush(durable);
      TDataDirectory& directory = session->OpenDataDirectory("Datos", Folder().Path());
      std::shared_ptr<TDataCursor> cursor = OpenShared(directory, table);
      return [session, cursor, posts, w] {
        std::vector<uint32_t> slots;
        slots.reserve(posts);
        for (uint32_t i = 0; i < posts; ++i)
          slots.push_back(ordo::test::AppendRow(*cursor, RowOf(w, i)));
        std::vector<uint8_t> buffer;
        for (uint32_t i = 0; i < posts; ++i) {
          ordo::test::ReadAtSlot(*cursor, slots[i], buffer);
          const int32_t c = static_cast<int32_t>(i + 1);
          cursor->PutField(4, buffer.data(), &c, 4);
          cursor->ModifyRecord(buffer.data());
        }
        cursor->CloseCursor();
      };
    });
  }
  const double seconds = writers.Run();
  // Every post is there.
  std::unique_ptr<TDataCursor> cursor = OpenShared(Directory(), table);
  Check(cursor->GetTableRecordCount() == uint64_t{kProcesses} * posts, "every append is there");
  int64_t sum = 0;
  cursor->SetToBegin();
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  while (cursor->GetNextRecord(buffer.data()) == 0) {
    int32_t c = 0;
    bool blank = false;
    cursor->GetField(4, buffer.data(), &c, 4, blank);
    sum += c;
  }
  cursor->CloseCursor();
  Check(sum == int64_t{kProcesses} * posts * (posts + 1) / 2, "every change is there");
  return seconds;
}

double SqliteWork(const std::string& file, uint32_t posts, bool durable) {
  const bench::SqliteSettings settings{durable ? "FULL" : "OFF", bench::kSqliteCacheFloorKib};
  {
    bench::SqliteDb db(Folder().File(file), settings, true);
    db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c INTEGER)");
    db.Exec("CREATE INDEX ta ON t(a)");
    db.Exec("CREATE INDEX tb ON t(b)");
  }
  Writers writers;
  for (uint32_t w = 1; w <= kProcesses; ++w) {
    writers.Start([&file, &settings, posts, w] {
      auto db = std::make_shared<bench::SqliteDb>(Folder().File(file), settings, false);
      return [db, posts, w] {
        bench::SqliteStatement insert(*db, "INSERT INTO t(a, b, c) VALUES(?, ?, 0)");
        bench::SqliteStatement update(*db, "UPDATE t SET c = ? WHERE id = ?");
        std::vector<int64_t> ids;
        ids.reserve(posts);
        for (uint32_t i = 0; i < posts; ++i) {
          const TRecordValues row = RowOf(w, i);
          insert.BindInt64(1, std::get<int64_t>(row[1]));
          insert.BindText(2, std::get<std::string>(row[2]));
          insert.Run();
          ids.push_back(sqlite3_last_insert_rowid(db->Handle()));
        }
        for (uint32_t i = 0; i < posts; ++i) {
          update.BindInt64(1, i + 1);
          update.BindInt64(2, ids[i]);
          update.Run();
        }
      };
    });
  }
  const double seconds = writers.Run();
  bench::SqliteDb db(Folder().File(file), settings, false);
  Check(db.QueryInt("SELECT count(*) FROM t") == int64_t{kProcesses} * posts,
        "every insert is there");
  Check(db.QueryInt("SELECT sum(c) FROM t") == int64_t{kProcesses} * posts * (posts + 1) / 2,
        "every update is there");
  return seconds;
}

void MpWrite(benchmark::State& state, bool durable) {
  bench::RunCase(state, [&] {
    const uint32_t posts = durable ? bench::CountSetting("BENCH_MP_DURABLE_POSTS", 200)
                                   : bench::CountSetting("BENCH_MP_POSTS", 2'000);
    const std::string name = durable ? "MPDURABLE" : "MP";
    double engine = 0;
    double sqlite = 0;
    for (auto _ : state) {
      engine = EngineWork(name, posts, durable);
      sqlite = SqliteWork(name + ".sqlite", posts, durable);
    }
    const std::string ratio = durable ? "ratio_mp_write_durable" : "ratio_mp_write";
    state.counters[ratio] = engine / sqlite;
    const std::string figure = durable ? "mp_write_durable" : "mp_write";
    state.counters["figure_" + figure + "_engine_posts_s__posts/s"] =
        2.0 * kProcesses * posts / engine;
    state.counters["figure_" + figure + "_sqlite_posts_s__posts/s"] =
        2.0 * kProcesses * posts / sqlite;
  });
}

void BM_MpWrite(benchmark::State& state) {
  MpWrite(state, false);
}
BENCHMARK(BM_MpWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MpWriteDurable(benchmark::State& state) {
  MpWrite(state, true);
}
BENCHMARK(BM_MpWriteDurable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
