// BLOB values beside another process: a value posted by one process is
// read whole by the other, a stale reference from before the post gives
// 8708 and the next read the new value, a post that meets a full disk
// reports it while the other process keeps reading the old value, and a
// writer killed with its post still buffered leaves the value as it was,
// a words check that meets the other process's change keeps the cursor on
// its record, and a value read with its record under one lock is the one
// that record image refers to, as are the memos a filtered walk reads
// ahead with its records.
#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::AppendBuffer;
using test::CreateMemoTable;
using test::EngineCommands;
using test::ErrorCodeOf;
using test::kMemoNotes;
using test::MemoTableLayout;
using test::ModifyAtSlot;
using test::ReadBlobText;
using test::TChildEngine;
using test::TEngineFixture;
using test::WriteBlobText;

using TWords = std::vector<std::string>;

// "_" stands for a blank in a command word.
std::string Unblank(std::string text) {
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

std::vector<uint8_t> RecordOf(TDataCursor& cursor, uint32_t n) {
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.Refresh();
  cursor.SetToPhysicalRecord(n);
  cursor.CheckResult(cursor.GetCurrentRecord(buffer.data()));
  return buffer;
}

// The child's commands: "memo <table> <n> <text>" posts a new memo for
// record n, "memoread <table> <n>" answers "ok <memo>".
void MemoCommands(TChildEngine& engine) {
  const auto open = [](TChildEngine& e, const std::string& table) {
    auto cursor = std::make_unique<TDataCursor>(e.Directory());
    cursor->SetTableName(table);
    cursor->SetPhysicalOrder(true);
    cursor->OpenCursor();
    return cursor;
  };
  engine.Add("memo", [open](TChildEngine& e, const TWords& w) {
    auto cursor = open(e, w.at(1));
    const uint32_t n = static_cast<uint32_t>(std::stoul(w.at(2)));
    std::vector<uint8_t> buffer = RecordOf(*cursor, n);
    WriteBlobText(*cursor, kMemoNotes, buffer.data(), Unblank(w.at(3)));
    ModifyAtSlot(*cursor, n, buffer.data());
    return std::string("ok");
  });
  engine.Add("memoread", [open](TChildEngine& e, const TWords& w) {
    auto cursor = open(e, w.at(1));
    std::vector<uint8_t> buffer = RecordOf(*cursor, static_cast<uint32_t>(std::stoul(w.at(2))));
    return "ok " + ReadBlobText(*cursor, kMemoNotes, buffer.data());
  });
}

class BlobProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Session().SetStrictChangeDetection(true);
    CreateMemoTable(Engine.Directory(), "Notas", MemoTableLayout(128));
    Child = std::make_unique<TChildProcess>(EngineCommands(MemoCommands));
    ASSERT_EQ(Child->Call("dir " + Engine.FolderPath()), "ok");
    ASSERT_EQ(Child->Call("strict 1"), "ok");
    ASSERT_EQ(Child->Call("tablelock 20 1"), "ok");
    Cursor = Engine.OpenCursor("Notas");
    Record = AppendMemo("el valor primero");
  }
  // Appends a record whose memo is text; answers its number.
  uint32_t AppendMemo(const std::string& text) {
    std::vector<uint8_t> buffer(Cursor->GetRecordSize());
    Cursor->InitRecord(buffer.data());
    WriteBlobText(*Cursor, kMemoNotes, buffer.data(), text);
    return AppendBuffer(*Cursor, buffer.data());
  }
  TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
  std::unique_ptr<TDataCursor> Cursor;
  uint32_t Record = 0;
};

TEST_F(BlobProcessesTest, AStaleReferenceGivesKeyOrRecordDeletedAndTheNextReadTheNewValue) {
  EXPECT_EQ(Child->Call("memoread Notas 1"), "ok el valor primero");
  std::vector<uint8_t> stale = RecordOf(*Cursor, Record);
  // The other process rewrites the value over the same blocks, with a new
  // BLOB id and a longer chain.
  const std::string longer(700, 'x');
  ASSERT_EQ(Child->Call("memo Notas 1 " + longer), "ok");
  uint32_t size = 0;
  EXPECT_EQ(ErrorCodeOf([&] {
              static_cast<void>(Cursor->OpenBlob(kMemoNotes, stale.data(), kBlobRead, size));
            }),
            ORDO_KEYORRECDELETED);
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  std::vector<uint8_t> fresh = RecordOf(*Cursor, Record);
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, fresh.data()), longer);

  // And back: a shorter value posted here frees the surplus blocks and the
  // other process reads exactly it.
  WriteBlobText(*Cursor, kMemoNotes, fresh.data(), "corto");
  ModifyAtSlot(*Cursor, Record, fresh.data());
  EXPECT_EQ(Child->Call("memoread Notas 1"), "ok corto");
  EXPECT_EQ(test::CheckTableContents(*Cursor->GetTable()), "");
}

TEST_F(BlobProcessesTest, AFullDiskDuringThePostIsReportedAndTheOtherProcessReadsTheOldValue) {
  std::vector<uint8_t> buffer = RecordOf(*Cursor, Record);
  WriteBlobText(*Cursor, kMemoNotes, buffer.data(), std::string(2000, 'n'));
  uint16_t code = 0;
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, ENOSPC, 0, -1});
    code = ErrorCodeOf([&] { ModifyAtSlot(*Cursor, Record, buffer.data()); });
    EXPECT_GT(faults.Injected(TOsCall::Pwrite), 0);
  }
  EXPECT_NE(code, ORDO_NONE);
  // Nothing reached the files: the other process reads the old value whole.
  EXPECT_EQ(Child->Call("memoread Notas 1"), "ok el valor primero");
}

TEST_F(BlobProcessesTest, AWriterKilledBeforeItsPostReachedTheFilesLeavesTheOldValue) {
  // The other process posts a longer value inside a transaction, so it
  // stays in that process's buffers, holding the table, and is killed there.
  ASSERT_EQ(Child->Call("topen Notas"), "ok");
  ASSERT_EQ(Child->Call("start"), "ok");
  ASSERT_EQ(Child->Call("memo Notas 1 " + std::string(900, 'k')), "ok");
  Child->Kill();
  // Its locks went with it: the value reads as before and a new post works.
  std::vector<uint8_t> buffer = RecordOf(*Cursor, Record);
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, buffer.data()), "el valor primero");
  WriteBlobText(*Cursor, kMemoNotes, buffer.data(), "despues");
  ModifyAtSlot(*Cursor, Record, buffer.data());
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, RecordOf(*Cursor, Record).data()), "despues");
  EXPECT_EQ(test::CheckTableContents(*Cursor->GetTable()), "");
}

TEST_F(BlobProcessesTest, AWordsCheckThatMeetsTheOtherProcessesChangeLeavesTheCursorOnItsRecord) {
  // The words check makes "Sys Text" the current index while it reads the
  // record's memo; a change of the other process first noticed there must
  // put the cursor back on its own record by its own index.
  const std::vector<uint32_t> records = {Record, AppendMemo("el valor segundo"),
                                         AppendMemo("el valor tercero")};
  std::vector<uint8_t> first = RecordOf(*Cursor, records[0]);
  const std::vector<uint8_t> standing = RecordOf(*Cursor, records[2]);
  ASSERT_EQ(Child->Call("memo Notas " + std::to_string(records[1]) + " otro_valor_cualquiera"),
            "ok");
  EXPECT_TRUE(Cursor->VerifyRecordWords(first.data()));
  EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), records[2]);
  std::vector<uint8_t> current(Cursor->GetRecordSize());
  Cursor->CheckResult(Cursor->GetCurrentRecord(current.data()));
  EXPECT_EQ(current, standing);
  EXPECT_EQ(Cursor->GetOpenBlobs().size(), 0u);
}

TEST_F(BlobProcessesTest, AValueReadWithItsRecordIsThatRecordsUntilThisProcessLocksTheTableAgain) {
  const std::vector<uint32_t> records = {Record, AppendMemo("el valor segundo"),
                                         AppendMemo("el valor tercero")};
  std::vector<uint8_t> first(Cursor->GetRecordSize());
  std::vector<uint8_t> second(Cursor->GetRecordSize());
  std::vector<uint8_t> third(Cursor->GetRecordSize());
  const auto staleOpen = [&](std::vector<uint8_t>& image) {
    return ErrorCodeOf([&] {
      uint32_t size = 0;
      static_cast<void>(Cursor->OpenBlob(kMemoNotes, image.data(), kBlobRead, size));
    });
  };
  Cursor->SetToBegin();
  Cursor->CheckResult(Cursor->GetNextRecord(first.data()));
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, first.data()), "el valor primero");

  // The memo of the record before was read, so the next fetch reads the
  // next record's memo under the same lock. The other process posts a new
  // value after that fetch: the open gives the value the image held refers
  // to, read with it.
  Cursor->CheckResult(Cursor->GetNextRecord(second.data()));
  ASSERT_EQ(Child->Call("memo Notas " + std::to_string(records[1]) + " otro_valor"), "ok");
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, second.data()), "el valor segundo");
  // It serves one open: the next takes a lock of its own and finds the
  // value gone.
  EXPECT_EQ(staleOpen(second), ORDO_KEYORRECDELETED);

  // A lock this process takes on the table in between (here another
  // cursor's read) gives the value read with the record up.
  Cursor->CheckResult(Cursor->GetNextRecord(third.data()));
  ASSERT_EQ(Child->Call("memo Notas " + std::to_string(records[2]) + " otro_mas"), "ok");
  std::unique_ptr<TDataCursor> other = Engine.OpenCursor("Notas");
  std::vector<uint8_t> any(other->GetRecordSize());
  other->CheckResult(other->GetNextRecord(any.data()));
  EXPECT_EQ(staleOpen(third), ORDO_KEYORRECDELETED);
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, RecordOf(*Cursor, records[2]).data()), "otro mas");
  EXPECT_EQ(test::CheckTableContents(*Cursor->GetTable()), "");
}

// Without strict change detection a filtered walk reads the records found
// and their memos a batch at a time under one short read lock: a memo read
// along is the one its record image refers to, read with it, until this
// process locks the table again.
TEST(BlobBatchProcessesTest, MemosReadAheadWithTheirRecordsServeUntilThisProcessLocksAgain) {
  TEngineFixture engine;
  engine.Session().SetStrictChangeDetection(false);
  CreateMemoTable(engine.Directory(), "Notas", MemoTableLayout(128), {kMemoNotes});
  std::unique_ptr<TDataCursor> cursor = engine.OpenCursor("Notas");
  const auto text = [](uint32_t n) { return "marca valor " + std::to_string(n); };
  for (uint32_t n = 1; n <= 80; ++n) {
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    cursor->InitRecord(buffer.data());
    WriteBlobText(*cursor, kMemoNotes, buffer.data(), text(n));
    ASSERT_EQ(AppendBuffer(*cursor, buffer.data()), n);
  }
  cursor->CloseCursor();
  TChildProcess child(EngineCommands(MemoCommands));
  ASSERT_EQ(child.Call("dir " + engine.FolderPath()), "ok");
  ASSERT_EQ(child.Call("tablelock 20 1"), "ok");
  cursor = engine.OpenCursor("Notas");
  cursor->ActivateFilter(cursor->AddFilter("TEXTSEARCH('marca' IN NOTAS)", nullptr, nullptr,
                                           nullptr, {.Estimate = true, .Limit = true}));
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  cursor->SetToBegin();
  const auto next = [&] {
    cursor->CheckResult(cursor->GetNextRecord(buffer.data()));
    return TDataCursor::GetRecordLink(buffer.data());
  };
  ASSERT_EQ(next(), 1u);
  EXPECT_EQ(ReadBlobText(*cursor, kMemoNotes, buffer.data()), text(1));
  // The memo of the record before was read: the next step reads the next
  // records found and their memos under one lock.
  const uint64_t locks = cursor->GetTable()->GetLockSerial();
  ASSERT_EQ(next(), 2u);
  EXPECT_EQ(ReadBlobText(*cursor, kMemoNotes, buffer.data()), text(2));
  EXPECT_EQ(cursor->GetTable()->GetLockSerial(), locks + 1);
  // The other process posts new memos for records 4 and 5: the steps that
  // follow read nothing, and record 4's memo is the one its image refers to.
  ASSERT_EQ(child.Call("memo Notas 4 otro_valor"), "ok");
  ASSERT_EQ(child.Call("memo Notas 5 otro_mas"), "ok");
  ASSERT_EQ(next(), 3u);
  EXPECT_EQ(ReadBlobText(*cursor, kMemoNotes, buffer.data()), text(3));
  ASSERT_EQ(next(), 4u);
  EXPECT_EQ(ReadBlobText(*cursor, kMemoNotes, buffer.data()), text(4));
  EXPECT_EQ(cursor->GetTable()->GetLockSerial(), locks + 1);
  // A lock this process takes on the table in between (another cursor's
  // post) gives the memos read ahead up: record 5's image refers to a value
  // that is gone.
  ASSERT_EQ(next(), 5u);
  std::unique_ptr<TDataCursor> other = engine.OpenCursor("Notas");
  std::vector<uint8_t> last = RecordOf(*other, 80);
  other->PutField(test::kMemoName, last.data(), "fin", 3);
  ModifyAtSlot(*other, 80, last.data());
  EXPECT_EQ(ErrorCodeOf([&] {
              uint32_t size = 0;
              static_cast<void>(cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobRead, size));
            }),
            ORDO_KEYORRECDELETED);
  EXPECT_TRUE(cursor->GetOpenBlobs().empty());
  // The record no longer holds the word: an unfiltered cursor reads its
  // new value.
  EXPECT_EQ(ReadBlobText(*other, kMemoNotes, RecordOf(*other, 5).data()), "otro mas");
  EXPECT_EQ(test::CheckTableContents(*cursor->GetTable()), "");
}

}  // namespace
}  // namespace ordo
