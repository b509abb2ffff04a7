// Whole-table operations against a table another process holds: deleting,
// renaming and overwriting are refused with the files left as they were, and
// the header of a table another process holds exclusively cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::ErrorCodeOf;
using test::SampleTableLayout;
using test::TCursorDefinition;
using test::TEngineFixture;

// Two processes share one folder: the test's own, which tries the whole-table operations, and a
// child that takes text commands and answers "ok", with a value for some. SetUp starts the child,
// points it at the folder and creates Temas with a memo field, so the table has a BLOB file
// besides data and index. Each test has the child take the table, expects ORDO_OSEACCES from its
// own cursors, then has the child let go and tries again. The child's opens are asserted, since
// without a real hold the refusals would prove nothing.
class TablesInUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Child = std::make_unique<TChildProcess>(test::EngineCommands(test::AddCursorCommands));
    ASSERT_EQ(Child->Call("dir " + Engine.FolderPath()), "ok");
    test::TTableLayout layout = SampleTableLayout();
    layout.Fields.push_back({"NOTAS", eftBlob, 0, efsMemo});
    test::CreateTableWithCursor(Engine.Directory(), "Temas", layout);
  }
  std::vector<char> Bytes(std::string_view file) const {
    std::ifstream in(Engine.Path(file), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Sets the cursor up but leaves it unopened. Used as a temporary, it is gone at the end of its
  // statement.
  std::unique_ptr<TDataCursor> Closed(std::string_view name) {
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    return cursor;
  }
  TEngineFixture Engine;
  // Declared after Engine and so destroyed before it: the child goes first.
  std::unique_ptr<TChildProcess> Child;
};

TEST_F(TablesInUseTest, AHeldTableIsNeitherDeletedRenamedNorOverwritten) {
  ASSERT_EQ(Child->Call("topen Temas"), "ok");
  ASSERT_EQ(Child->Call("copen w Temas"), "ok");
  ASSERT_EQ(Child->Call("cappend w uno 1 -"), "ok 1");
  // Read after the child's append, so any later difference comes from a refused operation.
  const std::vector<char> data = Bytes("Temas.DAT");
  const std::vector<char> index = Bytes("Temas.IDX");

  EXPECT_EQ(ErrorCodeOf([&] { Closed("Temas")->DeleteTable(); }), ORDO_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { Closed("Temas")->RenameTable("Otra"); }), ORDO_OSEACCES);
  TCursorDefinition replacement = TCursorDefinition::FromLayout(SampleTableLayout());
  EXPECT_EQ(ErrorCodeOf([&] { replacement.Create(*Closed("Temas"), true); }), ORDO_OSEACCES);

  EXPECT_EQ(Bytes("Temas.DAT"), data);
  EXPECT_EQ(Bytes("Temas.IDX"), index);
  EXPECT_TRUE(std::filesystem::exists(Engine.Path("Temas.BLB")));
  EXPECT_FALSE(std::filesystem::exists(Engine.Path("Otra.DAT")));
  EXPECT_FALSE(std::filesystem::exists(Engine.Path("Otra.IDX")));
  // The child still reads its one record through the table it holds.
  EXPECT_EQ(Child->Call("count Temas"), "ok 1");

  // Once the other process lets go, the table moves.
  ASSERT_EQ(Child->Call("cclose w"), "ok");
  ASSERT_EQ(Child->Call("tclose Temas"), "ok");
  Closed("Temas")->RenameTable("Otra");
  EXPECT_EQ(Bytes("Otra.DAT"), data);
}

TEST_F(TablesInUseTest, TheHeaderOfATableHeldExclusivelyElsewhereIsRefused) {
  TDataHeader header{};
  Closed("Temas")->GetTableInfo(&header);
  // The three fields of the sample layout plus NOTAS.
  EXPECT_EQ(header.FieldCount, 4);
  ASSERT_EQ(Child->Call("topen Temas exclusive"), "ok");
  EXPECT_EQ(ErrorCodeOf([&] { Closed("Temas")->GetTableInfo(&header); }), ORDO_OSEACCES);
  ASSERT_EQ(Child->Call("tclose Temas"), "ok");
  // No expectation is needed: a throw here fails the test.
  Closed("Temas")->GetTableInfo(&header);
}

}  // namespace
}  // namespace ordo
