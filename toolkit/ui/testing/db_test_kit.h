#pragma once
// Data for the tests of the data-aware controls: an in-memory dataset that
// counts the records it reads (GetRecord calls that brought a record), and
// the tables the program's windows show (questions, levels).

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/data/data_source.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/data/testing/memory_table.h"

namespace tk::test {

class TCountingDataSet : public TMemoryDataSet {
 public:
  using TMemoryDataSet::TMemoryDataSet;
  ~TCountingDataSet() override { Close(); }

  int64_t Reads() const { return reads_; }
  void ResetReads() { reads_ = 0; }

 protected:
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    const TGetResult result = TMemoryDataSet::GetRecord(buffer, mode, doCheck);
    if (result == grOK) ++reads_;
    return result;
  }

 private:
  int64_t reads_ = 0;
};

// CODIGO (1..rows), TEMA ("Tema <n>"), CODTEMA (n % 3).
inline std::shared_ptr<TMemoryTable> MakeTopicTable(int32_t rows) {
  auto table = std::make_shared<TMemoryTable>();
  table->AddField("CODIGO", ftInteger);
  table->AddField("TEMA", ftString, 40);
  table->AddField("CODTEMA", ftInteger);
  for (int32_t i = 1; i <= rows; ++i) table->AppendValues({i, "Tema " + std::to_string(i), i % 3});
  return table;
}

// The levels: CODIGO 1..3 with NIVEL "Básico", "Medio", "Superior".
inline std::shared_ptr<TMemoryTable> MakeLevelTable() {
  auto table = std::make_shared<TMemoryTable>();
  table->AddField("CODIGO", ftInteger);
  table->AddField("NIVEL", ftString, 30);
  table->AppendValues({1, "Básico"});
  table->AppendValues({2, "Medio"});
  table->AppendValues({3, "Superior"});
  return table;
}

// A dataset on a table with its data source, owned together.
struct TBoundData {
  explicit TBoundData(std::shared_ptr<TMemoryTable> table, bool autoEdit = false)
      : owner(nullptr),
        data(new TCountingDataSet(&owner, std::move(table))),
        source(new TDataSource(&owner)) {
    source->SetDataSet(data);
    source->SetAutoEdit(autoEdit);
  }
  TComponent owner;
  TCountingDataSet* data;
  TDataSource* source;
};

}  // namespace tk::test
