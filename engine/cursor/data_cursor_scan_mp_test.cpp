// A long read beside another process that appends and deletes: records read
// in runs (the data file's scan buffer in physical order, records read ahead
// for the leaf entries in index order) never outlive the change check. After
// each check point (the next read with strict change detection, a Refresh
// without it) the rest of the pass and a whole pass show exactly the records
// the other process sees, read on record by record or in blocks. A run kept
// through this process's own post is served again only after the next
// check point; without strict detection that check reads the files' change
// counters without a lock while they are the ones the post left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/engine_error.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::EngineCommands;
using test::ReadAll;
using test::ReadForward;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using test::TRecordValues;

constexpr uint32_t kRows = 1500;
constexpr uint32_t kReadFirst = 300;

std::string NameOf(uint32_t i) {
  // Index order differs from the record order.
  std::string digits = std::to_string(i * 7919 % 10007);
  return "n" + std::string(5 - digits.size(), '0') + digits;
}

int64_t IdOf(const TRecordValues& row) {
  return std::get<int64_t>(row.at(0));
}

// The rest of the pass read in blocks of 37 records.
std::vector<TRecordValues> ReadForwardInBlocks(TDataCursor& cursor) {
  const uint32_t size = cursor.GetRecordSize();
  std::vector<uint8_t> block(size_t(37) * size);
  std::vector<TRecordValues> rows;
  for (;;) {
    uint32_t count = 37;
    const uint16_t code = cursor.ReadRecordBlock(count, block.data());
    for (uint32_t i = 0; i < count; ++i)
      rows.push_back(test::DecodeRecord(*cursor.GetTable(), block.data() + size_t(i) * size));
    if (code != 0) {
      EXPECT_EQ(code, ORDO_EOF);
      return rows;
    }
  }
}

class ScanProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Lista", SampleTableLayout());
    test::FillTable(Engine.Directory(), "Lista", kRows,
                    [](uint32_t i) { return SampleRow(NameOf(i), i); });
    Child = std::make_unique<TChildProcess>(EngineCommands(test::AddCursorCommands));
    ASSERT_EQ(Child->Call("dir " + Engine.FolderPath()), "ok");
    ASSERT_EQ(Child->Call("tablelock 20 1"), "ok");
    ASSERT_EQ(Child->Call("topen Lista"), "ok");
    ASSERT_EQ(Child->Call("copen w Lista"), "ok");
  }

  // The other process's whole pass: its record count and the sum of the ids.
  std::pair<uint64_t, uint64_t> ChildView() {
    std::istringstream reply(Child->Call("call w"));
    std::string ok;
    uint64_t count = 0;
    uint64_t sum = 0;
    reply >> ok >> count >> sum;
    EXPECT_EQ(ok, "ok");
    return {count, sum};
  }

  TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
};

TEST_F(ScanProcessesTest, ARunningScanSeesAppendsAndDeletesAtEachCheckPoint) {
  uint32_t round = 0;
  for (const bool strict : {true, false}) {
    // The rest of the pass is read record by record or in blocks.
    // nullptr: physical order; "": the primary index (records in number
    // order, read in runs along its leaves).
    for (const auto& [index, blocks] : std::initializer_list<std::pair<const char*, bool>>{
             {nullptr, false},
             {nullptr, true},
             {"", false},
             {"", true},
             {"PorNombre", false},
             {"PorNombre", true}}) {
      SCOPED_TRACE(std::string(strict ? "strict " : "relaxed ") +
                   (index == nullptr ? "physical" : *index != 0 ? index : "primary") +
                   (blocks ? ", in blocks" : ""));
      Engine.Session().SetStrictChangeDetection(strict);
      auto cursor = Engine.OpenCursor("Lista");
      if (index != nullptr) {
        // From physical order the primary index is reached through another.
        cursor->SetIndexName("PorNombre");
        cursor->SetIndexName(index);
        ASSERT_FALSE(cursor->IsPhysicalOrder());
      }
      cursor->SetToBegin();
      std::vector<int64_t> seen;
      std::vector<uint8_t> buffer(cursor->GetRecordSize());
      for (uint32_t i = 0; i < kReadFirst; ++i) {
        ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        seen.push_back(TDataCursor::GetRecordID(buffer.data()));
      }
      const uint32_t standingOn = cursor->GetPhysicalRecordNumber();
      // Deletes among the records read ahead of the position and far beyond
      // it, then appends that reuse the freed records; the record the cursor
      // stands on stays.
      std::vector<uint32_t> erased;
      for (uint32_t n : {kReadFirst + 20, kReadFirst + 21, kReadFirst + 90, 1200u, 1201u}) {
        const uint32_t slot = n + round * 7;
        if (slot == standingOn) continue;
        ASSERT_EQ(Child->Call("cerase w " + std::to_string(slot)), "ok");
        erased.push_back(slot);
      }
      for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(Child->Call("cappend w " + NameOf(20000 + round * 10 + i) + " 7").substr(0, 2),
                  "ok");
      }
      ++round;
      if (!strict) cursor->Refresh();
      const std::vector<TRecordValues> rest =
          blocks ? ReadForwardInBlocks(*cursor) : ReadForward(*cursor);
      const std::vector<TRecordValues> whole = ReadAll(*cursor);
      const auto [count, sum] = ChildView();
      ASSERT_EQ(whole.size(), count);
      uint64_t ids = 0;
      for (const TRecordValues& row : whole) ids += uint64_t(IdOf(row));
      EXPECT_EQ(ids, sum);
      // The rest of the pass is the whole pass after the record it stood on.
      size_t at = 0;
      while (at < whole.size() && IdOf(whole[at]) != seen.back()) ++at;
      ASSERT_LT(at, whole.size()) << "the record the cursor stood on is still there";
      ASSERT_EQ(rest.size(), whole.size() - at - 1);
      for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], whole[at + 1 + i]) << i;
      // In physical and primary order every change lies after the position
      // (the appends take new ids): the records read before the check point
      // are the whole pass's first ones.
      if (index == nullptr || *index == 0) {
        ASSERT_EQ(at + 1, seen.size());
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(IdOf(whole[i]), seen[i]) << i;
      }
    }
  }
}

// The run read in physical order is kept through this process's own posts
// (the bytes they wrote copied into it) while the other process changes the
// record after each one posted: the next read after a post sees that change
// in both modes, and the posts over records read from the run kept write
// what the file ends up holding.
TEST_F(ScanProcessesTest, TheReadAfterAnOwnPostSeesTheOtherProcessesChange) {
  // Record n as filled has id n.
  const auto row = [](uint32_t n, int64_t number) {
    return TRecordValues{int64_t{n}, NameOf(n), number};
  };
  constexpr uint32_t kSteps = 3;
  int64_t round = 0;
  for (const auto& [strict, blocks] : std::initializer_list<std::pair<bool, bool>>{
           {true, false}, {true, true}, {false, false}, {false, true}}) {
    SCOPED_TRACE(std::string(strict ? "strict" : "relaxed") + (blocks ? ", in blocks" : ""));
    Engine.Session().SetStrictChangeDetection(strict);
    // The NUMERO values this process and the other one post in the round.
    const int64_t mine = 100000 + round * 100;
    const int64_t theirs = 200000 + round * 100;
    const uint32_t first = kReadFirst + round * 2 * kSteps;
    ++round;
    {
      auto cursor = Engine.OpenCursor("Lista");
      const TDataTable& table = *cursor->GetTable();
      cursor->SetToBegin();
      std::vector<uint8_t> buffer(cursor->GetRecordSize());
      for (uint32_t i = 0; i < first; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
      for (uint32_t step = 0; step < kSteps; ++step) {
        const uint32_t posted = first + 2 * step;
        ASSERT_EQ(cursor->GetPhysicalRecordNumber(), posted);
        test::PutValues(table, buffer.data(), SampleRow(NameOf(posted), mine + step));
        cursor->ModifyRecord(buffer.data());
        const uint32_t next = posted + 1;
        ASSERT_EQ(Child->Call("cchange w " + std::to_string(next) + " " + NameOf(next) + " " +
                              std::to_string(theirs + step)),
                  "ok");
        // The changed record, then the one posted next.
        std::vector<uint8_t> read(2 * buffer.size());
        if (blocks) {
          uint32_t count = 2;
          ASSERT_EQ(cursor->ReadRecordBlock(count, read.data()), 0);
          ASSERT_EQ(count, 2u);
        } else {
          ASSERT_EQ(cursor->GetNextRecord(read.data()), 0);
          ASSERT_EQ(cursor->GetNextRecord(read.data() + buffer.size()), 0);
        }
        EXPECT_EQ(test::DecodeRecord(table, read.data()), row(next, theirs + step));
        ASSERT_EQ(cursor->GetPhysicalRecordNumber(), next + 1);
        std::copy(read.begin() + static_cast<std::ptrdiff_t>(buffer.size()), read.end(),
                  buffer.begin());
      }
    }
    // The table closed: a new cursor reads the file.
    auto cursor = Engine.OpenCursor("Lista");
    const std::vector<TRecordValues> whole = ReadAll(*cursor);
    ASSERT_EQ(whole.size(), kRows);
    for (uint32_t step = 0; step < kSteps; ++step) {
      const uint32_t posted = first + 2 * step;
      EXPECT_EQ(whole[posted - 1], row(posted, mine + step));
      EXPECT_EQ(whole[posted], row(posted + 1, theirs + step));
    }
    // The record the last read stood on kept its values as filled.
    const uint32_t last = first + 2 * kSteps;
    EXPECT_EQ(whole[last - 1], row(last, last));
  }
}

// Without strict detection the read after this process's own post is
// served from the run kept through it once the files' change counters,
// read without a lock, are still the ones the post wrote: no lock call, so
// another process holding its write lock without having written yet does
// not stop it. Whatever the other process wrote in between moves a counter:
// the read then takes the short read lock's check, drops the run and shows
// the other process's records, never this process's own post taken for the
// other's or the other's for its own.
TEST_F(ScanProcessesTest, TheReadAfterAnOwnPostTakesNoLockUntilAnotherProcessWrites) {
  Engine.Session().SetStrictChangeDetection(false);
  // A read lock the other process's write range refuses fails at once.
  Engine.Session().SetTableLockRetry({1, 0});
  // What the other process does between this process's post of record
  // `posted` and its read of the next one: `before` and `after` run around
  // the read; `changed` is the record it wrote (0: none) with NUMERO 777.
  struct TCase {
    const char* Name;
    std::string Before;
    std::string After;
    uint32_t Changed;
  };
  const auto change = [](uint32_t n) {
    return "cchange w " + std::to_string(n) + " " + NameOf(n) + " 777";
  };
  const uint32_t posted = 100;
  const std::vector<TCase> cases = {
      {"nothing", "", "", 0},
      {"holds its write lock, nothing written", "cwlock w", "cwunlock w", 0},
      {"changes the next record", change(posted + 1), "", posted + 1},
      {"changes a record further on", change(posted + 900), "", posted + 900},
      {"changes a record read before", change(posted - 50), "", posted - 50},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cursor = Engine.OpenCursor("Lista");
    const TDataTable& table = *cursor->GetTable();
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    cursor->SetToBegin();
    for (uint32_t i = 0; i < posted; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(cursor->GetPhysicalRecordNumber(), posted);
    test::PutValues(table, buffer.data(), SampleRow(NameOf(posted), 555));
    cursor->ModifyRecord(buffer.data());
    if (!c.Before.empty()) {
      ASSERT_EQ(Child->Call(c.Before), "ok");
    }
    {
      TScopedOsFaults seam;
      ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
      EXPECT_EQ(seam.Calls(TOsCall::FcntlLock) > 0, c.Changed != 0);
    }
    if (!c.After.empty()) {
      ASSERT_EQ(Child->Call(c.After), "ok");
    }
    const auto expected = [&](uint32_t n) {
      return TRecordValues{int64_t{n}, NameOf(n), int64_t{n == c.Changed ? 777 : n}};
    };
    EXPECT_EQ(test::DecodeRecord(table, buffer.data()), expected(posted + 1));
    // The run served no record older than the files: the one the other
    // process changed, read through this cursor, shows its change.
    if (c.Changed != 0) {
      test::ReadAtSlot(*cursor, c.Changed, buffer);
      EXPECT_EQ(test::DecodeRecord(table, buffer.data()), expected(c.Changed));
      ASSERT_EQ(Child->Call("cchange w " + std::to_string(c.Changed) + " " + NameOf(c.Changed) +
                            " " + std::to_string(c.Changed)),
                "ok");
    }
    // This process's own post stays read as posted.
    test::ReadAtSlot(*cursor, posted, buffer);
    EXPECT_EQ(test::DecodeRecord(table, buffer.data()),
              (TRecordValues{int64_t{posted}, NameOf(posted), int64_t{555}}));
  }
}

}  // namespace
}  // namespace ordo
