// What the program sees of an engine failure through its one header: the
// exception's code, message and context strings as raised by real engine
// work under the components.

#include "engine/dataset/engine_services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/testing/components_fixture.h"

namespace ordo {
namespace {

// Each test gets a database over the fixture's folder. fixture_ is declared before database_, so
// the folder exists when the constructor body asks for its path and is destroyed only after the
// database.
class EngineServicesTest : public ::testing::Test {
 protected:
  EngineServicesTest() {
    database_.SetDatabaseName("Vudidor");
    database_.SetDirectory(fixture_.FolderPath());
  }

  // Appends two records to a fresh table of that name; the second one's
  // refusal.
  program::EOrdoEngineError AppendFailure(const std::string& table,
                                          const test::TRecordValues& first,
                                          const test::TRecordValues& second) {
    // Index fields are numbered from 1: the primary index covers CLAVE and PorNombre covers
    // NOMBRE. The cases rely on both refusing duplicates.
    test::TTableLayout layout;
    layout.Fields = {{"CLAVE", eftInteger}, {"NOMBRE", eftString, 30}};
    layout.Primary = {"", {1}, true};
    layout.Secondary = {{"PorNombre", {2}, true}};
    test::CreateTableIn(database_, table, layout);
    TDataCursor cursor(*database_.Directory());
    cursor.SetTableName(table);
    cursor.SetPhysicalOrder(true);
    cursor.OpenCursor();
    test::AppendRow(cursor, first);
    try {
      test::AppendRow(cursor, second);
    } catch (const program::EOrdoEngineError& e) {
      return e;
    }
    ADD_FAILURE() << "the second append was taken";
    // FAIL() cannot be used in a function that returns a value, so the failure is recorded above
    // and a code of 0 goes back, which the caller's comparison also rejects.
    return program::EOrdoEngineError(0);
  }

  test::TComponentsFixture fixture_;
  TOrdoDatabase database_{nullptr};
};

TEST_F(EngineServicesTest, AKeyViolationNamesItsIndexAndTable) {
  // Each second record repeats exactly one key of the first record, {1, "uno"}, so only one index
  // can be to blame: {1, "otro"} collides on CLAVE alone and {2, "uno"} on NOMBRE alone. The table
  // names differ because both cases create their table in the same folder.
  const struct {
    const char* What;
    const char* Table;
    test::TRecordValues Second;
    std::string Index;
  } cases[] = {
      {"primary", "Temas", {int64_t{1}, std::string("otro")}, "Primary"},
      {"secondary", "Niveles", {int64_t{2}, std::string("uno")}, "PorNombre"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const program::EOrdoEngineError e =
        AppendFailure(c.Table, {int64_t{1}, std::string("uno")}, c.Second);
    EXPECT_EQ(e.ErrorCode, ORDO_KEYVIOL);
    // The layout leaves the primary index's name empty, yet the error must still name it, as
    // "Primary".
    EXPECT_EQ(e.ContextStrings[ceIndex], c.Index);
    EXPECT_EQ(e.ContextStrings[ceTable], c.Table);
    EXPECT_EQ(std::string(e.what()), "Ordo Engine Error # 9729 Duplicate key found in the index '" +
                                         c.Index + "' of the table '" + c.Table + "'");
    // The program's handler tells it from the toolkit's other errors.
    const tk::EDatabaseError& base = e;
    EXPECT_NE(dynamic_cast<const program::EOrdoEngineError*>(&base), nullptr);
    EXPECT_EQ(ExceptionToErrorCode(std::make_exception_ptr(e)), ORDO_KEYVIOL);
  }
}

TEST_F(EngineServicesTest, AMissingFolderGivesTheOperatingSystemsError) {
  TOrdoDatabase missing(nullptr);
  missing.SetDatabaseName("Falta");
  missing.SetDirectory(fixture_.Path("no/existe"));
  // Opening the database stands outside the try block, so it has to succeed even though the folder
  // is absent; the error is expected only when the cursor opens the table.
  missing.Open();
  TDataCursor cursor(*missing.Directory());
  cursor.SetTableName("Temas");
  try {
    cursor.OpenCursor();
    FAIL() << "a table in a missing folder opened";
  } catch (const program::EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_OSENOENT);
    EXPECT_EQ(e.OSErrorCode, ENOENT);
    // Only a part of the text is compared, so the context may hold more than the bare table name.
    EXPECT_NE(e.ContextStrings[ceTable].find("Temas"), std::string::npos);
  }
}

TEST(EngineServicesDateTest, DatesForFilterTextsAreTheFixedForm) {
  // Dates count days from 1899-12-30, which makes day 45658 the first of January 2025.
  EXPECT_EQ(program::DateToFixedText(45658.0), "2025-01-01");
}

}  // namespace
}  // namespace ordo
