// The query component beside another process: a detail query sees the
// other process's rows when it runs again, and a row the other process
// holds refuses an edit through a live result while browsing goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/ordo_query.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/dataset_commands.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/question_bank.h"
#include "engine/files/engine_error.h"
#include "platform/testing/child_process.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/field.h"

namespace ordo::test {
namespace {

using platform::test::TChildProcess;

class QueryMpTest : public ::testing::Test, protected TQuestionBankFixture {
 protected:
  void SetUp() override {
    // The child is made while the parent holds no table open.
    child_ = std::make_unique<TChildProcess>(EngineCommands(AddDataSetCommands));
    EXPECT_EQ(Call("dir " + FolderPath()), "ok");
    EXPECT_EQ(Call("retries 2 1"), "ok");
    EXPECT_EQ(Call("dopen b Preguntas"), "ok");
    std::filesystem::create_directory(FolderPath() + "resultados");
    DefaultSession().SetPrivateDir(FolderPath() + "resultados/");
    DefaultSession().SetStrictChangeDetection(true);
    DefaultSession().SetLockRetryCount(2);
    DefaultSession().SetLockWaitTime(1);
  }
  std::string Call(const std::string& line) { return child_->Call(line); }
  TOrdoQuery* NewQuery(const std::string& sql) {
    auto* query = new TOrdoQuery(&Owner());
    query->SetDatabaseName("Vudidor");
    query->SQL().SetText(sql);
    return query;
  }
  // Moves the child's dataset to the question of a CODIGO.
  void ChildTo(int32_t code) {
    EXPECT_EQ(Call("dfirst b"), "ok");
    for (int32_t i = 0; i < 20; ++i) {
      if (Call("dget b CODIGO") == "ok " + std::to_string(code)) return;
      EXPECT_EQ(Call("dnext b"), "ok");
    }
    FAIL() << "no question " << code;
  }

  std::unique_ptr<TChildProcess> child_;
};

TEST_F(QueryMpTest, ADetailQueryShowsAnotherProcessRowsWhenItRunsAgain) {
  auto* topics = NewTable("Temas");
  auto* source = new tk::TDataSource(&Owner());
  source->SetDataSet(topics);
  TOrdoQuery* query =
      NewQuery("SELECT CODIGO FROM Preguntas WHERE CODTEMA = :CODIGO ORDER BY CODIGO");
  query->SetDataSource(source);
  topics->Open();
  query->Open();
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{1, 2, 3, 8, 11}));
  // The other process adds a question of topic 2 and changes one of topic 3.
  EXPECT_EQ(Call("dappend b"), "ok");
  EXPECT_EQ(Call("dset b CODTEMA 2"), "ok");
  EXPECT_EQ(Call("dset b PREGUNTA NuevaDeB"), "ok");
  EXPECT_EQ(Call("dpost b"), "ok");
  ChildTo(7);
  EXPECT_EQ(Call("dedit b"), "ok");
  EXPECT_EQ(Call("dset b CODTEMA 2"), "ok");
  EXPECT_EQ(Call("dpost b"), "ok");
  topics->Next();
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{4, 5, 7, 9, 12, 13}));
  topics->Next();
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{6, 10}));
}

TEST_F(QueryMpTest, ARowAnotherProcessHoldsRefusesAnEditThroughALiveResult) {
  TOrdoQuery* query =
      NewQuery("SELECT CODIGO, PREGUNTA FROM Preguntas WHERE CODTEMA = 3 ORDER BY CODIGO");
  query->SetRequestLive(true);
  query->Open();
  ASSERT_TRUE(query->CanModify());
  ChildTo(7);
  ASSERT_EQ(Call("dedit b"), "ok");
  GoToCode(*query, 7);
  EXPECT_EQ(ErrorText([&] { query->Edit(); }), "engine " + std::to_string(ORDO_RECLOCKFAILED));
  EXPECT_EQ(query->State(), tk::dsBrowse);
  // Browsing and the other rows are unaffected.
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{6, 7, 10}));
  GoToCode(*query, 10);
  query->Edit();
  query->FieldByName("PREGUNTA")->SetAsString("Ácidos, bases y sales");
  query->Post();
  // A canned result of the same rows reads the held row too.
  TOrdoQuery* canned = NewQuery("SELECT CODIGO, PREGUNTA FROM Preguntas WHERE CODTEMA = 3");
  canned->Open();
  EXPECT_EQ(canned->RecordCount(), 3);
  // Once the other process lets go, the edit goes through.
  EXPECT_EQ(Call("dcancel b"), "ok");
  GoToCode(*query, 7);
  query->Edit();
  query->FieldByName("PREGUNTA")->SetAsString("Partes de la célula animal");
  query->Post();
  ChildTo(7);
  EXPECT_EQ(Call("drefresh b"), "ok");
  EXPECT_EQ(Call("dget b PREGUNTA"), "ok Partes de la célula animal");
  ChildTo(10);
  EXPECT_EQ(Call("dget b PREGUNTA"), "ok Ácidos, bases y sales");
}

}  // namespace
}  // namespace ordo::test
