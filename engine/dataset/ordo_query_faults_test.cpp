// The query component when the engine fails under it: a statement that
// cannot be prepared (a missing table) and reads and writes that fail at
// every step of a run (the OS-call seam) leave the query closed and
// unprepared with no result table behind, and the same query opens once
// the cause is gone.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/ordo_query.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/question_bank.h"
#include "engine/files/engine_error.h"
#include "engine/sql/testing/result_memory_bound.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/field.h"

namespace ordo::test {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

class QueryFaultsTest : public ::testing::Test, protected TQuestionBankFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(Results());
    DefaultSession().SetPrivateDir(Results());
  }
  std::string Results() const { return FolderPath() + "resultados/"; }
  // Results as files, whose reads and writes the tests make fail.
  sql::test::TScopedResultMemoryBound resultsAsFiles_{0};
  size_t ResultFiles() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Results()),
                                             std::filesystem::directory_iterator()));
  }
  std::unique_ptr<TOrdoQuery> NewQuery(const std::string& sql) {
    auto query = std::make_unique<TOrdoQuery>(nullptr);
    query->SetDatabaseName("Vudidor");
    query->SQL().SetText(sql);
    return query;
  }
  void ExpectClosedAndReleased(TOrdoQuery& query) {
    EXPECT_FALSE(query.Active());
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.DBFlags(), 0);
    EXPECT_EQ(Database().DataSetCount(), 0);
    EXPECT_EQ(ResultFiles(), 0u) << [&] {
      std::string names;
      for (const auto& entry : std::filesystem::directory_iterator(Results()))
        names += entry.path().filename().string() + " ";
      return names;
    }();
  }
};

TEST_F(QueryFaultsTest, AMissingTableFailsThePrepareAndTheQueryOpensOnceItExists) {
  std::unique_ptr<TOrdoQuery> query = NewQuery("SELECT n FROM Faltante WHERE n > :Tope");
  query->ParamByName("Tope")->SetAsInteger(1);
  const std::string error = ErrorText([&] { query->Open(); });
  EXPECT_EQ(error.rfind("engine ", 0), 0u) << error;
  ExpectClosedAndReleased(*query);
  EXPECT_EQ(ErrorText([&] { query->ExecSQL(); }), error);
  ExpectClosedAndReleased(*query);
  std::unique_ptr<TOrdoQuery> create = NewQuery("CREATE TABLE Faltante (n INTEGER)");
  create->ExecSQL();
  create = NewQuery("INSERT INTO Faltante VALUES (2)");
  create->ExecSQL();
  create.reset();
  query->Open();
  EXPECT_EQ(query->RecordCount(), 1);
  EXPECT_EQ(query->FieldByName("n")->AsInteger(), 2);
}

TEST_F(QueryFaultsTest, AFailedReadOrWriteAtAnyStepLeavesNothingBehind) {
  const char* text =
      "SELECT CODIGO, PREGUNTA FROM Preguntas WHERE CODNIVEL = :Nivel ORDER BY PREGUNTA";
  const std::vector<std::string> expected{"Conjuga el verbo caminar", "Ecuación de segundo grado",
                                          "Partes de la célula", "¿Dónde va la tilde en árbol?"};
  const auto rows = [](TOrdoQuery& query) {
    std::vector<std::string> texts;
    for (query.First(); !query.Eof(); query.Next())
      texts.push_back(query.FieldByName("PREGUNTA")->AsString());
    return texts;
  };
  for (const TOsCall call : {TOsCall::Pread, TOsCall::Pwrite}) {
    // The k-th call of the kind fails; every k up to the first open that
    // makes fewer calls.
    bool reachedTheEnd = false;
    int failures = 0;
    for (int k = 0; k < 200 && !reachedTheEnd; ++k) {
      SCOPED_TRACE(std::string(call == TOsCall::Pread ? "pread " : "pwrite ") + std::to_string(k));
      std::unique_ptr<TOrdoQuery> query = NewQuery(text);
      query->ParamByName("Nivel")->SetAsInteger(2);
      {
        TScopedOsFaults faults;
        faults.Add({call, EIO, k});
        try {
          query->Open();
          reachedTheEnd = faults.Injected(call) == 0;
          ASSERT_TRUE(reachedTheEnd) << "an open passed a failed call";
        } catch (const EOrdoEngineError&) {
          ++failures;
          ExpectClosedAndReleased(*query);
        }
      }
      if (!reachedTheEnd) query->Open();
      EXPECT_EQ(rows(*query), expected);
      query->Close();
      EXPECT_EQ(ResultFiles(), 0u);
    }
    EXPECT_TRUE(reachedTheEnd);
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
}  // namespace ordo::test
