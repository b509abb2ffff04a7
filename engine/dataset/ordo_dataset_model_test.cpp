// The dataset core against the toolkit's in-memory double: the same random
// sequences of moves, bookmarks and changes on a real table and on the
// double over the same rows must leave both in the same state, with the
// same window of records and the same notices to their data links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_dataset.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/data/testing/recording_link.h"

namespace ordo::test {
namespace {

using tk::Variant;

int32_t StepsPerRun() {
  if (const char* text = std::getenv("MARVOLEN_MODEL_STEPS")) return std::max(1, std::atoi(text));
  return 250;
}

TTableLayout PeopleLayout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 10}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  return layout;
}

std::shared_ptr<tk::test::TMemoryTable> PeopleTable() {
  auto table = std::make_shared<tk::test::TMemoryTable>();
  table->AddField("ID", tk::ftAutoInc);
  table->AddField("NOMBRE", tk::ftString, 10);
  table->AddField("NUMERO", tk::ftInteger);
  table->AddIndex("PorNombre", "NOMBRE", {});
  return table;
}

// One side of the comparison: a dataset, its data source and a recording
// link whose buffer count sets the window.
struct TSide {
  TSide(tk::TDataSet* dataSet, tk::TComponent* owner, int32_t bufferCount)
      : data(dataSet), source(owner) {
    source.SetDataSet(data);
    link.SetBufferCount(bufferCount);
    link.SetDataSource(&source);
  }
  ~TSide() { link.SetDataSource(nullptr); }

  // The ids in the link's window, in order.
  std::vector<int32_t> Window() {
    std::vector<int32_t> ids;
    const int32_t active = link.ActiveRecord();
    for (int32_t i = 0; i < link.RecordCount(); ++i) {
      link.SetActiveRecord(i);
      ids.push_back(data->FieldByName("ID")->IsNull() ? -1 : data->FieldByName("ID")->AsInteger());
    }
    link.SetActiveRecord(active);
    return ids;
  }

  tk::TDataSet* data;
  tk::TDataSource source;
  tk::test::TRecordingLink link;
  std::vector<tk::TBookmark> bookmarks;  // by slot
  std::vector<int32_t> bookmarkIds;
};

// What a step did on one side: "" or the exception's kind.
std::string OutcomeOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception&) {
    return "error";
  }
  return "";
}

void ExpectSame(TSide& engine, TSide& model, const std::string& step) {
  SCOPED_TRACE(step);
  ASSERT_EQ(engine.data->State(), model.data->State());
  ASSERT_EQ(engine.data->Bof(), model.data->Bof());
  ASSERT_EQ(engine.data->Eof(), model.data->Eof());
  ASSERT_EQ(engine.data->RecordCount(), model.data->RecordCount());
  ASSERT_EQ(engine.data->RecNo(), model.data->RecNo());
  ASSERT_EQ(engine.Window(), model.Window());
  ASSERT_EQ(engine.link.ActiveRecord(), model.link.ActiveRecord());
  for (const char* name : {"NOMBRE", "NUMERO"})
    ASSERT_EQ(engine.data->FieldByName(name)->Value(), model.data->FieldByName(name)->Value());
  ASSERT_EQ(engine.link.Log, model.link.Log);
}

class OrdoDataSetModelTest : public ::testing::TestWithParam<std::tuple<bool, int32_t>> {};

TEST_P(OrdoDataSetModelTest, RandomSequencesAgreeWithTheDouble) {
  const bool indexOrder = std::get<0>(GetParam());
  const int32_t bufferCount = std::get<1>(GetParam());
  TEngineFixture engine;
  engine.CreateTable("Gente", PeopleLayout());
  tk::TComponent owner(nullptr);
  auto* real =
      new TCursorDataSet(&owner, engine.Directory(), "Gente", indexOrder ? "PorNombre" : "");
  real->SetPhysicalOrder(!indexOrder);
  auto* model = new tk::test::TMemoryDataSet(&owner, PeopleTable());
  if (indexOrder) model->SetIndexName("PorNombre");
  TSide a(real, &owner, bufferCount);
  TSide b(model, &owner, bufferCount);
  const char* const names[] = {"ANA", "BEA", "CARLOS", "DIANA", "ELENA", "FABIO", "GIL"};
  std::mt19937 random(static_cast<uint32_t>(1000 * bufferCount + indexOrder));
  const auto pickName = [&] { return std::string(names[random() % 7]); };
  for (TSide* side : {&a, &b}) {
    side->data->Open();
    std::mt19937 rows(7);
    for (int i = 0; i < 12; ++i)
      side->data->AppendRecord({Variant::Null(), names[rows() % 7], int32_t(rows() % 100)});
    side->data->First();
    side->link.Log.clear();
  }
  ExpectSame(a, b, "filled");

  const int32_t steps = StepsPerRun();
  for (int32_t stepNo = 0; stepNo < steps; ++stepNo) {
    // Physical order keeps to the changes that leave the append order
    // alone (a deleted record's slot is reused by the engine).
    const uint32_t kind = random() % (indexOrder ? 16 : 15);
    const int32_t distance = static_cast<int32_t>(random() % 15) - 7;
    const std::string name = pickName();
    const int32_t number = static_cast<int32_t>(random() % 1000);
    const uint32_t slot = random() % 3;
    const int32_t recNo = static_cast<int32_t>(random() % 20);
    std::string label = "step " + std::to_string(stepNo) + " kind " + std::to_string(kind);
    std::string outcomes[2];
    TSide* sides[2] = {&a, &b};
    for (int s = 0; s < 2; ++s) {
      TSide& side = *sides[s];
      tk::TDataSet& data = *side.data;
      outcomes[s] = OutcomeOf([&] {
        switch (kind) {
          case 0:
            data.First();
            break;
          case 1:
            data.Last();
            break;
          case 2:
            data.Next();
            break;
          case 3:
            data.Prior();
            break;
          case 4:
            data.MoveBy(distance);
            break;
          case 5:  // keep a bookmark of the current record
            if (side.bookmarks.size() <= slot) {
              side.bookmarks.resize(3);
              side.bookmarkIds.resize(3, 0);
            }
            side.bookmarks[slot] = data.GetBookmark();
            side.bookmarkIds[slot] = data.IsEmpty() ? 0 : data.FieldByName("ID")->AsInteger();
            break;
          case 6:  // go back to one
            if (slot < side.bookmarks.size() && !side.bookmarks[slot].empty())
              data.GotoBookmark(side.bookmarks[slot]);
            break;
          case 7:
            // A bookmark in index order is the record's key: one whose key
            // changes is given up on both sides.
            if (!data.IsEmpty()) {
              const int32_t id = data.FieldByName("ID")->AsInteger();
              for (size_t i = 0; i < side.bookmarks.size(); ++i)
                if (side.bookmarkIds[i] == id) side.bookmarks[i].clear();
            }
            data.Edit();
            data.FieldByName("NOMBRE")->SetAsString(name);
            data.FieldByName("NUMERO")->SetAsInteger(number);
            data.Post();
            break;
          case 8:
            data.Edit();
            data.FieldByName("NUMERO")->SetAsInteger(number);
            data.Cancel();
            break;
          case 9:
            data.Insert();
            data.FieldByName("NOMBRE")->SetAsString(name);
            data.FieldByName("NUMERO")->SetAsInteger(number);
            data.Post();
            break;
          case 10:
            data.Append();
            data.FieldByName("NOMBRE")->SetAsString(name);
            data.Post();
            break;
          case 11:
            data.Insert();
            data.FieldByName("NOMBRE")->SetAsString(name);
            data.Cancel();
            break;
          case 12:
            data.InsertRecord({Variant::Null(), name, number});
            break;
          case 13:
            data.AppendRecord({Variant::Null(), name});
            break;
          case 14:
            if (data.RecordCount() > 0) data.SetRecNo(1 + recNo % data.RecordCount());
            break;
          case 15: {  // delete (index order only); bookmarks of the row go
            if (data.IsEmpty()) break;
            const int32_t id = data.FieldByName("ID")->AsInteger();
            for (size_t i = 0; i < side.bookmarks.size(); ++i)
              if (side.bookmarkIds[i] == id) side.bookmarks[i].clear();
            data.Delete();
            break;
          }
        }
      });
    }
    ASSERT_EQ(outcomes[0], outcomes[1]) << label;
    ExpectSame(a, b, label);
    if (HasFatalFailure()) return;
  }
  // Each row that scrolls into the window costs one cursor read: after the
  // first, every other row once and the read that meets the end.
  a.link.SetDataSource(nullptr);
  real->First();
  real->ResetRecordReads();
  int32_t rows = 0;
  while (!real->Eof()) {
    ++rows;
    real->Next();
  }
  EXPECT_EQ(real->RecordReads(), rows);
}

INSTANTIATE_TEST_SUITE_P(OrdersAndWindows, OrdoDataSetModelTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 3, 20)));

}  // namespace
}  // namespace ordo::test
