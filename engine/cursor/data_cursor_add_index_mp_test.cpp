// An index built on a table beside another process: the other process
// cannot open the table while the keys are built, and finds the new index
// once the table is closed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::EngineCommands;
using test::SampleRow;
using test::SampleTableLayout;
using test::TChildEngine;
using test::TEngineFixture;

// "indexes <table>" -> "ok <secondary index names, comma-separated>".
void AddIndexCommands(TChildEngine& engine) {
  engine.Add("indexes", [](TChildEngine& child, const std::vector<std::string>& words) {
    TDataTable& table = child.Table(words.at(1));
    std::string names;
    for (uint8_t n = 1; n <= table.GetIndexCount(); ++n) {
      if (n > 1) names += ",";
      names += table.GetIndexDescriptor(n).Name.Str();
    }
    return "ok " + names;
  });
}

TEST(AddIndexProcessesTest, AnotherProcessWaitsOutTheBuildAndThenSeesTheIndex) {
  TEngineFixture engine;
  engine.CreateTable("Temas", SampleTableLayout());
  test::FillTable(engine.Directory(), "Temas", 300, [](uint32_t i) {
    return SampleRow("n" + std::to_string(1000 - int(i - 1)), (i - 1) % 5);
  });
  TChildProcess child(EngineCommands(AddIndexCommands));
  ASSERT_EQ(child.Call("dir " + engine.FolderPath()), "ok");
  ASSERT_EQ(child.Call("tablelock 2 1"), "ok");

  auto cursor = engine.OpenCursor("Temas", true);
  std::vector<std::string> duringBuild;
  cursor->Events().IndexProgress = [&](TDataCursor&, uint16_t percent) {
    // Halfway through and at the end of the build.
    if (percent >= 50 && duringBuild.empty()) duringBuild.push_back(child.Call("topen Temas"));
    if (percent == 100) duringBuild.push_back(child.Call("topen Temas"));
  };
  TIndexDescriptor index{};
  index.Name.Assign("PorNumero");
  index.FieldNumbers[0] = 3;
  cursor->AddSecondaryIndex(index);
  EXPECT_EQ(duringBuild, (std::vector<std::string>{"err 11013", "err 11013"}));
  cursor->CloseCursor();

  ASSERT_EQ(child.Call("topen Temas"), "ok");
  EXPECT_EQ(child.Call("indexes Temas"), "ok PorNombre,PorNumero");
  EXPECT_EQ(child.Call("tclose Temas"), "ok");
}

}  // namespace
}  // namespace ordo
