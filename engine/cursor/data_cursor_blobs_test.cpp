// BLOB values in a cursor: the open-value operations on their own, and the
// post steps of the cursor's record changes (saving, new BLOB ids, stale
// readers, refused posts that leave the files as they were, record copies).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/computed_cursor.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::AppendBuffer;
using test::CreateMemoTable;
using test::DeleteRow;
using test::ErrorCodeOf;
using test::FileBytes;
using test::kMemoData;
using test::kMemoName;
using test::kMemoNotes;
using test::MemoTableLayout;
using test::ModifyAtSlot;
using test::ReadBlobText;
using test::TEngineFixture;
using test::WriteBlobText;

class BlobCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Session().StrictChangeDetection = true;
    CreateMemoTable(Engine.Directory(), "Notas", MemoTableLayout());
    Cursor = Engine.OpenCursor("Notas");
  }

  std::vector<uint8_t> NewRecord(std::string_view name) {
    std::vector<uint8_t> buffer(Cursor->GetRecordSize());
    Cursor->InitRecord(buffer.data());
    Cursor->PutField(kMemoName, buffer.data(), name.data(), static_cast<uint32_t>(name.size()));
    return buffer;
  }

  // A record with a memo; answers its physical record number.
  uint32_t AppendWithMemo(std::string_view name, std::string_view memo) {
    std::vector<uint8_t> buffer = NewRecord(name);
    if (!memo.empty()) WriteBlobText(*Cursor, kMemoNotes, buffer.data(), memo);
    return AppendBuffer(*Cursor, buffer.data());
  }

  // The stored record n as the cursor reads it.
  std::vector<uint8_t> Record(TDataCursor& cursor, uint32_t n) {
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    cursor.Refresh();
    cursor.SetToPhysicalRecord(n);
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), ORDO_NONE);
    return buffer;
  }
  std::vector<uint8_t> Record(uint32_t n) { return Record(*Cursor, n); }

  std::string Memo(TDataCursor& cursor, uint32_t n) {
    std::vector<uint8_t> buffer = Record(cursor, n);
    return ReadBlobText(cursor, kMemoNotes, buffer.data());
  }

  int32_t Reference(const std::vector<uint8_t>& buffer, uint16_t fieldNo) {
    TFieldDescriptor field{};
    Cursor->GetFieldDesc(fieldNo, field);
    int32_t reference = 0;
    std::memcpy(&reference, buffer.data() + field.Offset + 1, 4);
    return reference;
  }

  TEngineFixture Engine;
  std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(BlobCursorTest, ReadsPastTheEndDeliverWhatThereIsAndWritesGrowWithZeros) {
  std::vector<uint8_t> buffer = NewRecord("uno");
  WriteBlobText(*Cursor, kMemoNotes, buffer.data(), "0123456789");
  struct TCase {
    uint32_t Offset, Count, Read;
    uint16_t Code;
  };
  for (const TCase& c : {TCase{0, 4096, 10, ORDO_ENDOFBLOB}, TCase{9, 4096, 1, ORDO_ENDOFBLOB},
                         TCase{10, 7, 0, ORDO_ENDOFBLOB}, TCase{0, 10, 10, ORDO_NONE},
                         TCase{4000000000u, 4000000000u, 0, ORDO_ENDOFBLOB}}) {
    char out[4096] = {};
    uint32_t read = 99;
    EXPECT_EQ(Cursor->GetBlob(kMemoNotes, buffer.data(), c.Offset, out, c.Count, read, false),
              c.Code)
        << c.Offset << "+" << c.Count;
    EXPECT_EQ(read, c.Read) << c.Offset << "+" << c.Count;
    if (read > 0) {
      EXPECT_EQ(std::string(out, read), std::string("0123456789").substr(c.Offset, read));
    }
  }
  ASSERT_EQ(Cursor->PutBlob(kMemoNotes, buffer.data(), 20, "abcde", 5, false), ORDO_NONE);
  uint32_t size = 0;
  ASSERT_EQ(Cursor->GetBlobSize(kMemoNotes, buffer.data(), size, false), ORDO_NONE);
  EXPECT_EQ(size, 25u);
  // A value never ends beyond 4 GiB - 1, also where 32 bits would wrap.
  EXPECT_EQ(Cursor->PutBlob(kMemoNotes, buffer.data(), 0xFFFFFFFFu, "x", 1, false),
            ORDO_INVALIDBLOBLEN);
  EXPECT_EQ(Cursor->PutBlob(kMemoNotes, buffer.data(), 0xFFFFFFF0u, buffer.data(), 0x20, false),
            ORDO_INVALIDBLOBLEN);
  ASSERT_EQ(Cursor->GetBlobSize(kMemoNotes, buffer.data(), size, false), ORDO_NONE);
  EXPECT_EQ(size, 25u);

  // The gap reaches the file as zero bytes.
  const uint32_t n = AppendBuffer(*Cursor, buffer.data());
  auto other = Engine.OpenCursor("Notas");
  EXPECT_EQ(Memo(*other, n), std::string("0123456789") + std::string(10, '\0') + "abcde");
}

TEST_F(BlobCursorTest, RefusalsOfTheValueOperations) {
  std::vector<uint8_t> buffer = NewRecord("uno");
  uint32_t size = 0;
  uint32_t read = 0;
  char out[8];
  EXPECT_EQ(Cursor->OpenBlob(kMemoName, buffer.data(), kBlobRead, size), ORDO_NOTABLOB);
  EXPECT_EQ(Cursor->FreeBlob(kMemoName, buffer.data(), false), ORDO_NOTABLOB);
  EXPECT_EQ(Cursor->FreeBlob(kMemoNotes, buffer.data(), false), ORDO_INVALIDBLOBHANDLE);
  EXPECT_EQ(Cursor->GetBlob(kMemoNotes, buffer.data(), 0, out, 8, read, false),
            ORDO_INVALIDBLOBHANDLE);
  EXPECT_EQ(Cursor->PutBlob(kMemoData, buffer.data(), 0, "x", 1, false), ORDO_INVALIDBLOBHANDLE);
  EXPECT_EQ(Cursor->TruncateBlob(kMemoData, buffer.data(), 0, false), ORDO_INVALIDBLOBHANDLE);
  // A reference open for one field names nothing in another.
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobWrite, size), 0);
  TFieldDescriptor notes{};
  TFieldDescriptor data{};
  Cursor->GetFieldDesc(kMemoNotes, notes);
  Cursor->GetFieldDesc(kMemoData, data);
  std::memcpy(buffer.data() + data.Offset + 1, buffer.data() + notes.Offset + 1, 4);
  EXPECT_EQ(Cursor->GetBlobSize(kMemoData, buffer.data(), size, false), ORDO_INVALIDBLOBHANDLE);
  ASSERT_EQ(Cursor->FreeBlob(kMemoNotes, buffer.data(), false), ORDO_NONE);

  // 128 values at once, the 129th refused.
  std::vector<std::vector<uint8_t>> buffers;
  for (size_t i = 0; i < kMaxOpenBlobs; ++i) {
    buffers.push_back(NewRecord("x"));
    ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, buffers.back().data(), kBlobRead, size,
                               {.FreeWithRecord = true}),
              ORDO_NONE);
  }
  EXPECT_EQ(Cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobRead, size, {.FreeWithRecord = true}),
            ORDO_OPENBLOBLIMIT);
  Cursor->FreeAllBlobs(false);
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  EXPECT_EQ(Cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobRead, size, {.FreeWithRecord = true}),
            ORDO_NONE);
}

TEST_F(BlobCursorTest, OpenCountsAndFreeingWithoutAPostKeepTheStoredValue) {
  const uint32_t n = AppendWithMemo("uno", "valor guardado");
  std::vector<uint8_t> buffer = Record(n);
  const int32_t stored = Reference(buffer, kMemoNotes);
  ASSERT_GT(stored, 0);
  uint32_t size = 0;
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobWrite, size), 0);
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobWrite, size), 0);
  EXPECT_EQ(size, 14u);
  ASSERT_EQ(Cursor->GetOpenBlobs().size(), 1u);
  EXPECT_EQ(Cursor->GetOpenBlobs()[0].Value->GetOpenCount(), 2);
  EXPECT_EQ(Reference(buffer, kMemoNotes), -Cursor->GetOpenBlobs()[0].Identity);
  ASSERT_EQ(Cursor->PutBlob(kMemoNotes, buffer.data(), 0, "VALOR", 5, false), ORDO_NONE);
  ASSERT_EQ(Cursor->FreeBlob(kMemoNotes, buffer.data(), false), ORDO_NONE);
  // Still open after the first free, with the change.
  char out[5];
  uint32_t read = 0;
  ASSERT_EQ(Cursor->GetBlob(kMemoNotes, buffer.data(), 0, out, 5, read, false), ORDO_NONE);
  EXPECT_EQ(std::string(out, 5), "VALOR");
  ASSERT_EQ(Cursor->FreeBlob(kMemoNotes, buffer.data(), false), ORDO_NONE);
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  EXPECT_EQ(Reference(buffer, kMemoNotes), stored);
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, buffer.data()), "valor guardado");

  // A discarded buffer gives back the values it still refers to.
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobWrite, size), 0);
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobWrite, size), 0);
  ASSERT_EQ(Cursor->FreeBlob(kMemoNotes, buffer.data(), false), ORDO_NONE);
  ASSERT_EQ(Cursor->GetOpenBlobs().size(), 1u);
  Cursor->FreeRecordBlobs(buffer.data());
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  EXPECT_EQ(Reference(buffer, kMemoNotes), stored);
}

TEST_F(BlobCursorTest, APostSavesUnderNewIdsAndAStaleReaderGetsKeyOrRecordDeleted) {
  const uint32_t n = AppendWithMemo("uno", "primero");
  auto reader = Engine.OpenCursor("Notas");
  std::vector<uint8_t> stale = Record(*reader, n);

  std::vector<uint8_t> buffer = Record(n);
  const uint32_t oldId = Cursor->GetBlobFieldID(kMemoNotes, buffer.data(), false);
  // Same length: saved all the same.
  WriteBlobText(*Cursor, kMemoNotes, buffer.data(), "PRIMERO");
  ModifyAtSlot(*Cursor, n, buffer.data());
  EXPECT_NE(Cursor->GetBlobFieldID(kMemoNotes, buffer.data(), false), oldId);
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());

  uint32_t size = 0;
  EXPECT_EQ(ErrorCodeOf([&] {
              static_cast<void>(reader->OpenBlob(kMemoNotes, stale.data(), kBlobRead, size));
            }),
            ORDO_KEYORRECDELETED);
  EXPECT_TRUE(reader->GetOpenBlobs().empty());
  EXPECT_EQ(Memo(*reader, n), "PRIMERO");
  Cursor->CloseCursor();
  reader->CloseCursor();
  auto reopened = Engine.OpenCursor("Notas");
  EXPECT_EQ(Memo(*reopened, n), "PRIMERO");
}

TEST_F(BlobCursorTest, TruncatingToNothingFreesTheChainForTheNextValue) {
  const std::string big(3000, 'b');
  const uint32_t n = AppendWithMemo("uno", big);
  const uint32_t blocks = Cursor->GetBlobBlockCount();
  ASSERT_GE(blocks, 6u);
  std::vector<uint8_t> buffer = Record(n);
  uint32_t size = 0;
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, buffer.data(), kBlobWrite, size, {.FreeWithRecord = true}),
            0);
  ASSERT_EQ(Cursor->TruncateBlob(kMemoNotes, buffer.data(), 0, false), ORDO_NONE);
  ModifyAtSlot(*Cursor, n, buffer.data());
  EXPECT_EQ(Reference(Record(n), kMemoNotes), 0);
  EXPECT_EQ(buffer[0 +
                   [&] {
                     TFieldDescriptor f{};
                     Cursor->GetFieldDesc(kMemoNotes, f);
                     return f.Offset;
                   }()],
            0);
  // The next value takes the freed blocks instead of growing the file.
  AppendWithMemo("dos", big);
  EXPECT_EQ(Cursor->GetBlobBlockCount(), blocks);
  EXPECT_EQ(Memo(*Cursor, 2), big);
}

TEST_F(BlobCursorTest, RefusedPostsLeaveTheFilesByteForByte) {
  const uint32_t a = AppendWithMemo("uno", "valor de uno");
  const uint32_t b = AppendWithMemo("dos", "valor de dos");
  const std::string blb = Engine.Path("Notas.BLB");
  const std::string dat = Engine.Path("Notas.DAT");
  const std::vector<uint8_t> blobBefore = FileBytes(blb);
  const std::vector<uint8_t> dataBefore = FileBytes(dat);

  // Changed values of two records: nothing of either is saved.
  std::vector<uint8_t> first = Record(a);
  std::vector<uint8_t> second = Record(b);
  WriteBlobText(*Cursor, kMemoNotes, first.data(), "cambio de uno, mas largo que antes");
  WriteBlobText(*Cursor, kMemoNotes, second.data(), "cambio de dos");
  EXPECT_EQ(ErrorCodeOf([&] { ModifyAtSlot(*Cursor, a, first.data()); }), ORDO_MEMOCORRUPT);
  Cursor->FreeAllBlobs(true);

  // A negative reference naming no open value never reaches the file.
  std::vector<uint8_t> stale = Record(a);
  uint32_t size = 0;
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, stale.data(), kBlobWrite, size, {.FreeWithRecord = true}),
            0);
  Cursor->FreeAllBlobs(true);
  EXPECT_LT(Reference(stale, kMemoNotes), 0);
  EXPECT_EQ(ErrorCodeOf([&] { ModifyAtSlot(*Cursor, a, stale.data()); }), ORDO_INVALIDBLOBHANDLE);
  std::vector<uint8_t> fresh = NewRecord("tres");
  std::memcpy(fresh.data() + 9, stale.data() + 9, fresh.size() - 9);
  EXPECT_EQ(ErrorCodeOf([&] { AppendBuffer(*Cursor, fresh.data()); }), ORDO_INVALIDBLOBHANDLE);

  Cursor->CloseCursor();
  EXPECT_EQ(FileBytes(blb), blobBefore);
  EXPECT_EQ(FileBytes(dat), dataBefore);
  auto reopened = Engine.OpenCursor("Notas");
  EXPECT_EQ(Memo(*reopened, a), "valor de uno");
  EXPECT_EQ(Memo(*reopened, b), "valor de dos");
}

TEST_F(BlobCursorTest, ARecordCopyGetsValuesOfItsOwn) {
  const uint32_t n = AppendWithMemo("uno", std::string(1500, 'm'));
  std::vector<uint8_t> source = Record(n);
  const int32_t sourceChain = Reference(source, kMemoNotes);
  std::vector<uint8_t> copy(Cursor->GetRecordSize());
  ASSERT_EQ(Cursor->CloneCurrentRecord(copy.data()), ORDO_NONE);
  EXPECT_LT(Reference(copy, kMemoNotes), 0);
  // The source value was opened and freed again; only the copy stays open.
  ASSERT_EQ(Cursor->GetOpenBlobs().size(), 1u);
  const uint32_t c = AppendBuffer(*Cursor, copy.data());
  EXPECT_NE(Reference(Record(c), kMemoNotes), sourceChain);
  EXPECT_EQ(Reference(Record(n), kMemoNotes), sourceChain);
  EXPECT_EQ(Memo(*Cursor, c), std::string(1500, 'm'));
  EXPECT_EQ(Memo(*Cursor, n), std::string(1500, 'm'));
  // Emptying the copy's value leaves the source's chain whole.
  std::vector<uint8_t> copied = Record(c);
  uint32_t size = 0;
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, copied.data(), kBlobWrite, size, {.FreeWithRecord = true}),
            0);
  ASSERT_EQ(Cursor->TruncateBlob(kMemoNotes, copied.data(), 0, false), ORDO_NONE);
  ModifyAtSlot(*Cursor, c, copied.data());
  EXPECT_EQ(Memo(*Cursor, n), std::string(1500, 'm'));
}

TEST_F(BlobCursorTest, DeletingARecordFreesItsChains) {
  const uint32_t n = AppendWithMemo("uno", std::string(2000, 'd'));
  const uint32_t blocks = Cursor->GetBlobBlockCount();
  DeleteRow(*Cursor, n);
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  AppendWithMemo("dos", std::string(2000, 'e'));
  EXPECT_EQ(Cursor->GetBlobBlockCount(), blocks);
}

TEST_F(BlobCursorTest, AComputedFieldReadsTheMemoAndAFailedReadClearsItsGuard) {
  const uint32_t n = AppendWithMemo("uno", "un gato negro");
  test::TComputedCursor cursor(Engine.Directory());
  cursor.SetTableName("Notas");
  cursor.SetPhysicalOrder(true);
  cursor.OpenCursor();
  const uint16_t found =
      cursor.AddComputedColumn("HALLADO", "NOTAS = 'un gato negro'", eftBoolean, 2);
  const auto value = [&](const std::vector<uint8_t>& buffer) {
    uint16_t flag = 0;
    bool blank = true;
    cursor.GetField(found, buffer.data(), &flag, sizeof flag, blank);
    return blank ? -1 : int(flag);
  };
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.SetToPhysicalRecord(n);
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), ORDO_NONE);
  EXPECT_EQ(value(buffer), 1);
  EXPECT_TRUE(cursor.GetOpenBlobs().empty());

  // Another cursor posts a new value: the buffer's reference is stale, and
  // recomputing it meets 8708.
  std::vector<uint8_t> other = Record(n);
  WriteBlobText(*Cursor, kMemoNotes, other.data(), "un perro");
  ModifyAtSlot(*Cursor, n, other.data());
  EXPECT_EQ(ErrorCodeOf([&] { cursor.PutField(kMemoName, buffer.data(), "dos", 3); }),
            ORDO_KEYORRECDELETED);
  EXPECT_TRUE(cursor.GetOpenBlobs().empty());
  // The guard is down again: the next record read computes from the memo.
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data()), ORDO_NONE);
  EXPECT_EQ(value(buffer), 0);
}

// A filtered walk in physical order that reads each record's memo: the
// records found are read a batch at a time under one short read lock, with
// their memos, so the table is locked about once a batch, not once or twice
// a record; every record still shows its own memo, going either way, over
// batch ends, past the bound of the bytes read ahead and beside records
// without a memo.
class FilteredMemoWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { Engine.Session().StrictChangeDetection = false; }
  // The memo of record n (from 1): the search word in every third, the
  // padding making it memoBytes long; none in every seventh record.
  static std::string MemoOf(uint32_t n, uint32_t memoBytes) {
    if (n % 7 == 0) return "";
    std::string text = "nota " + std::to_string(n) + (n % 3 == 0 ? " marca " : " otra ");
    text.resize(std::max<size_t>(text.size(), memoBytes), 'z');
    return text;
  }
  void Load(const std::string& table, uint32_t records, uint32_t memoBytes) {
    CreateMemoTable(Engine.Directory(), table, MemoTableLayout(), {kMemoNotes});
    Cursor = Engine.OpenCursor(table);
    for (uint32_t n = 1; n <= records; ++n) {
      std::vector<uint8_t> buffer(Cursor->GetRecordSize());
      Cursor->InitRecord(buffer.data());
      const std::string name = "n" + std::to_string(n);
      Cursor->PutField(kMemoName, buffer.data(), name.data(), static_cast<uint32_t>(name.size()));
      const std::string memo = MemoOf(n, memoBytes);
      if (!memo.empty()) WriteBlobText(*Cursor, kMemoNotes, buffer.data(), memo);
      ASSERT_EQ(AppendBuffer(*Cursor, buffer.data()), n);
    }
    Cursor->CloseCursor();
    Cursor = Engine.OpenCursor(table);
  }
  TEngineFixture Engine;
  std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(FilteredMemoWalkTest, RecordsFoundAreReadWithTheirMemosABatchAtATime) {
  struct TCase {
    const char* Filter;
    uint32_t Records;
    uint32_t MemoBytes;
    bool Forward;
    bool Text;  // shown: the records whose memo holds the word, else all
    uint32_t MostLocks;
  };
  const TCase cases[] = {
      // The text filter: 100 records found, a batch and a half.
      {"TEXTSEARCH('marca' IN NOTAS)", 350, 0, true, true, 8},
      {"TEXTSEARCH('marca' IN NOTAS)", 350, 0, false, true, 8},
      // Memos of 6 KB: the bytes read ahead end a batch's values early.
      {"TEXTSEARCH('marca' IN NOTAS)", 350, 6000, true, true, 16},
      // A filter on another field: records without a memo among those shown.
      {"NOMBRE > 'n'", 150, 0, true, false, 12},
  };
  int table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Filter) + (c.Forward ? " forward " : " backward ") +
                 std::to_string(c.MemoBytes));
    ASSERT_NO_FATAL_FAILURE(Load("Notas" + std::to_string(++table), c.Records, c.MemoBytes));
    TFilter* filter = Cursor->AddFilter(c.Filter, nullptr, nullptr, nullptr,
                                        {.Estimate = true, .Limit = true});
    Cursor->ActivateFilter(filter);
    std::vector<uint8_t> buffer(Cursor->GetRecordSize());
    std::vector<uint32_t> seen;
    const uint64_t locksBefore = Cursor->GetTable()->GetLockSerial();
    if (c.Forward) {
      Cursor->SetToBegin();
    } else {
      Cursor->SetToEnd();
    }
    while ((c.Forward ? Cursor->GetNextRecord(buffer.data())
                      : Cursor->GetPriorRecord(buffer.data())) == ORDO_NONE) {
      const uint32_t n = TDataCursor::GetRecordLink(buffer.data());
      ASSERT_EQ(ReadBlobText(*Cursor, kMemoNotes, buffer.data()), MemoOf(n, c.MemoBytes)) << n;
      seen.push_back(n);
    }
    const uint64_t locks = Cursor->GetTable()->GetLockSerial() - locksBefore;
    std::vector<uint32_t> expected;
    for (uint32_t n = 1; n <= c.Records; ++n) {
      if (!c.Text || (n % 3 == 0 && n % 7 != 0)) expected.push_back(n);
    }
    if (!c.Forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_LE(locks, c.MostLocks);
    EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
    Cursor->DropFilter(filter);
    Cursor->CloseCursor();
  }
}

}  // namespace
}  // namespace ordo
