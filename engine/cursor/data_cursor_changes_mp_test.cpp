// Record changes between real processes over real byte-range locks: a child
// process posts through its own cursor (cursor commands), this process
// through one of its own. The optimistic protocol's refusal of a record
// changed elsewhere, the pessimistic protocol's refusal of a record locked
// elsewhere (after its retries, counted at the OS-call seam) or in this
// process (at once), and a post that fails in one process leaving the locks
// free for another. A soak of eight writers posting at once, and a writer
// killed at random points, check that no committed post is lost or doubled.
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/changes_log.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record.h"
#include "engine/storage/testing/index_tree_check.h"
#include "engine/storage/testing/index_tree_cursor.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::EngineCommands;
using test::ErrorCodeOf;
using test::TEngineFixture;
using Bytes = std::vector<uint8_t>;

std::string Code(uint16_t code) {
  return "err " + std::to_string(code);
}

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(TDataCursor& cursor, uint16_t field, const uint8_t* buffer) {
  char value[kFieldValueBufferSize + 1] = {};
  bool blank = false;
  cursor.GetField(field, buffer, value, kFieldValueBufferSize, blank);
  return blank ? std::string("-") : std::string(value);
}

int32_t Integer(TDataCursor& cursor, uint16_t field, const uint8_t* buffer) {
  int32_t value = 0;
  bool blank = false;
  cursor.GetField(field, buffer, &value, 4, blank);
  return value;
}

class ChangesMpTest : public ::testing::Test {
 protected:
  std::unique_ptr<TChildProcess> StartChild(const std::string& table) {
    auto child = std::make_unique<TChildProcess>(EngineCommands(test::AddCursorCommands));
    EXPECT_EQ(child->Call("dir " + Engine.FolderPath()), "ok");
    EXPECT_EQ(child->Call("tablelock 3000 1"), "ok");
    EXPECT_EQ(child->Call("copen a " + table), "ok");
    return child;
  }
  // The table check under the cursor's write lock (which brings its
  // buffers up to date with the other processes' changes).
  static std::string Check(TDataCursor& cursor) {
    cursor.WriteLockTable();
    const std::string result = test::CheckTableContents(*cursor.GetTable());
    cursor.WriteUnlockTable();
    return result;
  }
  std::vector<Bytes> Files(const std::string& name) {
    return {FileBytes(Engine.Path(name + ".DAT")), FileBytes(Engine.Path(name + ".IDX")),
            FileBytes(Engine.Path(name + ".BLB"))};
  }
  TEngineFixture Engine;
};

// ---------------------------------------------------------------------------
// Two processes on the sample table
// ---------------------------------------------------------------------------

// Fields of the sample table.
constexpr uint16_t kNombre = 2, kNumero = 3;

class TwoProcessChangesTest : public ChangesMpTest {
 protected:
  // "Temas" with records a .. e in slots 1..5, written by this process's
  // posts; the child is started with cursor "a" on it.
  void SetUp() override {
    Engine.CreateTable("Temas", test::SampleTableLayout());
    {
      auto cursor = Engine.OpenCursor("Temas");
      for (const std::string name : {"a", "b", "c", "d", "e"}) {
        Bytes buffer(cursor->GetRecordSize());
        cursor->InitRecord(buffer.data());
        cursor->PutField(kNombre, buffer.data(), name.data(), 1);
        const int32_t one = 1;
        cursor->PutField(kNumero, buffer.data(), &one, 4);
        cursor->AppendRecord(buffer.data());
      }
    }
    Child = StartChild("Temas");
    // Both processes see each other's changes at their next read.
    EXPECT_EQ(Call("strict 1"), "ok");
    Engine.Session().SetStrictChangeDetection(true);
  }
  std::string Call(const std::string& command) { return Child->Call(command); }
  // The cursor on physical record n, its record read into the result.
  static Bytes ReadAt(TDataCursor& cursor, uint32_t n) {
    Bytes buffer(cursor.GetRecordSize());
    EXPECT_TRUE(cursor.SetToBookmark(&n, false, false));
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
    return buffer;
  }
  // Every record of "Temas" as a fresh cursor shows it.
  std::vector<test::TRecordValues> Records() {
    auto cursor = Engine.OpenCursor("Temas");
    return test::ReadAll(*cursor);
  }
  static void SetNumero(TDataCursor& cursor, Bytes& buffer, int32_t numero) {
    cursor.PutField(kNumero, buffer.data(), &numero, 4);
  }
  std::unique_ptr<TChildProcess> Child;
};

TEST_F(TwoProcessChangesTest, AnOptimisticPostOfARecordChangedElsewhereFailsUntilCancelled) {
  ASSERT_EQ(Call("protocol 1"), "ok");
  auto cursor = Engine.OpenCursor("Temas");
  int32_t numero = 10;
  for (const bool editStart : {true, false}) {
    SCOPED_TRACE(editStart ? "after an edit start" : "without an edit start");
    ASSERT_EQ(Call("cgoto a 2").substr(0, 4), "ok 2");
    if (editStart) {
      ASSERT_EQ(Call("cedit a"), "ok");
    }
    // This process changes the record the child is editing.
    Bytes theirs = ReadAt(*cursor, 2);
    SetNumero(*cursor, theirs, ++numero);
    cursor->ModifyRecord(theirs.data());

    const std::vector<Bytes> before = Files("Temas");
    EXPECT_EQ(Call("cmod a = 99"), Code(ORDO_KEYORRECDELETED));
    // Again: the edit stays refused until it is given up.
    EXPECT_EQ(Call("cmod a = 99"), Code(ORDO_KEYORRECDELETED));
    EXPECT_EQ(Files("Temas"), before);
    // The child holds no lock: this process locks the record at once.
    cursor->LockRecord(2);
    cursor->UnlockRecord(2);

    ASSERT_EQ(Call("ccancel a"), "ok");
    ASSERT_EQ(Call("cgoto a 2").substr(0, 4), "ok 2");
    if (editStart) {
      ASSERT_EQ(Call("cedit a"), "ok");
    }
    ASSERT_EQ(Call("cmod a = 99"), "ok");
    Bytes now = ReadAt(*cursor, 2);
    EXPECT_EQ(Integer(*cursor, kNumero, now.data()), 99);
    EXPECT_EQ(Text(*cursor, kNombre, now.data()), "b");
    EXPECT_EQ(Check(*cursor), "");
  }
}

TEST_F(TwoProcessChangesTest, APessimisticPostOfARecordLockedElsewhereFailsAfterItsRetries) {
  ASSERT_EQ(Call("cgoto a 2").substr(0, 4), "ok 2");
  ASSERT_EQ(Call("cedit a"), "ok");
  Engine.Session().SetLockWaitTime(1);
  auto cursor = Engine.OpenCursor("Temas");
  for (const bool editStart : {true, false}) {
    SCOPED_TRACE(editStart ? "edit start" : "post without an edit start");
    std::map<uint8_t, int> attempts;
    const std::vector<Bytes> before = Files("Temas");
    for (const uint8_t retries : {0, 3}) {
      Engine.Session().SetLockRetryCount(retries);
      Bytes buffer = ReadAt(*cursor, 2);
      SetNumero(*cursor, buffer, 7);
      TScopedOsFaults seam;
      EXPECT_EQ(ErrorCodeOf([&] {
                  if (editStart) {
                    static_cast<void>(cursor->GetCurrentRecord(buffer.data(), true));
                  } else {
                    cursor->ModifyRecord(buffer.data());
                  }
                }),
                ORDO_RECLOCKFAILED);
      attempts[retries] = seam.Calls(TOsCall::FcntlLock);
      EXPECT_EQ(cursor->GetEditLockedRecord(), 0u);
      EXPECT_FALSE(cursor->GetTable()->GetWriteLocked());
    }
    // Each retry is one more attempt at the record's lock byte.
    EXPECT_EQ(attempts[3] - attempts[0], 3);
    EXPECT_EQ(Files("Temas"), before);
  }
  // The child's own post goes through and lets the record go.
  ASSERT_EQ(Call("cmod a = 5"), "ok");
  Bytes buffer = ReadAt(*cursor, 2);
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
  SetNumero(*cursor, buffer, 6);
  cursor->ModifyRecord(buffer.data());
  EXPECT_EQ(Call("cgoto a 2"), "ok 2 2");
  EXPECT_EQ(Call("cmod a = 8"), "ok");
  EXPECT_EQ(Check(*cursor), "");
}

TEST_F(TwoProcessChangesTest, APessimisticPostOfARecordLockedInThisProcessFailsAtOnce) {
  Engine.Session().SetLockWaitTime(1);
  auto holder = Engine.OpenCursor("Temas");
  auto cursor = Engine.OpenCursor("Temas");
  Bytes held = ReadAt(*holder, 3);
  ASSERT_EQ(holder->GetCurrentRecord(held.data(), true), 0);
  for (const bool editStart : {true, false}) {
    SCOPED_TRACE(editStart ? "edit start" : "post without an edit start");
    Bytes buffer = ReadAt(*cursor, 3);
    // What the call costs at the seam without any record lock.
    int baseline = 0;
    {
      TScopedOsFaults seam;
      if (editStart) {
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
      } else {
        cursor->WriteLockTable();
        cursor->WriteUnlockTable();
      }
      baseline = seam.Calls(TOsCall::FcntlLock);
    }
    for (const uint8_t retries : {0, 3}) {
      Engine.Session().SetLockRetryCount(retries);
      TScopedOsFaults seam;
      EXPECT_EQ(ErrorCodeOf([&] {
                  if (editStart) {
                    static_cast<void>(cursor->GetCurrentRecord(buffer.data(), true));
                  } else {
                    cursor->ModifyRecord(buffer.data());
                  }
                }),
                ORDO_RECLOCKFAILED);
      // No attempt at the record's lock byte reached the file.
      EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), baseline) << int(retries);
    }
  }
  holder->CancelRecord();
  Bytes buffer = ReadAt(*cursor, 3);
  SetNumero(*cursor, buffer, 4);
  cursor->ModifyRecord(buffer.data());
  EXPECT_EQ(Call("cgoto a 3"), "ok 3 3");
  EXPECT_EQ(Call("cedit a"), "ok");
  EXPECT_EQ(Call("cmod a = 5"), "ok");
}

// An append locks the deleted slot it reuses, which another process may
// hold, and waits for nobody at a slot past the table's end, which no other
// process can know of before the append writes it.
TEST_F(TwoProcessChangesTest, AnAppendLocksTheSlotItReusesAndNoSlotPastTheEnd) {
  Engine.Session().SetLockWaitTime(1);
  Engine.Session().SetLockRetryCount(0);
  auto cursor = Engine.OpenCursor("Temas");
  const auto append = [&](const std::string& name) {
    Bytes buffer(cursor->GetRecordSize());
    cursor->InitRecord(buffer.data());
    cursor->PutField(kNombre, buffer.data(), name.data(), static_cast<int32_t>(name.size()));
    const int32_t one = 1;
    cursor->PutField(kNumero, buffer.data(), &one, 4);
    cursor->AppendRecord(buffer.data());
    return cursor->GetPhysicalRecordNumber();
  };
  Bytes gone = ReadAt(*cursor, 5);
  cursor->DeleteRecord(gone.data());
  // The child holds the freed slot 5 and slot 6, past the end.
  ASSERT_EQ(Call("clock a 5"), "ok");
  ASSERT_EQ(Call("clock a 6"), "ok");
  const std::vector<Bytes> before = Files("Temas");
  EXPECT_EQ(ErrorCodeOf([&] { append("f"); }), ORDO_RECLOCKFAILED);
  EXPECT_EQ(Files("Temas"), before);
  ASSERT_EQ(Call("cunlockrec a 5"), "ok");
  EXPECT_EQ(append("g"), 5u);
  // Slot 6 is still held elsewhere; the append there goes through.
  EXPECT_EQ(append("h"), 6u);
  EXPECT_EQ(Call("cunlockrec a 6"), "ok");
  EXPECT_EQ(Call("cgoto a 6").substr(0, 5), "ok 6 ");
  EXPECT_EQ(Check(*cursor), "");
}

TEST_F(TwoProcessChangesTest, APostThatFailsInOneProcessLeavesTheLocksToAnother) {
  struct TCase {
    const char* Post;  // the child's post, on record 3
    const char* Seam;  // the fault it meets
    uint16_t Code;
  };
  const std::vector<TCase> cases = {
      {"cins a nuevo 9", "pwrite 5 0", ORDO_WRITEERR},
      {"cins a nuevo 9", "pwrite 28 1", ORDO_WRITEERR},
      {"cmod a zeta 2", "pwrite 5 1", ORDO_WRITEERR},
      {"cmod a = 3", "pwrite 0 0", ORDO_WRITEERR},
      {"cdel a", "pwrite 28 0", ORDO_WRITEERR},
      {"cdel a", "pwrite 5 2", ORDO_WRITEERR},
  };
  ASSERT_EQ(Call("retries 0 1"), "ok");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Post) + " with " + c.Seam);
    ASSERT_EQ(Call("cgoto a 3").substr(0, 4), "ok 3");
    const std::vector<test::TRecordValues> before = Records();
    ASSERT_EQ(Call(std::string("seam ") + c.Seam), "ok");
    EXPECT_EQ(Call(c.Post), Code(c.Code));
    ASSERT_EQ(Call("seam off"), "ok");
    // Undone: the records as they were (the change counters have moved on).
    EXPECT_EQ(Records(), before);
    {
      // This process takes the write lock and the record's lock at the
      // first attempt.
      Engine.Session().SetTableLockRetry({1, 0});
      Engine.Session().SetLockRetryCount(0);
      auto cursor = Engine.OpenCursor("Temas");
      cursor->WriteLockTable();
      cursor->LockRecord(3);
      EXPECT_EQ(Check(*cursor), "");
      EXPECT_EQ(cursor->GetTableRecordCount(), 5u);
      cursor->UnlockRecord(3);
      cursor->WriteUnlockTable();
      Engine.Session().SetTableLockRetry({20, 1});
    }
    // The same post, with the fault gone, goes through; then the table is
    // put back as it was for the next case.
    ASSERT_EQ(Call("cgoto a 3").substr(0, 4), "ok 3");
    const std::string done = Call(c.Post);
    ASSERT_EQ(done.substr(0, 2), "ok");
    auto cursor = Engine.OpenCursor("Temas");
    EXPECT_EQ(Check(*cursor), "");
    if (std::string(c.Post).rfind("cins", 0) == 0) {
      EXPECT_EQ(cursor->GetTableRecordCount(), 6u);
      ASSERT_EQ(Call("cdel a"), "ok");
    } else if (std::string(c.Post).rfind("cdel", 0) == 0) {
      EXPECT_EQ(cursor->GetTableRecordCount(), 4u);
      // The slot is reused: "c" is back in slot 3 (under a new id).
      ASSERT_EQ(Call("cins a c 1").substr(0, 4), "ok 3");
    } else {
      ASSERT_EQ(Call("cgoto a 3").substr(0, 4), "ok 3");
      ASSERT_EQ(Call("cmod a c 1"), "ok");
    }
  }
}

// ---------------------------------------------------------------------------
// Writers' logs: soak and kill
// ---------------------------------------------------------------------------

// Sizes from the environment: bounded by default, larger on demand.
uint32_t SizeFromEnvironment(const char* name, uint32_t bounded) {
  if (const char* text = std::getenv(name)) {
    return static_cast<uint32_t>(std::max(1, std::atoi(text)));
  }
  return bounded;
}

using TContents = test::TChangesContents;
using TLogLine = test::TWriterLogLine;

TContents ReadContents(TDataCursor& cursor) { return test::ReadChangesContents(cursor); }
std::string Difference(const TContents& found, const TContents& expected) {
  return test::ChangesDifference(found, expected);
}
std::vector<TLogLine> ReadLog(const std::string& path) { return test::ReadWriterLog(path); }

// The table the committed posts of the logs give, replayed per record by
// version (each modify raises it by one from the version its edit started
// with); "" or the first post found twice.
std::string Replay(const std::vector<std::vector<TLogLine>>& logs, TContents& contents) {
  std::map<uint32_t, std::map<uint32_t, std::string>> versions;
  std::set<uint32_t> deleted;
  for (const auto& log : logs) {
    for (const TLogLine& line : log) {
      if (line.Intent || line.Kind == 'r') continue;
      if (line.Kind == 'd') {
        if (!deleted.insert(line.Id).second)
          return "record " + std::to_string(line.Id) + " deleted twice";
        continue;
      }
      if (line.Kind == 'a' && versions.count(line.Id) != 0 && versions[line.Id].count(1) != 0) {
        return "record id " + std::to_string(line.Id) + " appended twice";
      }
      if (!versions[line.Id].emplace(line.Version, line.Content).second) {
        return "record " + std::to_string(line.Id) + " version " + std::to_string(line.Version) +
               " posted twice";
      }
    }
  }
  contents.clear();
  for (const auto& [id, byVersion] : versions) {
    if (byVersion.count(1) == 0)
      return "record " + std::to_string(id) + " modified, never appended";
    if (deleted.count(id) == 0) contents[id] = byVersion.rbegin()->second;
  }
  for (uint32_t id : deleted) {
    if (versions.count(id) == 0) return "record " + std::to_string(id) + " deleted, never appended";
  }
  return {};
}

// The writers' table with its memo (the parameter) or without it: with it
// every append and modify also writes the memo, so values are opened, freed,
// reused and grown between the processes' posts.
class WritersMpTest : public ChangesMpTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Engine.CreateTable("Cambios",
                       GetParam() ? test::ChangesMemoTableLayout() : test::ChangesTableLayout());
  }
  std::string Log(int process) const { return Engine.Path("log" + std::to_string(process)); }
};

// How many record slots (begun ones counted) the data file holds beyond
// those its header counts (negative: fewer).
int64_t DataSlotsBeyondHeader(const std::string& path) {
  TDataHeader header{};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(&header), kDataHeaderSize);
  const int64_t recordSize = header.RecordSize;
  const int64_t counted = int64_t(FirstRecordPosition(header.FieldCount)) +
                          (int64_t(header.NextRecordNumber) - 1) * recordSize;
  const int64_t size = int64_t(std::filesystem::file_size(path));
  return size >= counted ? (size - counted + recordSize - 1) / recordSize
                         : -((counted - size + recordSize - 1) / recordSize);
}

TEST_P(WritersMpTest, EightWritersLoseAndDoubleNoPost) {
  constexpr int kWriters = 8;
  const uint32_t ops = SizeFromEnvironment("MARVOLEN_SOAK_CHANGES", 1000);
  const uint32_t keys = ops + 16;  // the writers contend for the unique keys
  std::vector<std::unique_ptr<TChildProcess>> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back(StartChild("Cambios"));
    // Half of the writers under each protocol; the table lock is waited for
    // as long as the others' posts take.
    ASSERT_EQ(writers.back()->Call("protocol " + std::to_string(i % 2)), "ok");
    ASSERT_EQ(writers.back()->Call("tablelock 100000 1"), "ok");
  }
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(writers[i]->Send("rmix a " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
                                 std::to_string(ops) + " " + std::to_string(keys) + " " + Log(i)));
  }
  uint64_t posted = 0;
  for (auto& writer : writers) {
    const std::string text = writer->Receive(30 * 60 * 1000);
    std::istringstream reply(text);
    std::string ok;
    uint64_t appends = 0, modifies = 0, deletes = 0, refused = 0;
    reply >> ok >> appends >> modifies >> deletes >> refused;
    ASSERT_EQ(ok, "ok") << text;
    posted += appends + modifies + deletes;
  }
  for (auto& writer : writers) writer->Exit();
  EXPECT_GT(posted, ops);  // most posts go through

  std::vector<std::vector<TLogLine>> logs;
  for (int i = 0; i < kWriters; ++i) logs.push_back(ReadLog(Log(i)));
  TContents expected;
  ASSERT_EQ(Replay(logs, expected), "");
  auto cursor = Engine.OpenCursor("Cambios");
  const TContents found = ReadContents(*cursor);
  EXPECT_EQ(Difference(found, expected), "");
  std::set<std::string> claves;
  for (const auto& [id, content] : found) {
    EXPECT_TRUE(claves.insert(content.substr(0, content.find(' '))).second) << content;
  }
  EXPECT_EQ(cursor->GetTableRecordCount(), found.size());
  EXPECT_EQ(test::CheckTableContents(*cursor->GetTable()), "");
}

// What the table check finds in a table a killed writer left: "" when the
// table is consistent; otherwise the finding, with the record slots whose
// index entries or "Sys Deleted" key disagree with the records, and the
// record count's distance from the active records.
struct TFindings {
  std::string Text;
  std::set<uint32_t> Slots;
  int64_t CountDelta = 0;
  bool Structural = false;  // a file verify or an index tree fault
};

TFindings FindTableFaults(TDataTable& table) {
  TFindings findings;
  findings.Text = test::CheckTableContents(table);
  if (findings.Text.empty()) return findings;
  try {
    table.VerifyDataFile();
    table.VerifyIndexFile();
    table.VerifyBlobFile();
  } catch (const EOrdoEngineError&) {
    findings.Structural = true;
    return findings;
  }
  const std::vector<uint8_t> slots = test::KeptIndexSlots(table);
  std::vector<std::set<std::pair<std::vector<uint8_t>, uint32_t>>> expected(slots.size());
  int64_t active = 0;
  for (uint32_t n = 1; n <= table.GetPhysicalRecordCount(); ++n) {
    TRecord* record = nullptr;
    if (!table.GetRecordBuffer(nullptr, n, record, {.Forward = true})) {
      findings.Structural = true;
      return findings;
    }
    const Bytes image(record->GetBuffer(), record->GetBuffer() + record->GetSize());
    table.UnpinRecord(record);
    const bool isActive = image[0] == rsActive;
    active += isActive ? 1 : 0;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (isActive || slots[i] == kDeletedIndexSlot) {
        expected[i].emplace(test::BuildRecordKey(table, slots[i], image.data()), n);
      }
    }
  }
  findings.CountDelta = int64_t{table.GetRecordCount()} - active;
  for (size_t i = 0; i < slots.size(); ++i) {
    test::TTreeTestCursor cursor(table.GetIndexFile(), slots[i]);
    test::TTreeCheck check(table.GetIndexFile(), cursor, slots[i]);
    if (!check.Run(false).empty()) {
      findings.Structural = true;
      return findings;
    }
    std::set<std::pair<std::vector<uint8_t>, uint32_t>> found(check.Entries.begin(),
                                                              check.Entries.end());
    for (const auto& entry : found) {
      if (expected[i].count(entry) == 0) findings.Slots.insert(entry.second);
    }
    for (const auto& entry : expected[i]) {
      if (found.count(entry) == 0) findings.Slots.insert(entry.second);
    }
  }
  return findings;
}

TEST_P(WritersMpTest, AKilledWriterLeavesEveryCommittedPost) {
  const uint32_t kills = SizeFromEnvironment("MARVOLEN_KILL_ROUNDS", 30);
  std::mt19937 random(7);
  TContents model;
  int repairs = 0;
  for (uint32_t round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string log = Log(round);
    auto writer = StartChild("Cambios");
    ASSERT_EQ(writer->Call("protocol " + std::to_string(round % 2)), "ok");
    ASSERT_TRUE(writer->Send("rmix a 0 " + std::to_string(round + 1) + " 1000000 50 " + log));
    // Killed once a random number of its posts went through: anywhere in
    // the post that follows (or between two posts).
    const size_t committed = 1 + random() % 30;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      size_t done = 0;
      for (const TLogLine& line : ReadLog(log)) done += line.Intent || line.Kind == 'r' ? 0 : 1;
      if (done >= committed) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer does not get on";
      std::this_thread::yield();
    }
    writer->Kill();

    const std::vector<TLogLine> lines = ReadLog(log);
    // The posts that returned, and the one the kill interrupted (its intent
    // logged, its result not).
    TContents expected = model;
    const TLogLine* interrupted = nullptr;
    for (const TLogLine& line : lines) {
      if (line.Intent) {
        interrupted = &line;
        continue;
      }
      interrupted = nullptr;
      if (line.Kind == 'd') expected.erase(line.Id);
      if (line.Kind == 'a' || line.Kind == 'm') expected[line.Id] = line.Content;
    }
    TContents found;
    TFindings findings;
    bool refused = false;
    try {
      auto cursor = Engine.OpenCursor("Cambios");
      findings = FindTableFaults(*cursor->GetTable());
      found = ReadContents(*cursor);
    } catch (const EOrdoEngineError& error) {
      // The first opener's file verify refuses a data file whose length
      // and record count disagree: an append killed between writing its
      // record and the header. It must be the interrupted append's own
      // record slot and nothing more.
      if (error.ErrorCode != ORDO_HEADERCORRUPT) throw;
      ASSERT_NE(interrupted, nullptr) << error.what();
      EXPECT_EQ(interrupted->Kind, 'a') << error.what();
      EXPECT_EQ(DataSlotsBeyondHeader(Engine.Path("Cambios.DAT")), 1) << error.what();
      refused = true;
    }
    // The killed post was put back from the table's journal by the opener.
    EXPECT_FALSE(refused);
    EXPECT_EQ(findings.Text, "") << "a kill left the table for repair";
    if (refused || !findings.Text.empty()) {
      // Were a kill to leave what table repair mends, it would touch only the
      // interrupted post: the files verify and every index tree is sound;
      // index entries ("Sys Deleted" among them) disagree with the records
      // for at most one record slot; the record count is off by the
      // interrupted post's own step (an append's count not yet raised, a
      // delete's not yet lowered, a modify's unchanged).
      if (!refused) {
        SCOPED_TRACE(findings.Text);
        ASSERT_NE(interrupted, nullptr) << "a finding with no post under way";
        EXPECT_FALSE(findings.Structural);
        EXPECT_LE(findings.Slots.size(), 1u);
        const int64_t step = interrupted->Kind == 'a' ? -1 : (interrupted->Kind == 'd' ? 1 : 0);
        EXPECT_TRUE(findings.CountDelta == 0 || findings.CountDelta == step) << findings.CountDelta;
      }
      TDataCursor repair(Engine.Directory());
      repair.SetTableName("Cambios");
      repair.SetExclusive(true);
      static_cast<void>(repair.RepairTable({}));
      ++repairs;
      // Repaired, the table checks clean.
      auto cursor = Engine.OpenCursor("Cambios");
      ASSERT_EQ(test::CheckTableContents(*cursor->GetTable()), "") << "after the repair";
      found = ReadContents(*cursor);
    }
    // Every post that returned holds; the interrupted one either went
    // through or left its record as it was.
    TContents after = expected;
    if (interrupted != nullptr) {
      if (interrupted->Kind == 'd') after.erase(interrupted->Id);
      if (interrupted->Kind == 'm') after[interrupted->Id] = interrupted->Content;
      // An append's new id is above every id the table gave before.
      if (interrupted->Kind == 'a' && !found.empty() &&
          expected.count(found.rbegin()->first) == 0) {
        after[found.rbegin()->first] = interrupted->Content;
      }
    }
    const std::string before = Difference(found, expected);
    if (!before.empty()) {
      EXPECT_EQ(Difference(found, after), "") << "not the posts before the kill: " << before;
    }
    model = found;
  }
  RecordProperty("kills_needing_repair", repairs);
}

INSTANTIATE_TEST_SUITE_P(Tables, WritersMpTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithMemo" : "WithoutMemo";
                         });

}  // namespace
}  // namespace ordo
