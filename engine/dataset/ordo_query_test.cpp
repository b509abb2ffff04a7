// The query component: the parameter buffer it hands the statement, its
// prepared life, results browsed, filtered, searched and edited as
// datasets (beside SQLite on the same data), detail queries that follow
// their master, and statements without a result.
#include "engine/dataset/ordo_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/golden_query_params.h"
#include "engine/dataset/testing/question_bank.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parameter_buffer.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/parameter_golden.h"
#include "engine/sql/testing/sqlite_memory.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/field.h"

namespace ordo::test {
namespace {

using Rows = std::vector<std::string>;

// A link with a window of its own size.
class TWindowLink : public tk::TDataLink {};

// A query opened through a link that keeps a window of the given size.
struct TWindowedQuery {
  // Takes ownership of the query. The link and its window size are in place before Open, so the
  // rows are read through a window of the requested size from the start.
  TWindowedQuery(TOrdoQuery* query, int32_t window) : Query(query) {
    Source.SetDataSet(Query.get());
    Link.SetDataSource(&Source);
    Link.SetBufferCount(window);
    Query->Open();
  }
  // Members are destroyed in reverse order, so Link and Source go before the query they watch.
  // Keep Query declared first.
  std::unique_ptr<TOrdoQuery> Query;
  tk::TDataSource Source{nullptr};
  TWindowLink Link;
};

// Fixture for the tests below. NewQuery makes queries on the question bank's database, Exec and
// Select run one statement with a query of their own, and ExpectReleased checks that nothing stays
// behind. Queries belong to Owner() but are mostly wrapped in a unique_ptr, so they are destroyed
// before the fixture is.
class QueryTest : public ::testing::Test, protected TQuestionBankFixture {
 protected:
  void SetUp() override {
    // Result tables go to a folder of the test's own.
    std::filesystem::create_directory(Results());
    // ResultFiles counts every entry of this folder, so nothing but result tables may be written
    // there.
    DefaultSession().SetPrivateDir(Results());
  }
  std::string Results() const { return FolderPath() + "resultados/"; }
  size_t ResultFiles() const {
    // The distance to a default-constructed iterator, which is the end, is the number of entries.
    // It does not look into subfolders, and it throws if the folder does not exist.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Results()),
                                             std::filesystem::directory_iterator()));
  }
  // The query has an owner, yet a caller may also hold it in a unique_ptr to end its life earlier.
  // The text is set last and nothing is prepared here.
  TOrdoQuery* NewQuery(const std::string& sql) {
    auto* query = new TOrdoQuery(&Owner());
    query->SetDatabaseName("Vudidor");
    query->SQL().SetText(sql);
    return query;
  }
  // Runs a statement without a result; RowsAffected.
  int32_t Exec(const std::string& sql) {
    // The unique_ptr frees the query on return and also when ExecSQL throws, so a helper statement
    // never counts as an open dataset in ExpectReleased.
    std::unique_ptr<TOrdoQuery> query(NewQuery(sql));
    query->ExecSQL();
    return query->RowsAffected();
  }
  // The rows of a SELECT, columns joined by "|".
  Rows Select(const std::string& sql) {
    std::unique_ptr<TOrdoQuery> query(NewQuery(sql));
    query->Open();
    // The rows are copied out as strings before the query, and its result table with it, is
    // destroyed.
    return RowsOf(*query);
  }
  static std::string RowText(tk::TDataSet& data) {
    std::string row;
    // The separator goes before each field but the first, so a row with CODIGO 1 and CODNIVEL 11
    // reads "1|11".
    for (int32_t i = 0; i < data.FieldCount(); ++i)
      row += (i > 0 ? "|" : "") + data.Fields().Fields(i)->AsString();
    return row;
  }
  static Rows RowsOf(tk::TDataSet& data) {
    Rows rows;
    // Starts from the first row wherever the dataset stood and leaves it at the end. A caller that
    // needs a certain row must move there again.
    for (data.First(); !data.Eof(); data.Next()) rows.push_back(RowText(data));
    return rows;
  }
  // Checks the query itself and then the whole database and results folder, so it also fails when
  // some other dataset is still open. Call it only when the query under test is the last one.
  void ExpectReleased(TOrdoQuery& query) {
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.DBFlags(), 0);
    EXPECT_EQ(query.Database(), nullptr);
    EXPECT_EQ(Database().DataSetCount(), 0);
    EXPECT_EQ(ResultFiles(), 0u);
  }
};

// ---- The parameter buffer ---------------------------------------------------------

TEST_F(QueryTest, TheParameterBufferIsTheGoldenOneAndTheStatementStoresIt) {
  // The list holds ten parameter references, one for each column of the table created next, in the
  // same order.
  const std::string names = kGoldenParameterList;
  EXPECT_EQ(Exec("CREATE TABLE g (c1 INTEGER, c2 FLOAT, c3 DECIMAL(12, 4), c4 DATE, c5 TIME, "
                 "c6 CHAR(10), c7 CHAR(10), c8 MEMO, c9 BLOB, c10 INTEGER)"),
            0);
  std::unique_ptr<TOrdoQuery> insert(NewQuery("INSERT INTO g VALUES (" + names + ")"));
  ASSERT_EQ(insert->Params().Count(), 10);
  SetGoldenParameterValues(*insert);

  // The buffer is built here by a direct call, before any prepare or run, so its layout is checked
  // apart from what the engine does with it.
  const std::unique_ptr<sql::TParameterBuffer> buffer = insert->BuildParameterBuffer();
  EXPECT_EQ(sql::test::CompareGoldenDescriptors(*buffer), "");
  EXPECT_EQ(sql::test::MaskedBytes(*buffer), sql::test::GoldenBytes());
  // Blob values are compared by content. Indexes count from zero, so 7 and 8 are the values for c8
  // and c9.
  EXPECT_EQ(sql::test::BlobAt(*buffer, 7), sql::test::kGoldenMemo);
  EXPECT_EQ(sql::test::BlobAt(*buffer, 8), sql::test::kGoldenBlob);

  // Running the statement with the same values and reading the row back shows that the engine
  // understands each descriptor, not only that the bytes match the golden ones.
  insert->ExecSQL();
  EXPECT_EQ(insert->RowsAffected(), 1);
  EXPECT_FALSE(insert->Active());
  std::unique_ptr<TOrdoQuery> read(NewQuery("SELECT * FROM g"));
  read->Open();
  ASSERT_EQ(read->RecordCount(), 1);
  EXPECT_EQ(read->FieldByName("c1")->AsInteger(), 123456);
  EXPECT_EQ(read->FieldByName("c2")->AsFloat(), 2.5);
  EXPECT_EQ(read->FieldByName("c3")->AsCurrency(), 123456);
  EXPECT_EQ(read->FieldByName("c4")->AsDateTime(), 738000 - 693594.0);
  EXPECT_EQ(read->FieldByName("c5")->AsString(), "1:02:03");
  EXPECT_EQ(read->FieldByName("c6")->AsString(), "año");
  EXPECT_EQ(read->FieldByName("c7")->AsString(), "ab");
  EXPECT_EQ(read->FieldByName("c8")->AsString(), sql::test::kGoldenMemo);
  EXPECT_EQ(read->FieldByName("c9")->AsString(), sql::test::kGoldenBlob);
  EXPECT_TRUE(read->FieldByName("c10")->IsNull());
}

// Each case is judged twice, once by building the buffer and once by running the INSERT, and both
// must give the same error text or none. The boundary is 250 characters: a longer text goes as a
// blob value.
TEST_F(QueryTest, EachParameterGoesAsItsTypeSizeAndValueSay) {
  const struct {
    const char* Name;
    tk::TFieldType Type;
    std::string Value;
    // The expected descriptor. For a string the size is its length in code-page bytes plus one, so
    // three blanks give 4 and 250 characters give 251. The refused cases hold zeros here that are
    // not compared, since no buffer comes back.
    uint8_t EngineType;
    uint8_t Size;
    // Whether the value counts as not NULL. Empty and blank texts are sent without a value,
    // although their descriptor still has the string type and size.
    bool HasValue;
    const char* Error;
  } cases[] = {
      {"250 characters", tk::ftString, std::string(250, 'x'), eftString, 251, true, ""},
      {"251 characters", tk::ftString, std::string(251, 'x'), eftBlob, 12, true, ""},
      {"250 fixed", tk::ftFixedChar, std::string(250, 'x'), eftString, 251, true, ""},
      {"251 fixed", tk::ftFixedChar, std::string(251, 'x'), eftBlob, 12, true, ""},
      {"250 two-byte characters are 250 code-page bytes", tk::ftString,
       [] {
         // Each ñ takes two bytes in UTF-8, so this text is 500 bytes long. It must still pass as
         // a string of 250, which shows that the limit is applied after conversion to the code
         // page.
         std::string s;
         for (int i = 0; i < 250; ++i) s += "ñ";
         return s;
       }(),
       eftString, 251, true, ""},
      {"blanks only", tk::ftString, "   ", eftString, 4, false, ""},
      {"empty", tk::ftString, "", eftString, 1, false, ""},
      {"no data type", tk::ftUnknown, "", 0, 0, false, "No value for parameter 'P'"},
      {"outside the code page", tk::ftString, "Ω", 0, 0, false, "code page"},
  };
  EXPECT_EQ(Exec("CREATE TABLE m (t MEMO)"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TOrdoQuery> query(NewQuery("INSERT INTO m VALUES (:P)"));
    tk::TParam& p = *query->ParamByName("P");
    // The case without a data type gets no value at all. For the others the type is set after the
    // text, so that the type of the case is the one that stands.
    if (c.Type != tk::ftUnknown) p.SetAsString(c.Value);
    p.SetDataType(c.Type);
    std::unique_ptr<sql::TParameterBuffer> buffer;
    // ErrorText gives an empty string when nothing is thrown, which is what the accepted cases
    // expect. On a throw the assignment does not happen and the buffer stays null, hence the test
    // that follows.
    EXPECT_EQ(ErrorText([&] { buffer = query->BuildParameterBuffer(); }), c.Error);
    if (buffer) {
      EXPECT_EQ(buffer->Descriptor(0).FieldType, c.EngineType);
      EXPECT_EQ(buffer->Descriptor(0).PhysicalSize, c.Size);
      // The first byte of a value tells whether it is present; the value itself comes after it.
      EXPECT_EQ(buffer->Values()[0], c.HasValue ? 1 : 0);
      if (c.EngineType == eftBlob) {
        EXPECT_EQ(sql::test::BlobAt(*buffer, 0), c.Value);
      }
    }
    // A run with it has the same verdict, and a refusal leaves nothing
    // prepared.
    EXPECT_EQ(ErrorText([&] { query->ExecSQL(); }), c.Error);
    // An accepted statement stays prepared after ExecSQL, while a refused one must not.
    EXPECT_EQ(query->Prepared(), std::string(c.Error).empty());
    if (c.HasValue) {
      EXPECT_EQ(Select("SELECT COUNT(*) FROM m WHERE t IS NOT NULL"), Rows{"1"});
    }
    // Blank and empty texts insert a row too, with a NULL memo, so each accepted case deletes
    // exactly one row. Emptying the table also keeps the count of 1 above right for the next case.
    EXPECT_EQ(Exec("DELETE FROM m"), std::string(c.Error).empty() ? 1 : 0);
    // ExecSQL leaves the statement prepared, and Close is what unprepares it. Without this the
    // release check would fail for the accepted cases.
    query->Close();
    ExpectReleased(*query);
  }
}

TEST_F(QueryTest, ParameterValuesBeyond65535BytesAreRefusedBeforeAnythingRuns) {
  // 261 texts of 250 characters: 261 * 252 bytes; the 16-bit sum wraps.
  std::string list;
  // Builds ":P1, :P2" and so on up to ":P261". The shorter statement below cuts this list at its
  // last comma, which drops ":P261" only.
  for (int i = 1; i <= 261; ++i) list += (i > 1 ? ", :P" : ":P") + std::to_string(i);
  std::unique_ptr<TOrdoQuery> query(
      NewQuery("UPDATE Preguntas SET CODNIVEL = 7 WHERE PREGUNTA IN (" + list + ")"));
  ASSERT_EQ(query->Params().Count(), 261);
  for (int i = 0; i < 261; ++i) query->Params().Items(i)->SetAsString(std::string(250, 'a'));
  // This text has 16 characters and takes 18 bytes with its value byte and terminator. The total
  // is then 260 * 252 + 18 = 65538, just over the limit, and a 16-bit sum would show it as 2.
  query->Params().Items(0)->SetAsString("Suma dos más dos");
  EXPECT_EQ(ErrorText([&] { query->ExecSQL(); }), sql::kParameterValuesTooLarge);
  ExpectReleased(*query);
  // One parameter fewer fits, and runs.
  query->SQL().SetText("UPDATE Preguntas SET CODNIVEL = 7 WHERE PREGUNTA IN (" +
                       list.substr(0, list.rfind(',')) + ")");
  ASSERT_EQ(query->Params().Count(), 260);
  // Index 0 is left for the real question text set next. The other 259 values match no question,
  // so exactly one row is updated.
  for (int i = 1; i < 260; ++i) query->Params().Items(i)->SetAsString(std::string(250, 'a'));
  query->Params().Items(0)->SetAsString("Suma dos más dos");
  // The size is 65268 + 18 = 65286 bytes, which is within 65535.
  EXPECT_EQ(query->BuildParameterBuffer()->Size(), 259u * 252u + 18u);
  query->ExecSQL();
  EXPECT_EQ(query->RowsAffected(), 1);
  EXPECT_EQ(Select("SELECT CODIGO FROM Preguntas WHERE CODNIVEL = 7"), Rows{"4"});
}

TEST_F(QueryTest, LongTextsSentAsBlobValuesAreStoredWhole) {
  EXPECT_EQ(Exec("CREATE TABLE m (n INTEGER, t MEMO)"), 0);
  std::unique_ptr<TOrdoQuery> insert(NewQuery("INSERT INTO m VALUES (:N, :T)"));
  for (const tk::TFieldType type : {tk::ftString, tk::ftFixedChar}) {
    // 300 characters, beyond the 250 that fit a string value, so both types go as blobs. The last
    // letter is outside ASCII and shows that long texts pass through the code-page conversion too.
    const std::string text = std::string(299, 'z') + "é";
    // The field type's own number serves as the row key, so each pass reads back the row it
    // inserted and not the one of the pass before.
    insert->ParamByName("N")->SetAsInteger(type);
    insert->ParamByName("T")->SetAsString(text);
    insert->ParamByName("T")->SetDataType(type);
    insert->ExecSQL();
    EXPECT_EQ(Select("SELECT t FROM m WHERE n = " + std::to_string(type)), Rows{text});
  }
}

// ---- Text, parameters and preparing -----------------------------------------------

TEST_F(QueryTest, AnSqlChangeKeepsTheValuesOfSurvivingNames) {
  std::unique_ptr<TOrdoQuery> query(
      NewQuery("SELECT CODIGO FROM Preguntas WHERE CODTEMA = :TEMA AND CODNIVEL = :NIVEL"));
  // Each parameter reference becomes a question mark in the text for the engine, and the SQL list
  // ends its line with a line break.
  EXPECT_EQ(query->Text(), "SELECT CODIGO FROM Preguntas WHERE CODTEMA = ? AND CODNIVEL = ?\r\n");
  query->ParamByName("TEMA")->SetAsInteger(2);
  query->ParamByName("NIVEL")->SetAsInteger(1);
  query->Open();
  EXPECT_EQ(RowsOf(*query), (Rows{"4", "12"}));
  // The change closes and unprepares; TEMA survives, NIVEL goes, CLAVE is
  // new and unbound.
  query->SQL().SetText("SELECT CODIGO FROM Preguntas WHERE CODTEMA = :TEMA AND CLAVE > :CLAVE");
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
  ASSERT_EQ(query->Params().Count(), 2);
  EXPECT_EQ(query->Params().Items(0)->AsInteger(), 2);
  // Bound means that the value was given by the caller. The mark survives the text change together
  // with the value.
  EXPECT_TRUE(query->Params().Items(0)->Bound());
  EXPECT_EQ(query->Params().Items(1)->Name(), "CLAVE");
  EXPECT_FALSE(query->Params().Items(1)->Bound());
  EXPECT_EQ(query->Params().FindParam("NIVEL"), nullptr);
  query->ParamByName("CLAVE")->SetDataType(tk::ftLargeint);
  // The value is above 4294967295, so it cannot pass through a 32-bit integer. The comparison in
  // the query gives the right rows only if all 64 bits arrive.
  query->ParamByName("CLAVE")->SetValue(tk::Variant(int64_t{5'000'000'030}));
  query->Open();
  EXPECT_EQ(RowsOf(*query), (Rows{"5", "9", "12"}));
  // Without parameter parsing the text goes as it is.
  query->SetParamCheck(false);
  query->SQL().SetText("SELECT COUNT(*) FROM Temas");
  // With parsing off, the new text does not touch the parameter list. Both old parameters are
  // still there and have to be cleared by hand, because this text refers to none.
  EXPECT_EQ(query->Params().Count(), 2);
  query->Params().Clear();
  query->Open();
  EXPECT_EQ(RowsOf(*query), Rows{"3"});
}

TEST_F(QueryTest, APreparedStatementServesEveryOpenUntilCloseUnprepares) {
  std::unique_ptr<TOrdoQuery> query(NewQuery("SELECT CODIGO FROM Temas"));
  query->Prepare();
  // Kept only to compare addresses later: the same pointer after a reopen means that the statement
  // was not prepared again.
  sql::TQueryStatement* statement = query->Statement();
  ASSERT_NE(statement, nullptr);
  // Preparing alone sets this one flag on the query's hold of the database; ExpectReleased wants
  // the flags back at 0.
  EXPECT_EQ(query->DBFlags(), 1 << 1);
  query->Open();
  // The open result depends on the statement, so UnPrepare is refused until the dataset is closed.
  EXPECT_EQ(ErrorText([&] { query->UnPrepare(); }),
            "Cannot perform this operation on an open dataset");
  // SetActive(false) closes the result and keeps the statement prepared, whereas Close also
  // unprepares. Tests that reopen on the same statement depend on this difference.
  query->SetActive(false);
  query->Open();
  EXPECT_EQ(query->Statement(), statement);
  EXPECT_EQ(RowsOf(*query), (Rows{"1", "2", "3"}));
  query->Close();
  ExpectReleased(*query);
  // An open prepares again.
  query->Open();
  EXPECT_EQ(query->RecordCount(), 3);
  // The database's close closes and unprepares its queries.
  Database().Close();
  EXPECT_FALSE(query->Active());
  ExpectReleased(*query);
}

TEST_F(QueryTest, EmptyAndOneCharacterTextsAreRefused) {
  std::unique_ptr<TOrdoQuery> query(NewQuery(""));
  EXPECT_EQ(ErrorText([&] { query->Open(); }), "No SQL statement available");
  EXPECT_EQ(ErrorText([&] { query->ExecSQL(); }), "No SQL statement available");
  ExpectReleased(*query);
  // A single character gets the same message as an empty text, where an engine parse error would
  // read "engine" and a number as it does further down.
  query->SQL().SetText("x");
  EXPECT_EQ(ErrorText([&] { query->Prepare(); }), "No SQL statement available");
  EXPECT_EQ(ErrorText([&] { query->Open(); }), "No SQL statement available");
  ExpectReleased(*query);
  // A character the code page lacks: nothing is prepared.
  query->SQL().SetText("SELECT CODIGO FROM Temas WHERE TEMA = 'Ω'");
  EXPECT_EQ(ErrorText([&] { query->Prepare(); }), "code page");
  ExpectReleased(*query);
  // A parse error is the engine's, and leaves nothing behind.
  query->SQL().SetText("SELEC CODIGO FROM Temas");
  EXPECT_EQ(ErrorText([&] { query->Open(); }), "engine 11949");
  ExpectReleased(*query);
  EXPECT_EQ(query->EngineVersion(), "3.15");
  // The default of -1 means no limit.
  EXPECT_EQ(query->MaxRowCount(), -1);
}

TEST_F(QueryTest, MaxRowCountLimitsTheResult) {
  std::unique_ptr<TOrdoQuery> query(NewQuery("SELECT CODIGO FROM Preguntas ORDER BY CODIGO"));
  // Set before anything is prepared, so the limit has to be carried over when the open makes the
  // statement.
  query->SetMaxRowCount(3);
  query->Open();
  EXPECT_EQ(RowsOf(*query), (Rows{"1", "2", "3"}));
  query->SetActive(false);
  // Passed on to the prepared statement.
  query->SetMaxRowCount(5);
  // The statement still exists because SetActive(false) does not unprepare. The new limit must
  // reach it at once, not at the next prepare.
  EXPECT_EQ(query->Statement()->MaxRowCount, 5);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 5);
}

// ---- Results as datasets ------------------------------------------------------------

TEST_F(QueryTest, ACannedResultShowsTheRowsSqliteGives) {
  // 40 more questions, appended through a query with parameters.
  std::unique_ptr<TOrdoQuery> insert(NewQuery(
      "INSERT INTO Preguntas (CODTEMA, CODNIVEL, PREGUNTA) VALUES (:TEMA, :NIVEL, :TEXTO)"));
  sql::test::TSqliteMemory sqlite;
  sqlite.Exec(
      "CREATE TABLE Preguntas (CODIGO INTEGER, CODTEMA INTEGER, CODNIVEL INTEGER, "
      "PREGUNTA TEXT)");
  sqlite.Exec("CREATE TABLE Temas (CODIGO INTEGER, TEMA TEXT)");
  // Topic codes count from 1, so the index is raised by one to match the codes in Temas.
  for (size_t i = 0; i < SampleTopics().size(); ++i)
    sqlite.Exec("INSERT INTO Temas VALUES (" + std::to_string(i + 1) + ", '" + SampleTopics()[i] +
                "')");
  for (const TQuestion& q : SampleQuestions())
    sqlite.Exec("INSERT INTO Preguntas VALUES (" + std::to_string(q.Codigo) + ", " +
                std::to_string(q.CodTema) + ", " + std::to_string(q.CodNivel) + ", '" + q.Pregunta +
                "')");
  for (int32_t i = 0; i < 40; ++i) {
    // The remainders spread the new questions over three topics and two levels. For i = 4 the
    // topic is 2 and the level 1.
    const int32_t tema = i % 3 + 1, nivel = i % 2 + 1;
    const std::string text = "Pregunta añadida " + std::to_string(i);
    insert->ParamByName("TEMA")->SetAsInteger(tema);
    insert->ParamByName("NIVEL")->SetAsInteger(nivel);
    insert->ParamByName("TEXTO")->SetAsString(text);
    insert->ExecSQL();
    // The INSERT above leaves CODIGO to the engine. The bank starts with 12 questions, so the new
    // ones are expected to get 13 to 52, and SQLite is given these numbers outright.
    sqlite.Exec("INSERT INTO Preguntas VALUES (" + std::to_string(13 + i) + ", " +
                std::to_string(tema) + ", " + std::to_string(nivel) + ", '" + text + "')");
  }
  // Both engines run the same text. Each query sorts by columns that are unique in its result, so
  // the order of rows is fixed and the lists can be compared directly.
  const char* texts[] = {
      "SELECT CODIGO, CODTEMA, PREGUNTA FROM Preguntas WHERE CODTEMA <> 2 ORDER BY CODIGO DESC",
      "SELECT CODTEMA, CODNIVEL, COUNT(*) AS N FROM Preguntas GROUP BY CODTEMA, CODNIVEL "
      "ORDER BY CODTEMA, CODNIVEL",
      "SELECT p.CODIGO, t.TEMA FROM Preguntas p JOIN Temas t ON p.CODTEMA = t.CODIGO "
      "WHERE p.CODNIVEL = 1 ORDER BY p.CODIGO",
  };
  for (const char* text : texts) {
    const Rows expected = sqlite.Rows(text, "");
    for (const int32_t window : {1, 20}) {
      SCOPED_TRACE(std::string(text) + " window " + std::to_string(window));
      TWindowedQuery windowed(NewQuery(text), window);
      TOrdoQuery* query = windowed.Query.get();
      EXPECT_FALSE(query->Statement()->LiveResult);
      EXPECT_EQ(RowsOf(*query), expected);
      EXPECT_FALSE(query->CanModify());
      EXPECT_EQ(ErrorText([&] { query->Edit(); }), "Cannot modify a read-only dataset");
      // And back from the end.
      Rows backwards;
      // The rows are collected from the last to the first and then compared in reverse, so reading
      // backwards must meet the same rows as reading forwards.
      for (query->Last(); !query->Bof(); query->Prior()) backwards.push_back(RowText(*query));
      EXPECT_EQ(Rows(backwards.rbegin(), backwards.rend()), expected);
      EXPECT_EQ(query->RecordCount(), static_cast<int32_t>(expected.size()));
    }
  }
}

// A canned result longer than several runs of the records it reads ahead
// (432 rows; the runs double from 16 and the last one meets the end), walked
// forward in windows of 1 and 20 while something at some rows reaches the
// cursor: each row, record number and bookmark is the one reading a record
// at a time gives, and the cursor stands where that leaves it.
TEST_F(QueryTest, ARunReadAheadKeepsRowsRecordNumbersBookmarksAndTheCursorInStep) {
  std::vector<int32_t> expected;
  // The loops run in the order of K. The part b * 10 + t is at most 123 and t at most 3, so no two
  // sums coincide. The 12 * 12 * 3 = 432 values go from 1011 to 12123.
  for (int32_t a = 1; a <= 12; ++a)
    for (int32_t b = 1; b <= 12; ++b)
      for (int32_t t = 1; t <= 3; ++t) expected.push_back(a * 1000 + b * 10 + t);
  const auto size = static_cast<int32_t>(expected.size());
  std::vector<int32_t> numbers(expected.size());
  // Record numbers count from 1, while the row index passed to a step counts from 0.
  for (int32_t i = 0; i < size; ++i) numbers[static_cast<size_t>(i)] = i + 1;
  // Whatever a step does, it leaves the query on the row it found it on.
  const struct {
    const char* Name;
    std::function<void(TOrdoQuery&, int32_t)> Step;
  } cases[] = {
      {"nothing", [](TOrdoQuery&, int32_t) {}},
      {"the cursor brought to the row",
       [](TOrdoQuery& q, int32_t row) {
         // Runs at rows 1, 4, 7 and so on. The rows between are left alone, so the walk goes on
         // from a cursor that has just been moved.
         if (row % 3 != 1) return;
         std::vector<uint8_t> record(static_cast<size_t>(q.RecordSize()));
         // GetCurrentRecord takes the cursor to the dataset's row, which reading ahead had left
         // behind. Afterwards the cursor's record number and the record's bytes must agree with
         // the row shown.
         EXPECT_TRUE(q.GetCurrentRecord(record.data())) << row;
         EXPECT_EQ(q.Handle()->GetRecordNumber(), q.RecNo()) << row;
         EXPECT_EQ(std::memcmp(record.data(), q.GetActiveRecBuf(), record.size()), 0) << row;
       }},
      {"a step back and on",
       [](TOrdoQuery& q, int32_t row) {
         // The first such row is 3, so there is always a row before it to step back to.
         if (row % 7 != 3) return;
         q.Prior();
         q.Next();
       }},
      {"a jump on and back",
       [size](TOrdoQuery& q, int32_t row) {
         // The second condition keeps the jump inside the result. A move cut short at the end
         // would be followed by a full move back and leave the query on a different row.
         if (row % 11 != 5 || row + 5 >= size) return;
         q.MoveBy(5);
         q.MoveBy(-5);
       }},
      {"the record count and a refresh",
       [size](TOrdoQuery& q, int32_t row) {
         // Runs at rows 20, 70, 120 and so on. Both the count and the refresh must leave the
         // current row in place, or the rows collected afterwards no longer match.
         if (row % 50 != 20) return;
         EXPECT_EQ(q.RecordCount(), size);
         q.Refresh();
       }},
  };
  for (const auto& c : cases) {
    for (const int32_t window : {1, 20}) {
      SCOPED_TRACE(std::string(c.Name) + ", window " + std::to_string(window));
      TWindowedQuery windowed(NewQuery("SELECT a.CODIGO * 1000 + b.CODIGO * 10 + t.CODIGO AS K "
                                       "FROM Preguntas a, Preguntas b, Temas t ORDER BY K"),
                              window);
      TOrdoQuery* query = windowed.Query.get();
      tk::TField* k = query->FieldByName("K");
      std::vector<int32_t> rows, recNos;
      std::vector<tk::TBookmark> bookmarks;
      for (query->First(); !query->Eof(); query->Next()) {
        const auto row = static_cast<int32_t>(rows.size());
        c.Step(*query, row);
        rows.push_back(k->AsInteger());
        recNos.push_back(query->RecNo());
        bookmarks.push_back(query->GetBookmark());
        // If a step keeps the walk from advancing, the loop would not end. Stopping one row past
        // the expected number lets the comparison below report it instead.
        if (rows.size() > expected.size()) break;
      }
      EXPECT_EQ(rows, expected);
      EXPECT_EQ(recNos, numbers);
      // At the end the cursor went past the last row; a step back from the
      // last row reads the one before it.
      EXPECT_TRUE(query->Handle()->GetEOF());
      // At the end the fields still show the last row, 12123.
      EXPECT_EQ(k->AsInteger(), expected.back());
      query->Prior();
      EXPECT_EQ(k->AsInteger(), expected[expected.size() - 2]);
      // One step back from row 432 is row 431, whose K is 12122.
      EXPECT_EQ(query->RecNo(), size - 1);
      // Each bookmark finds its row again.
      std::vector<int32_t> found, wanted;
      // Every thirteenth bookmark is tried, from index 0 to 429, so the jumps land in several of
      // the runs that were read ahead.
      for (size_t i = 0; i < bookmarks.size(); i += 13) {
        query->GotoBookmark(bookmarks[i]);
        found.push_back(k->AsInteger());
        wanted.push_back(expected[i]);
      }
      EXPECT_EQ(found, wanted);
    }
  }
}

TEST_F(QueryTest, ALiveResultEditsTheTable) {
  std::unique_ptr<TOrdoQuery> query(
      NewQuery("SELECT CODIGO, PREGUNTA, CODTEMA FROM Preguntas WHERE CODTEMA = 3"));
  // This only asks for a live result. Whether the engine granted it for this SELECT is read from
  // the statement after the open.
  query->SetRequestLive(true);
  query->Open();
  ASSERT_TRUE(query->Statement()->LiveResult);
  EXPECT_TRUE(query->CanModify());
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{6, 7, 10}));
  GoToCode(*query, 6);
  query->Edit();
  query->FieldByName("PREGUNTA")->SetAsString("Qué es la respiración");
  query->Post();
  GoToCode(*query, 7);
  query->Edit();
  query->FieldByName("PREGUNTA")->SetAsString("no se guarda");
  // Cancel drops the pending edit; the old text of question 7 is checked in the base table below.
  query->Cancel();
  GoToCode(*query, 10);
  query->Delete();
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{6, 7}));
  query->Close();
  // The base table has the changes.
  auto* table = NewTable("Preguntas");
  table->Open();
  // Twelve questions less the deleted one.
  EXPECT_EQ(table->RecordCount(), 11);
  GoToCode(*table, 6);
  EXPECT_EQ(table->FieldByName("PREGUNTA")->AsString(), "Qué es la respiración");
  GoToCode(*table, 7);
  EXPECT_EQ(table->FieldByName("PREGUNTA")->AsString(), "Partes de la célula");
  // GoToCode throws when it does not find the code, which here shows that question 10 is gone from
  // the table itself.
  EXPECT_THROW(GoToCode(*table, 10), std::runtime_error);
  table->Close();
  // ReadOnly keeps a live result from being changed.
  query->SetReadOnly(true);
  // The live request is still set from before, so the refusal to modify comes from ReadOnly alone.
  query->Open();
  EXPECT_FALSE(query->CanModify());
}

TEST_F(QueryTest, FiltersAndLocateWorkOnAResultAcrossReopens) {
  std::unique_ptr<TOrdoQuery> query(NewQuery("SELECT CODIGO, CODTEMA, PREGUNTA FROM Preguntas"));
  query->SetFilter("CODTEMA = 2");
  query->SetFiltered(true);
  // The second round reopens on the statement kept by SetActive(false). A filter added again on
  // each open would show as two in the count.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    query->Open();
    EXPECT_EQ(Codes(*query), (std::vector<int32_t>{4, 5, 9, 12}));
    // The result keeps only the dataset's one filter.
    EXPECT_EQ(query->Handle()->GetFilters().size(), 1u);
    EXPECT_TRUE(query->Locate("PREGUNTA", tk::Variant("Deriva x al cuadrado"), {}));
    EXPECT_EQ(query->FieldByName("CODIGO")->AsInteger(), 5);
    // This question has code 7 and belongs to topic 3. It exists in the result but is hidden by
    // the filter, so Locate must not find it.
    EXPECT_FALSE(query->Locate("PREGUNTA", tk::Variant("Partes de la célula"), {}));
    EXPECT_TRUE(query->Locate("PREGUNTA", tk::Variant("ecuación"),
                              tk::TLocateOptions{tk::loCaseInsensitive, tk::loPartialKey}));
    EXPECT_EQ(query->FieldByName("CODIGO")->AsInteger(), 9);
    query->SetActive(false);
  }
  query->SetFiltered(false);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 12);
}

TEST_F(QueryTest, ADetailQueryRunsAgainWhenItsMasterMoves) {
  auto* topics = NewTable("Temas");
  auto* source = new tk::TDataSource(&Owner());
  source->SetDataSet(topics);
  std::unique_ptr<TOrdoQuery> query(NewQuery(
      "SELECT CODIGO, PREGUNTA FROM Preguntas WHERE CODTEMA = :CODIGO AND CODNIVEL < :TOPE "
      "ORDER BY CODIGO"));
  query->SetDataSource(source);
  // Only TOPE is given by hand. CODIGO is left unbound so that its value comes from the master's
  // field of the same name.
  query->ParamByName("TOPE")->SetAsInteger(3);
  topics->Open();
  query->Open();
  sql::TQueryStatement* statement = query->Statement();
  // Question 8 is also of topic 1, but its level is 3 and the comparison with TOPE is strict, so
  // it is left out.
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{1, 2, 3, 11}));
  topics->Next();
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{4, 9, 12}));
  topics->Next();
  EXPECT_EQ(Codes(*query), (std::vector<int32_t>{6, 7}));
  // The master's value went in unbound; the bound one stayed; one
  // statement served every run.
  EXPECT_FALSE(query->ParamByName("CODIGO")->Bound());
  EXPECT_EQ(query->ParamByName("CODIGO")->AsInteger(), 3);
  EXPECT_EQ(query->ParamByName("TOPE")->AsInteger(), 3);
  EXPECT_EQ(query->Statement(), statement);
  std::vector<tk::TField*> masterFields, detailFields;
  // CODIGO is both a parameter and a field on each side, so it makes the one pair of link fields.
  // TOPE adds none.
  query->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], topics->FieldByName("CODIGO"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], query->FieldByName("CODIGO"));
  // A link back to the query is refused.
  auto* own = new tk::TDataSource(&Owner());
  own->SetDataSet(query.get());
  topics->Close();
  // The direct loop: this source leads to the query itself.
  EXPECT_EQ(ErrorText([&] { query->SetDataSource(own); }), "Circular data links are not allowed.");
  query->SetDataSource(nullptr);
  auto* third = new TOrdoQuery(&Owner());
  third->SetDataSource(own);
  auto* thirdSource = new tk::TDataSource(&Owner());
  thirdSource->SetDataSet(third);
  // The longer loop: the source leads to the third query, whose own source leads back to this one.
  // The check therefore has to follow the chain of masters and not only look at the first.
  EXPECT_EQ(ErrorText([&] { query->SetDataSource(thirdSource); }),
            "Circular data links are not allowed.");
  // These objects belong to the fixture's owner and live longer than the query, so the links to it
  // are taken apart before it is destroyed.
  third->SetDataSource(nullptr);
  own->SetDataSet(nullptr);
}

TEST_F(QueryTest, AnAbortFromTheProgressEventStopsTheRun) {
  Exec("CREATE TABLE n (i INTEGER)");
  std::unique_ptr<TOrdoQuery> insert(NewQuery("INSERT INTO n VALUES (:I)"));
  // One prepared INSERT serves all 500 rows, with only the parameter's value changing between
  // runs.
  for (int32_t i = 0; i < 500; ++i) {
    insert->ParamByName("I")->SetAsInteger(i);
    insert->ExecSQL();
  }
  std::unique_ptr<TOrdoQuery> query(NewQuery("SELECT i FROM n WHERE i >= 0"));
  std::vector<uint16_t> calls;
  query->OnQueryProgress = [&](tk::TDataSet* sender, uint16_t percent, bool& abort) {
    EXPECT_EQ(sender, query.get());
    calls.push_back(percent);
    // Asks to stop from 20 percent on. The open does not fail: it shows the rows found so far, so
    // the checks below accept any count between 1 and 499.
    abort = percent >= 20;
  };
  query->Open();
  ASSERT_FALSE(calls.empty());
  EXPECT_GT(query->RecordCount(), 0);
  EXPECT_LT(query->RecordCount(), 500);
  // The handler must go before the second open, or it would stop that run as well.
  query->OnQueryProgress = nullptr;
  query->SetActive(false);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 500);
}

// ---- Statements without a result --------------------------------------------------

TEST_F(QueryTest, OpenRefusesAChangeBeforeItRunsAndExecSqlRunsItOnce) {
  // Adding 10 makes a repeated run visible: a level of 1 becomes 11 after one run and would be 21
  // after two.
  std::unique_ptr<TOrdoQuery> update(
      NewQuery("UPDATE Preguntas SET CODNIVEL = CODNIVEL + 10 WHERE CODTEMA = :T"));
  update->ParamByName("T")->SetAsInteger(1);
  // Open needs a result to show and refuses a statement without one before running it, which the
  // count of 0 below confirms.
  EXPECT_EQ(ErrorText([&] { update->Open(); }), "Error creating table handle.");
  EXPECT_FALSE(update->Active());
  ExpectReleased(*update);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Preguntas WHERE CODNIVEL > 10"), Rows{"0"});
  update->ExecSQL();
  EXPECT_EQ(update->RowsAffected(), 5);
  EXPECT_GE(update->ExecutionTime(), 0);
  EXPECT_FALSE(update->Active());
  EXPECT_EQ(Select("SELECT CODIGO, CODNIVEL FROM Preguntas WHERE CODNIVEL > 10 ORDER BY CODIGO"),
            (Rows{"1|11", "2|12", "3|12", "8|13", "11|11"}));
  // Run again with another value: the statement stays prepared.
  sql::TQueryStatement* statement = update->Statement();
  update->ParamByName("T")->SetAsInteger(3);
  update->ExecSQL();
  EXPECT_EQ(update->Statement(), statement);
  EXPECT_EQ(update->RowsAffected(), 3);
  // The five questions of topic 1 and the three of topic 3.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Preguntas WHERE CODNIVEL > 10"), Rows{"8"});
}

TEST_F(QueryTest, AScriptRunsWholeEachTime) {
  std::unique_ptr<TOrdoQuery> script(
      NewQuery("INSERT INTO Niveles (NIVEL) VALUES ('Experto');\nDELETE FROM Niveles WHERE NIVEL = "
               "'Básico'"));
  script->ExecSQL();
  // The count covers the whole script: one row inserted and one deleted.
  EXPECT_EQ(script->RowsAffected(), 2);
  // Unlike a single statement, a script is not kept prepared after ExecSQL, so the next run starts
  // from its first statement again.
  EXPECT_FALSE(script->Prepared());
  script->ExecSQL();
  // The second run started again from the first statement.
  EXPECT_EQ(script->RowsAffected(), 1);
  EXPECT_EQ(Select("SELECT CODIGO, NIVEL FROM Niveles ORDER BY CODIGO"),
            (Rows{"2|Medio", "3|Avanzado", "4|Experto", "5|Experto"}));
  // A script that starts with a SELECT runs whole on open; a last
  // statement without a result fails the open after it ran.
  std::unique_ptr<TOrdoQuery> mixed(
      NewQuery("SELECT CODIGO FROM Niveles; DELETE FROM Niveles WHERE NIVEL = 'Experto'"));
  // The first statement is a SELECT, so the open goes ahead and the DELETE takes effect. The error
  // comes only afterwards, when the last statement gives no result.
  EXPECT_EQ(ErrorText([&] { mixed->Open(); }), "Error creating table handle.");
  EXPECT_EQ(Select("SELECT CODIGO, NIVEL FROM Niveles ORDER BY CODIGO"),
            (Rows{"2|Medio", "3|Avanzado"}));
  // One that ends with a SELECT shows its rows, and each open runs it all.
  mixed->SQL().SetText(
      "INSERT INTO Niveles (NIVEL) VALUES ('Otro'); SELECT CODIGO, NIVEL FROM Niveles");
  // The first statement decides here: a script that begins with an INSERT is refused before it
  // runs, even though it ends with a SELECT. The rows read below contain no 'Otro'.
  EXPECT_EQ(ErrorText([&] { mixed->Open(); }), "Error creating table handle.");
  mixed->SQL().SetText(
      "SELECT NIVEL FROM Niveles WHERE CODIGO = 2; SELECT CODIGO, NIVEL FROM Niveles ORDER BY "
      "CODIGO");
  mixed->Open();
  // The rows are those of the last SELECT; the first one's result is not shown.
  EXPECT_EQ(RowsOf(*mixed), (Rows{"2|Medio", "3|Avanzado"}));
  mixed->SetActive(false);
  // After a script even SetActive(false) leaves nothing prepared, so the next open runs all of it
  // from the start.
  EXPECT_FALSE(mixed->Prepared());
  mixed->Open();
  EXPECT_EQ(RowsOf(*mixed), (Rows{"2|Medio", "3|Avanzado"}));
}

}  // namespace
}  // namespace ordo::test
