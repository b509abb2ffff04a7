// Memo values through the cursor and full-text search, beside SQLite.
//  - blob_field_write: BENCH_BLOB_RECORDS records (10,000 by default) whose
//    memos of 1 to 64 KiB (the same sizes on both sides) are each rewritten
//    through OpenBlob, PutBlob and a post on the table opened shared, as the
//    program opens its tables (every post written out, never synced);
//    beside "UPDATE t SET m = ? WHERE rowid = ?" in autocommit, each UPDATE
//    its own commit.
//  - blob_field_write_txn: the same rewrites inside one transaction on each
//    side: the directory's StartTransaction and CommitTransaction (which
//    writes every change out) around the posts, BEGIN and COMMIT around the
//    UPDATEs.
//  - blob_field_read: every memo read whole (OpenBlob, GetBlob, FreeBlob)
//    beside "SELECT m FROM t WHERE rowid = ?"; both sides check the bytes
//    they read against a sum.
//  - blob_field_append_exclusive: BENCH_BLOB_APPENDS records (50,000 by
//    default) appended with a memo of 1 to 4 KiB each to a table opened
//    exclusive (the buffers keep the changes; written at the close), beside
//    the same inserts in one SQLite transaction. The engine's figure
//    blob_cache_blocks_after_appends is how many blocks its cache holds
//    before the close (the budget bounds it).
// The text cases work on BENCH_TEXTS texts (100,000 by default) of 200 ASCII
// words in a memo with a full-text index, beside an FTS5 table of the same
// texts:
//  - text_index_build_s_<count> (figure): the seconds the engine takes to
//    load the texts into a new text-indexed table through a cursor holding
//    it exclusively (InitRecord, the memo written, AppendRecord; the close
//    that writes the buffers out included); the texts are made before.
//    sqlite_build_s: the FTS5 table's INSERTs in one transaction.
//  - text_search: the records holding one word of about 1 % frequency
//    found through the cursor's text filter and read (record and memo)
//    beside an FTS5 MATCH reading the same texts. The match counts are
//    checked equal before anything is timed.
//  - text_index_append: BENCH_TEXT_POSTS texts (1,000 by default) of 200
//    words appended through the table opened shared, each a post of its own
//    (its words put into the index, written out, never synced), beside
//    autocommit INSERTs into the FTS5 table.
//  - text_index_modify: as many random records' texts replaced by new ones
//    through shared posts (the old words out of the index, the new in)
//    beside autocommit "UPDATE ft SET m = ? WHERE rowid = ?".
//    After each, both sides must find the same records and bytes for the
//    words the changes put in and for the search word.
// SQLite runs in WAL mode with synchronous=OFF and prepared statements, its
// cache matched to the engine's buffer settings (records, a page budget per
// index, BLOB blocks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_tables.h"
#include "bench/sqlite_side.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/storage/index_page.h"

namespace {

using bench::Check;
using bench::EngineDirectory;
using bench::Folder;
using bench::Seconds;
using ordo::TDataCursor;
using ordo::TDataDirectory;
using ordo::test::AppendBuffer;
using ordo::test::kMemoNotes;

// SQLite's cache for the engine's default buffers of one table: its
// records, one page budget for each of its indexes and its BLOB blocks. The
// memo tables keep two indexes (the primary and "Sys Deleted"), the
// text-indexed table a third ("Sys Text").
constexpr uint32_t kMemoIndexes = 2;
constexpr uint32_t kTextIndexes = 3;
int64_t MatchedCacheKib(uint32_t indexes) {
  const ordo::TCacheSettings engine;
  return bench::SqliteCacheKib(uint64_t(engine.DataBufferSize) +
                               uint64_t(indexes) * engine.IndexBufferSize + engine.BlobBufferSize);
}

std::unique_ptr<TDataCursor> OpenCursor(const char* table, bool exclusive) {
  auto cursor = std::make_unique<TDataCursor>(EngineDirectory());
  cursor->SetTableName(table);
  cursor->SetExclusive(exclusive);
  cursor->SetPhysicalOrder(true);
  cursor->OpenCursor();
  return cursor;
}

std::vector<uint8_t> RecordOf(TDataCursor& cursor, uint32_t n) {
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.SetToPhysicalRecord(n);
  Check(cursor.GetCurrentRecord(buffer.data()) == 0, "a record at its number");
  return buffer;
}

// The whole memo of a record buffer (opened, read, freed).
void ReadMemo(TDataCursor& cursor, uint8_t* buffer, std::vector<uint8_t>& into) {
  uint32_t size = 0;
  cursor.CheckResult(cursor.OpenBlob(kMemoNotes, buffer, ordo::kBlobRead, size));
  into.resize(size);
  uint32_t read = 0;
  const uint16_t code = cursor.GetBlob(kMemoNotes, buffer, 0, into.data(), size, read, false);
  cursor.CheckResult(cursor.FreeBlob(kMemoNotes, buffer, false));
  cursor.CheckResult(code);
}

uint64_t Sum(const uint8_t* bytes, size_t size) {
  uint64_t sum = size + (size > 1 ? bytes[1] * 5u : 0u);
  for (size_t i = 0; i < size; i += 61) sum += bytes[i];
  return sum;
}

// --- Memo values
// -------------------------------------------------------------------------

struct MemoTables {
  MemoTables()
      : Count(bench::CountSetting("BENCH_BLOB_RECORDS", 10'000)),
        Db(Folder().File("memos.sqlite"), {"OFF", MatchedCacheKib(kMemoIndexes)}, true) {
    std::mt19937 random(23);
    for (uint32_t i = 0; i < Count; ++i) Sizes.push_back(1024 + random() % (63 * 1024 + 1));
    Data.resize(64 * 1024);
    for (size_t i = 0; i < Data.size(); ++i) Data[i] = uint8_t('a' + (i * 7 + i / 13) % 26);
    ordo::test::CreateMemoTable(EngineDirectory(), "MEMOS", ordo::test::MemoTableLayout(), {});
    {
      auto cursor = OpenCursor("MEMOS", false);
      for (uint32_t i = 0; i < Count; ++i) {
        std::vector<uint8_t> buffer(cursor->GetRecordSize());
        cursor->InitRecord(buffer.data());
        Put(*cursor, buffer.data(), i, 'A');
        Numbers.push_back(AppendBuffer(*cursor, buffer.data()));
      }
      cursor->CloseCursor();
    }
    Db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, m BLOB)");
    Db.Exec("BEGIN");
    bench::SqliteStatement insert(Db, "INSERT INTO t VALUES(?, ?)");
    for (uint32_t i = 0; i < Count; ++i) {
      Stamp(i, 'A');
      insert.BindInt64(1, i + 1);
      insert.BindBlob(2, Data.data(), int(Sizes[i]));
      insert.Run();
    }
    Db.Exec("COMMIT");
    Db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  // The value of record i in a round: the shared bytes with the round's and
  // the record's marks in front.
  void Stamp(uint32_t i, char round) {
    Data[0] = uint8_t(round);
    Data[1] = uint8_t(i);
  }

  void Put(TDataCursor& cursor, uint8_t* buffer, uint32_t i, char round) {
    Stamp(i, round);
    uint32_t size = 0;
    cursor.CheckResult(
        cursor.OpenBlob(kMemoNotes, buffer, ordo::kBlobWrite, size, {.FreeWithRecord = true}));
    cursor.CheckResult(cursor.PutBlob(kMemoNotes, buffer, 0, Data.data(), Sizes[i], false));
  }

  uint64_t ExpectedSum(char round) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < Count; ++i) {
      Stamp(i, round);
      sum += Sum(Data.data(), Sizes[i]);
    }
    return sum;
  }

  uint32_t Count;
  bench::SqliteDb Db;
  std::vector<uint32_t> Sizes;
  std::vector<uint8_t> Data;
  std::vector<uint32_t> Numbers;
  char Round = 'A';
};

MemoTables& Memos() {
  static MemoTables tables;
  return tables;
}

// Every memo rewritten through a shared cursor, each record a post of its
// own; inTransaction puts the posts in one transaction of the directory,
// committed at the end.
void EngineRewrite(MemoTables& t, char round, bool inTransaction, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  auto cursor = OpenCursor("MEMOS", false);
  if (inTransaction) EngineDirectory().StartTransaction();
  for (uint32_t i = 0; i < t.Count; ++i) {
    std::vector<uint8_t> buffer = RecordOf(*cursor, t.Numbers[i]);
    t.Put(*cursor, buffer.data(), i, round);
    cursor->ModifyRecord(buffer.data());
  }
  if (inTransaction) EngineDirectory().CommitTransaction();
  cursor->CloseCursor();
  seconds += Seconds(start);
}

// Every memo rewritten by an UPDATE, each its own commit or (inTransaction)
// all between BEGIN and COMMIT.
void SqliteRewrite(MemoTables& t, char round, bool inTransaction, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  bench::SqliteStatement update(t.Db, "UPDATE t SET m = ? WHERE rowid = ?");
  if (inTransaction) t.Db.Exec("BEGIN");
  for (uint32_t i = 0; i < t.Count; ++i) {
    t.Stamp(i, round);
    update.BindBlob(1, t.Data.data(), int(t.Sizes[i]));
    update.BindInt64(2, i + 1);
    update.Run();
  }
  if (inTransaction) t.Db.Exec("COMMIT");
  seconds += Seconds(start);
}

uint64_t EngineReadAll(MemoTables& t, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  auto cursor = OpenCursor("MEMOS", false);
  std::vector<uint8_t> value;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < t.Count; ++i) {
    std::vector<uint8_t> buffer = RecordOf(*cursor, t.Numbers[i]);
    ReadMemo(*cursor, buffer.data(), value);
    sum += Sum(value.data(), value.size());
  }
  cursor->CloseCursor();
  seconds += Seconds(start);
  return sum;
}

uint64_t SqliteReadAll(MemoTables& t, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  bench::SqliteStatement select(t.Db, "SELECT m FROM t WHERE rowid = ?");
  uint64_t sum = 0;
  for (uint32_t i = 0; i < t.Count; ++i) {
    select.BindInt64(1, i + 1);
    Check(select.Step(), "a row for every id");
    sum += Sum(select.ColumnBlob(0), size_t(select.ColumnBytes(0)));
    select.Reset();
  }
  seconds += Seconds(start);
  return sum;
}

void BlobFieldWrite(benchmark::State& state, bool inTransaction, const char* ratio) {
  bench::RunCase(state, [&] {
    MemoTables& t = Memos();
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      const char round = ++t.Round;
      EngineRewrite(t, round, inTransaction, engineSeconds);
      SqliteRewrite(t, round, inTransaction, sqliteSeconds);
      double unused = 0;
      const uint64_t expected = t.ExpectedSum(round);
      Check(EngineReadAll(t, unused) == expected, "the engine keeps what was written");
      Check(SqliteReadAll(t, unused) == expected, "SQLite keeps what was written");
    }
    bench::ReportSides(state, ratio, engineSeconds, sqliteSeconds);
  });
}

void BM_BlobFieldWrite(benchmark::State& state) {
  BlobFieldWrite(state, false, "blob_field_write");
}
BENCHMARK(BM_BlobFieldWrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlobFieldWriteTxn(benchmark::State& state) {
  BlobFieldWrite(state, true, "blob_field_write_txn");
}
BENCHMARK(BM_BlobFieldWriteTxn)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlobFieldRead(benchmark::State& state) {
  bench::RunCase(state, [&] {
    MemoTables& t = Memos();
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    double warm = 0;
    const uint64_t expected = EngineReadAll(t, warm);
    Check(SqliteReadAll(t, warm) == expected, "both sides read the same values");
    for (auto _ : state) {
      Check(EngineReadAll(t, engineSeconds) == expected, "the engine's values changed");
      Check(SqliteReadAll(t, sqliteSeconds) == expected, "SQLite's values changed");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_blob_field_read"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_BlobFieldRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Memo appends on an exclusive table
// -----------------------------------------------------------------------------

void BM_BlobFieldAppendExclusive(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const uint32_t count = bench::CountSetting("BENCH_BLOB_APPENDS", 50'000);
    std::mt19937 random(41);
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < count; ++i) sizes.push_back(1024 + random() % (3 * 1024 + 1));
    std::vector<uint8_t> data(4 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t('a' + (i * 5 + i / 11) % 26);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    size_t cachedBlocks = 0;
    uint32_t round = 0;
    std::set<uint32_t> changed;
    for (auto _ : state) {
      const std::string table = "APPX" + std::to_string(round);
      ordo::test::CreateMemoTable(EngineDirectory(), table, ordo::test::MemoTableLayout(), {});
      bench::SqliteDb db(Folder().File("appx" + std::to_string(round) + ".sqlite"),
                         {"OFF", MatchedCacheKib(kMemoIndexes)}, true);
      db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, m BLOB)");
      ++round;
      auto start = std::chrono::steady_clock::now();
      {
        auto cursor = OpenCursor(table.c_str(), true);
        std::vector<uint8_t> buffer(cursor->GetRecordSize());
        for (uint32_t i = 0; i < count; ++i) {
          cursor->InitRecord(buffer.data());
          data[0] = uint8_t(i);
          uint32_t size = 0;
          cursor->CheckResult(cursor->OpenBlob(kMemoNotes, buffer.data(), ordo::kBlobWrite, size,
                                               {.FreeWithRecord = true}));
          cursor->CheckResult(
              cursor->PutBlob(kMemoNotes, buffer.data(), 0, data.data(), sizes[i], false));
          AppendBuffer(*cursor, buffer.data());
        }
        cachedBlocks = cursor->GetTable()->GetBlobFile().CachedBlockCount();
        cursor->CloseCursor();
      }
      engineSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      db.Exec("BEGIN");
      {
        bench::SqliteStatement insert(db, "INSERT INTO t VALUES(?, ?)");
        for (uint32_t i = 0; i < count; ++i) {
          data[0] = uint8_t(i);
          insert.BindInt64(1, i + 1);
          insert.BindBlob(2, data.data(), int(sizes[i]));
          insert.Run();
        }
      }
      db.Exec("COMMIT");
      sqliteSeconds += Seconds(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_blob_field_append_exclusive"] = engineSeconds / sqliteSeconds;
    state.counters["figure_blob_cache_blocks_after_appends__blocks"] =
        static_cast<double>(cachedBlocks);
  });
}
BENCHMARK(BM_BlobFieldAppendExclusive)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- Text search
// -----------------------------------------------------------------------------

// "w" and a base-26 code: 20,000 words, each in about 1 % of the records.
std::string Word(uint32_t n) {
  std::string word = "w";
  do {
    word += char('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return word;
}

constexpr uint32_t kVocabulary = 20'000;
constexpr uint32_t kWordsPerText = 200;
const char* const kSearchWord = "objetivo";
// Words only the appended and the changed texts hold.
const char* const kAppendedWord = "anadido";
const char* const kChangedWord = "cambiado";

// The text made from seed: kWordsPerText words drawn from the vocabulary,
// the 101st replaced by word when one is given.
std::string TextOf(uint32_t seed, const char* word) {
  std::mt19937 random(seed);
  std::string text;
  for (uint32_t w = 0; w < kWordsPerText; ++w) {
    text += w == 100 && word != nullptr ? std::string(word) : Word(random() % kVocabulary);
    text += ' ';
  }
  return text;
}

// Text i (from 0) of the load: the search word in every hundredth.
std::string LoadedText(uint32_t i) {
  return TextOf(31 + i, i % 100 == 7 ? kSearchWord : nullptr);
}

// The text-indexed table "TEXTOS" (the full-text index over its memo) and
// the FTS5 table ft, loaded with the same texts, record n holding text
// n - 1 on both sides. The engine's load is timed for its figure.
struct TextTables {
  TextTables()
      : Count(bench::CountSetting("BENCH_TEXTS", 100'000)),
        Db(Folder().File("text.sqlite"), {"OFF", MatchedCacheKib(kTextIndexes)}, true) {
    std::vector<std::string> texts;
    texts.reserve(Count);
    for (uint32_t i = 0; i < Count; ++i) texts.push_back(LoadedText(i));
    ordo::test::CreateMemoTable(EngineDirectory(), "TEXTOS", ordo::test::MemoTableLayout(),
                                {kMemoNotes});
    auto start = std::chrono::steady_clock::now();
    {
      auto cursor = OpenCursor("TEXTOS", true);
      std::vector<uint8_t> buffer(cursor->GetRecordSize());
      for (uint32_t i = 0; i < Count; ++i) {
        cursor->InitRecord(buffer.data());
        ordo::test::WriteBlobText(*cursor, kMemoNotes, buffer.data(), texts[i]);
        cursor->AppendRecord(buffer.data(), false);
        Check(TDataCursor::GetRecordID(buffer.data()) == i + 1, "a text took the next record");
      }
      cursor->CloseCursor();
    }
    BuildSeconds = Seconds(start);
    Db.Exec("CREATE VIRTUAL TABLE ft USING fts5(m)");
    start = std::chrono::steady_clock::now();
    Db.Exec("BEGIN");
    {
      bench::SqliteStatement insert(Db, "INSERT INTO ft(rowid, m) VALUES(?, ?)");
      for (uint32_t i = 0; i < Count; ++i) {
        insert.BindInt64(1, i + 1);
        insert.BindText(2, texts[i]);
        insert.Run();
      }
    }
    Db.Exec("COMMIT");
    SqliteBuildSeconds = Seconds(start);
    Db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  uint32_t Count;
  bench::SqliteDb Db;
  double BuildSeconds = 0;
  double SqliteBuildSeconds = 0;
  // Records in the tables (the load and the appends).
  uint32_t Records() const { return Count + Appended; }
  uint32_t Appended = 0;
};

TextTables& Texts() {
  static TextTables tables;
  return tables;
}

void BM_TextIndexBuild(benchmark::State& state) {
  bench::RunCase(state, [&] {
    for (auto _ : state) Texts();
    const TextTables& t = Texts();
    state.counters["figure_text_index_build_s_" + std::to_string(t.Count) + "__s"] =
        t.BuildSeconds;
    state.counters["sqlite_build_s"] = t.SqliteBuildSeconds;
  });
}
BENCHMARK(BM_TextIndexBuild)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct SearchResult {
  uint32_t Records = 0;
  uint64_t Bytes = 0;
  bool operator==(const SearchResult&) const = default;
};

// The records whose memo holds the word, found as a user finds them: the
// cursor's text filter (answered from the full-text index), each record
// and its memo read. The filter text is parsed in the timed part, as
// SQLite's statement is prepared there.
SearchResult EngineSearch(TDataCursor* cursor, double& seconds, const char* word = kSearchWord) {
  const auto start = std::chrono::steady_clock::now();
  const std::string text = std::string("TEXTSEARCH('") + word + "' IN NOTAS)";
  ordo::TFilter* filter =
      cursor->AddFilter(text, nullptr, nullptr, nullptr, {.Estimate = true, .Limit = true});
  cursor->ActivateFilter(filter);
  cursor->SetToBegin();
  SearchResult result;
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  std::vector<uint8_t> value;
  while (cursor->GetNextRecord(buffer.data()) == 0) {
    ReadMemo(*cursor, buffer.data(), value);
    ++result.Records;
    result.Bytes += value.size();
  }
  cursor->DropFilter(filter);
  seconds += Seconds(start);
  return result;
}

SearchResult SqliteSearch(bench::SqliteDb& db, double& seconds, const char* word = kSearchWord) {
  const auto start = std::chrono::steady_clock::now();
  bench::SqliteStatement select(db, "SELECT rowid, m FROM ft WHERE ft MATCH ?");
  select.BindText(1, word);
  SearchResult result;
  while (select.Step()) {
    ++result.Records;
    result.Bytes += select.ColumnText(1).size();
  }
  seconds += Seconds(start);
  return result;
}

void BM_TextSearch(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TextTables& t = Texts();
    // The engine keeps its cursor, SQLite its connection.
    auto cursor = OpenCursor("TEXTOS", false);
    double warm = 0;
    const SearchResult expected = EngineSearch(cursor.get(), warm);
    Check(t.Appended == 0, "the search runs on the loaded texts");
    Check(expected.Records == (t.Count + 92) / 100, "the word is in 1 % of the records");
    Check(SqliteSearch(t.Db, warm) == expected, "both sides find the same records");
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      Check(EngineSearch(cursor.get(), engineSeconds) == expected, "the engine's answer changed");
      Check(SqliteSearch(t.Db, sqliteSeconds) == expected, "SQLite's answer changed");
    }
    cursor->CloseCursor();
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineSeconds * 1e3 / n;
    state.counters["sqlite_ms"] = sqliteSeconds * 1e3 / n;
    state.counters["ratio_text_search"] = engineSeconds / sqliteSeconds;
  });
}
BENCHMARK(BM_TextSearch)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Text posts
// -----------------------------------------------------------------------------

uint32_t TextPosts() {
  static const uint32_t posts = bench::CountSetting("BENCH_TEXT_POSTS", 1'000);
  return posts;
}

// Both sides find the same records, with the same bytes, for the word;
// their number.
uint32_t SameFinds(TextTables& t, const char* word) {
  auto cursor = OpenCursor("TEXTOS", false);
  double unused = 0;
  const SearchResult engine = EngineSearch(cursor.get(), unused, word);
  cursor->CloseCursor();
  Check(engine == SqliteSearch(t.Db, unused, word), "both sides find the same texts");
  return engine.Records;
}

void BM_TextIndexAppend(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TextTables& t = Texts();
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    for (auto _ : state) {
      const uint32_t first = t.Records() + 1;
      std::vector<std::string> texts;
      for (uint32_t j = 0; j < TextPosts(); ++j) texts.push_back(TextOf(first + j, kAppendedWord));
      {
        auto start = std::chrono::steady_clock::now();
        auto cursor = OpenCursor("TEXTOS", false);
        std::vector<uint8_t> buffer(cursor->GetRecordSize());
        for (uint32_t j = 0; j < texts.size(); ++j) {
          cursor->InitRecord(buffer.data());
          ordo::test::WriteBlobText(*cursor, kMemoNotes, buffer.data(), texts[j]);
          cursor->AppendRecord(buffer.data(), false);
          Check(TDataCursor::GetRecordID(buffer.data()) == first + j,
                "a text took the next record");
        }
        cursor->CloseCursor();
        engineSeconds += Seconds(start);
      }
      auto start = std::chrono::steady_clock::now();
      {
        bench::SqliteStatement insert(t.Db, "INSERT INTO ft(rowid, m) VALUES(?, ?)");
        for (uint32_t j = 0; j < texts.size(); ++j) {
          insert.BindInt64(1, first + j);
          insert.BindText(2, texts[j]);
          insert.Run();
        }
      }
      sqliteSeconds += Seconds(start);
      t.Appended += TextPosts();
      Check(SameFinds(t, kAppendedWord) == t.Appended, "every appended text is found");
    }
    bench::ReportSides(state, "text_index_append", engineSeconds, sqliteSeconds);
  });
}
BENCHMARK(BM_TextIndexAppend)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextIndexModify(benchmark::State& state) {
  bench::RunCase(state, [&] {
    TextTables& t = Texts();
    const uint32_t posts = std::min(TextPosts(), t.Count);
    double engineSeconds = 0;
    double sqliteSeconds = 0;
    uint32_t round = 0;
    std::set<uint32_t> changed;
    for (auto _ : state) {
      // Distinct random records of the load, each given a new text.
      const std::vector<uint32_t> order = bench::RandomOrder(t.Count, 77 + round);
      std::vector<uint32_t> numbers;
      std::vector<std::string> texts;
      for (uint32_t j = 0; j < posts; ++j) {
        numbers.push_back(order[j] + 1);
        changed.insert(order[j] + 1);
        texts.push_back(TextOf(3'000'000 + round * posts + j, kChangedWord));
      }
      ++round;
      {
        auto start = std::chrono::steady_clock::now();
        auto cursor = OpenCursor("TEXTOS", false);
        for (uint32_t j = 0; j < posts; ++j) {
          std::vector<uint8_t> buffer = RecordOf(*cursor, numbers[j]);
          ordo::test::WriteBlobText(*cursor, kMemoNotes, buffer.data(), texts[j]);
          cursor->ModifyRecord(buffer.data(), true, false);
        }
        cursor->CloseCursor();
        engineSeconds += Seconds(start);
      }
      auto start = std::chrono::steady_clock::now();
      {
        bench::SqliteStatement update(t.Db, "UPDATE ft SET m = ? WHERE rowid = ?");
        for (uint32_t j = 0; j < posts; ++j) {
          update.BindText(1, texts[j]);
          update.BindInt64(2, numbers[j]);
          update.Run();
          Check(sqlite3_changes(t.Db.Handle()) == 1, "an UPDATE changed its row");
        }
      }
      sqliteSeconds += Seconds(start);
    }
    Check(SameFinds(t, kChangedWord) == changed.size(), "every changed text is found");
    SameFinds(t, kSearchWord);
    bench::ReportSides(state, "text_index_modify", engineSeconds, sqliteSeconds);
  });
}
BENCHMARK(BM_TextIndexModify)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
