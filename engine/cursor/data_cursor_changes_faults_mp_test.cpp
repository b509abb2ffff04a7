// A write that fails inside a record change with BLOB values and words,
// injected at the OS-call seam for every write of the change in turn (EIO,
// ENOSPC, nothing written): the error is raised, the three files hold again
// what they held (records, index and word pages, BLOB blocks, headers) with
// their change counters moved on, the cursor keeps its index and record, a
// child process takes the write lock and the record lock at once, and the
// same post then succeeds. A memo rewritten by a table just opened, whose
// before-images of the old chain come only from the blocks its read cached:
// a write that fails, or a writer killed at any write and rolled back by
// the next opener, leaves the files byte for byte as they were.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_changes.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::kMemoData;
using test::kMemoName;
using test::kMemoNotes;
using test::ReadBlobText;
using test::WriteBlobText;
using Bytes = std::vector<uint8_t>;
using TCounters = std::array<uint32_t, 3>;  // data, index, blob

// The memo of "r1001" before each rewrite, and the rewrites: over the old
// chain (same length), freeing its tail (shorter), growing it (longer); the
// texts are test::MemoWords(Seed, Words).
struct TMemoRewrite {
  const char* Name;
  int Seed;
  int Words;
};
constexpr TMemoRewrite kOldMemo = {"old", 700, 24};
inline std::vector<TMemoRewrite> MemoRewrites() {
  return {{"same length", 701, 24}, {"shorter", 702, 5}, {"longer", 703, 40}};
}

class ChangeFaultsMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child first: it holds nothing of this process.
    Child = std::make_unique<TChildProcess>(test::EngineCommands());
    test::CreateMemoTable(Engine.Directory(), "Notas", test::MemoChangesLayout());
    Cursor = Engine.OpenCursor("Notas");
    Cursor->SetIndexName("PorNombre");
    Records = std::make_unique<test::TMemoRecords>(*Cursor);
    // Enough records for word pages to split, and deleted slots to reuse.
    for (int i = 0; i < 60; ++i) {
      const std::string name = "r" + std::to_string(1000 + i);
      Bytes b = NewRecord(name, test::MemoWords(i, 6), i % 2 == 0 ? "datos " + name : "");
      Cursor->AppendRecord(b.data());
    }
    for (int i = 0; i < 60; i += 3) {
      Bytes b = GoTo("r" + std::to_string(1000 + i));
      Cursor->DeleteRecord(b.data());
    }
    ASSERT_EQ(Child->Call("dir " + Engine.FolderPath()), "ok");
    // No retries: a lock still held fails at once.
    ASSERT_EQ(Child->Call("retries 0 0"), "ok");
    ASSERT_EQ(Child->Call("tablelock 1 0"), "ok");
    ASSERT_EQ(Child->Call("topen Notas"), "ok");
  }

  Bytes NewRecord(const std::string& name, const std::string& notes, const std::string& data) {
    return Records->New(name, notes, data);
  }

  Bytes GoTo(const std::string& name) {
    Bytes buffer;
    EXPECT_TRUE(Records->Find(name, buffer)) << name;
    return buffer;
  }

  std::string Notes(const std::string& name) {
    Bytes b = GoTo(name);
    return ReadBlobText(*Cursor, kMemoNotes, b.data());
  }

  std::string Check() { return Records->Check(); }

  std::vector<Bytes> FilesBesideCounters() {
    return test::FilesBesideCounters(
        [&](const std::string& extension) { return Engine.Path("Notas" + extension); });
  }

  std::vector<Bytes> WholeFiles() {
    std::vector<Bytes> files;
    for (const char* extension : {".DAT", ".IDX", ".BLB"})
      files.push_back(test::FileBytes(Engine.Path(std::string("Notas") + extension)));
    return files;
  }

  TCounters Counters() {
    TDataTable& table = *Cursor->GetTable();
    return {table.GetDataChangeCount(), table.GetIndexChangeCount(), table.GetBlobChangeCount()};
  }

  test::TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
  std::unique_ptr<TDataCursor> Cursor;
  std::unique_ptr<test::TMemoRecords> Records;
};

TEST_F(ChangeFaultsMpTest, AWriteThatFailsIsUndoneWithBlocksAndWordsAndTheSamePostSucceeds) {
  // Each change is given the buffer it posts (read as "r1001" stands) and
  // answers the record lock it takes; Undo brings the table back to the
  // records before it.
  struct TOp {
    const char* Name;
    std::function<Bytes(Bytes&)> Prepare;
    std::function<void(Bytes&)> Post;
    std::function<void()> Verify;
    std::function<void()> Undo;
  };
  const std::string notes = test::MemoWords(1, 6);
  const std::vector<TOp> ops = {
      {"append",
       [&](Bytes&) { return NewRecord("r1001a", test::MemoWords(900, 8), "datos nuevos"); },
       [&](Bytes& b) { Cursor->AppendRecord(b.data()); },
       [&] { EXPECT_EQ(Notes("r1001a"), test::MemoWords(900, 8)); },
       [&] {
         Bytes b = GoTo("r1001a");
         Cursor->DeleteRecord(b.data());
       }},
      {"key modify",
       [&](Bytes& read) {
         Bytes b = read;
         Cursor->PutField(kMemoName, b.data(), "zz", 2);
         WriteBlobText(*Cursor, kMemoNotes, b.data(), test::MemoWords(901, 8));
         return b;
       },
       [&](Bytes& b) { Cursor->ModifyRecord(b.data()); },
       [&] { EXPECT_EQ(Notes("zz"), test::MemoWords(901, 8)); },
       [&] {
         Bytes b = GoTo("zz");
         Cursor->PutField(kMemoName, b.data(), "r1001", 5);
         WriteBlobText(*Cursor, kMemoNotes, b.data(), notes);
         Cursor->ModifyRecord(b.data());
       }},
      {"memo modify",
       [&](Bytes& read) {
         Bytes b = read;
         WriteBlobText(*Cursor, kMemoNotes, b.data(), test::MemoWords(902, 3));
         return b;
       },
       [&](Bytes& b) { Cursor->ModifyRecord(b.data()); },
       [&] { EXPECT_EQ(Notes("r1001"), test::MemoWords(902, 3)); },
       [&] {
         Bytes b = GoTo("r1001");
         WriteBlobText(*Cursor, kMemoNotes, b.data(), notes);
         Cursor->ModifyRecord(b.data());
       }},
      {"delete", [&](Bytes& read) { return read; },
       [&](Bytes& b) { Cursor->DeleteRecord(b.data()); },
       [&] {
         Bytes gone;
         EXPECT_FALSE(Records->Find("r1001", gone));
       },
       [&] {
         Bytes b = NewRecord("r1001", notes, "");
         Cursor->AppendRecord(b.data());
       }},
  };
  for (const test::TWriteFault& fault : test::WriteFaults()) {
    for (const TOp& op : ops) {
      TCounters advancedAtLastFailure{};
      for (int k = 0;; ++k) {
        SCOPED_TRACE(std::string(fault.Name) + " " + op.Name + " write " + std::to_string(k));
        Bytes read = GoTo("r1001");
        const uint32_t recordNo = Cursor->GetPhysicalRecordNumber();
        const uint32_t lockedNo =
            std::string(op.Name) == "append" ? Cursor->GetTable()->GetFirstFreeRecord() : recordNo;
        Bytes b = op.Prepare(read);
        const std::vector<Bytes> before = FilesBesideCounters();
        const std::vector<Bytes> whole = WholeFiles();
        const TCounters countersBefore = Counters();
        const uint32_t recordsBefore = Cursor->GetTableRecordCount();
        uint16_t code = 0;
        int injected = 0;
        {
          TScopedOsFaults seam;
          seam.Add({TOsCall::Pwrite, fault.Error, k, 1, fault.ShortCount});
          code = ErrorCodeOf([&] { op.Post(b); });
          injected = seam.Injected(TOsCall::Pwrite);
        }
        EXPECT_FALSE(Cursor->GetTable()->GetWriteLocked());
        EXPECT_TRUE(Cursor->GetHeldRecordLocks().empty());
        EXPECT_EQ(Cursor->GetIndexName(), "PorNombre");
        if (injected == 0) {
          // Past the change's last write: it went through. The failure at
          // its last table write had moved the counter of every file it
          // writes.
          ASSERT_EQ(code, 0);
          ASSERT_GT(k, 0);
          const std::vector<Bytes> after = FilesBesideCounters();
          for (size_t f = 0; f < 3; ++f) {
            if (after[f] != before[f]) {
              EXPECT_GT(advancedAtLastFailure[f], 0u) << "file " << f;
            }
          }
          op.Verify();
          ASSERT_EQ(Check(), "");
          op.Undo();
          ASSERT_EQ(Check(), "");
          break;
        }
        ASSERT_EQ(code, ORDO_WRITEERR);
        ASSERT_EQ(FilesBesideCounters(), before);
        const TCounters countersAfter = Counters();
        for (size_t f = 0; f < 3; ++f) {
          ASSERT_GE(countersAfter[f], countersBefore[f]) << "file " << f;
          advancedAtLastFailure[f] = countersAfter[f] - countersBefore[f];
        }
        // Unless the write that failed was the table journal's before any
        // byte of the table changed.
        if (WholeFiles() != whole) {
          EXPECT_NE(countersAfter, countersBefore);
        }
        EXPECT_EQ(Records->CurrentName(), "r1001");
        EXPECT_EQ(Cursor->GetTableRecordCount(), recordsBefore);
        // Nothing of this process is left holding the table or the record.
        EXPECT_EQ(Child->Call("wlock Notas").substr(0, 2), "ok");
        EXPECT_EQ(Child->Call("lockrec Notas " + std::to_string(lockedNo)).substr(0, 2), "ok");
        EXPECT_EQ(Child->Call("unlockrec Notas " + std::to_string(lockedNo)), "ok");
        EXPECT_EQ(Child->Call("wunlock Notas"), "ok");
        ASSERT_EQ(Check(), "");
        // The same post, with the fault gone.
        op.Post(b);
        op.Verify();
        ASSERT_EQ(Check(), "");
        op.Undo();
        ASSERT_EQ(Check(), "");
        Cursor->FreeAllBlobs(true);
      }
    }
  }
  // And the table verify of the closed table agrees.
  Cursor->CloseCursor();
  ASSERT_EQ(Child->Call("tclose Notas"), "ok");
  EXPECT_EQ(test::VerifyClosedTable(Engine.Directory(), "Notas"), "");
}

TEST_F(ChangeFaultsMpTest, AFailedRewriteOfAMemoReadFromTheFileLeavesTheFilesAsTheyWere) {
  // The memo's blocks are taken from the file by the record's read in a
  // table just opened: the journal has seen none of their bytes, so the
  // before-images of the old chain come from those cached blocks alone.
  const std::string old = test::MemoWords(kOldMemo.Seed, kOldMemo.Words);
  const auto reopen = [&] {
    Records.reset();
    Cursor->CloseCursor();
    Cursor = Engine.OpenCursor("Notas");
    Cursor->SetIndexName("PorNombre");
    Records = std::make_unique<test::TMemoRecords>(*Cursor);
  };
  const auto post = [&](const std::string& notes) {
    Bytes b = GoTo("r1001");
    WriteBlobText(*Cursor, kMemoNotes, b.data(), notes);
    Cursor->ModifyRecord(b.data());
  };
  post(old);
  for (const test::TWriteFault& fault : test::WriteFaults()) {
    for (const TMemoRewrite& c : MemoRewrites()) {
      const std::string notes = test::MemoWords(c.Seed, c.Words);
      int failures = 0;
      for (int k = 0;; ++k) {
        SCOPED_TRACE(std::string(fault.Name) + " " + c.Name + " write " + std::to_string(k));
        ASSERT_LT(k, 200) << "the post never ends";
        reopen();
        Bytes b = GoTo("r1001");
        WriteBlobText(*Cursor, kMemoNotes, b.data(), notes);
        const std::vector<Bytes> before = FilesBesideCounters();
        uint16_t code = 0;
        int injected = 0;
        {
          TScopedOsFaults seam;
          seam.Add({TOsCall::Pwrite, fault.Error, k, 1, fault.ShortCount});
          code = ErrorCodeOf([&] { Cursor->ModifyRecord(b.data()); });
          injected = seam.Injected(TOsCall::Pwrite);
        }
        if (injected == 0) {
          ASSERT_EQ(code, 0);
          EXPECT_EQ(Notes("r1001"), notes);
          ASSERT_EQ(Check(), "");
          post(old);
          break;
        }
        ++failures;
        ASSERT_EQ(code, ORDO_WRITEERR);
        // Every byte of the three files, the old chain's blocks among them,
        // is what it was before the post.
        const std::vector<Bytes> after = FilesBesideCounters();
        for (size_t f = 0; f < 3; ++f) ASSERT_EQ(after[f], before[f]) << "file " << f;
        Cursor->FreeAllBlobs(true);
        // And so is the value, read by a table that caches nothing of it.
        reopen();
        EXPECT_EQ(Notes("r1001"), old);
        ASSERT_EQ(Check(), "");
      }
      // The journal and the blocks of the three files are written apart.
      EXPECT_GE(failures, 3);
    }
  }
  Cursor->CloseCursor();
  ASSERT_EQ(Child->Call("tclose Notas"), "ok");
  EXPECT_EQ(test::VerifyClosedTable(Engine.Directory(), "Notas"), "");
}

TEST_F(ChangeFaultsMpTest, AWriterKilledRewritingAMemoReadFromTheFileIsRolledBackToTheOldBytes) {
  // A fresh writer process for each write of the post: its table is just
  // opened, so the memo's blocks come from the file with the record's read
  // and its journal's before-images of the old chain from those blocks
  // alone. Killed at write k, it leaves its journal; the next opener (this
  // process) rolls it back to the files byte for byte.
  //   memopost <k> <seed> <words>: rewrites the memo of "r1001", killed at
  //   its k-th write.
  const auto writerCommands = [](test::TChildEngine& e) {
    e.Add("memopost", [](test::TChildEngine& engine, const std::vector<std::string>& w) {
      TDataCursor cursor(engine.Directory());
      cursor.SetTableName("Notas");
      cursor.OpenCursor();
      cursor.SetIndexName("PorNombre");
      test::TMemoRecords records(cursor);
      Bytes b;
      if (!records.Find("r1001", b)) return std::string("err not found");
      WriteBlobText(cursor, kMemoNotes, b.data(),
                    test::MemoWords(std::stoi(w.at(2)), std::stoi(w.at(3))));
      {
        TScopedOsFaults seam;
        seam.Add({.Call = TOsCall::Pwrite, .Skip = std::stoi(w.at(1)), .Kill = true});
        cursor.ModifyRecord(b.data());
      }
      cursor.CloseCursor();
      return std::string("ok");
    });
  };
  const std::string old = test::MemoWords(kOldMemo.Seed, kOldMemo.Words);
  Bytes b = GoTo("r1001");
  WriteBlobText(*Cursor, kMemoNotes, b.data(), old);
  Cursor->ModifyRecord(b.data());
  // Only the writer holds the table while it posts.
  Records.reset();
  Cursor->CloseCursor();
  ASSERT_EQ(Child->Call("tclose Notas"), "ok");
  const auto post = [&](int killAt, const TMemoRewrite& rewrite) {
    TChildProcess writer(test::EngineCommands(writerCommands));
    EXPECT_EQ(writer.Call("dir " + Engine.FolderPath()), "ok");
    return writer.Call("memopost " + std::to_string(killAt) + " " + std::to_string(rewrite.Seed) +
                       " " + std::to_string(rewrite.Words));
  };
  const auto readNotes = [&] {
    Cursor = Engine.OpenCursor("Notas");
    Cursor->SetIndexName("PorNombre");
    Records = std::make_unique<test::TMemoRecords>(*Cursor);
    const std::string notes = Notes("r1001");
    EXPECT_EQ(Check(), "");
    Records.reset();
    Cursor->CloseCursor();
    return notes;
  };
  for (const TMemoRewrite& rewrite : MemoRewrites()) {
    int rolledBack = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE(std::string(rewrite.Name) + " killed at write " + std::to_string(k));
      ASSERT_LT(k, 200) << "the post never ends";
      const std::vector<Bytes> before = FilesBesideCounters();
      const std::string reply = post(k, rewrite);
      if (reply != "dead") {
        ASSERT_EQ(reply, "ok");
        EXPECT_EQ(readNotes(), test::MemoWords(rewrite.Seed, rewrite.Words));
        ASSERT_EQ(post(1000, kOldMemo), "ok");
        break;
      }
      // The BLOB file was changed before the kill: the rollback has the old
      // chain's bytes to put back.
      if (FilesBesideCounters()[2] != before[2]) ++rolledBack;
      EXPECT_EQ(readNotes(), old);
      const std::vector<Bytes> after = FilesBesideCounters();
      for (size_t f = 0; f < 3; ++f) ASSERT_EQ(after[f], before[f]) << "file " << f;
    }
    EXPECT_GE(rolledBack, 1);
  }
  EXPECT_EQ(test::VerifyClosedTable(Engine.Directory(), "Notas"), "");
}

}  // namespace
}  // namespace ordo
