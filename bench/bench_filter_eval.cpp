// Filter evaluation over in-memory records beside SQLite counting the same
// rows of an in-memory table without an index.
//
// Cases: "CodTema = 5 and CodNivel = 3" (filter_eval_and) and a LIKE filter
// with a leading '%' (filter_eval_like). Each reports the ratio of the
// engine's time to SQLite's, the engine's nanoseconds per record, and its
// heap allocations per record once the token pool is warm (counted by the
// allocator wrappers below).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/filter_prep.h"
#include "engine/expr/type_check.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"

// Every heap allocation of the process passes here (operator new included).
namespace {
// The count covers the whole process and only ever grows, so a reader takes the difference of two
// loads around the span it measures. Relaxed order is enough because no other data is published
// through it.
std::atomic<int64_t> gAllocations{0};
}
extern "C" {
// The wrappers forward to glibc's own entry points, since calling malloc by name here would
// recurse without end. free is left alone: the blocks still come from glibc's heap, so its free
// can take them.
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
// A realloc counts as one allocation even when the block shrinks or stays in place.
void* realloc(void* p, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
}

namespace {

using namespace ordo;

constexpr int kRecords = 1000000;

// One in-memory record of the questions table.
struct TRow {
  int32_t CodTema;
  int32_t CodNivel;
  // Zero-filled and given at most 63 bytes of text, so a terminator is present; the SQLite bind by
  // length -1 depends on it.
  char Pregunta[64];
};

// Numbered from 1. Resolve stores these in FieldNo and ReadColumn switches on them, so both must
// change together; fPregunta is the one taken by the default branch.
enum : uint16_t { fCodTema = 1, fCodNivel, fPregunta };

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    const char* words[] = {"el",      "agua", "del",    "planeta", "sistema", "solar",
                           "tiene",   "una",  "celula", "animal",  "vegetal", "fuerza",
                           "energia", "luz",  "calor",  "masa"};
    // The fixed seed gives the same rows in each run, which keeps figures comparable between runs.
    std::mt19937 rng(5);
    std::vector<TRow> r(kRecords);
    for (auto& row : r) {
      // Topics run 1..20 and levels 1..5, so a test for one topic and one level keeps about 1 row
      // in 100, roughly 10,000 of the 1,000,000.
      row.CodTema = static_cast<int32_t>(rng() % 20) + 1;
      row.CodNivel = static_cast<int32_t>(rng() % 5) + 1;
      std::string text;
      // The last word may be added at 39 bytes; with a space and the longest word of 7 letters the
      // text ends at 47 at most, well inside the field.
      while (text.size() < 40) {
        if (!text.empty()) text += ' ';
        text += words[rng() % 16];
      }
      std::memset(row.Pregunta, 0, sizeof row.Pregunta);
      std::memcpy(row.Pregunta, text.data(), std::min(text.size(), sizeof row.Pregunta - 1));
    }
    return r;
  }();
  return rows;
}

// Resolve links a column name, compared without regard to case, to its field number, type and size
// during the type check. An unknown name returns false and leaves the node untouched.
struct TColumns : TExpressionOwner {
  static bool Resolve(TExpressionOwner*, TExpToken* node) {
    struct {
      const char* name;
      uint16_t field;
      uint8_t type;
      int32_t size;
    } const columns[] = {{"CodTema", fCodTema, eftInteger, 4},
                         {"CodNivel", fCodNivel, eftInteger, 4},
                         {"Pregunta", fPregunta, eftString, 64}};
    for (const auto& c : columns) {
      if (strcasecmp(c.name, node->ColumnName.c_str()) != 0) continue;
      node->FieldNo = c.field;
      node->DataType = c.type;
      node->SetValueSize(c.size);
      return true;
    }
    return false;
  }
};

void ReadColumn(TExpressionOwner*, void* record, TExpToken& token) {
  const TRow& row = *static_cast<const TRow*>(record);
  switch (token.FieldNo) {
    case fCodTema:
      std::memcpy(token.Value, &row.CodTema, 4);
      token.ValueSize = 4;
      break;
    case fCodNivel:
      std::memcpy(token.Value, &row.CodNivel, 4);
      token.ValueSize = 4;
      break;
    default: {
      // ValueSize counts the terminator: a text of 42 bytes gives 43. With n at most 63, the write
      // never goes past 64 bytes.
      const size_t n = strnlen(row.Pregunta, sizeof row.Pregunta);
      std::memcpy(token.Value, row.Pregunta, n);
      token.Value[n] = 0;
      token.ValueSize = static_cast<int32_t>(n) + 1;
      break;
    }
  }
  token.IsNull = false;
}

sqlite3* SqliteTable() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    // SQLite's LIKE ignores ASCII case by default. The words and the pattern are all lower case,
    // so this changes the work per comparison, not the count.
    sqlite3_exec(d, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "CREATE TABLE preguntas (CodTema INTEGER, CodNivel INTEGER, Pregunta TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO preguntas VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (const TRow& row : Rows()) {
      sqlite3_bind_int(insert, 1, row.CodTema);
      sqlite3_bind_int(insert, 2, row.CodNivel);
      // SQLITE_STATIC binds the text without a copy, which holds because Rows() keeps its vector
      // until the process ends.
      sqlite3_bind_text(insert, 3, row.Pregunta, -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

using bench::Seconds;

// The filter text is parsed, type-checked against the columns and turned into a prepared tree
// once, outside the timing; only evaluation is measured. Both filter and where must select the
// same rows, as the counts are compared in each iteration.
void FilterCase(benchmark::State& state, const char* filter, const char* where,
                const std::string& name) {
  const auto& rows = Rows();
  sqlite3* db = SqliteTable();
  InitExpTokenPool();
  TExpressionParser parser;
  parser.ErrorCode = ORDO_INVALIDFILTER;
  parser.ContextName = "filter expression";
  parser.SetText(filter);
  parser.NextToken();
  TExpTreeHolder tree(parser.ParseWholeExpression(kFilterParseFlags));
  TColumns columns;
  CheckExpressionTypes(ORDO_INVALIDFILTER, "", "preguntas", true, true, &TColumns::Resolve,
                       &columns, nullptr, tree.get(), "filter expression");
  TExpTreeHolder prepared(PrepareFilterTree(tree.get(), &columns, &ReadColumn, 0, 0, false, false));
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM preguntas WHERE ") + where).c_str(), -1,
                     &count, nullptr);

  // Warm the pool with one record.
  EvaluateCondition(prepared.get(), const_cast<TRow*>(&rows[0]), &columns, &ReadColumn, 0, 0);

  double engineSeconds = 0, sqliteSeconds = 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    int64_t ours = 0;
    const int64_t before = gAllocations.load(std::memory_order_relaxed);
    auto start = std::chrono::steady_clock::now();
    for (const TRow& row : rows)
      if (EvaluateCondition(prepared.get(), const_cast<TRow*>(&row), &columns, &ReadColumn, 0, 0))
        ++ours;
    engineSeconds += Seconds(start);
    // Read before SQLite runs, because its allocations pass through the same counter.
    allocations += gAllocations.load(std::memory_order_relaxed) - before;

    start = std::chrono::steady_clock::now();
    // Rewinds the statement; without it, the second iteration would step past the single result
    // row instead of counting again.
    sqlite3_reset(count);
    sqlite3_step(count);
    const int64_t theirs = sqlite3_column_int64(count, 0);
    sqliteSeconds += Seconds(start);
    if (ours != theirs) {
      state.SkipWithError("the engine and SQLite count different rows");
      break;
    }
    benchmark::DoNotOptimize(ours);
  }
  sqlite3_finalize(count);
  // Five iterations over 1,000,000 rows divide by 5,000,000, so one allocation per record would
  // show as 1.
  const double records = static_cast<double>(kRecords) * static_cast<double>(state.iterations());
  state.counters["figure_" + name + "_ns_per_record__ns"] = engineSeconds * 1e9 / records;
  state.counters["figure_" + name + "_sqlite_ns_per_record__ns"] = sqliteSeconds * 1e9 / records;
  state.counters["figure_" + name + "_allocations_per_record__allocations"] =
      static_cast<double>(allocations) / records;
  // Above 1 the engine is slower: 0.2 s against 0.1 s gives 2.
  state.counters["ratio_" + name] = engineSeconds / sqliteSeconds;
}

void BM_FilterEvalAnd(benchmark::State& state) {
  FilterCase(state, "CodTema = 5 and CodNivel = 3", "CodTema = 5 AND CodNivel = 3",
             "filter_eval_and");
}
// The time the library reports spans both the engine's and SQLite's passes; the separate figures
// are in the counters.
BENCHMARK(BM_FilterEvalAnd)
    ->Name("filter_eval_and")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FilterEvalLike(benchmark::State& state) {
  // The match needs "agua" directly followed by "del", and the leading '%' lets it start anywhere
  // in the text.
  FilterCase(state, "Pregunta LIKE '%agua del%'", "Pregunta LIKE '%agua del%'", "filter_eval_like");
}
BENCHMARK(BM_FilterEvalLike)
    ->Name("filter_eval_like")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
