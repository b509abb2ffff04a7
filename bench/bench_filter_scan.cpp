// Filters evaluated over every record of a table beside SQLite counting the
// same rows of a table without an index.
//
// The table: 1,000,000 questions of 85 bytes (the record header, CodTema and
// CodNivel integers, Pregunta string 64). The engine reads the records from
// its data file, whose cache holds them all (warmed before the run), and
// hands each record to the filter, which reads its columns through a column
// reader of the kind a cursor's filter uses: the field's descriptor gives
// the null flag and the value's place in the record buffer. SQLite walks its
// pages and decodes each row, with a cache that holds the table (the same
// bytes as the engine's record budget), warmed likewise; a timed pass that
// reads from a file on either side stops the case.
//
// What each side guarantees: only reading; the engine holds its file
// exclusively and takes no lock; SQLite reads inside one transaction for the
// whole run. Parsing and preparing the filter and the statement lie outside
// the timed region. Both sides' counts must agree.
//
// Cases: "CodTema = 5 and CodNivel = 3" (filter_scan_and) and a LIKE filter
// with a leading '%' (filter_scan_like). Each reports the ratio of the
// engine's time to SQLite's, both sides' nanoseconds per record, and the
// engine's heap allocations per record once the token pool is warm (counted
// by the allocator wrappers below; not in a build with the address
// sanitizer, whose own allocator must see every allocation).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sqlite_side.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/filter_prep.h"
#include "engine/expr/type_check.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/storage/data_file.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/storage_fakes.h"

// Every heap allocation of the process passes here (operator new included).
namespace {
std::atomic<int64_t> gAllocations{0};
}
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
}
#endif

namespace {

using namespace ordo;
using bench::Check;
using bench::Folder;
using bench::Seconds;

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kR = 85;
constexpr uint16_t kTemaOffset = 9;
constexpr uint16_t kNivelOffset = 14;
constexpr uint16_t kPreguntaOffset = 19;
constexpr uint8_t kPreguntaSize = 64;
// The record budget: the whole table.
constexpr uint32_t kBudgetRecords = kRecords + 64;
constexpr uint32_t kBudgetBytes = kBudgetRecords * kR;

struct TRow {
  int32_t CodTema;
  int32_t CodNivel;
  std::string Pregunta;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    const char* words[] = {"el",      "agua", "del",    "planeta", "sistema", "solar",
                           "tiene",   "una",  "celula", "animal",  "vegetal", "fuerza",
                           "energia", "luz",  "calor",  "masa"};
    std::mt19937 rng(5);
    std::vector<TRow> r(kRecords);
    for (auto& row : r) {
      row.CodTema = static_cast<int32_t>(rng() % 20) + 1;
      row.CodNivel = static_cast<int32_t>(rng() % 5) + 1;
      while (row.Pregunta.size() < 40) {
        if (!row.Pregunta.empty()) row.Pregunta += ' ';
        row.Pregunta += words[rng() % 16];
      }
      row.Pregunta.resize(std::min<size_t>(row.Pregunta.size(), kPreguntaSize));
    }
    return r;
  }();
  return rows;
}

std::vector<TFieldDescriptor> Fields() {
  using ordo::test::Field;
  return {Field(1, "CodTema", eftInteger, 0, 0, kTemaOffset),
          Field(2, "CodNivel", eftInteger, 0, 0, kNivelOffset),
          Field(3, "Pregunta", eftString, 0, kPreguntaSize, kPreguntaOffset)};
}

// The engine's table: a data file held exclusively for the run, every
// record written out and still in its cache.
class EngineTable {
 public:
  EngineTable() : file_(&table_) {
    table_.Settings.DataBufferSize = kBudgetBytes;
    table_.Settings.DataBufferCount = kBudgetRecords;
    file_.FileName = Folder().File("PREGUNTAS.DAT");
    file_.Exclusive = true;
    file_.InitDataHeader(0, 0, 0, 0, false, "", "Preguntas", 0, Fields());
    std::vector<uint8_t> image(kR);
    for (const TRow& row : Rows()) {
      std::fill(image.begin(), image.end(), 0);
      image[kTemaOffset] = 1;
      std::memcpy(&image[kTemaOffset + 1], &row.CodTema, 4);
      image[kNivelOffset] = 1;
      std::memcpy(&image[kNivelOffset + 1], &row.CodNivel, 4);
      image[kPreguntaOffset] = 1;
      std::memcpy(&image[kPreguntaOffset + 1], row.Pregunta.data(), row.Pregunta.size());
      TRecord* record = nullptr;
      Check(file_.TakeFreeRecord(&cursor_, record), "no record to append");
      record->Clear(true);
      record->CopyFieldData(image.data());
      file_.UnpinRecord(record);
    }
    file_.WriteDirtyRecords();
    file_.WriteFieldDescriptors();
    file_.WriteHeader(false);
    Check(file_.CachedRecordCount() == kRecords, "the record cache does not hold the table");
  }

  TDataFile& File() { return file_; }
  TCursorHooks* Cursor() { return &cursor_; }

 private:
  ordo::test::TFakeTable table_;
  ordo::test::TFakeCursor cursor_;
  TDataFile file_;
};

EngineTable& Engine() {
  static EngineTable table;
  return table;
}

// The columns of a data file as a filter sees them: resolved by name from
// the file's field descriptors, read from a record buffer by each
// descriptor's offset and stored size.
class TRecordColumns : public TExpressionOwner {
 public:
  explicit TRecordColumns(const TDataFile& file)
      : file_(file), fields_(file.FieldDescriptors().begin(), file.FieldDescriptors().end()) {}

  static bool Resolve(TExpressionOwner* owner, TExpToken* node) {
    TFieldDescriptor f;
    if (!static_cast<TRecordColumns*>(owner)->file_.GetFieldDescriptorByName(node->ColumnName, f))
      return false;
    node->FieldNo = f.FieldNumber;
    node->DataType = f.FieldType;
    node->SubType = f.SubType;
    node->SetValueSize(f.PhysicalSize);
    node->Decimals = f.PhysicalDecimals;
    return true;
  }

  // The column reader: RecordContext is a pinned TRecord.
  static void Read(TExpressionOwner* owner, void* record, TExpToken& token) {
    const TFieldDescriptor& f = static_cast<TRecordColumns*>(owner)->fields_.at(token.FieldNo - 1);
    const uint8_t* at = static_cast<const TRecord*>(record)->GetBuffer() + f.Offset;
    token.IsNull = at[0] == 0;
    if (f.FieldType == eftString) {
      const size_t length =
          token.IsNull ? 0 : strnlen(reinterpret_cast<const char*>(at + 1), f.PhysicalSize);
      token.AllocValue(static_cast<int32_t>(length) + 1);
      std::memcpy(token.Value, at + 1, length);
      token.Value[length] = 0;
      token.ValueSize = static_cast<int32_t>(length) + 1;
    } else {
      token.AllocValue(f.PhysicalSize);
      std::memcpy(token.Value, at + 1, f.PhysicalSize);
      token.ValueSize = f.PhysicalSize;
    }
  }

 private:
  const TDataFile& file_;
  // By field number - 1.
  std::vector<TFieldDescriptor> fields_;
};

// SQLite's table, filled once; its connection stays open for the run.
bench::SqliteDb& SqliteTable() {
  static bench::SqliteDb db(Folder().File("preguntas.sqlite"),
                            {"OFF", bench::SqliteCacheKib(kBudgetBytes)}, true);
  static const bool filled = [] {
    db.Exec("PRAGMA case_sensitive_like = ON");
    db.Exec("CREATE TABLE preguntas (CodTema INTEGER, CodNivel INTEGER, Pregunta TEXT)");
    bench::SqliteStatement insert(db, "INSERT INTO preguntas VALUES (?, ?, ?)");
    db.Exec("BEGIN");
    for (const TRow& row : Rows()) {
      insert.BindInt64(1, row.CodTema);
      insert.BindInt64(2, row.CodNivel);
      insert.BindText(3, row.Pregunta);
      insert.Run();
    }
    db.Exec("COMMIT");
    return true;
  }();
  Check(filled, "no table");
  return db;
}

void FilterCase(benchmark::State& state, const char* filter, const char* where,
                const std::string& name) {
  bench::RunCase(state, [&] {
    TDataFile& file = Engine().File();
    TCursorHooks* cursor = Engine().Cursor();
    bench::SqliteDb& db = SqliteTable();
    InitExpTokenPool();
    TExpressionParser parser;
    parser.ErrorCode = ORDO_INVALIDFILTER;
    parser.ContextName = "filter expression";
    parser.SetText(filter);
    parser.NextToken();
    TExpTreeHolder tree(parser.ParseWholeExpression(kFilterParseFlags));
    TRecordColumns columns(file);
    CheckExpressionTypes(ORDO_INVALIDFILTER, "", "preguntas", true, true, &TRecordColumns::Resolve,
                         &columns, nullptr, tree.get(), "filter expression");
    const uint16_t language = file.GetLanguageID(), sort = file.GetSortID();
    TExpTreeHolder prepared(PrepareFilterTree(tree.get(), &columns, &TRecordColumns::Read, language,
                                              sort, false, false));
    bench::SqliteStatement count(
        db, (std::string("SELECT count(*) FROM preguntas WHERE ") + where).c_str());

    // One pass on each side: the token pool and both caches warm, and the
    // counts compared.
    auto engineCount = [&] {
      int64_t matched = 0;
      const uint32_t records = file.GetRecordCount();
      for (uint32_t n = 1; n <= records; ++n) {
        TRecord* record = nullptr;
        Check(file.GetRecordBuffer(cursor, n, record, {.Forward = true, .ReadAhead = true}),
              "no record");
        if (EvaluateCondition(prepared.get(), record, &columns, &TRecordColumns::Read, language,
                              sort))
          ++matched;
        file.UnpinRecord(record);
      }
      return matched;
    };
    auto sqliteCount = [&] {
      Check(count.Step(), "no count");
      const int64_t matched = count.ColumnInt64(0);
      count.Reset();
      return matched;
    };
    db.Exec("BEGIN");
    const int64_t expected = sqliteCount();
    Check(engineCount() == expected, "the engine and SQLite count different rows");
    Check(expected > 0, "the filter matches no row");

    double engineSeconds = 0, sqliteSeconds = 0;
    int64_t allocations = 0;
    for (auto _ : state) {
      {
        bench::ReadCounter reads;
        const int64_t before = gAllocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        const int64_t ours = engineCount();
        engineSeconds += Seconds(start);
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
        Check(ours == expected, "the engine counted other rows");
        Check(reads.Reads() == 0, "the engine's record cache did not hold the table");
      }
      {
        db.TakeCacheMisses();
        const auto start = std::chrono::steady_clock::now();
        const int64_t theirs = sqliteCount();
        sqliteSeconds += Seconds(start);
        Check(theirs == expected, "SQLite counted other rows");
        Check(db.TakeCacheMisses() == 0, "SQLite's cache did not hold the table");
      }
    }
    db.Exec("COMMIT");
    const double records = static_cast<double>(kRecords) * static_cast<double>(state.iterations());
    state.counters["figure_" + name + "_ns_per_record__ns"] = engineSeconds * 1e9 / records;
    state.counters["figure_" + name + "_sqlite_ns_per_record__ns"] = sqliteSeconds * 1e9 / records;
    if (kCountsAllocations)
      state.counters["figure_" + name + "_allocations_per_record__allocations"] =
          static_cast<double>(allocations) / records;
    state.counters["ratio_" + name] = engineSeconds / sqliteSeconds;
  });
}

void BM_FilterScanAnd(benchmark::State& state) {
  FilterCase(state, "CodTema = 5 and CodNivel = 3", "CodTema = 5 AND CodNivel = 3",
             "filter_scan_and");
}
BENCHMARK(BM_FilterScanAnd)
    ->Name("filter_scan_and")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FilterScanLike(benchmark::State& state) {
  FilterCase(state, "Pregunta LIKE '%agua del%'", "Pregunta LIKE '%agua del%'", "filter_scan_like");
}
BENCHMARK(BM_FilterScanLike)
    ->Name("filter_scan_like")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
