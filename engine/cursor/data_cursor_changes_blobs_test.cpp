// Record changes with BLOB values and full-text words: appends, modifies and
// deletes save, re-identify and free the record's values and keep its
// "Sys Text" keys; the refusals of values (a stale reference, changed values
// of two records) come before the first change; values opened from another
// buffer never reach the record posted; a delete drops the edit's unsaved
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_changes.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::FileBytes;
using test::kMemoData;
using test::kMemoName;
using test::kMemoNotes;
using test::ReadBlobText;
using test::TEngineFixture;
using test::WriteBlobText;
using Bytes = std::vector<uint8_t>;

class ChangesWithBlobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateMemoTable(Engine.Directory(), "Notas", test::MemoChangesLayout());
    Cursor = Engine.OpenCursor("Notas");
    Cursor->SetIndexName("PorNombre");
    Records = std::make_unique<test::TMemoRecords>(*Cursor);
  }

  Bytes NewRecord(const std::string& name, const std::string& notes, const std::string& data = "") {
    return Records->New(name, notes, data);
  }

  void Append(const std::string& name, const std::string& notes, const std::string& data = "") {
    Bytes buffer = NewRecord(name, notes, data);
    Cursor->AppendRecord(buffer.data());
  }

  Bytes GoTo(const std::string& name) {
    Bytes buffer;
    EXPECT_TRUE(Records->Find(name, buffer)) << name;
    return buffer;
  }

  // The record's value as a fresh cursor reads it.
  std::string Stored(const std::string& name, uint16_t field) {
    auto reader = Engine.OpenCursor("Notas");
    reader->SetIndexName("PorNombre");
    Bytes buffer;
    EXPECT_TRUE(test::TMemoRecords(*reader).Find(name, buffer)) << name;
    return ReadBlobText(*reader, field, buffer.data());
  }

  std::string Check() { return Records->Check(); }

  std::vector<Bytes> Files() {
    return {FileBytes(Engine.Path("Notas.DAT")), FileBytes(Engine.Path("Notas.IDX")),
            FileBytes(Engine.Path("Notas.BLB"))};
  }

  int32_t Reference(const Bytes& buffer, uint16_t field) {
    TFieldDescriptor descriptor{};
    Cursor->GetFieldDesc(field, descriptor);
    int32_t reference = 0;
    std::memcpy(&reference, buffer.data() + descriptor.Offset + 1, 4);
    return reference;
  }

  TEngineFixture Engine;
  std::unique_ptr<TDataCursor> Cursor;
  std::unique_ptr<test::TMemoRecords> Records;
};

TEST_F(ChangesWithBlobsTest, PostsKeepValuesWordsAndBlocksInStep) {
  const std::string notes = test::MemoWords(1, 40);
  const std::string data(300, 'd');
  Append("ana", notes, data);
  Append("berta", test::MemoWords(2, 5));
  ASSERT_EQ(Check(), "");
  EXPECT_EQ(Stored("ana", kMemoNotes), notes);
  EXPECT_EQ(Stored("ana", kMemoData), data);
  const uint32_t blocksAfterAppend = Cursor->GetBlobBlockCount();

  // A shorter value reuses its chain and frees the rest; the words that
  // went lose their keys.
  Bytes b = GoTo("ana");
  WriteBlobText(*Cursor, kMemoNotes, b.data(), test::MemoWords(1, 3) + "nueva");
  Cursor->ModifyRecord(b.data());
  EXPECT_EQ(Stored("ana", kMemoNotes), test::MemoWords(1, 3) + "nueva");
  EXPECT_EQ(Cursor->GetBlobBlockCount(), blocksAfterAppend);
  ASSERT_EQ(Check(), "");

  // A value opened but not changed keeps its keys; the name's words move.
  b = GoTo("ana");
  uint32_t size = 0;
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, b.data(), kBlobWrite, size, {.FreeWithRecord = true}), 0);
  Cursor->PutField(kMemoName, b.data(), "ana maria", 9);
  Cursor->ResetTextKeyCounts();
  Cursor->ModifyRecord(b.data());
  EXPECT_EQ(Cursor->GetTextKeyCounts().Inserts, 1u);  // MARIA
  EXPECT_EQ(Cursor->GetTextKeyCounts().Deletes, 0u);
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  ASSERT_EQ(Check(), "");

  // Emptied: the chain goes and the record refers to nothing.
  b = GoTo("ana maria");
  WriteBlobText(*Cursor, kMemoNotes, b.data(), "");
  Cursor->ModifyRecord(b.data());
  EXPECT_EQ(Reference(GoTo("ana maria"), kMemoNotes), 0);
  ASSERT_EQ(Check(), "");

  // A delete frees every value of the record and removes its words.
  b = GoTo("ana maria");
  Cursor->DeleteRecord(b.data());
  ASSERT_EQ(Check(), "");
  b = GoTo("berta");
  Cursor->DeleteRecord(b.data());
  ASSERT_EQ(Check(), "");
  EXPECT_EQ(Cursor->GetTableRecordCount(), 0u);
}

TEST_F(ChangesWithBlobsTest, ValuesReplacedInATransactionAreRolledBackOrCommittedWhole) {
  // Inside a transaction one record's value is replaced by a shorter one
  // and another's by a longer one, each opened, written whole and posted:
  // a rollback leaves both as they were, a commit keeps both, read back
  // byte for byte; the blocks a shorter value gives back are taken by the
  // next value saved.
  const std::string anaBefore = test::MemoWords(1, 300);
  const std::string bertaBefore = test::MemoWords(2, 20);
  Append("ana", anaBefore);
  Append("berta", bertaBefore);
  ASSERT_EQ(Check(), "");
  const uint32_t blocksBefore = Cursor->GetBlobBlockCount();
  const std::string shorter = test::MemoWords(3, 12);
  const std::string longer = test::MemoWords(4, 420);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Engine.Directory().StartTransaction();
    Bytes b = GoTo("ana");
    WriteBlobText(*Cursor, kMemoNotes, b.data(), shorter);
    Cursor->ModifyRecord(b.data());
    b = GoTo("berta");
    WriteBlobText(*Cursor, kMemoNotes, b.data(), longer);
    Cursor->ModifyRecord(b.data());
    // Rewritten again in the same transaction: the value saved over the
    // blocks the transaction holds.
    b = GoTo("berta");
    WriteBlobText(*Cursor, kMemoNotes, b.data(), longer + "fin");
    Cursor->ModifyRecord(b.data());
    b = GoTo("ana");
    EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, b.data()), shorter);
    if (commit) {
      Engine.Directory().CommitTransaction();
    } else {
      Engine.Directory().RollbackTransaction();
    }
    EXPECT_EQ(Stored("ana", kMemoNotes), commit ? shorter : anaBefore);
    EXPECT_EQ(Stored("berta", kMemoNotes), commit ? longer + "fin" : bertaBefore);
    ASSERT_EQ(Check(), "");
    if (!commit) {
      EXPECT_EQ(Cursor->GetBlobBlockCount(), blocksBefore);
    }
  }
  // In one transaction the blocks a shorter value gives back are taken by
  // the next value saved: the file does not grow.
  const uint32_t blocksAfter = Cursor->GetBlobBlockCount();
  const std::string reused = test::MemoWords(5, 150);
  Engine.Directory().StartTransaction();
  Bytes b = GoTo("berta");
  WriteBlobText(*Cursor, kMemoNotes, b.data(), shorter);
  Cursor->ModifyRecord(b.data());
  ASSERT_NE(Cursor->GetTable()->GetBlobFile().GetFirstFreeBlock(), 0u);
  Append("carla", reused);
  Engine.Directory().CommitTransaction();
  EXPECT_EQ(Cursor->GetBlobBlockCount(), blocksAfter);
  EXPECT_EQ(Stored("carla", kMemoNotes), reused);
  EXPECT_EQ(Stored("ana", kMemoNotes), shorter);
  EXPECT_EQ(Stored("berta", kMemoNotes), shorter);
  ASSERT_EQ(Check(), "");
}

TEST(ExclusiveBlobCacheTest, PostsOnAnExclusiveTableKeepTheBlockCacheWithinItsBudget) {
  // The buffers of an exclusive table keep its changes until the flush, but
  // the blocks earlier posts left modified go out when the cache is full:
  // the cache holds its budget plus the values of the post in hand, whatever
  // the number of posts, and every value is there after the close.
  test::TEngineFixture engine;
  test::CreateMemoTable(engine.Directory(), "Notas", test::MemoChangesLayout());
  std::unique_ptr<TDataCursor> cursor = engine.OpenCursor("Notas", true);
  cursor->SetIndexName("PorNombre");
  auto records = std::make_unique<test::TMemoRecords>(*cursor);
  const TBlobFile& blobs = cursor->GetTable()->GetBlobFile();
  const size_t budget = TCacheSettings{}.BlobBufferSize / blobs.GetBlockSize();
  std::map<std::string, std::string> model;
  size_t most = 0;
  const auto name = [](int i) { return "r" + std::to_string(1000 + i); };
  for (int i = 0; i < 400; ++i) {
    model[name(i)] = test::MemoWords(i, 60);  // about 500 bytes: 11 blocks
    Bytes b = records->New(name(i), model[name(i)], i % 4 == 0 ? std::string(200, 'd') : "");
    cursor->AppendRecord(b.data());
    most = std::max(most, blobs.CachedBlockCount());
  }
  // Longer values (new chains), shorter ones (chains cut) and deletes.
  for (int i = 0; i < 400; i += 3) {
    Bytes b;
    ASSERT_TRUE(records->Find(name(i), b));
    if (i % 2 == 0) {
      model[name(i)] = test::MemoWords(5000 + i, i % 4 == 0 ? 120 : 5);
      WriteBlobText(*cursor, kMemoNotes, b.data(), model[name(i)]);
      cursor->ModifyRecord(b.data());
    } else {
      cursor->DeleteRecord(b.data());
      model.erase(name(i));
    }
    most = std::max(most, blobs.CachedBlockCount());
  }
  const size_t largestPost = 2 * BlocksForBytes(blobs.GetBlockSize(), 1200);
  EXPECT_LE(most, budget + largestPost + kBlockCacheGrowStep);
  EXPECT_GT(blobs.GetBlockCount(), 4 * budget);

  cursor->FlushBuffers(
      {.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
  records.reset();
  cursor->CloseCursor();
  cursor = engine.OpenCursor("Notas", true);
  cursor->SetIndexName("PorNombre");
  records = std::make_unique<test::TMemoRecords>(*cursor);
  ASSERT_EQ(records->Check(), "");
  ASSERT_EQ(cursor->GetTableRecordCount(), model.size());
  for (const auto& [key, notes] : model) {
    Bytes b;
    ASSERT_TRUE(records->Find(key, b)) << key;
    EXPECT_EQ(ReadBlobText(*cursor, kMemoNotes, b.data()), notes) << key;
  }
}

TEST_F(ChangesWithBlobsTest, TheCallersBufferFollowsThePostedValues) {
  // Freed with the record: the buffer takes the stored references.
  Bytes b = NewRecord("ana", "uno dos");
  Cursor->AppendRecord(b.data());
  EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
  EXPECT_GT(Reference(b, kMemoNotes), 0);
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, b.data()), "uno dos");

  // Still open (not freed with the record): after the post it holds the new
  // value and id, and once freed the buffer reads the value posted.
  b = GoTo("ana");
  WriteBlobText(*Cursor, kMemoNotes, b.data(), "tres cuatro cinco", false);
  Cursor->ModifyRecord(b.data());
  ASSERT_EQ(Cursor->GetOpenBlobs().size(), 1u);
  EXPECT_LT(Reference(b, kMemoNotes), 0);
  ASSERT_EQ(Cursor->FreeBlob(kMemoNotes, b.data(), false), 0);
  EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, b.data()), "tres cuatro cinco");
  EXPECT_EQ(Stored("ana", kMemoNotes), "tres cuatro cinco");
  EXPECT_EQ(Check(), "");
}

TEST_F(ChangesWithBlobsTest, RefusedValuesLeaveTheFilesAndTheOpenValuesAsTheyWere) {
  Append("ana", test::MemoWords(1, 10));
  Append("berta", test::MemoWords(2, 10));
  struct TCase {
    const char* Name;
    std::function<void(Bytes& ana, Bytes& scratch)> Run;
    uint16_t Code;
  };
  const auto stale = [this](Bytes& buffer) {
    // A reference copied from a buffer whose value was freed since.
    Bytes other = buffer;
    uint32_t size = 0;
    ASSERT_EQ(Cursor->OpenBlob(kMemoData, other.data(), kBlobRead, size), 0);
    TFieldDescriptor field{};
    Cursor->GetFieldDesc(kMemoData, field);
    std::memcpy(buffer.data() + field.Offset, other.data() + field.Offset, 9);
    ASSERT_EQ(Cursor->FreeBlob(kMemoData, other.data(), false), 0);
  };
  const std::vector<TCase> cases = {
      {"append with a stale reference",
       [&](Bytes&, Bytes& scratch) {
         scratch = NewRecord("carla", "");
         stale(scratch);
         Cursor->AppendRecord(scratch.data());
       },
       ORDO_INVALIDBLOBHANDLE},
      {"modify with a stale reference",
       [&](Bytes& ana, Bytes&) {
         stale(ana);
         Cursor->ModifyRecord(ana.data());
       },
       ORDO_INVALIDBLOBHANDLE},
      {"append while a value of another record is changed",
       [&](Bytes& ana, Bytes& scratch) {
         WriteBlobText(*Cursor, kMemoNotes, ana.data(), "cambio");
         scratch = NewRecord("carla", "nueva");
         Cursor->AppendRecord(scratch.data());
       },
       ORDO_MEMOCORRUPT},
      {"modify while a value of another record is changed",
       [&](Bytes& ana, Bytes& scratch) {
         scratch = NewRecord("carla", "nueva");
         WriteBlobText(*Cursor, kMemoNotes, ana.data(), "cambio");
         Cursor->ModifyRecord(ana.data());
       },
       ORDO_MEMOCORRUPT},
      {"delete of a record with values while a value of another is changed",
       [&](Bytes& ana, Bytes& scratch) {
         scratch = NewRecord("carla", "nueva");
         Cursor->DeleteRecord(ana.data());
       },
       ORDO_MEMOCORRUPT},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    Bytes ana = GoTo("ana");
    Bytes scratch;
    const std::vector<Bytes> before = Files();
    const uint16_t code = ErrorCodeOf([&] { row.Run(ana, scratch); });
    EXPECT_EQ(code, row.Code);
    EXPECT_EQ(Files(), before);
    // The values open before the post are open and unsaved as they were.
    for (const TOpenBlob& blob : Cursor->GetOpenBlobs()) EXPECT_TRUE(blob.Value->IsModified());
    EXPECT_EQ(Cursor->GetIndexName(), "PorNombre");
    EXPECT_TRUE(Cursor->GetHeldRecordLocks().empty());
    Cursor->FreeAllBlobs(true);
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Stored("ana", kMemoNotes), test::MemoWords(1, 10));
    EXPECT_EQ(Cursor->GetTableRecordCount(), 2u);
  }
}

TEST_F(ChangesWithBlobsTest, AValueOpenedFromAnotherBufferNeverReachesThePostedRecord) {
  Append("ana", test::MemoWords(1, 10));
  // The reader's value of "ana" stays open (a dataset's BLOB stream) while a
  // new record without a value is posted.
  Bytes ana = GoTo("ana");
  uint32_t size = 0;
  ASSERT_EQ(Cursor->OpenBlob(kMemoNotes, ana.data(), kBlobRead, size), 0);
  Append("berta", "");
  EXPECT_EQ(Reference(GoTo("berta"), kMemoNotes), 0);
  // No chain shared by two records: deleting one leaves the other's value.
  EXPECT_EQ(Check(), "");
  Bytes berta = GoTo("berta");
  Cursor->DeleteRecord(berta.data());
  ASSERT_EQ(Cursor->FreeBlob(kMemoNotes, ana.data(), false), 0);
  EXPECT_EQ(Stored("ana", kMemoNotes), test::MemoWords(1, 10));
  EXPECT_EQ(Check(), "");
}

TEST_F(ChangesWithBlobsTest, AnAppendedCopyOfARecordGetsValuesOfItsOwn) {
  Append("ana", test::MemoWords(1, 20), std::string(150, 'd'));
  for (const bool changeOne : {false, true}) {
    SCOPED_TRACE(changeOne ? "one value changed" : "as read");
    Bytes copy = GoTo("ana");
    const std::string name = changeOne ? "copia 2" : "copia 1";
    Cursor->PutField(kMemoName, copy.data(), name.data(), uint32_t(name.size()));
    if (changeOne) WriteBlobText(*Cursor, kMemoData, copy.data(), "otros datos");
    Cursor->AppendRecord(copy.data());
    const Bytes stored = GoTo(name);
    EXPECT_NE(Reference(stored, kMemoNotes), Reference(GoTo("ana"), kMemoNotes));
    EXPECT_EQ(Stored(name, kMemoNotes), test::MemoWords(1, 20));
    EXPECT_EQ(Stored(name, kMemoData), changeOne ? "otros datos" : std::string(150, 'd'));
    // No block counted twice, and the copy's words are its own.
    ASSERT_EQ(Check(), "");
  }
  Bytes ana = GoTo("ana");
  Cursor->DeleteRecord(ana.data());
  EXPECT_EQ(Stored("copia 1", kMemoNotes), test::MemoWords(1, 20));
  EXPECT_EQ(Check(), "");
}

TEST_F(ChangesWithBlobsTest, AModifyWithAnotherRecordsValuesGivesTheRecordValuesOfItsOwn) {
  // The buffer posted over "eva" was read at "ana": as read (it holds ana's
  // stored references), or with a value written into it (opened from ana's
  // buffer).
  for (const bool changeOne : {false, true}) {
    SCOPED_TRACE(changeOne ? "one value changed" : "as read");
    Append("ana", test::MemoWords(1, 20), std::string(150, 'd'));
    Append("eva", test::MemoWords(2, 10), "datos de eva");
    Bytes copy = GoTo("ana");
    const std::string notes = changeOne ? test::MemoWords(3, 12) : test::MemoWords(1, 20);
    if (changeOne) WriteBlobText(*Cursor, kMemoNotes, copy.data(), notes);
    GoTo("eva");
    Cursor->PutField(kMemoName, copy.data(), "eva", 3);
    Cursor->ModifyRecord(copy.data());
    EXPECT_EQ(Stored("eva", kMemoNotes), notes);
    EXPECT_EQ(Stored("eva", kMemoData), std::string(150, 'd'));
    EXPECT_EQ(Stored("ana", kMemoNotes), test::MemoWords(1, 20));
    EXPECT_EQ(Stored("ana", kMemoData), std::string(150, 'd'));
    const Bytes eva = GoTo("eva");
    EXPECT_NE(Reference(eva, kMemoNotes), Reference(GoTo("ana"), kMemoNotes));
    // The caller's buffer names the record's own chain.
    EXPECT_EQ(Reference(copy, kMemoData), Reference(eva, kMemoData));
    // No block counted twice, and eva's words are those of its notes.
    ASSERT_EQ(Check(), "");
    Bytes ana = GoTo("ana");
    Cursor->DeleteRecord(ana.data());
    EXPECT_EQ(Stored("eva", kMemoNotes), notes);
    EXPECT_EQ(Stored("eva", kMemoData), std::string(150, 'd'));
    ASSERT_EQ(Check(), "");
    Bytes gone = GoTo("eva");
    Cursor->DeleteRecord(gone.data());
    Cursor->FreeAllBlobs(true);
    ASSERT_EQ(Check(), "");
  }
}

TEST_F(ChangesWithBlobsTest, AModifyOfWordsOnlyMovesTheIndexCounterAndOfBytesOnlyDoesNot) {
  Append("ana", test::MemoWords(1, 5), "bytes");
  TDataTable& table = *Cursor->GetTable();
  struct TCase {
    const char* Name;
    uint16_t Field;
    std::string Value;
    bool IndexMoves;
  };
  const std::vector<TCase> cases = {{"memo words", kMemoNotes, test::MemoWords(3, 5), true},
                                    {"binary value", kMemoData, "otros bytes", false}};
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    Bytes b = GoTo("ana");
    const uint32_t index = table.GetIndexChangeCount();
    const uint32_t blob = table.GetBlobChangeCount();
    WriteBlobText(*Cursor, row.Field, b.data(), row.Value);
    Cursor->ModifyRecord(b.data());
    // Another process learns of changed word pages only by the counter.
    EXPECT_EQ(table.GetIndexChangeCount() != index, row.IndexMoves);
    EXPECT_NE(table.GetBlobChangeCount(), blob);
    EXPECT_EQ(Stored("ana", row.Field), row.Value);
    EXPECT_EQ(Check(), "");
  }
}

TEST_F(ChangesWithBlobsTest, ADeleteDropsTheEditsUnsavedValues) {
  for (const uint8_t protocol : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(protocol == lpPessimistic ? "pessimistic" : "optimistic");
    Engine.Session().LockProtocol = protocol;
    Append("ana", test::MemoWords(1, 10), "bytes");
    Bytes b = GoTo("ana");
    ASSERT_EQ(Cursor->GetCurrentRecord(b.data(), true), 0);
    const Bytes asRead = b;
    WriteBlobText(*Cursor, kMemoNotes, b.data(), test::MemoWords(4, 20), false);
    Cursor->DeleteRecord(asRead.data());
    EXPECT_TRUE(Cursor->GetOpenBlobs().empty());
    EXPECT_TRUE(Cursor->GetHeldRecordLocks().empty());
    EXPECT_EQ(Cursor->GetTableRecordCount(), 0u);
    EXPECT_EQ(Check(), "");
  }
}

// ---------------------------------------------------------------------------
// A model
// ---------------------------------------------------------------------------

// Random appends of records made by InitRecord, key and non-key modifies
// (memo words, binary values, names), deletes and cancels, with and without
// kept record ids, unique violations among them: through a cursor with a
// range and a filter active when it shows the record, else through one
// without. After every batch the table check is clean and
// every view equals the model: the primary and the name order, the writer's
// range and filter, a filter over the memo's words, the physical order with
// every value.
TEST_F(ChangesWithBlobsTest, RandomChangesWithValuesWordsFiltersAndARangeMatchAModel) {
  struct TModelRecord {
    uint32_t Id = 0;
    std::string Notes;
    std::string Data;
  };
  std::map<std::string, TModelRecord> model;  // by name
  const std::string rangeStart = "n2";
  const std::string rangeEnd = "n6";
  // The writer: names from n2 to n6, records whose notes hold no "azul".
  TDataCursor& writer = *Cursor;
  const Bytes start = NewRecord(rangeStart, "");
  const Bytes end = NewRecord(rangeEnd, "");
  writer.SetRange(false, start.data(), 1, end.data(), 1);
  writer.ActivateFilter(writer.AddFilter("NOT TEXTSEARCH('azul' IN NOTAS)", nullptr, nullptr,
                                         nullptr, {.Estimate = true, .Limit = true}));
  // Readers: the memo words filter in name order, the primary order, the
  // physical order.
  auto verde = Engine.OpenCursor("Notas");
  verde->SetIndexName("PorNombre");
  verde->ActivateFilter(verde->AddFilter("TEXTSEARCH('verde' IN NOTAS)", nullptr, nullptr, nullptr,
                                         {.Estimate = true, .Limit = true}));
  auto byId = Engine.OpenCursor("Notas");
  // From physical order through another index to the primary one.
  byId->SetIndexName("PorNombre");
  byId->SetIndexName("");
  ASSERT_FALSE(byId->IsPhysicalOrder());
  auto physical = Engine.OpenCursor("Notas");
  auto plain = Engine.OpenCursor("Notas");
  plain->SetIndexName("PorNombre");
  test::TMemoRecords plainRecords(*plain);

  const auto hasWord = [](const std::string& text, const std::string& word) {
    return (" " + text + " ").find(" " + word + " ") != std::string::npos;
  };
  const auto inWriter = [&](const std::string& name, const TModelRecord& r) {
    return name >= rangeStart && name <= rangeEnd && !hasWord(r.Notes, "azul");
  };
  std::mt19937 random(25);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const char* const colors[] = {"rojo", "verde", "azul", "negro"};
  int serial = 0;
  const auto notes = [&]() {
    std::string text;
    const uint32_t n = pick(14);  // none: an empty value
    for (uint32_t i = 0; i < n; ++i) {
      text += (pick(3) == 0 ? std::string(colors[pick(4)]) : "p" + std::to_string(++serial));
      if (i + 1 < n) text += " ";
    }
    return text;
  };
  const auto data = [&]() { return pick(3) == 0 ? std::string() : std::string(pick(200), 'b'); };
  // A record of the model, the cursor to change it through (positioned on
  // it) and its record.
  const auto choose = [&](std::string& name, Bytes& b) -> TDataCursor& {
    auto it = model.begin();
    std::advance(it, pick(uint32_t(model.size())));
    name = it->first;
    const bool shown = inWriter(name, it->second);
    EXPECT_TRUE(shown ? Records->Find(name, b) : plainRecords.Find(name, b)) << name;
    return shown ? writer : *plain;
  };

  for (int step = 1; step <= 400; ++step) {
    const uint32_t op = pick(10);
    std::string name;
    Bytes b;
    if (model.empty() || op < 4) {
      name = "n" + std::to_string(pick(80));
      TModelRecord r{0, notes(), data()};
      b = NewRecord(name, r.Notes, r.Data);
      const bool keepId = pick(4) == 0;
      writer.SetSuppressAutoInc(keepId);
      bool idTaken = false;
      if (keepId) {
        const uint32_t id = 1 + pick(400);
        TDataCursor::SetRecordID(b.data(), id);
        for (const auto& [n, other] : model) idTaken = idTaken || other.Id == id;
      }
      const uint16_t code = ErrorCodeOf([&] { writer.AppendRecord(b.data()); });
      writer.SetSuppressAutoInc(false);
      ASSERT_EQ(code, model.count(name) != 0 || idTaken ? ORDO_KEYVIOL : 0) << name;
      if (code == 0) {
        r.Id = TDataCursor::GetRecordID(b.data());
        model[name] = r;
        if (inWriter(name, r)) {
          EXPECT_EQ(Records->CurrentName(), name);
        }
      }
      writer.FreeAllBlobs(true);
    } else if (op < 8) {
      TDataCursor& through = choose(name, b);
      const bool shown = &through == &writer;
      TModelRecord r = model[name];
      std::string newName = name;
      switch (pick(4)) {
        case 0:
          newName = "n" + std::to_string(pick(80));
          through.PutField(kMemoName, b.data(), newName.data(), uint32_t(newName.size()));
          break;
        case 1:
          r.Data = data();
          WriteBlobText(through, kMemoData, b.data(), r.Data);
          break;
        case 2: {
          // Opened, not changed: its words stay.
          uint32_t size = 0;
          ASSERT_EQ(
              through.OpenBlob(kMemoNotes, b.data(), kBlobWrite, size, {.FreeWithRecord = true}),
              0);
          break;
        }
        default:
          break;
      }
      if (pick(2) == 0) {
        r.Notes = notes();
        WriteBlobText(through, kMemoNotes, b.data(), r.Notes);
      }
      const uint16_t code = ErrorCodeOf([&] { through.ModifyRecord(b.data()); });
      ASSERT_EQ(code, newName != name && model.count(newName) != 0 ? ORDO_KEYVIOL : 0) << name;
      if (code == 0) {
        model.erase(name);
        model[newName] = r;
        if (shown && inWriter(newName, r)) {
          EXPECT_EQ(Records->CurrentName(), newName);
        }
      } else {
        through.CancelRecord();
      }
      through.FreeAllBlobs(true);
    } else if (op < 9) {
      TDataCursor& through = choose(name, b);
      through.DeleteRecord(b.data());
      model.erase(name);
    } else {
      // An edit given up: nothing changes, the lock goes.
      TDataCursor& through = choose(name, b);
      ASSERT_EQ(through.GetCurrentRecord(b.data(), true), 0);
      WriteBlobText(through, kMemoNotes, b.data(), "cancelado verde", false);
      through.CancelRecord();
      through.FreeAllBlobs(true);
      EXPECT_TRUE(through.GetHeldRecordLocks().empty());
    }
    if (step % 20 != 0) continue;
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_EQ(Check(), "");
    std::vector<std::string> writerNames, verdeNames;
    std::vector<uint32_t> ids;
    for (const auto& [name, r] : model) {
      if (inWriter(name, r)) writerNames.push_back(name);
      if (hasWord(r.Notes, "verde")) verdeNames.push_back(name);
      ids.push_back(r.Id);
    }
    std::sort(ids.begin(), ids.end());
    const auto names = [&](TDataCursor& c) {
      std::vector<std::string> seen;
      Bytes buffer(c.GetRecordSize());
      c.SetToBegin();
      while (c.GetNextRecord(buffer.data()) == 0) {
        char value[kFieldValueBufferSize + 1] = {};
        bool blank = false;
        c.GetField(kMemoName, buffer.data(), value, kFieldValueBufferSize, blank);
        seen.push_back(value);
      }
      return seen;
    };
    EXPECT_EQ(names(writer), writerNames);
    EXPECT_EQ(writer.GetRecordCount(), writerNames.size());
    EXPECT_EQ(names(*verde), verdeNames);
    EXPECT_EQ(verde->GetRecordCount(), verdeNames.size());
    std::vector<uint32_t> seenIds;
    Bytes buffer(byId->GetRecordSize());
    byId->SetToBegin();
    while (byId->GetNextRecord(buffer.data()) == 0) {
      seenIds.push_back(TDataCursor::GetRecordID(buffer.data()));
    }
    EXPECT_EQ(seenIds, ids);
    // Every value, in physical order.
    std::map<std::string, TModelRecord> stored;
    physical->SetToBegin();
    while (physical->GetNextRecord(buffer.data()) == 0) {
      char value[kFieldValueBufferSize + 1] = {};
      bool blank = false;
      physical->GetField(kMemoName, buffer.data(), value, kFieldValueBufferSize, blank);
      stored[value] = {TDataCursor::GetRecordID(buffer.data()),
                       ReadBlobText(*physical, kMemoNotes, buffer.data()),
                       ReadBlobText(*physical, kMemoData, buffer.data())};
    }
    EXPECT_EQ(physical->GetRecordCount(), model.size());
    ASSERT_EQ(stored.size(), model.size());
    for (const auto& [name, r] : model) {
      SCOPED_TRACE(name);
      EXPECT_EQ(stored[name].Id, r.Id);
      EXPECT_EQ(stored[name].Notes, r.Notes);
      EXPECT_EQ(stored[name].Data, r.Data);
    }
  }
  // And the table verify of the closed table agrees.
  for (TDataCursor* c : {verde.get(), byId.get(), physical.get(), plain.get(), Cursor.get()}) {
    c->CloseCursor();
  }
  EXPECT_EQ(test::VerifyClosedTable(Engine.Directory(), "Notas"), "");
}

}  // namespace
}  // namespace ordo
