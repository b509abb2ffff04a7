// A write that fails inside a record change on a table held exclusively,
// whose buffers keep the changes of the posts before it. The caches are
// kept small (one record, one page per index, four BLOB blocks) and a
// second cursor appends a record just before each change, so records,
// index pages and blocks (its own and those of the appends before it) are
// written to make room in the middle of a change. Each write of an append,
// a key modify, a memo modify and a delete fails in turn (EIO, ENOSPC,
// nothing written): the error is raised, the cursor stays on its record,
// the table holds exactly the posts that succeeded in memory and, once the
// fault is gone, after a flush, a close and an open, and the same post then
// succeeds. Inside a transaction nothing is written before the commit; a
// read that fails in the middle of a change is undone the same way.
//
// MARVOLEN_UNDO_FAULT_RECORDS sets how many records the table starts with
// (100 in CI).
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
#include "engine/storage/index_file.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::kMemoName;
using test::kMemoNotes;
using test::ReadBlobText;
using test::WriteBlobText;
using Bytes = std::vector<uint8_t>;

int StartRecords() {
  const char* value = std::getenv("MARVOLEN_UNDO_FAULT_RECORDS");
  const int n = value != nullptr ? std::atoi(value) : 0;
  return n > 0 ? n : 100;
}

class ExclusiveChangeFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateMemoTable(Engine.Directory(), "Notas", test::MemoChangesLayout());
    Open();
    TDataSession& session = Engine.Session();
    session.DataBufferSize = Cursor->GetRecordSize();
    session.IndexBufferSize = 8192;
    session.BlobBufferSize = 4 * kMinBlockSize;
    Reopen();
    for (int i = 0; i < StartRecords(); ++i) {
      const std::string name = "r" + std::to_string(1000 + i);
      Bytes b = Records->New(name, test::MemoWords(i, 6), i % 2 == 0 ? "datos " + name : "");
      Cursor->AppendRecord(b.data());
      Model[name] = test::MemoWords(i, 6);
    }
    // Deleted slots for the first appends to reuse (r1001 stays).
    for (int i = 0; i < StartRecords(); i += 3) {
      const std::string name = "r" + std::to_string(1000 + i);
      Bytes b = GoTo(name);
      Cursor->DeleteRecord(b.data());
      Model.erase(name);
    }
    ExpectModel();
  }

  void Open() {
    Cursor = Engine.OpenCursor("Notas", true);
    Cursor->SetIndexName("PorNombre");
    Records = std::make_unique<test::TMemoRecords>(*Cursor);
    Filler = Cursor->CloneCursor();
    FillerRecords = std::make_unique<test::TMemoRecords>(*Filler);
  }

  // Written out, closed and opened again.
  void Reopen() {
    Cursor->FlushBuffers(
        {.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
    FillerRecords.reset();
    Filler->CloseCursor();
    Filler.reset();
    Records.reset();
    Cursor->CloseCursor();
    Cursor.reset();
    Open();
  }

  // An append through the second cursor, so that the buffers hold changes
  // not written yet when the next change starts (the first cursor keeps
  // its record).
  void AppendFiller(int n) {
    const std::string name = "f" + std::to_string(n);
    Bytes b = FillerRecords->New(name, test::MemoWords(3000 + n, 6));
    Filler->AppendRecord(b.data(), false);
    Model[name] = test::MemoWords(3000 + n, 6);
  }

  Bytes GoTo(const std::string& name) {
    Bytes buffer;
    EXPECT_TRUE(Records->Find(name, buffer)) << name;
    return buffer;
  }

  // Written out, closed and opened again: the table check (which reads the
  // files), and the records of the model.
  void ExpectModel() {
    Reopen();
    ASSERT_EQ(Records->Check(), "");
    // The index and blob files end where their headers say (the data file
    // is held to that by the check): what a failed change's writes added
    // past the ends was cut.
    TDataTable& table = *Cursor->GetTable();
    const uint64_t pages = table.GetIndexFile().GetLastPageNumber() + uint64_t(1);
    EXPECT_EQ(std::filesystem::file_size(Engine.Path("Notas.IDX")), pages * kIndexPageSize);
    const TBlobFile& blobs = table.GetBlobFile();
    EXPECT_EQ(std::filesystem::file_size(Engine.Path("Notas.BLB")),
              BlockPosition(blobs.GetBlockSize(), blobs.GetBlockCount() + 1));
    ExpectRecords();
  }

  // Every record of the model with its notes, and no other.
  void ExpectRecords() {
    ASSERT_EQ(Cursor->GetTableRecordCount(), Model.size());
    for (const auto& [name, notes] : Model) {
      Bytes b;
      ASSERT_TRUE(Records->Find(name, b)) << name;
      EXPECT_EQ(ReadBlobText(*Cursor, kMemoNotes, b.data()), notes) << name;
    }
  }

  test::TEngineFixture Engine;
  std::unique_ptr<TDataCursor> Cursor;
  std::unique_ptr<test::TMemoRecords> Records;
  std::unique_ptr<TDataCursor> Filler;
  std::unique_ptr<test::TMemoRecords> FillerRecords;
  std::map<std::string, std::string> Model;  // name -> notes
};

TEST_F(ExclusiveChangeFaultsTest, AWriteThatFailsMidChangeLeavesExactlyThePostsThatSucceeded) {
  // Each change is given the buffer read at "r1001" and the attempt's
  // number; Post runs it, Apply puts its effect into the model, and Back
  // (posted and applied after a success) brings "r1001" back as it was.
  // Appends keep what they add, so once the deleted slots are used up they
  // extend the files.
  struct TOp {
    const char* Name;
    std::function<Bytes(Bytes&, int)> Prepare;
    std::function<void(Bytes&)> Post;
    std::function<void(int)> Apply;
    std::function<void()> Back;
  };
  const std::string notes = Model.at("r1001");
  const auto appended = [](int n) { return "a" + std::to_string(n); };
  const auto modify = [&](const std::string& from, const std::string& to, const std::string& text) {
    Bytes b = GoTo(from);
    Cursor->PutField(kMemoName, b.data(), to.data(), uint32_t(to.size()));
    WriteBlobText(*Cursor, kMemoNotes, b.data(), text);
    Cursor->ModifyRecord(b.data());
    Model.erase(from);
    Model[to] = text;
  };
  const std::vector<TOp> ops = {
      {"append",
       [&](Bytes&, int n) {
         return Records->New(appended(n), test::MemoWords(2000 + n, 8), "datos nuevos");
       },
       [&](Bytes& b) { Cursor->AppendRecord(b.data()); },
       [&](int n) { Model[appended(n)] = test::MemoWords(2000 + n, 8); }, [] {}},
      {"key modify",
       [&](Bytes& read, int) {
         Bytes b = read;
         Cursor->PutField(kMemoName, b.data(), "zz", 2);
         WriteBlobText(*Cursor, kMemoNotes, b.data(), test::MemoWords(901, 8));
         return b;
       },
       [&](Bytes& b) { Cursor->ModifyRecord(b.data()); },
       [&](int) {
         Model.erase("r1001");
         Model["zz"] = test::MemoWords(901, 8);
       },
       [&] { modify("zz", "r1001", notes); }},
      {"memo modify",
       [&](Bytes& read, int) {
         Bytes b = read;
         WriteBlobText(*Cursor, kMemoNotes, b.data(), test::MemoWords(902, 3));
         return b;
       },
       [&](Bytes& b) { Cursor->ModifyRecord(b.data()); },
       [&](int) { Model["r1001"] = test::MemoWords(902, 3); },
       [&] { modify("r1001", "r1001", notes); }},
      {"delete", [&](Bytes& read, int) { return read; },
       [&](Bytes& b) { Cursor->DeleteRecord(b.data()); }, [&](int) { Model.erase("r1001"); },
       [&] {
         Bytes b = Records->New("r1001", notes);
         Cursor->AppendRecord(b.data());
         Model["r1001"] = notes;
       }},
  };
  int attempt = 0;
  for (const test::TWriteFault& fault : test::WriteFaults()) {
    for (const TOp& op : ops) {
      int failedAfterWrites =
          0;  // the most writes of the change that went through before one failed
      for (int k = 0;; ++k) {
        SCOPED_TRACE(std::string(fault.Name) + " " + op.Name + " write " + std::to_string(k));
        ++attempt;
        Bytes read = GoTo("r1001");
        Bytes b = op.Prepare(read, attempt);
        AppendFiller(attempt);
        uint16_t code = 0;
        int injected = 0;
        {
          TScopedOsFaults seam;
          seam.Add({TOsCall::Pwrite, fault.Error, k, 1, fault.ShortCount});
          code = ErrorCodeOf([&] { op.Post(b); });
          injected = seam.Injected(TOsCall::Pwrite);
        }
        if (injected == 0) {
          // Past the change's last write: it went through.
          ASSERT_EQ(code, 0);
          op.Apply(attempt);
          ExpectRecords();
          op.Back();
          ExpectRecords();
          break;
        }
        ASSERT_EQ(code, ORDO_WRITEERR);
        failedAfterWrites = k;
        EXPECT_EQ(Records->CurrentName(), "r1001");
        EXPECT_EQ(Cursor->GetTableRecordCount(), Model.size());
        Cursor->FreeAllBlobs(true);
        // In the buffers, and on disk once the fault is gone.
        ExpectRecords();
        ExpectModel();
        // The same change, with the fault gone.
        read = GoTo("r1001");
        b = op.Prepare(read, attempt);
        op.Post(b);
        op.Apply(attempt);
        ExpectRecords();
        op.Back();
        ExpectRecords();
      }
      // The budgets make the caches write in the middle of every kind of
      // change, so failures after some of its writes were tried.
      EXPECT_GT(failedAfterWrites, 0) << fault.Name << " " << op.Name;
    }
  }
  ExpectModel();
  FillerRecords.reset();
  Filler->CloseCursor();
  Records.reset();
  Cursor->CloseCursor();
  EXPECT_EQ(test::VerifyClosedTable(Engine.Directory(), "Notas"), "");
}

TEST_F(ExclusiveChangeFaultsTest, AReadThatFailsMidChangeInATransactionIsUndone) {
  // Inside a transaction nothing is written before the commit, but a read of
  // a record, page or block not cached can fail in the middle of a change.
  Engine.Directory().StartTransaction();
  int failedAfterReads = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("read " + std::to_string(k));
    Bytes b = GoTo("r1001");
    Cursor->PutField(kMemoName, b.data(), "zz", 2);
    WriteBlobText(*Cursor, kMemoNotes, b.data(), test::MemoWords(901, 8));
    AppendFiller(k);
    uint16_t code = 0;
    int injected = 0;
    {
      TScopedOsFaults seam;
      seam.Add({TOsCall::Pread, EIO, k, 1});
      code = ErrorCodeOf([&] { Cursor->ModifyRecord(b.data()); });
      injected = seam.Injected(TOsCall::Pread);
    }
    if (injected == 0) {
      ASSERT_EQ(code, 0);
      Model.erase("r1001");
      Model["zz"] = test::MemoWords(901, 8);
      break;
    }
    ASSERT_EQ(code, ORDO_READERR);
    failedAfterReads = k;
    EXPECT_EQ(Records->CurrentName(), "r1001");
    Cursor->FreeAllBlobs(true);
    ExpectRecords();
  }
  EXPECT_GT(failedAfterReads, 0);
  ExpectRecords();
  Engine.Directory().CommitTransaction();
  ExpectModel();
}

// A key insert that overflows a "Sys Text" leaf held packed splits it on
// its packed form. Inside a transaction the leaf may already be modified by
// an earlier post: a change that reaches it only through key inserts then
// notes the keys it adds instead of copying the leaf, but a split changes
// more than those keys, so the leaf is copied whole before it. A read that
// fails after the split (the change's later key goes to a leaf not cached)
// undoes it: the leaf holds its keys and the earlier post's again, none of
// the failed change, and the tree is sound.
TEST_F(ExclusiveChangeFaultsTest, AFailedChangeInATransactionUndoesAPackedSplitOfAChangedLeaf) {
  // Names and words that sort right after r1001's name (the first key of
  // the first leaf), before the keys of the other names and of the notes.
  const auto leafWords = [](int from, int n) {
    std::string text;
    for (int i = from; i < from + n; ++i) text += "r1001q" + std::to_string(i) + " ";
    return text;
  };
  // Nothing cached: the leaves are read anew, and held packed.
  Reopen();
  Engine.Directory().StartTransaction();
  // The earlier post: the leaf modified, still held packed.
  Bytes filler = FillerRecords->New("r1001q99", leafWords(100, 10));
  Filler->AppendRecord(filler.data(), false);
  Model["r1001q99"] = leafWords(100, 10);
  // An append: enough keys to split the leaf, then one in a leaf not read.
  const std::string text = leafWords(200, 500) + "w1098x5 ";
  int failedAfterReads = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("read " + std::to_string(k));
    Bytes b = Records->New("r1001q98", text);
    uint16_t code = 0;
    int injected = 0;
    {
      TScopedOsFaults seam;
      seam.Add({TOsCall::Pread, EIO, k, 1});
      code = ErrorCodeOf([&] { Cursor->AppendRecord(b.data()); });
      injected = seam.Injected(TOsCall::Pread);
    }
    if (injected == 0) {
      ASSERT_EQ(code, 0);
      Model["r1001q98"] = text;
      break;
    }
    ASSERT_EQ(code, ORDO_READERR);
    failedAfterReads = k;
    Cursor->FreeAllBlobs(true);
    ExpectRecords();
    // The blocks are counted once the commit has written them.
    ASSERT_EQ(Records->Check(false), "");
  }
  EXPECT_GT(failedAfterReads, 0);
  ExpectRecords();
  ASSERT_EQ(Records->Check(false), "");
  Engine.Directory().CommitTransaction();
  ExpectModel();
}

}  // namespace
}  // namespace ordo
