// The shared table's journal in one process: a write that fails anywhere in
// a post (the journal's own writes included) leaves the table as it was and
// the journal with nothing to undo, and the same post then goes through; a
// write that fails anywhere in a transaction's commit over three tables
// leaves every table as before the commit, or every table committed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/os_calls.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::TEngineFixture;
using test::TRecordValues;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kNotas = 6;

// Every record by id: its fields and its memo.
std::map<uint32_t, std::string> Contents(TDataCursor& cursor) {
  std::map<uint32_t, std::string> contents;
  Bytes buffer(cursor.GetRecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    std::string text;
    for (uint16_t field = 2; field <= 5; ++field) {
      char value[kFieldValueBufferSize + 1] = {};
      bool blank = false;
      cursor.GetField(field, buffer.data(), value, kFieldValueBufferSize, blank);
      text += blank ? std::string("-")
                    : (field >= 4 ? std::to_string(*reinterpret_cast<int32_t*>(value))
                                  : std::string(value));
      text += " ";
    }
    // The memo by its length and a hash, so that a difference reads short.
    const std::string memo = test::ReadBlobText(cursor, kNotas, buffer.data());
    contents[TDataCursor::GetRecordID(buffer.data())] =
        text + std::to_string(memo.size()) + ":" + std::to_string(std::hash<std::string>()(memo));
  }
  return contents;
}

TRecordValues Row(int n) {
  return {std::monostate(), "nombre" + std::to_string(n), "c" + std::to_string(n), int64_t{1},
          int64_t{n}};
}

std::string Memo(int n, size_t length) {
  std::string text;
  while (text.size() < length) text += "nota " + std::to_string(n) + "; ";
  return text;
}

class JournalFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Cambios", test::ChangesMemoTableLayout());
    Cursor = Engine.OpenCursor("Cambios");
    for (int n = 1; n <= 6; ++n) Append(n, 700 * static_cast<size_t>(n));
  }
  uint32_t Append(int n, size_t memo) {
    Bytes buffer(Cursor->GetRecordSize());
    Cursor->InitRecord(buffer.data());
    test::PutValues(*Cursor->GetTable(), buffer.data(), Row(n));
    test::WriteBlobText(*Cursor, kNotas, buffer.data(), Memo(n, memo));
    Cursor->AppendRecord(buffer.data());
    return Cursor->GetPhysicalRecordNumber();
  }
  std::string Check() {
    TDataTable& table = *Cursor->GetTable();
    table.ReadLockTable();
    std::string fault = test::CheckTableContents(table);
    table.ReadUnlockTable();
    if (table.GetJournal().Inspect() != TTableJournal::TState::None) fault += " journal left";
    return fault;
  }

  TEngineFixture Engine;
  std::unique_ptr<TDataCursor> Cursor;
};

// An append, a modify with a new memo (a short one, and one whose blocks
// reach the journal's batch in several pieces) and a delete: each prepares
// its post (its buffer and memo) and answers the post itself.
struct TPost {
  const char* Name;
  std::function<std::function<void()>(int round, Bytes& buffer)> Prepare;
};

class JournalPostFaultTest : public JournalFaultTest {
 protected:
  std::vector<TPost> Posts() {
    return {
        {"append",
         [&](int round, Bytes& buffer) -> std::function<void()> {
           buffer.assign(Cursor->GetRecordSize(), 0);
           Cursor->InitRecord(buffer.data());
           test::PutValues(*Cursor->GetTable(), buffer.data(), Row(1000 + round));
           test::WriteBlobText(*Cursor, kNotas, buffer.data(), Memo(round, 1500));
           return [&] { Cursor->AppendRecord(buffer.data()); };
         }},
        {"modify with a new memo",
         [&](int round, Bytes& buffer) -> std::function<void()> {
           test::ReadAtSlot(*Cursor, 2, buffer);
           test::PutValues(*Cursor->GetTable(), buffer.data(), Row(5000 + round));
           test::WriteBlobText(*Cursor, kNotas, buffer.data(),
                               Memo(round, 300 + 200 * (round % 9)));
           return [&] {
             test::StandOnSlot(*Cursor, 2);
             Cursor->ModifyRecord(buffer.data());
           };
         }},
        {"modify with a new memo longer than a batched write",
         [&](int round, Bytes& buffer) -> std::function<void()> {
           test::ReadAtSlot(*Cursor, 3, buffer);
           test::PutValues(*Cursor->GetTable(), buffer.data(), Row(7000 + round));
           test::WriteBlobText(*Cursor, kNotas, buffer.data(),
                               Memo(round, 150000 + 20000 * (round % 3)));
           return [&] {
             test::StandOnSlot(*Cursor, 3);
             Cursor->ModifyRecord(buffer.data());
           };
         }},
        {"delete",
         [&](int, Bytes& buffer) -> std::function<void()> {
           const uint32_t n = Append(300, 900);
           test::ReadAtSlot(*Cursor, n, buffer);
           return [&, n] {
             test::StandOnSlot(*Cursor, n);
             Cursor->DeleteRecord(buffer.data());
           };
         }},
    };
  }

  // Runs the post once for each call of the kind given, that call failing
  // with error: the table stays as it was and the same post then goes
  // through. Answers how many runs failed (the last run has fewer calls than
  // asked to fail and goes through untouched).
  int FailAtEachCall(const TPost& post, TOsCall call, int error) {
    int failures = 0;
    for (int at = 0;; ++at) {
      SCOPED_TRACE(std::string(post.Name) + " errno " + std::to_string(error) + " at call " +
                   std::to_string(at));
      EXPECT_LT(at, 300) << "the post never ends";
      if (at >= 300) return failures;
      Bytes buffer;
      // Each post's keys are new to the table.
      const std::function<void()> run = post.Prepare(serial_++, buffer);
      const auto before = Contents(*Cursor);
      int injected = 0;
      uint16_t code = 0;
      {
        TScopedOsFaults faults;
        faults.Add({call, error, at});
        code = ErrorCodeOf(run);
        injected = faults.Injected(call);
      }
      if (injected == 0) {
        // The post has fewer calls than `at`: it went through.
        EXPECT_EQ(code, 0);
        EXPECT_NE(Contents(*Cursor), before);
        EXPECT_EQ(Check(), "");
        return failures;
      }
      ++failures;
      EXPECT_EQ(code, ORDO_WRITEERR);
      EXPECT_EQ(Contents(*Cursor), before);
      EXPECT_EQ(Check(), "");
      // The same post, once the disk takes writes again.
      EXPECT_EQ(ErrorCodeOf(run), 0);
      EXPECT_NE(Contents(*Cursor), before);
      EXPECT_EQ(Check(), "");
      if (HasFailure()) return failures;
    }
  }

 private:
  int serial_ = 0;
};

TEST_F(JournalPostFaultTest, AWriteFailingAnywhereInAPostLeavesTheTableAndTheSamePostThenSucceeds) {
  for (const int error : {EIO, ENOSPC}) {
    for (const TPost& post : Posts()) {
      // The journal's records and header and the table's writes at least.
      EXPECT_GE(FailAtEachCall(post, TOsCall::Pwrite, error), 4);
      if (HasFailure()) return;
    }
  }
}

TEST_F(JournalPostFaultTest, ADurablePostFailingAtAnyWriteOrFlushLeavesTheTableAsItWas) {
  // A durable session flushes the journal before the table is written and
  // every file the post wrote before the journal is given up.
  Engine.Session().SetForceBufferFlush(true);
  for (const TOsCall call : {TOsCall::Pwrite, TOsCall::Fdatasync}) {
    for (const TPost& post : Posts()) {
      // The journal's flush, the table files' flushes and the journal's at
      // its end.
      EXPECT_GE(FailAtEachCall(post, call, EIO), 4);
      if (HasFailure()) return;
    }
  }
}

TEST_F(JournalFaultTest, APostUnderAWriteLockHeldAcrossPostsIsUndoneAloneAtEveryWrite) {
  // Another cursor holds the write lock, so the journal's phase already holds
  // the post before: a failing post takes back only its own writes, and the
  // post before stays once the lock is given up.
  for (int at = 0;; ++at) {
    SCOPED_TRACE("at write " + std::to_string(at));
    ASSERT_LT(at, 300) << "the post never ends";
    std::unique_ptr<TDataCursor> holder = Engine.OpenCursor("Cambios");
    holder->WriteLockTable();
    Append(2000 + at, 800);
    const auto before = Contents(*Cursor);
    Bytes buffer;
    test::ReadAtSlot(*Cursor, 2, buffer);
    test::PutValues(*Cursor->GetTable(), buffer.data(), Row(7000 + at));
    test::WriteBlobText(*Cursor, kNotas, buffer.data(), Memo(at, 2500));
    int injected = 0;
    uint16_t code = 0;
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, at});
      code = ErrorCodeOf([&] {
        test::StandOnSlot(*Cursor, 2);
        Cursor->ModifyRecord(buffer.data());
      });
      injected = faults.Injected(TOsCall::Pwrite);
    }
    if (injected == 0) {
      EXPECT_EQ(code, 0);
      EXPECT_NE(Contents(*Cursor), before);
    } else {
      EXPECT_EQ(code, ORDO_WRITEERR);
      EXPECT_EQ(Contents(*Cursor), before);
      // The refused post's value is given up, as a cancelled edit does.
      EXPECT_EQ(Cursor->FreeBlob(kNotas, buffer.data(), false), 0);
    }
    holder->WriteUnlockTable();
    holder.reset();
    EXPECT_EQ(Check(), "");
    const auto after = Contents(*Cursor);
    EXPECT_EQ(after.size(), before.size());
    if (injected != 0) {
      EXPECT_EQ(after, before);
    }
    if (injected == 0 || HasFailure()) break;
  }
}

// ---------------------------------------------------------------------------
// What a post knows of the files at its end, kept for the next one
// ---------------------------------------------------------------------------

// A second session of the process on the fixture's folder: its table object
// writes the files as another process would.
struct TOtherSession {
  explicit TOtherSession(const std::string& folder) : Session(CreateSession()) {
    Session->SetTableLockRetry({3, 1});
    Directory = &Session->OpenDataDirectory("Datos", folder);
  }
  ~TOtherSession() { FreeSession(Session); }
  std::unique_ptr<TDataCursor> OpenCursor(const char* name) {
    auto cursor = std::make_unique<TDataCursor>(*Directory);
    cursor->SetTableName(name);
    cursor->SetPhysicalOrder(true);
    cursor->OpenCursor();
    return cursor;
  }
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Directory = nullptr;
};

// The cursor's post keeps what it wrote of the record, the headers and the
// index pages for its next post's before-images and starting sizes. Another
// session then changes the same record (its key too) and appends, so every
// file moves on; the cursor's next post on the record fails at each write in
// turn and is undone from its before-images: the table must come back with
// the other session's change and its appended record, never with the bytes
// or sizes the cursor knew before them.
TEST_F(JournalFaultTest, APostUndoneAfterAnotherWriterKeepsThatWritersChanges) {
  for (const bool sameRecord : {true, false}) {
    SCOPED_TRACE(sameRecord ? "the other writer changes the record posted"
                            : "the other writer changes another record");
    // Each round's keys are new to the table.
    const int base = sameRecord ? 0 : 100000;
    int undone = 0;
    for (int at = 0;; ++at) {
      SCOPED_TRACE("EIO at write " + std::to_string(at));
      ASSERT_LT(at, 300) << "the post never ends";
      Bytes buffer;
      test::ReadAtSlot(*Cursor, 2, buffer);
      test::PutValues(*Cursor->GetTable(), buffer.data(), Row(base + 8000 + 2 * at));
      test::WriteBlobText(*Cursor, kNotas, buffer.data(), Memo(at, 400));
      Cursor->ModifyRecord(buffer.data());
      // The table as the other writer leaves it (this cursor, which does
      // not check for changes at every read, may still show its cache).
      std::map<uint32_t, std::string> changed;
      {
        TOtherSession other(Engine.FolderPath());
        auto cursor = other.OpenCursor("Cambios");
        test::ChangeRow(*cursor, sameRecord ? 2 : 3, Row(base + 9000 + at));
        test::AppendRow(*cursor, Row(base + 9500 + at));
        changed = Contents(*cursor);
      }
      test::ReadAtSlot(*Cursor, 2, buffer);
      test::PutValues(*Cursor->GetTable(), buffer.data(), Row(base + 8001 + 2 * at));
      int injected = 0;
      uint16_t code = 0;
      {
        TScopedOsFaults faults;
        faults.Add({TOsCall::Pwrite, EIO, at});
        code = ErrorCodeOf([&] { Cursor->ModifyRecord(buffer.data()); });
        injected = faults.Injected(TOsCall::Pwrite);
      }
      EXPECT_EQ(Check(), "");
      if (injected == 0) {
        EXPECT_EQ(code, 0);
        EXPECT_NE(Contents(*Cursor), changed);
        break;
      }
      ++undone;
      EXPECT_EQ(code, ORDO_WRITEERR);
      EXPECT_EQ(Contents(*Cursor), changed);
      if (HasFailure()) return;
    }
    // The journal's write, the data file's header and record, the index
    // file's header and pages at least.
    EXPECT_GE(undone, 4);
  }
}

// ---------------------------------------------------------------------------
// A commit over three tables
// ---------------------------------------------------------------------------

// Three shared tables with memos, a cursor on each.
class CommitFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Uno", "Dos", "Tres"}) {
      Engine.CreateTable(name, test::ChangesMemoTableLayout());
      Cursors.push_back(Engine.OpenCursor(name));
    }
    for (size_t t = 0; t < Cursors.size(); ++t) {
      for (int n = 1; n <= 4; ++n) Append(t, 10 * static_cast<int>(t) + n);
    }
  }
  void Append(size_t t, int n) {
    TDataCursor& cursor = *Cursors[t];
    Bytes buffer(cursor.GetRecordSize());
    cursor.InitRecord(buffer.data());
    test::PutValues(*cursor.GetTable(), buffer.data(), Row(n));
    test::WriteBlobText(cursor, kNotas, buffer.data(), Memo(n, 400 + 300 * (n % 5)));
    cursor.AppendRecord(buffer.data());
  }
  // One round of a transaction's posts on every table: an append, a modify
  // with a new memo and (while the table keeps four records) a delete.
  void Posts(int round) {
    for (size_t t = 0; t < Cursors.size(); ++t) {
      TDataCursor& cursor = *Cursors[t];
      Append(t, 100000 + 10 * round + static_cast<int>(t));
      Bytes buffer(cursor.GetRecordSize());
      cursor.SetToBegin();
      ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      test::PutValues(*cursor.GetTable(), buffer.data(),
                      Row(200000 + 10 * round + static_cast<int>(t)));
      test::WriteBlobText(cursor, kNotas, buffer.data(), Memo(round, 200 + 500 * (round % 4)));
      cursor.ModifyRecord(buffer.data());
      if (cursor.GetTableRecordCount() <= 4) continue;
      cursor.SetToBegin();
      ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
      cursor.DeleteRecord(buffer.data());
    }
  }
  std::vector<std::map<uint32_t, std::string>> AllContents() {
    std::vector<std::map<uint32_t, std::string>> all;
    for (auto& cursor : Cursors) all.push_back(Contents(*cursor));
    return all;
  }
  // Every table checked whole, no journal left to undo, no commit record.
  std::string Check() {
    std::string fault;
    for (auto& cursor : Cursors) {
      TDataTable& table = *cursor->GetTable();
      table.ReadLockTable();
      fault += test::CheckTableContents(table);
      table.ReadUnlockTable();
      if (table.GetJournal().Inspect() != TTableJournal::TState::None) fault += " journal left";
    }
    for (const auto& entry : std::filesystem::directory_iterator(Engine.FolderPath())) {
      if (entry.path().extension() == ".CMT") fault += " commit record left";
    }
    return fault;
  }

  // Commits the directory's transaction with EIO at its write number `at`:
  // the commit's code, and in injected how many faults were injected.
  uint16_t CommitFailingAt(int at, int& injected) {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, EIO, at});
    const uint16_t code = ErrorCodeOf([&] { Engine.Directory().CommitTransaction(); });
    injected = faults.Injected(TOsCall::Pwrite);
    return code;
  }

  TEngineFixture Engine;
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

TEST_F(CommitFaultTest, AWriteFailingAnywhereInTheCommitLeavesEveryTableAsBeforeOrCommitted) {
  TDataDirectory& directory = Engine.Directory();
  int kept = 0, undone = 0, committedAnyway = 0;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("EIO at write " + std::to_string(at));
    ASSERT_LT(at, 400) << "the commit never ends";
    const auto before = AllContents();
    directory.StartTransaction();
    Posts(at);
    const auto after = AllContents();
    ASSERT_NE(after, before);
    int injected = 0;
    const uint16_t code = CommitFailingAt(at, injected);
    if (injected == 0) {
      // Fewer writes than `at`: the commit went through.
      EXPECT_EQ(code, 0);
      EXPECT_EQ(AllContents(), after);
      EXPECT_EQ(Check(), "");
      break;
    }
    if (code == 0) {
      // Past the commit's moment of truth only the journals are given up.
      ++committedAnyway;
      EXPECT_FALSE(directory.GetInTransaction());
      EXPECT_EQ(AllContents(), after);
    } else if (directory.GetInTransaction()) {
      // Nothing was written: the transaction is kept for another commit.
      ++kept;
      EXPECT_EQ(code, ORDO_WRITEERR);
      directory.CommitTransaction();
      EXPECT_EQ(AllContents(), after);
    } else {
      ++undone;
      EXPECT_EQ(code, ORDO_WRITEERR);
      EXPECT_EQ(AllContents(), before);
    }
    EXPECT_EQ(Check(), "");
    if (HasFailure()) return;
  }
  // The commit record, then each table's journal and files; the journals
  // given up last. A transaction is kept only by a failure before any of
  // its write-out was handed to a journal, which a commit over journals
  // known empty does not meet: every other failure before the record goes
  // ends it rolled back.
  EXPECT_GE(kept + undone, 9);
  EXPECT_GE(committedAnyway, 1);
}

// A transaction that appended one record to one table: whatever write of
// its commit fails (the journal's records and header, taken after the
// write-out was handed to the journal, included), the table read back from
// its files holds the record once the transaction is committed again, or
// does not hold it when the failure rolled the transaction back; never a
// record half there.
TEST_F(CommitFaultTest, AnAppendWhoseCommitFailsAtAnyWriteIsOnDiskWholeOrNotAtAll) {
  TDataDirectory& directory = Engine.Directory();
  int kept = 0, undone = 0;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("EIO at write " + std::to_string(at));
    ASSERT_LT(at, 100) << "the commit never ends";
    const auto before = Contents(*Cursors[0]);
    directory.StartTransaction();
    Append(0, 500000 + at);
    const auto after = Contents(*Cursors[0]);
    int injected = 0;
    const uint16_t code = CommitFailingAt(at, injected);
    auto expected = after;
    if (injected > 0 && code != 0) {
      EXPECT_EQ(code, ORDO_WRITEERR);
      if (directory.GetInTransaction()) {
        ++kept;
        directory.CommitTransaction();
      } else {
        ++undone;
        expected = before;
      }
    }
    ASSERT_FALSE(directory.GetInTransaction());
    // The table closed and opened again: read from its files, not from
    // what this process still holds of them.
    Cursors[0].reset();
    Cursors[0] = Engine.OpenCursor("Uno");
    EXPECT_EQ(Contents(*Cursors[0]), expected);
    EXPECT_EQ(Check(), "");
    if (HasFailure() || injected == 0) break;
  }
  EXPECT_GE(kept + undone, 3);
}

// Counts the commit records made (files "<id>.CMT" created) while it lives.
class CommitRecordCounter {
 public:
  CommitRecordCounter() : table_(MakeTable()), scope_(table_) { Count() = 0; }
  int Made() const { return Count(); }

 private:
  static int& Count() {
    static int made = 0;
    return made;
  }
  static int CountingOpen(int (*open)(const char*, int, mode_t), const char* path, int flags,
                          mode_t mode) {
    const std::string name(path);
    if ((flags & O_CREAT) != 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".CMT") == 0)
      ++Count();
    return open(path, flags, mode);
  }
  static platform::OsCallTable MakeTable() {
    static platform::OsCallTable outer;
    outer = platform::OsCalls();
    platform::OsCallTable table = outer;
    table.open = [](const char* path, int flags, mode_t mode) {
      return CountingOpen(outer.open, path, flags, mode);
    };
    return table;
  }
  platform::OsCallTable table_;
  platform::ScopedOsCalls scope_;
};

// Every table of the directory takes part in the transaction, but a commit
// record ties their journals only once a second table is about to be
// written: a commit that changes one table makes none (that table's journal
// alone keeps it all or nothing), one that changes two makes one.
TEST_F(CommitFaultTest, ACommitRecordIsMadeOnlyOnceASecondTableIsWritten) {
  TDataDirectory& directory = Engine.Directory();
  struct TCase {
    std::vector<size_t> Changed;
    int Records;
  };
  const TCase cases[] = {{{1}, 0}, {{2}, 0}, {{0, 2}, 1}, {{0, 1, 2}, 1}};
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE("tables changed: " + std::to_string(c.Changed.size()) + " from " +
                 std::to_string(c.Changed.front()));
    const auto before = AllContents();
    directory.StartTransaction();
    ++round;
    for (size_t t : c.Changed) Append(t, 400000 + round);
    const auto after = AllContents();
    CommitRecordCounter records;
    directory.CommitTransaction();
    EXPECT_EQ(records.Made(), c.Records);
    EXPECT_EQ(AllContents(), after);
    for (size_t t = 0; t < Cursors.size(); ++t) {
      const bool changed = std::find(c.Changed.begin(), c.Changed.end(), t) != c.Changed.end();
      EXPECT_EQ(after[t] != before[t], changed) << t;
    }
    EXPECT_EQ(Check(), "");
  }
}

// A commit whose write-out holds more than a journal batch does (a memo of
// more than TTableJournal::kMaxBatchBytes) is written in parts, each
// journaled before it is written: a write failing anywhere in the later
// parts undoes the parts already written too.
TEST_F(CommitFaultTest, ACommitWrittenInSeveralPartsIsUndoneWholeAtEveryWrite) {
  TDataDirectory& directory = Engine.Directory();
  TDataCursor& cursor = *Cursors[0];
  const size_t large = TTableJournal::kMaxBatchBytes + TTableJournal::kMaxBatchBytes / 2;
  int undone = 0;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("EIO at write " + std::to_string(at));
    ASSERT_LT(at, 200) << "the commit never ends";
    const auto before = Contents(cursor);
    directory.StartTransaction();
    // A new large memo over an existing record's chain, and an append.
    Bytes buffer(cursor.GetRecordSize());
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    test::WriteBlobText(cursor, kNotas, buffer.data(), Memo(at, large));
    cursor.ModifyRecord(buffer.data());
    Append(0, 300000 + at);
    const auto after = Contents(cursor);
    int injected = 0;
    const uint16_t code = CommitFailingAt(at, injected);
    if (injected == 0) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Contents(cursor), after);
      EXPECT_EQ(Check(), "");
      break;
    }
    if (code == 0) {
      EXPECT_EQ(Contents(cursor), after);
    } else if (directory.GetInTransaction()) {
      EXPECT_EQ(code, ORDO_WRITEERR);
      directory.RollbackTransaction();
      EXPECT_EQ(Contents(cursor), before);
    } else {
      ++undone;
      EXPECT_EQ(code, ORDO_WRITEERR);
      EXPECT_EQ(Contents(cursor), before);
    }
    EXPECT_EQ(Check(), "");
    if (HasFailure()) return;
  }
  // Failures inside the second part undo the first one.
  EXPECT_GE(undone, 3);
}

}  // namespace
}  // namespace ordo
