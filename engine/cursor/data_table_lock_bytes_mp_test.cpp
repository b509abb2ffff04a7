// The lock bytes of a shared table are a protocol other processes rely on:
// each one is pinned here from outside. A child process takes the exact byte
// (or range) with fcntl through its own descriptor and the open table's lock
// is refused, while a byte beside it leaves the lock free; and the reverse:
// the table's lock refuses the child on exactly those bytes.
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/record_writer.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::ErrorCodeOf;
using test::TEngineFixture;

const std::string kRefused = "err " + std::to_string(EWOULDBLOCK);

class LockBytesMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TTableLayout layout = test::SampleTableLayout();
    layout.Fields.push_back({"NOTAS", eftBlob, 0, efsMemo});
    Engine.CreateTable("Temas", layout);
    // Forked with no table open here (see the test kit).
    Child = std::make_unique<TChildProcess>();
    int handle = 1;
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      ASSERT_EQ(Child->Call("open " + Engine.Path(std::string("Temas") + ext) + " shared"),
                "ok " + std::to_string(handle++));
    }
    Table = &Engine.OpenTable("Temas");
    for (int i = 1; i <= 6; ++i) test::TRecordWriter(*Table).Append(test::SampleRow("fila", i));
  }

  TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
  TDataTable* Table = nullptr;
};

// One lock of the table: the bytes it takes (file handle of the child: 1
// data, 2 index, 3 blob; offset; length), bytes just outside them, and how
// the table takes and gives it back.
struct TLockCase {
  std::string Name;
  std::vector<std::string> Bytes;   // "<handle> <offset> <length>"
  std::vector<std::string> Beside;  // free while the lock is held
  std::function<void(TDataTable&)> Take;
  std::function<void(TDataTable&)> Give;
};

std::vector<TLockCase> LockCases() {
  const auto read = [](TDataTable& t) { t.ReadLockTable(); };
  const auto unread = [](TDataTable& t) { t.ReadUnlockTable(); };
  const auto write = [](TDataTable& t) { t.WriteLockTable(); };
  const auto unwrite = [](TDataTable& t) { t.WriteUnlockTable(); };
  return {
      // Record n: the data file's byte 0xFFFFFFFE - n.
      {"record 5",
       {"1 4294967289 1"},
       {"1 4294967288 1", "1 4294967290 1"},
       [](TDataTable& t) { t.LockRecord(5); },
       [](TDataTable& t) { t.UnlockRecord(5); }},
      {"record 1",
       {"1 4294967293 1"},
       {"1 4294967292 1", "1 4294967294 1"},
       [](TDataTable& t) { t.LockRecord(1); },
       [](TDataTable& t) { t.UnlockRecord(1); }},
      // The write lock: the data file's byte 0xFFFFFFFF and the 65536 bytes
      // from 0xFFFEFFFF of the index and blob files.
      {"write lock, data byte", {"1 4294967295 1"}, {"1 4294967294 1"}, write, unwrite},
      {"write lock, index range",
       {"2 4294901759 1", "2 4294967294 1"},
       {"2 4294901758 1", "2 4294967295 1"},
       write,
       unwrite},
      {"write lock, blob range",
       {"3 4294901759 1", "3 4294967294 1"},
       {"3 4294901758 1", "3 4294967295 1"},
       write,
       unwrite},
      // A read lock: one byte 0xFFFFFFFF - r (r in 1 .. 65535, drawn at
      // random) of the index and of the blob file.
      {"read lock, index",
       {"2 4294901760 65535"},
       {"2 4294901759 1", "2 4294967295 1"},
       read,
       unread},
      {"read lock, blob",
       {"3 4294901760 65535"},
       {"3 4294901759 1", "3 4294967295 1"},
       read,
       unread},
  };
}

TEST_F(LockBytesMpTest, ALockHeldOutsideOnItsExactBytesRefusesTheTable) {
  for (const TLockCase& c : LockCases()) {
    SCOPED_TRACE(c.Name);
    for (const std::string& bytes : c.Bytes) {
      SCOPED_TRACE(bytes);
      ASSERT_EQ(Child->Call("lock " + bytes), "ok");
      EXPECT_NE(ErrorCodeOf([&] { c.Take(*Table); }), 0);
      ASSERT_EQ(Child->Call("unlock " + bytes), "ok");
    }
    for (const std::string& bytes : c.Beside) {
      SCOPED_TRACE("beside " + bytes);
      ASSERT_EQ(Child->Call("lock " + bytes), "ok");
      EXPECT_EQ(ErrorCodeOf([&] { c.Take(*Table); }), 0);
      c.Give(*Table);
      ASSERT_EQ(Child->Call("unlock " + bytes), "ok");
    }
  }
}

TEST_F(LockBytesMpTest, TheTablesLockRefusesOthersOnExactlyItsBytes) {
  for (const TLockCase& c : LockCases()) {
    SCOPED_TRACE(c.Name);
    c.Take(*Table);
    for (const std::string& bytes : c.Bytes)
      EXPECT_EQ(Child->Call("lock " + bytes), kRefused) << bytes;
    for (const std::string& bytes : c.Beside) {
      EXPECT_EQ(Child->Call("lock " + bytes), "ok") << bytes;
      EXPECT_EQ(Child->Call("unlock " + bytes), "ok");
    }
    c.Give(*Table);
    // Given back: the bytes are free again.
    for (const std::string& bytes : c.Bytes) {
      EXPECT_EQ(Child->Call("lock " + bytes), "ok") << bytes;
      EXPECT_EQ(Child->Call("unlock " + bytes), "ok");
    }
  }
}

// The write lock waits for a holder elsewhere as long as the session's
// table lock retries would take in all, and fails then as they did; a
// holder that lets go meanwhile hands it over at once.
TEST_F(LockBytesMpTest, TheWriteLockWaitsForItsHolderUpToTheRetryLimit) {
  using Clock = std::chrono::steady_clock;
  const auto msSince = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  // 60 attempts up to 3 ms apart: 1 + 2 + 57 * 3 = 174 ms.
  Engine.Session().SetTableLockRetry({60, 3});
  for (const std::string bytes : {"1 4294967295 1", "2 4294901759 1", "3 4294967294 1"}) {
    SCOPED_TRACE(bytes);
    ASSERT_EQ(Child->Call("lock " + bytes), "ok");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ErrorCodeOf([&] { Table->WriteLockTable(); }), ORDO_LOCKTIMEOUT);
    EXPECT_GE(msSince(start), 174);
    EXPECT_FALSE(Table->GetWriteLocked());
    ASSERT_EQ(Child->Call("unlock " + bytes), "ok");
    // The refused lock holds nothing.
    EXPECT_EQ(Child->Call("lock 1 4294967295 1"), "ok");
    EXPECT_EQ(Child->Call("lock 2 4294901759 65536"), "ok");
    EXPECT_EQ(Child->Call("unlock 1 4294967295 1"), "ok");
    EXPECT_EQ(Child->Call("unlock 2 4294901759 65536"), "ok");
  }
  // The production retries (about 98 s): the child lets go after a while.
  Engine.Session().SetTableLockRetry({32767, 3});
  for (const std::string bytes : {"1 4294967295 1", "2 4294967294 1"}) {
    SCOPED_TRACE(bytes);
    ASSERT_EQ(Child->Call("lock " + bytes), "ok");
    ASSERT_TRUE(Child->Send("sleep 150"));
    ASSERT_TRUE(Child->Send("unlock " + bytes));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ErrorCodeOf([&] { Table->WriteLockTable(); }), 0);
    EXPECT_LT(msSince(start), 30'000);
    EXPECT_TRUE(Table->GetWriteLocked());
    EXPECT_EQ(Child->Receive(), "ok");
    EXPECT_EQ(Child->Receive(), "ok");
    EXPECT_EQ(Child->Call("lock " + bytes), kRefused);
    Table->WriteUnlockTable();
  }
}

TEST_F(LockBytesMpTest, TheTransactionLockIsTheDataFilesWriteByte) {
  ASSERT_EQ(Child->Call("lock 1 4294967295 1"), "ok");
  EXPECT_EQ(ErrorCodeOf([&] { Engine.Directory().StartTransaction(); }), ORDO_LOCKTIMEOUT);
  ASSERT_EQ(Child->Call("unlock 1 4294967295 1"), "ok");
  Engine.Directory().StartTransaction();
  EXPECT_EQ(Child->Call("lock 1 4294967295 1"), kRefused);
  EXPECT_EQ(Child->Call("lock 1 4294967294 1"), "ok");
  EXPECT_EQ(Child->Call("lock 2 4294901759 1"), "ok");
  Engine.Directory().RollbackTransaction();
  EXPECT_EQ(Child->Call("lock 1 4294967295 1"), "ok");
}

// Inside a transaction a reader elsewhere (its read byte of the index and
// blob file held) does not hold up the posts, which write nothing of the
// files, but it does hold up whatever writes them: a write reaching a file
// under a post's lock, and the commit.
TEST_F(LockBytesMpTest, InsideATransactionOnlyWritesWaitForReaders) {
  Engine.Session().SetTableLockRetry({3, 1});
  const std::vector<std::string> readBytes = {"2 4294901760 1", "3 4294901760 1"};
  Engine.Directory().StartTransaction();
  // The first post of the transaction looks for a journal to undo.
  test::TRecordWriter(*Table).Append(test::SampleRow("antes", 7));
  for (const std::string& bytes : readBytes) ASSERT_EQ(Child->Call("lock " + bytes), "ok");

  EXPECT_EQ(ErrorCodeOf([&] { test::TRecordWriter(*Table).Append(test::SampleRow("con", 8)); }), 0);
  EXPECT_EQ(Table->GetRecordCount(), 8u);
  // Another writer stays out all the same.
  EXPECT_EQ(Child->Call("lock 1 4294967295 1"), kRefused);

  // A write under a post's lock takes the ranges first: refused by the
  // reader, nothing is written.
  const auto storedHead = [&] {
    std::vector<uint8_t> head(127);
    EXPECT_EQ(Table->GetDataFile().ReadAt(0, head.data(), 127), 127);
    return head;
  };
  const std::vector<uint8_t> before = storedHead();
  Table->WriteLockTable();
  EXPECT_EQ(ErrorCodeOf([&] { Table->GetDataFile().WriteHeader(true); }), ORDO_LOCKTIMEOUT);
  EXPECT_EQ(storedHead(), before);
  // So does a write in the phase a post's write-out starts anew.
  Table->RestartWritePhase();
  EXPECT_EQ(ErrorCodeOf([&] { Table->GetDataFile().WriteHeader(true); }), ORDO_LOCKTIMEOUT);
  EXPECT_EQ(storedHead(), before);
  EXPECT_EQ(ErrorCodeOf([&] { Engine.Directory().CommitTransaction(); }), ORDO_LOCKTIMEOUT);
  Table->WriteUnlockTable();
  EXPECT_TRUE(Engine.Directory().GetInTransaction());
  EXPECT_EQ(storedHead(), before);

  for (const std::string& bytes : readBytes) ASSERT_EQ(Child->Call("unlock " + bytes), "ok");
  Table->WriteLockTable();
  EXPECT_EQ(ErrorCodeOf([&] { Table->GetDataFile().WriteHeader(true); }), 0);
  EXPECT_NE(storedHead(), before);
  // Taken at the write, the ranges stay until the lock goes.
  EXPECT_EQ(Child->Call("lock 2 4294901759 1"), kRefused);
  EXPECT_EQ(Child->Call("lock 3 4294901759 1"), kRefused);
  Table->WriteUnlockTable();
  EXPECT_EQ(Child->Call("lock 2 4294901759 1"), "ok");
  ASSERT_EQ(Child->Call("unlock 2 4294901759 1"), "ok");

  Engine.Directory().CommitTransaction();
  EXPECT_FALSE(Engine.Directory().GetInTransaction());
  EXPECT_EQ(Child->Call("lock 1 4294967295 1"), "ok");
  ASSERT_EQ(Child->Call("unlock 1 4294967295 1"), "ok");
  Engine.CloseTable(*Table);
  Table = &Engine.OpenTable("Temas");
  EXPECT_EQ(Table->GetRecordCount(), 8u);
}

}  // namespace
}  // namespace ordo
