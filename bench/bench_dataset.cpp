// Benchmarks of the dataset contract over the in-memory double: the bytes
// one more dataset allocates to open (a window of 20 records) and scroll to
// the middle of a shared table of 1,000 and of 1,000,000 rows, which must
// not grow with the table, and the time of one scrolled row (Next with the
// window full: one record fetched per row). No SQLite side: SQLite has no
// dataset window to compare with.
//
// Allocations are counted by this binary's own operator new
// (platform/testing/largest_allocation.h).

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "bench/bench_support.h"
#include "platform/testing/largest_allocation.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/testing/memory_data_set.h"

namespace {

using tk::test::TMemoryDataSet;
using tk::test::TMemoryTable;

// One table per size for the whole run.
std::shared_ptr<TMemoryTable> Table(int32_t rows) {
  static std::shared_ptr<TMemoryTable> small;
  static std::shared_ptr<TMemoryTable> large;
  auto& table = rows <= 1000 ? small : large;
  if (!table || table->RowCount() != rows) {
    table = std::make_shared<TMemoryTable>();
    table->AddField("CODIGO", tk::ftInteger);
    table->AddField("TEMA", tk::ftString, 40);
    table->AddField("CODTEMA", tk::ftInteger);
    for (int32_t i = 1; i <= rows; ++i)
      table->AppendValues({i, "Pregunta " + std::to_string(i), i % 50});
  }
  return table;
}

// A dataset on the table with a window of 20 records, as a grid keeps it.
struct TWindowedDataSet {
  explicit TWindowedDataSet(std::shared_ptr<TMemoryTable> table)
      : data(new TMemoryDataSet(&owner, std::move(table))), source(new tk::TDataSource(&owner)) {
    source->SetDataSet(data);
    link.SetBufferCount(20);
    link.SetDataSource(source);
  }
  ~TWindowedDataSet() { link.SetDataSource(nullptr); }
  tk::TComponent owner{nullptr};
  TMemoryDataSet* data;
  tk::TDataSource* source;
  tk::TDataLink link;
};

void OpenAndScrollToTheMiddle(benchmark::State& state, int32_t rows, const char* figure) {
  bench::RunCase(state, [&] {
    auto table = Table(rows);
    int64_t bytes = 0;
    for (auto _ : state) {
      platform::test::TAllocatedBytes count;
      {
        TWindowedDataSet one(table);
        one.data->Open();
        one.data->MoveBy(rows / 2);
        bench::Check(one.data->RecNo() == rows / 2 + 1, "not in the middle");
        bytes = count.Stop();
      }
    }
    state.counters[figure] = static_cast<double>(bytes);
  });
}

void BM_DatasetOpenBytes1k(benchmark::State& state) {
  OpenAndScrollToTheMiddle(state, 1000, "figure_dataset_open_bytes_1k__bytes");
}
BENCHMARK(BM_DatasetOpenBytes1k)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_DatasetOpenBytes1m(benchmark::State& state) {
  OpenAndScrollToTheMiddle(state, 1000000, "figure_dataset_open_bytes_1m__bytes");
}
BENCHMARK(BM_DatasetOpenBytes1m)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DatasetScroll(benchmark::State& state) {
  bench::RunCase(state, [&] {
    constexpr int32_t kRows = 1000000;
    auto table = Table(kRows);
    TWindowedDataSet one(table);
    one.data->Open();
    int64_t scrolled = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      one.data->First();
      while (!one.data->Eof()) {
        one.data->Next();
        ++scrolled;
      }
    }
    const double seconds = bench::Seconds(start);
    bench::Check(scrolled >= kRows, "the scroll stopped early");
    state.counters["figure_dataset_scroll_ns__ns"] = seconds * 1e9 / static_cast<double>(scrolled);
  });
}
BENCHMARK(BM_DatasetScroll)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
