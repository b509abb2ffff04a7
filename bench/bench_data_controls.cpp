// Costs of the data-aware controls over the in-memory dataset, on Qt's
// offscreen platform unless QT_QPA_PLATFORM names another:
//  - grid_page_ms_1k, grid_page_ms_50k: a 30-row grid paged from the first
//    to the last record, each page painted; milliseconds per page;
//  - grid_bytes_1k, grid_bytes_50k: the bytes allocated on the way, per
//    page; the grid reads only the dataset's buffer window, so the figures
//    must not grow with the table;
//  - lookup_dropdown_ms: a lookup drop-down opened (and painted) over 10,000
//    list rows;
//  - ctrlgrid_step_ms: one step of a three-record control grid of two 2 KB
//    memos, the window scrolling and the other panels painted again.
// No SQLite side: SQLite has no controls to compare with.
//
// Allocations are counted by this binary's own operator new
// (platform/testing/largest_allocation.h).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QHeaderView>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "bench/bench_support.h"
#include "platform/testing/largest_allocation.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/form.h"

namespace {

using tk::test::TMemoryDataSet;
using tk::test::TMemoryTable;

std::shared_ptr<TMemoryTable> Topics(int32_t rows, int32_t memoBytes = 0) {
  auto table = std::make_shared<TMemoryTable>();
  table->AddField("CODIGO", tk::ftInteger);
  table->AddField("TEMA", tk::ftString, 40);
  table->AddField("PREGUNTA", tk::ftMemo);
  table->AddField("RESPUESTA", tk::ftMemo);
  std::string memo;
  while (static_cast<int32_t>(memo.size()) < memoBytes) memo += "Texto de la pregunta número\r\n";
  memo.resize(static_cast<size_t>(memoBytes));
  for (int32_t i = 1; i <= rows; ++i)
    table->AppendValues({i, "Tema " + std::to_string(i), memo, memo});
  return table;
}

struct Data {
  explicit Data(std::shared_ptr<TMemoryTable> table)
      : owner(nullptr),
        data(new TMemoryDataSet(&owner, std::move(table))),
        source(new tk::TDataSource(&owner)) {
    source->SetDataSet(data);
    source->SetAutoEdit(false);
    data->Open();
  }
  tk::TComponent owner;
  TMemoryDataSet* data;
  tk::TDataSource* source;
};

// Counts the paints of a widget, so a control that was never painted cannot
// pass for a fast one.
struct TPaintCounter : QObject {
  explicit TPaintCounter(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
  ~TPaintCounter() override { widget_->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  QWidget* widget_;
  int64_t paints = 0;
};

void ShowForm(tk::TForm* form) {
  form->Show();
  QCoreApplication::processEvents();
}

void BM_GridPage(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  Data data(Topics(rows));
  std::unique_ptr<tk::TForm> form(tk::CreateForm<tk::TForm>(nullptr));
  auto* grid = new tk::TDBGrid(form.get());
  grid->SetDataSource(data.source);
  const int32_t rowHeight = grid->View()->verticalHeader()->defaultSectionSize();
  form->SetClientSize(420, 40 * rowHeight);
  ShowForm(form.get());
  for (int32_t height = 30 * rowHeight; grid->VisibleRowCount() < 30; ++height)
    grid->SetBounds(0, 0, 400, height);
  if (grid->VisibleRowCount() != 30) {
    state.SkipWithError("the grid does not show 30 rows");
    return;
  }
  TPaintCounter counter(grid->View()->viewport());
  double totalMs = 0;
  int64_t pages = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    data.data->First();
    QWidget* viewport = grid->View()->viewport();
    viewport->repaint();
    platform::test::TAllocatedBytes count;
    const auto start = std::chrono::steady_clock::now();
    while (!data.data->Eof()) {
      data.data->MoveBy(30);
      viewport->repaint();
      ++pages;
    }
    totalMs += bench::Seconds(start) * 1000.0;
    bytes += count.Stop();
    if (data.data->FieldByName("CODIGO")->AsInteger() != rows) {
      state.SkipWithError("paging did not end on the last record");
      return;
    }
  }
  if (pages == 0) return;
  if (counter.paints < pages) {
    state.SkipWithError("the grid was not painted on every page");
    return;
  }
  const std::string size = rows >= 50000 ? "50k" : "1k";
  state.counters["figure_grid_page_ms_" + size + "__ms"] = totalMs / static_cast<double>(pages);
  state.counters["figure_grid_bytes_" + size + "__B"] =
      static_cast<double>(bytes) / static_cast<double>(pages);
}
BENCHMARK(BM_GridPage)->Arg(1000)->Arg(50000)->Iterations(3)->UseRealTime();

void BM_LookupDropDown(benchmark::State& state) {
  Data list(Topics(10000));
  std::unique_ptr<tk::TForm> form(tk::CreateForm<tk::TForm>(nullptr));
  auto* combo = new tk::TDBLookupComboBox(form.get());
  combo->SetBounds(10, 10, 200, 21);
  combo->SetListSource(list.source);
  combo->SetKeyField("CODIGO");
  combo->SetListField("TEMA");
  ShowForm(form.get());
  TPaintCounter counter(combo->DropDownWindow());
  double totalMs = 0;
  int32_t key = 1;
  for (auto _ : state) {
    key = key * 7919 % 10000 + 1;
    combo->SetKeyValue(key);
    const auto start = std::chrono::steady_clock::now();
    combo->DropDown();
    // The list window is shown and exposed through the event loop, then
    // painted.
    QCoreApplication::processEvents();
    combo->DropDownWindow()->repaint();
    totalMs += bench::Seconds(start) * 1000.0;
    combo->CloseUp(false);
    if (list.data->FieldByName("CODIGO")->AsInteger() != key) {
      state.SkipWithError("the list does not stand on the chosen key");
      return;
    }
  }
  if (counter.paints < static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("the drop-down list was not painted each time");
    return;
  }
  if (state.iterations() > 0)
    state.counters["figure_lookup_dropdown_ms__ms"] =
        totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LookupDropDown)->UseRealTime();

void BM_CtrlGridStep(benchmark::State& state) {
  Data data(Topics(2000, 2048));
  std::unique_ptr<tk::TForm> form(tk::CreateForm<tk::TForm>(nullptr));
  form->SetClientSize(770, 430);
  auto* grid = new tk::TDBCtrlGrid(form.get());
  grid->SetBounds(0, 0, 770, 3 * 138 + 4);
  grid->SetRowCount(3);
  for (const char* field : {"PREGUNTA", "RESPUESTA"}) {
    auto* memo = new tk::TDBMemo(grid->Panel());
    memo->SetBounds(field[0] == 'P' ? 6 : 380, 6, 360, 120);
    memo->SetScrollBars(tk::ssVertical);
    memo->SetReadOnly(true);
    memo->SetDataSource(data.source);
    memo->SetDataField(field);
  }
  grid->SetDataSource(data.source);
  ShowForm(form.get());
  data.data->MoveBy(1000);
  TPaintCounter counter(grid);
  double totalMs = 0;
  bool forward = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (data.data->MoveBy(forward ? 1 : -1) == 0) forward = !forward;
    grid->repaint();
    totalMs += bench::Seconds(start) * 1000.0;
  }
  if (counter.paints < static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("the control grid was not painted on every step");
    return;
  }
  if (state.iterations() > 0)
    state.counters["figure_ctrlgrid_step_ms__ms"] =
        totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CtrlGridStep)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tk::TApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
