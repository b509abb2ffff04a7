// The table component beside another process that changes the table:
// master/detail ranges, filters and searches see the other process's rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/dataset_commands.h"
#include "engine/dataset/testing/question_bank.h"
#include "platform/testing/child_process.h"
#include "toolkit/data/data_source.h"

namespace ordo::test {
namespace {

using platform::test::TChildProcess;

class TableMpTest : public ::testing::Test, protected TQuestionBankFixture {
 protected:
  void SetUp() override {
    // The child is made while the parent holds no table open.
    child_ = std::make_unique<TChildProcess>(EngineCommands(AddDataSetCommands));
    EXPECT_EQ(Call("dir " + FolderPath()), "ok");
    EXPECT_EQ(Call("dopen b Preguntas"), "ok");
    DefaultSession().SetStrictChangeDetection(true);
  }
  std::string Call(const std::string& line) { return child_->Call(line); }
  // The child appends a question of a topic and level.
  void AppendInChild(int32_t topic, int32_t level, const std::string& text) {
    EXPECT_EQ(Call("dappend b"), "ok");
    EXPECT_EQ(Call("dset b CODTEMA " + std::to_string(topic)), "ok");
    EXPECT_EQ(Call("dset b CODNIVEL " + std::to_string(level)), "ok");
    EXPECT_EQ(Call("dset b PREGUNTA " + text), "ok");
    EXPECT_EQ(Call("dpost b"), "ok");
  }
  // The child goes to the question of a CODIGO.
  void GoInChild(int32_t code) {
    EXPECT_EQ(Call("dfirst b"), "ok");
    for (int32_t i = 0; i < 20; ++i) {
      if (Call("dget b CODIGO") == "ok " + std::to_string(code)) return;
      EXPECT_EQ(Call("dnext b"), "ok");
    }
    FAIL() << "no question " << code;
  }
  // The child deletes the question of a CODIGO.
  void DeleteInChild(int32_t code) {
    GoInChild(code);
    EXPECT_EQ(Call("ddelete b"), "ok");
  }

  std::unique_ptr<TChildProcess> child_;
};

TEST_F(TableMpTest, TheDetailSeesAnotherProcessRowsAfterAMasterMove) {
  auto* topics = NewTable("Temas");
  auto* source = new tk::TDataSource(&Owner());
  source->SetDataSet(topics);
  auto* questions = NewTable("Preguntas", "Orden_Tema");
  questions->SetMasterSource(source);
  questions->SetMasterFields("CODIGO");
  topics->Open();
  questions->Open();
  EXPECT_EQ(questions->RecordCount(), 5);
  AppendInChild(2, 1, "NuevaDeB");
  topics->Next();
  EXPECT_EQ(Codes(*questions), (std::vector<int32_t>{4, 5, 9, 12, 13}));
  // A row of the current topic shows at the next refresh.
  AppendInChild(2, 3, "OtraDeB");
  questions->Refresh();
  EXPECT_EQ(questions->RecordCount(), 6);
  EXPECT_TRUE(questions->Locate("PREGUNTA", tk::Variant("OtraDeB"), {}));
  EXPECT_EQ(questions->FieldByName("CODIGO")->AsInteger(), 14);
}

TEST_F(TableMpTest, FiltersAndSearchesSeeAnotherProcessRows) {
  for (const bool clone : {false, true}) {
    SCOPED_TRACE(clone ? "clone" : "filter");
    auto* table = NewTable<TSpyTable>("Preguntas");
    table->RefuseLookupCursors = !clone;
    table->SetFilter("CodTema = 3");
    table->SetFiltered(true);
    table->Open();
    const int32_t before = table->RecordCount();
    const std::string text = clone ? "TerceraDeB" : "CuartaDeB";
    AppendInChild(3, 2, text);
    AppendInChild(1, 2, "NoPasa" + text);
    table->Refresh();
    EXPECT_EQ(table->RecordCount(), before + 1);
    // Through the table's own cursor with its filter: the filtered row is
    // found, the other is not.
    EXPECT_TRUE(table->Locate("PREGUNTA", tk::Variant(text), {}));
    EXPECT_EQ(table->FieldByName("PREGUNTA")->AsString(), text);
    EXPECT_TRUE(table->Handle()->GetFilters().size() == 1u);
    table->Close();
  }
}

// Between two searches the child appends a row, changes a row's text and
// deletes a row: each search sees the table as the child left it, whichever
// way it is answered (what it kept from the search before, such as the
// clone or the pages it read, never answers for the changed table).
TEST_F(TableMpTest, EverySearchSeesTheChangesMadeSinceTheSearchBefore) {
  enum TRoute { kCurrentIndex, kClone, kFilter };
  for (const TRoute route : {kCurrentIndex, kClone, kFilter}) {
    SCOPED_TRACE(route);
    auto* table = NewTable<TSpyTable>("Preguntas", route == kCurrentIndex ? "Por_Pregunta" : "");
    table->RefuseLookupCursors = route == kFilter;
    table->Open();
    tk::TField* codigo = table->FieldByName("CODIGO");
    const auto locate = [&](const std::string& text) {
      return table->Locate("PREGUNTA", tk::Variant(text), {}) ? codigo->AsInteger() : 0;
    };
    // Each route changes a row of its own: 4, 5 or 6.
    const int32_t changed = 4 + static_cast<int32_t>(route);
    const std::string before = SampleQuestions()[static_cast<size_t>(changed - 1)].Pregunta;
    EXPECT_EQ(locate(before), changed);
    const int32_t added = 13 + static_cast<int32_t>(route);
    const std::string text = "Nueva" + std::to_string(added);
    AppendInChild(2, 2, text);
    EXPECT_EQ(locate(text), added);
    GoInChild(changed);
    EXPECT_EQ(Call("dedit b"), "ok");
    EXPECT_EQ(Call("dset b PREGUNTA Cambiada" + std::to_string(changed)), "ok");
    EXPECT_EQ(Call("dpost b"), "ok");
    EXPECT_EQ(locate(before), 0);
    EXPECT_EQ(locate("Cambiada" + std::to_string(changed)), changed);
    DeleteInChild(added);
    EXPECT_EQ(locate(text), 0);
    EXPECT_EQ(locate("Partes de la célula"), 7);
    EXPECT_EQ(table->LookupCursorsMade, route == kClone ? 1 : 0);
    EXPECT_TRUE(table->Handle()->GetFilters().empty());
    EXPECT_FALSE(table->Handle()->GetTable()->GetHoldReadLocked());
    table->Close();
  }
}

TEST_F(TableMpTest, ARowDeletedElsewhereLeavesTheNextVisibleOne) {
  auto* table = NewTable("Preguntas");
  table->SetFilter("CodTema = 3");
  table->SetFiltered(true);
  table->Open();
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{6, 7, 10}));
  GoToCode(*table, 7);
  DeleteInChild(7);
  table->Refresh();
  EXPECT_EQ(table->FieldByName("CODIGO")->AsInteger(), 10);
  EXPECT_EQ(table->RecordCount(), 2);
  EXPECT_EQ(Codes(*table), (std::vector<int32_t>{6, 10}));
}

}  // namespace
}  // namespace ordo::test
