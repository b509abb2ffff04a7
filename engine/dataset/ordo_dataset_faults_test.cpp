// The dataset core under failing system calls (the OS-call seam): a post
// whose k-th write fails, and reads that fail while the window scrolls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_dataset.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "engine/files/engine_error.h"
#include "platform/testing/os_faults.h"

namespace ordo::test {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

TTableLayout TopicsLayout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 40}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  return layout;
}

// The error names the table (or one of its files).
bool NamesTable(const EOrdoEngineError& error, const std::string& table) {
  return std::any_of(error.ContextStrings.begin(), error.ContextStrings.end(),
                     [&](const std::string& s) { return s.find(table) != std::string::npos; });
}

TEST(OrdoDataSetFaults, APostWhoseWriteFailsKeepsTheEditAndSucceedsOnceCleared) {
  // The k-th write of the post fails; every k up to the first post that
  // needs fewer writes.
  bool reachedTheEnd = false;
  for (int k = 0; k < 40 && !reachedTheEnd; ++k) {
    SCOPED_TRACE(k);
    TEngineFixture engine;
    engine.CreateTable("Temas", TopicsLayout());
    FillTable(engine.Directory(), "Temas", 10, [](uint32_t i) {
      return TRecordValues{std::monostate(), "tema " + std::to_string(i), int64_t(i)};
    });
    tk::TComponent owner(nullptr);
    auto* data = new TCursorDataSet(&owner, engine.Directory(), "Temas", "PorNombre");
    data->Open();
    data->MoveBy(3);
    const int32_t id = data->FieldByName("ID")->AsInteger();
    data->Edit();
    data->FieldByName("NOMBRE")->SetAsString("cambiado");
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, k});
      try {
        data->Post();
        reachedTheEnd = faults.Injected(TOsCall::Pwrite) == 0;
        ASSERT_TRUE(reachedTheEnd) << "a post passed a failed write";
      } catch (const EOrdoEngineError& error) {
        EXPECT_TRUE(NamesTable(error, "Temas")) << error.what();
        EXPECT_EQ(data->State(), tk::dsEdit);
        EXPECT_EQ(data->FieldByName("NOMBRE")->AsString(), "cambiado");
      }
    }
    if (!reachedTheEnd) data->Post();
    EXPECT_EQ(data->State(), tk::dsBrowse);
    data->Close();
    data->Open();
    EXPECT_EQ(data->RecordCount(), 10);
    std::vector<std::string> names;
    for (data->First(); !data->Eof(); data->Next()) {
      if (data->FieldByName("ID")->AsInteger() == id)
        names.push_back(data->FieldByName("NOMBRE")->AsString());
    }
    EXPECT_EQ(names, std::vector<std::string>{"cambiado"});
  }
  EXPECT_TRUE(reachedTheEnd);
}

TEST(OrdoDataSetFaults, AReadFailingWhileScrollingRaisesItsErrorAndTheDataSetGoesOn) {
  TEngineFixture engine;
  engine.CreateTable("Temas", TopicsLayout());
  const uint32_t records = 3000;  // more than the record cache holds
  FillTable(engine.Directory(), "Temas", records, [](uint32_t i) {
    return TRecordValues{std::monostate(), "tema " + std::to_string(i), int64_t(i)};
  });
  tk::TComponent owner(nullptr);
  auto* data = new TCursorDataSet(&owner, engine.Directory(), "Temas");
  data->SetPhysicalOrder(true);
  data->Open();
  uint16_t code = 0;
  int32_t reached = 0;
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pread, EIO, 0, -1});
    try {
      for (int i = 0; i < static_cast<int>(records) && !data->Eof(); ++i) data->Next();
    } catch (const EOrdoEngineError& error) {
      code = error.ErrorCode;
      EXPECT_NE(error.OSErrorCode, 0);
    }
    EXPECT_GT(faults.Injected(TOsCall::Pread), 0);
    reached = data->FieldByName("NUMERO")->AsInteger();
  }
  EXPECT_NE(code, 0);
  EXPECT_NE(code, ORDO_EOF);
  EXPECT_LT(reached, static_cast<int32_t>(records));
  // With the disk back, the scroll goes on to the end.
  data->Refresh();
  while (!data->Eof()) data->Next();
  EXPECT_EQ(data->FieldByName("NUMERO")->AsInteger(), static_cast<int32_t>(records));
  EXPECT_EQ(data->RecNo(), static_cast<int32_t>(records));
}

}  // namespace
}  // namespace ordo::test
