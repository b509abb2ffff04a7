// Index order beside another process that appends to the table between the
// steps of a walk: the walk goes on from its record in the new order (it
// shows what was added after its record, never what was added before it,
// and never a record twice), with strict change detection at every read
// and without it at the page fetch that meets the change, and a range is
// recomputed for what was added inside it. No page stays pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/storage/index_page.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::EngineCommands;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;

std::string Name(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "n%06d", n);
  return text;
}

class IndexWalkProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    // Names ten apart, in a scrambled physical order.
    test::FillTable(Engine.Directory(), "Temas", kRecords, [](uint32_t i) {
      return SampleRow(Name((int(i - 1) * 37 % kRecords + 1) * 10), i - 1);
    });
    Child = std::make_unique<TChildProcess>(EngineCommands(test::AddCursorCommands));
    ASSERT_EQ(Child->Call("dir " + Engine.FolderPath()), "ok");
    ASSERT_EQ(Child->Call("tablelock 20 1"), "ok");
    ASSERT_EQ(Child->Call("topen Temas"), "ok");
    ASSERT_EQ(Child->Call("copen w Temas"), "ok");
  }
  std::string NameOf(TDataCursor& c) {
    return std::get<std::string>(
        test::DecodeRecord(*c.GetTable(), c.GetCurrentRecordBuffer()).at(1));
  }
  void Append(const std::string& name) {
    ASSERT_EQ(Child->Call("cappend w " + name + " 0").substr(0, 2), "ok");
  }
  static bool NoPagePinned(TDataCursor& c) {
    bool none = true;
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
      c.GetTable()->GetIndexFile().GetPageCache(slot).ForEach(
          [&](const TPage& page) { none = none && !page.IsPinned(); });
    }
    return none;
  }
  static constexpr int kRecords = 600;
  TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
};

TEST_F(IndexWalkProcessesTest, AWalkGoesOnFromItsRecordWhileAnotherProcessAppends) {
  int added = 0;
  char pass = 'a';
  for (const bool strict : {true, false}) {
    for (const bool backward : {false, true}) {
      ++pass;
      SCOPED_TRACE(std::string(strict ? "strict" : "relaxed") + (backward ? ", back" : ""));
      Engine.Session().SetStrictChangeDetection(strict);
      auto cursor = Engine.OpenCursor("Temas");
      TDataCursor& c = *cursor;
      c.SetIndexName("PorNombre");
      std::vector<uint8_t> buffer(c.GetRecordSize());
      std::vector<std::string> seen;
      std::set<std::string> ahead;   // added beyond the walk's record: must show
      std::set<std::string> behind;  // added before it: must not
      if (backward) {
        c.SetToEnd();
      } else {
        c.SetToBegin();
      }
      for (int step = 0;; ++step) {
        const uint16_t code =
            backward ? c.GetPriorRecord(buffer.data()) : c.GetNextRecord(buffer.data());
        if (code != 0) {
          EXPECT_EQ(code, backward ? ORDO_BOF : ORDO_EOF);
          break;
        }
        seen.push_back(NameOf(c));
        if (step % 25 == 5) {
          // One key just beyond the walk's record, one just behind it.
          const int at = std::stoi(seen.back().substr(1, 6));
          const int next = backward ? at - 3 - added % 3 : at + 3 + added % 3;
          const int prior = backward ? at + 4 + added % 3 : at - 4 - added % 3;
          ++added;
          // Each pass adds names of its own (a letter after the number).
          const std::string beyond = Name(next) + pass;
          const std::string before = Name(prior) + pass;
          Append(beyond);
          Append(before);
          ahead.insert(beyond);
          behind.insert(before);
          // Without strict detection the change is met by the next page
          // fetch that reads from the file.
          if (!strict) c.DiscardTableBuffers();
        }
      }
      std::vector<std::string> ordered = seen;
      if (backward) std::reverse(ordered.begin(), ordered.end());
      EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
      EXPECT_EQ(std::adjacent_find(ordered.begin(), ordered.end()), ordered.end());
      const std::set<std::string> shown(seen.begin(), seen.end());
      for (const std::string& name : ahead) EXPECT_EQ(shown.count(name), 1u) << name;
      for (const std::string& name : behind) EXPECT_EQ(shown.count(name), 0u) << name;
      for (int i = 1; i <= kRecords; ++i) EXPECT_EQ(shown.count(Name(i * 10)), 1u);
      EXPECT_TRUE(NoPagePinned(c));
    }
  }
}

TEST_F(IndexWalkProcessesTest, ACursorBeforeTheFirstOrAfterTheLastStaysThereOverAnAppend) {
  int added = 0;
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto cursor = Engine.OpenCursor("Temas");
    TDataCursor& c = *cursor;
    c.SetIndexName("PorNombre");
    std::vector<uint8_t> buffer(c.GetRecordSize());
    // Before the first record, a record sorting before every other comes:
    // the next read gives it.
    c.SetToBegin();
    ++added;
    const std::string low = std::string("a") + char('9' - added);
    Append(low);
    if (!strict) c.Refresh();
    ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(NameOf(c), low);
    EXPECT_EQ(c.GetRecordNumber(), 1);
    // After the last, one sorting after every other: the prior read gives it.
    c.SetToEnd();
    const std::string high = std::string("z") + char('0' + added);
    Append(high);
    if (!strict) c.Refresh();
    EXPECT_TRUE(c.GetEOF());
    ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(NameOf(c), high);
    EXPECT_EQ(c.GetRecordNumber(), int32_t(c.GetRecordCount()));
  }
}

TEST_F(IndexWalkProcessesTest, ARangeIsRecomputedForAnotherProcessesAppend) {
  auto cursor = Engine.OpenCursor("Temas");
  TDataCursor& c = *cursor;
  c.SetIndexName("PorNombre");
  const std::vector<uint8_t> from = test::EncodeRecord(*c.GetTable(), SampleRow(Name(1000), 0));
  const std::vector<uint8_t> to = test::EncodeRecord(*c.GetTable(), SampleRow(Name(2000), 0));
  c.SetRange(false, from.data(), 1, to.data(), 1);
  ASSERT_EQ(c.GetRecordCount(), 101u);
  ASSERT_TRUE(c.SetToRecNo(50));
  EXPECT_EQ(NameOf(c), Name(1490));
  Append(Name(1005));
  Append(Name(5005));
  c.Refresh();
  EXPECT_EQ(c.GetRecordCount(), 102u);
  EXPECT_EQ(NameOf(c), Name(1490));
  EXPECT_EQ(c.GetRecordNumber(), 51);
  ASSERT_TRUE(c.SetToRecNo(2));
  EXPECT_EQ(NameOf(c), Name(1005));
}

}  // namespace
}  // namespace ordo
