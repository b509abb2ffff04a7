// Writers killed in the middle of their posts on a shared table with a memo
// and three indexes (one unique): the table's journal puts every
// interrupted post back before anyone reads or writes again, so the table
// verifies clean without a repair and every post that returned holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/changes_log.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::ErrorCodeOf;
using test::TEngineFixture;
using Bytes = std::vector<uint8_t>;

const char* const kFileExtensions[] = {".DAT", ".IDX", ".BLB"};

uint32_t SizeFromEnvironment(const char* name, uint32_t bounded) {
  if (const char* text = std::getenv(name))
    return static_cast<uint32_t>(std::max(1, std::atoi(text)));
  return bounded;
}

using TContents = test::TChangesContents;
using TLogLine = test::TWriterLogLine;

TContents ReadContents(TDataCursor& cursor) { return test::ReadChangesContents(cursor); }
std::string Difference(const TContents& found, const TContents& expected) {
  return test::ChangesDifference(found, expected);
}
std::vector<TLogLine> ReadLog(const std::string& path) { return test::ReadWriterLog(path); }

// The first seed for which one post of rmix is of the kind (0 append, 1
// modify, 2 delete): rmix draws the kind first.
uint32_t SeedForKind(int kind) {
  for (uint32_t seed = 1;; ++seed) {
    const uint32_t draw = std::mt19937(seed)() % 20;
    const int drawn = draw < 7 ? 0 : (draw < 16 ? 1 : 2);
    if (drawn == kind) return seed;
  }
}

// A table file's change counter (its first four bytes).
uint32_t ChangeCounter(const Bytes& file) {
  if (file.size() < 4) return 0;
  return uint32_t{file[0]} | uint32_t{file[1]} << 8 | uint32_t{file[2]} << 16 |
         uint32_t{file[3]} << 24;
}

// Where the records of a journal's phase end (its header's field at 16).
int64_t JournalEnd(const Bytes& journal) {
  if (journal.size() < 24) return 0;
  int64_t end = 0;
  for (int i = 7; i >= 0; --i) end = end << 8 | journal[16 + i];
  return end;
}

class JournalMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Cambios", test::ChangesMemoTableLayout());
    // A few records with memos, written by a writer of their own.
    auto writer = Start(0);
    ASSERT_EQ(writer->Call("rmix a 99 4242 40 1000000 " + Engine.Path("log-setup")).substr(0, 2),
              "ok");
    writer->Exit();
  }

  std::unique_ptr<TChildProcess> Start(int protocol, const std::string& table = "Cambios") {
    auto child = std::make_unique<TChildProcess>(test::EngineCommands(test::AddCursorCommands));
    for (const std::string& command :
         {"dir " + Engine.FolderPath(), std::string("tablelock 100000 1"),
          std::string("retries 2 1"), "protocol " + std::to_string(protocol), "copen a " + table}) {
      EXPECT_EQ(child->Call(command), "ok") << command;
    }
    return child;
  }

  std::vector<Bytes> TableFiles() const {
    std::vector<Bytes> files;
    for (const char* extension : kFileExtensions)
      files.push_back(test::FileBytes(Engine.Path(std::string("Cambios") + extension)));
    return files;
  }
  void PutFile(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Engine.Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void PutTableFiles(const std::vector<Bytes>& files) const {
    for (size_t i = 0; i < files.size(); ++i)
      PutFile(std::string("Cambios") + kFileExtensions[i], files[i]);
  }

  // The table as a reader arriving now finds it: its contents, checked
  // whole, and the journal left with nothing to undo.
  TContents Arrive(std::string& fault, const std::string& name = "Cambios") {
    auto cursor = Engine.OpenCursor(name);
    TContents contents = ReadContents(*cursor);
    TDataTable& table = *cursor->GetTable();
    table.ReadLockTable();
    fault = test::CheckTableContents(table);
    table.ReadUnlockTable();
    if (table.GetJournal().Inspect() != TTableJournal::TState::None) fault += " journal left";
    return contents;
  }

  // The writer takes the table's write lock and appends under it, logging
  // to the file named log: its journal, valid until the lock goes.
  Bytes PostUnderWriteLock(TChildProcess& writer, const std::string& log) {
    EXPECT_EQ(writer.Call("topen Cambios"), "ok");
    EXPECT_EQ(writer.Call("wlock Cambios").substr(0, 2), "ok");
    EXPECT_EQ(writer.Call("rmix a 1 " + std::to_string(SeedForKind(0)) + " 1 1000000 " +
                          Engine.Path(log)),
              "ok 1 0 0 0");
    const Bytes journal = test::FileBytes(Engine.Path("Cambios.JNL"));
    [&] {
      ASSERT_GT(journal.size(), 8u);
      ASSERT_EQ(std::string(journal.begin(), journal.begin() + 8), "ORDOJNL1");
    }();
    return journal;
  }

  TEngineFixture Engine;
};

TEST_F(JournalMpTest, AWriterKilledAtEachWriteOfAPostLeavesTheTableAsBefore) {
  std::string fault;
  const TContents baseline = Arrive(fault);
  ASSERT_EQ(fault, "");
  ASSERT_GE(baseline.size(), 4u);
  const std::vector<Bytes> files = TableFiles();
  for (const int kind : {0, 1, 2}) {
    for (const int protocol : {0, 1}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " protocol " + std::to_string(protocol));
      const std::string post =
          "rmix a 1 " + std::to_string(SeedForKind(kind)) + " 1 1000000 " + Engine.Path("log-kill");
      int kills = 0;
      for (int at = 0;; ++at) {
        SCOPED_TRACE("killed at write " + std::to_string(at));
        ASSERT_LT(at, 500) << "the post never ends";
        PutTableFiles(files);
        auto writer = Start(protocol);
        ASSERT_EQ(writer->Call("seam kill " + std::to_string(at)), "ok");
        const std::string reply = writer->Call(post);
        if (reply != "dead") {
          // The post went through before its write number `at`.
          EXPECT_EQ(reply, kind == 0 ? "ok 1 0 0 0" : (kind == 1 ? "ok 0 1 0 0" : "ok 0 0 1 0"));
          writer->Exit();
          const TContents after = Arrive(fault);
          EXPECT_EQ(fault, "");
          EXPECT_NE(Difference(after, baseline), "") << "the post left no trace";
          break;
        }
        ++kills;
        const std::vector<Bytes> left = TableFiles();
        const Bytes journal = test::FileBytes(Engine.Path("Cambios.JNL"));
        const bool undone = journal.size() >= 8 && std::equal(journal.begin(), journal.begin() + 8,
                                                              std::string("ORDOJNL1").begin());
        const TContents found = Arrive(fault);
        EXPECT_EQ(fault, "");
        EXPECT_EQ(Difference(found, baseline), "");
        // Undone, each file's change counter moves on past the one the post
        // started from and the one the writer left: nobody keeps a cache of
        // either.
        const std::vector<Bytes> now = TableFiles();
        for (size_t f = 0; f < now.size(); ++f) {
          const uint32_t counter = ChangeCounter(now[f]);
          if (undone) {
            EXPECT_GT(counter, std::max(ChangeCounter(files[f]), ChangeCounter(left[f])))
                << kFileExtensions[f];
          } else {
            EXPECT_EQ(counter, ChangeCounter(left[f])) << kFileExtensions[f];
          }
        }
        if (HasFailure()) return;
      }
      // Each post writes its journal and the three files several times.
      EXPECT_GE(kills, 6);
    }
  }
}

TEST_F(JournalMpTest, ADamagedJournalIsRefusedAndNeverWrittenBack) {
  std::string fault;
  const TContents baseline = Arrive(fault);
  const std::vector<Bytes> before = TableFiles();
  // A writer killed half-way through a modify: the journal holds records.
  std::vector<Bytes> killed;
  Bytes journal;
  for (int at = 8;; ++at) {
    ASSERT_LT(at, 200);
    PutTableFiles(before);
    auto writer = Start(0);
    ASSERT_EQ(writer->Call("seam kill " + std::to_string(at)), "ok");
    ASSERT_EQ(writer->Call("rmix a 1 " + std::to_string(SeedForKind(1)) + " 1 1000000 " +
                           Engine.Path("log-kill")),
              "dead");
    killed = TableFiles();
    journal = test::FileBytes(Engine.Path("Cambios.JNL"));
    // Some table bytes changed, and the valid journal holds a record.
    if (killed != before && JournalEnd(journal) > TTableJournal::kHeaderSize + 16 &&
        std::string(journal.begin(), journal.begin() + 8) == "ORDOJNL1") {
      break;
    }
  }
  // The records of this phase end here; older bytes may follow.
  const int64_t end = JournalEnd(journal);
  ASSERT_GT(end, TTableJournal::kHeaderSize);
  ASSERT_LE(end, static_cast<int64_t>(journal.size()));
  std::mt19937 random(11);
  struct TDamage {
    std::string Name;
    std::function<void(Bytes&)> Apply;
  };
  std::vector<TDamage> damages = {
      {"header cut", [](Bytes& j) { j.resize(30); }},
      {"records cut", [end](Bytes& j) { j.resize(static_cast<size_t>(end) - 5); }},
      {"magic changed", [](Bytes& j) { j[7] = '7'; }},
      {"record count raised", [](Bytes& j) { j[12] = static_cast<uint8_t>(j[12] + 1); }},
  };
  for (int i = 0; i < 6; ++i) {
    const size_t at = random() % static_cast<size_t>(end);
    damages.push_back({"byte " + std::to_string(at) + " changed",
                       [at](Bytes& j) { j[at] = static_cast<uint8_t>(j[at] ^ 0x5A); }});
  }
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    PutTableFiles(killed);
    Bytes damaged = journal;
    damage.Apply(damaged);
    PutFile("Cambios.JNL", damaged);
    EXPECT_EQ(ErrorCodeOf([&] { Engine.OpenCursor("Cambios"); }), ORDO_FILECORRUPT);
    EXPECT_EQ(TableFiles(), killed) << "a damaged journal was written back";
  }
  // The journal as the killed writer left it puts the table back.
  PutTableFiles(killed);
  PutFile("Cambios.JNL", journal);
  EXPECT_EQ(Difference(Arrive(fault), baseline), "");
  EXPECT_EQ(fault, "");
  // So does it under another spelling, left after opens found the folder
  // without any (and long enough unchanged for its listing to be kept).
  std::filesystem::remove(Engine.Path("Cambios.JNL"));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Arrive(fault);
  PutTableFiles(killed);
  PutFile("cambios.jnl", journal);
  EXPECT_EQ(Difference(Arrive(fault), baseline), "");
  EXPECT_EQ(fault, "");
}

// A reader holding the table open, under strict change detection, meets at
// its next read the journal a writer spelling the table's name in other
// letters made and died leaving; there is one journal name, the data file's.
TEST_F(JournalMpTest, AReaderSeesTheJournalOfAWriterSpellingTheTableOtherwise) {
  std::string fault;
  const TContents baseline = Arrive(fault);
  ASSERT_EQ(fault, "");
  const std::vector<Bytes> before = TableFiles();
  Engine.Session().SetStrictChangeDetection(true);
  for (int at = 8;; ++at) {
    ASSERT_LT(at, 200) << "no kill left a journal to undo";
    SCOPED_TRACE("killed at write " + std::to_string(at));
    PutTableFiles(before);
    // The journal is made again by the first write of the next writer.
    std::filesystem::remove(Engine.Path("Cambios.JNL"));
    // The child starts before this process opens any file.
    auto writer = Start(0, "CAMBIOS");
    auto reader = Engine.OpenCursor("cAMBIOS");
    EXPECT_EQ(Difference(ReadContents(*reader), baseline), "");
    ASSERT_EQ(writer->Call("seam kill " + std::to_string(at)), "ok");
    ASSERT_EQ(writer->Call("rmix a 1 " + std::to_string(SeedForKind(1)) + " 1 1000000 " +
                           Engine.Path("log-kill")),
              "dead");
    EXPECT_FALSE(std::filesystem::exists(Engine.Path("CAMBIOS.JNL")));
    const Bytes journal = test::FileBytes(Engine.Path("Cambios.JNL"));
    const bool left = TableFiles() != before && journal.size() >= 8 &&
                      std::string(journal.begin(), journal.begin() + 8) == "ORDOJNL1";
    EXPECT_EQ(Difference(ReadContents(*reader), baseline), "");
    EXPECT_EQ(reader->GetTable()->GetJournal().Inspect(), TTableJournal::TState::None);
    reader->CloseCursor();
    if (HasFailure() || left) break;
  }
  Engine.Session().SetStrictChangeDetection(false);
  EXPECT_EQ(Difference(Arrive(fault), baseline), "");
  EXPECT_EQ(fault, "");
}

TEST_F(JournalMpTest, AJournalOfALiveWriterIsNeverTouched) {
  auto writer = Start(0);
  // A post under the writer's table lock: the journal stays valid until the
  // lock goes.
  const Bytes journal = PostUnderWriteLock(*writer, "log-live");
  if (HasFatalFailure()) return;
  const std::vector<Bytes> during = TableFiles();
  // A reader waits for the writer's lock; it neither rolls back nor reads.
  EXPECT_EQ(ErrorCodeOf([&] { Engine.OpenCursor("Cambios"); }), ORDO_LOCKTIMEOUT);
  EXPECT_EQ(TableFiles(), during);
  EXPECT_EQ(test::FileBytes(Engine.Path("Cambios.JNL")), journal);
  ASSERT_EQ(writer->Call("wunlock Cambios"), "ok");
  std::string fault;
  const TContents after = Arrive(fault);
  EXPECT_EQ(fault, "");
  // The live writer's post stays.
  std::ifstream log(Engine.Path("log-live"));
  std::string line, last;
  while (std::getline(log, line)) last = line;
  std::istringstream words(last);
  std::string kind, clave, nombre, version;
  uint32_t id = 0;
  words >> kind >> id >> clave >> nombre >> version;
  ASSERT_EQ(kind, "a");
  ASSERT_EQ(after.count(id), 1u);
  EXPECT_EQ(after.at(id), clave + " " + nombre + " " + version);
}

// A process that learnt the journal held nothing to undo (its own post
// gave it up) and then starts a transaction after another writer died
// holding a valid journal: the transaction's first post rolls the dead
// writer's post back before it changes anything, and the later posts of the
// transaction, which skip that look, find nothing left.
TEST_F(JournalMpTest, ATransactionStartedAfterAWriterDiedRollsItsPostBackFirst) {
  // The writer starts before this process opens anything.
  auto writer = Start(0);
  auto cursor = Engine.OpenCursor("Cambios");
  const auto row = [](int n) {
    return test::TRecordValues{std::monostate(), "trans" + std::to_string(n),
                               "t" + std::to_string(n), int64_t{1}, int64_t{n}};
  };
  test::AppendRow(*cursor, row(1));
  ASSERT_EQ(cursor->GetTable()->GetJournal().Inspect(), TTableJournal::TState::None);
  std::string fault;
  const TContents before = Arrive(fault);
  ASSERT_EQ(fault, "");

  PostUnderWriteLock(*writer, "log-dead");
  if (HasFatalFailure()) return;
  writer->Kill();

  TDataDirectory& directory = Engine.Directory();
  directory.StartTransaction();
  test::AppendRow(*cursor, row(2));
  test::AppendRow(*cursor, row(3));
  directory.CommitTransaction();

  const TContents after = Arrive(fault);
  EXPECT_EQ(fault, "");
  // Exactly the transaction's two records were added: the dead writer's
  // append is gone.
  ASSERT_EQ(after.size(), before.size() + 2);
  for (const auto& [id, content] : before) {
    ASSERT_EQ(after.count(id), 1u) << id;
    EXPECT_EQ(after.at(id), content) << id;
  }
  int added = 0;
  for (const auto& [id, content] : after) {
    if (before.count(id) != 0) continue;
    ++added;
    EXPECT_TRUE(content.rfind("t2 trans2 ", 0) == 0 || content.rfind("t3 trans3 ", 0) == 0)
        << content;
  }
  EXPECT_EQ(added, 2);
}

// A transaction keeps what it reads under its lock for the journal's
// before-images. Here the writer reads the whole table (records and pages
// cached, their bytes read before its lock), another process then changes
// one of those records, and the writer changes the same record in a
// transaction whose commit is killed at each of its writes: the table comes
// back either with the other process's change alone or with the commit
// whole, never with bytes the writer read before its lock.
TEST_F(JournalMpTest, ACommitKilledAtEachWriteKeepsAChangeMadeBetweenItsReadAndItsLock) {
  const std::vector<Bytes> files = TableFiles();
  std::string fault;
  std::vector<TContents> killed;
  TContents changed;
  TContents committed;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    ASSERT_LT(at, 200) << "the commit never ends";
    PutTableFiles(files);
    auto writer = Start(0);
    // A transaction before: its lock came and went.
    ASSERT_EQ(writer->Call("start"), "ok");
    ASSERT_EQ(writer->Call("commit"), "ok");
    ASSERT_EQ(writer->Call("call a").substr(0, 2), "ok");
    const std::string first = writer->Call("cfirst a");
    ASSERT_EQ(first.substr(0, 3), "ok ");
    const std::string recordNo = first.substr(3, first.find(' ', 3) - 3);
    {
      auto other = Start(0);
      ASSERT_EQ(other->Call("cgoto a " + recordNo).substr(0, 2), "ok");
      ASSERT_EQ(other->Call("ccurrent a").substr(0, 2), "ok");
      ASSERT_EQ(other->Call("cmod a otro = 7"), "ok");
      other->Exit();
    }
    changed = Arrive(fault);
    ASSERT_EQ(fault, "");
    ASSERT_EQ(writer->Call("start"), "ok");
    ASSERT_EQ(writer->Call("ccurrent a").substr(0, 2), "ok");
    ASSERT_EQ(writer->Call("cmod a = = 8"), "ok");
    ASSERT_EQ(writer->Call("seam kill " + std::to_string(at)), "ok");
    const std::string reply = writer->Call("commit");
    if (reply != "dead") {
      ASSERT_EQ(reply, "ok");
      writer->Exit();
      committed = Arrive(fault);
      EXPECT_EQ(fault, "");
      break;
    }
    killed.push_back(Arrive(fault));
    EXPECT_EQ(fault, "");
  }
  ASSERT_NE(Difference(committed, changed), "") << "the commit left no trace";
  ASSERT_FALSE(killed.empty());
  for (size_t at = 0; at < killed.size(); ++at) {
    const std::string beforeCommit = Difference(killed[at], changed);
    if (beforeCommit.empty()) continue;
    EXPECT_EQ(Difference(killed[at], committed), "")
        << "killed at write " << at << ": neither the other process's change alone ("
        << beforeCommit << ") nor the commit whole";
  }
}

// A writer keeps what its post wrote and read of the files for the next
// post's before-images and starting sizes. Here another process changes the
// record the writer posted (its key too) and appends one, and the writer's
// next post on that record is killed at each of its writes: the table comes
// back with the other process's changes, never with the bytes or the file
// sizes the writer knew from its first post.
TEST_F(JournalMpTest, APostKilledAtEachWriteKeepsWhatAnotherWriterChangedSinceTheLastPost) {
  const std::vector<Bytes> files = TableFiles();
  std::string fault;
  TContents changed;
  int kills = 0;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    ASSERT_LT(at, 200) << "the post never ends";
    PutTableFiles(files);
    auto writer = Start(0);
    const std::string first = writer->Call("cfirst a");
    ASSERT_EQ(first.substr(0, 3), "ok ");
    const std::string recordNo = first.substr(3, first.find(' ', 3) - 3);
    ASSERT_EQ(writer->Call("cmod a uno = 5"), "ok");
    {
      auto other = Start(0);
      ASSERT_EQ(other->Call("cgoto a " + recordNo).substr(0, 2), "ok");
      ASSERT_EQ(other->Call("ccurrent a").substr(0, 2), "ok");
      ASSERT_EQ(other->Call("cmod a otro = 7"), "ok");
      ASSERT_EQ(other->Call("cins a nuevo zz9 1 1").substr(0, 2), "ok");
      other->Exit();
    }
    changed = Arrive(fault);
    ASSERT_EQ(fault, "");
    ASSERT_EQ(writer->Call("ccurrent a").substr(0, 2), "ok");
    ASSERT_EQ(writer->Call("seam kill " + std::to_string(at)), "ok");
    const std::string reply = writer->Call("cmod a dos = 8");
    if (reply != "dead") {
      ASSERT_EQ(reply, "ok");
      writer->Exit();
      EXPECT_NE(Difference(Arrive(fault), changed), "") << "the post left no trace";
      EXPECT_EQ(fault, "");
      break;
    }
    ++kills;
    EXPECT_EQ(Difference(Arrive(fault), changed), "");
    EXPECT_EQ(fault, "");
    if (HasFailure()) return;
  }
  // The journal, the data file's header and record, the index file's header
  // and pages.
  EXPECT_GE(kills, 4);
}

// A writer changes or deletes a record it holds in its cache: the post,
// killed at each write, puts the data file back byte for byte. The
// before-image of the record comes from the writer's cache, not from the
// file, where the cache holds the file's bytes: a record the writer just
// appended (what it wrote), or one it read (what it loaded) unless the load
// put the own number into the word at 1, which the file held otherwise.
struct TCachedRecordCase {
  const char* Name;
  // The writer appends the record; else it reads the last active record.
  bool Appended;
  // The record's stored word at 1 is set to another number first.
  bool OtherWordAtOne;
  const char* Post;
};

// The file position of the last active record of a data file's bytes, 0
// when there is none. Read first, far from the table's start, it is read
// into the cache, not through a read-ahead in sequence.
uint64_t LastActiveRecord(const Bytes& data, uint32_t& number) {
  number = 0;
  if (data.size() < kDataHeaderSize) return 0;
  const uint32_t recordSize = uint32_t{data[21]} | uint32_t{data[22]} << 8;
  const uint32_t fieldCount = uint32_t{data[23]} | uint32_t{data[24]} << 8;
  if (recordSize < kRecordHeaderSize) return 0;
  uint64_t last = 0;
  for (uint32_t n = 1;; ++n) {
    const uint64_t at = RecordPosition(fieldCount, recordSize, n);
    if (at + recordSize > data.size()) return last;
    if (data[at] == rsActive) {
      last = at;
      number = n;
    }
  }
}

TEST_F(JournalMpTest, APostOnACachedRecordKilledAtEachWriteGivesBackItsBytes) {
  const TCachedRecordCase cases[] = {
      {"a record just appended, changed", true, false, "cmod a tres = 9"},
      {"a record read, changed", false, false, "cmod a tres = 9"},
      {"a record read, deleted", false, false, "cdel a"},
      {"a record read whose word at 1 was another, changed", false, true, "cmod a tres = 9"},
      {"a record read whose word at 1 was another, deleted", false, true, "cdel a"},
  };
  {
    // More records than one read ahead brings: the last one is read alone
    // into the cache.
    auto filler = Start(0);
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_EQ(filler->Call("cins a f" + n + " g" + n + " " + n + " " + n).substr(0, 2), "ok");
    }
    filler->Exit();
  }
  const std::vector<Bytes> files = TableFiles();
  uint32_t number = 0;
  const uint64_t at = LastActiveRecord(files[0], number);
  ASSERT_NE(at, 0u) << "no active record";
  for (const TCachedRecordCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Bytes> start = files;
    if (c.OtherWordAtOne) {
      // The word holds the own number as written: another one now.
      ASSERT_EQ(start[0][at + 1], uint8_t(number));
      start[0][at + 1] = uint8_t(number + 5);
    }
    int kills = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE("killed at write " + std::to_string(k));
      ASSERT_LT(k, 200) << "the post never ends";
      PutTableFiles(start);
      auto writer = Start(0);
      const std::string before =
          c.Appended ? "cins a nuevo zz9 1 1" : "cgoto a " + std::to_string(number);
      ASSERT_EQ(writer->Call(before).substr(0, 2), "ok") << before;
      const Bytes first = test::FileBytes(Engine.Path("Cambios.DAT"));
      ASSERT_EQ(writer->Call("seam kill " + std::to_string(k)), "ok");
      const std::string reply = writer->Call(c.Post);
      if (reply != "dead") {
        ASSERT_EQ(reply, "ok");
        writer->Exit();
        EXPECT_NE(test::FileBytes(Engine.Path("Cambios.DAT")), first) << "the post left no trace";
        break;
      }
      ++kills;
      std::string fault;
      static_cast<void>(Arrive(fault));
      EXPECT_EQ(fault, "");
      Bytes now = test::FileBytes(Engine.Path("Cambios.DAT"));
      // The change counter (the header's first four bytes) moved on.
      ASSERT_EQ(now.size(), first.size());
      std::copy(first.begin(), first.begin() + 4, now.begin());
      EXPECT_EQ(now, first);
      if (HasFailure()) return;
    }
    // The journal, the data file's header and the record.
    EXPECT_GE(kills, 3);
  }
}

// ---------------------------------------------------------------------------
// Eight writers, killed at random
// ---------------------------------------------------------------------------

// The writers share a table with a memo and three indexes (one unique,
// contended).
TEST_F(JournalMpTest, EightWritersKilledAtRandomNeverDamageTheTable) {
  constexpr int kWriters = 8;
  Engine.CreateTable("Mezcla", test::ChangesMemoTableLayout());
  const uint32_t kills = SizeFromEnvironment("MARVOLEN_JOURNAL_KILLS", 24);
  std::mt19937 random(5);
  struct TWriter {
    std::unique_ptr<TChildProcess> Child;
    std::string Log;
    bool Busy = false;
  };
  std::vector<TWriter> writers(kWriters);
  std::vector<std::string> logs;
  int incarnation = 0;
  const auto startWriter = [&](int i) {
    writers[i].Child = Start(i % 2, "Mezcla");
    writers[i].Log = Engine.Path("log" + std::to_string(incarnation++));
    logs.push_back(writers[i].Log);
    writers[i].Busy = false;
  };
  const auto send = [&](int i) {
    const uint32_t seed = random();
    ASSERT_TRUE(writers[i].Child->Send("rmix a " + std::to_string(i) + " " + std::to_string(seed) +
                                       " 30 200 " + writers[i].Log));
    writers[i].Busy = true;
  };
  for (int i = 0; i < kWriters; ++i) startWriter(i);
  for (int i = 0; i < kWriters; ++i) send(i);
  uint32_t killed = 0;
  while (killed < kills) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
    // A random writer dies wherever it is; one that finished its round
    // reports it and takes the next.
    const int victim = static_cast<int>(random() % kWriters);
    writers[victim].Child->Kill();
    ++killed;
    startWriter(victim);
    send(victim);
    for (int i = 0; i < kWriters; ++i) {
      if (i == victim) continue;
      // Survivors never meet a damaged index or memo: any error other than
      // a conflict ends rmix with it.
      std::string reply = writers[i].Child->Receive(1);
      if (reply == "timeout") continue;
      ASSERT_EQ(reply.substr(0, 2), "ok") << reply;
      send(i);
    }
  }
  for (auto& writer : writers) {
    const std::string reply = writer.Child->Receive(10 * 60 * 1000);
    EXPECT_EQ(reply.substr(0, 2), "ok") << reply;
    writer.Child->Exit();
  }

  // What the table must hold: every post that returned, by record and
  // version; a post a kill interrupted may have gone through or not.
  std::map<uint32_t, std::map<uint32_t, std::string>> versions;
  std::set<uint32_t> deleted, maybeDeleted;
  std::set<std::string> maybeAppended;
  std::map<uint32_t, std::set<std::string>> maybeModified;
  for (const std::string& path : logs) {
    const std::vector<TLogLine> lines = ReadLog(path);
    for (size_t n = 0; n < lines.size(); ++n) {
      const TLogLine& line = lines[n];
      if (line.Intent) {
        const bool last = n + 1 == lines.size();
        if (!last) continue;
        if (line.Kind == 'a') maybeAppended.insert(line.Content);
        if (line.Kind == 'm') maybeModified[line.Id].insert(line.Content);
        if (line.Kind == 'd') maybeDeleted.insert(line.Id);
        continue;
      }
      if (line.Kind == 'r') continue;
      if (line.Kind == 'd') {
        EXPECT_TRUE(deleted.insert(line.Id).second) << "record " << line.Id << " deleted twice";
        continue;
      }
      EXPECT_TRUE(versions[line.Id].emplace(line.Version, line.Content).second)
          << "record " << line.Id << " version " << line.Version << " posted twice";
    }
  }
  TContents committed;
  for (const auto& [id, byVersion] : versions) {
    if (deleted.count(id) == 0) committed[id] = byVersion.rbegin()->second;
  }
  std::string fault;
  const TContents found = Arrive(fault, "Mezcla");
  EXPECT_EQ(fault, "") << "the table needs no repair";
  for (const auto& [id, content] : committed) {
    auto it = found.find(id);
    if (it == found.end()) {
      EXPECT_EQ(maybeDeleted.count(id), 1u) << "record " << id << " lost";
      continue;
    }
    if (it->second == content) continue;
    // A later modify the kill interrupted.
    const auto maybe = maybeModified.find(id);
    EXPECT_TRUE(maybe != maybeModified.end() && maybe->second.count(it->second) != 0)
        << "record " << id << " holds " << it->second << ", not " << content;
  }
  std::set<std::string> claves;
  for (const auto& [id, content] : found) {
    EXPECT_TRUE(claves.insert(content.substr(0, content.find(' '))).second) << content;
    if (committed.count(id) != 0) continue;
    // Only an append the kill interrupted (its id never logged).
    EXPECT_EQ(maybeAppended.count(content), 1u) << "record " << id << " (" << content << ") extra";
  }
  RecordProperty("kills", static_cast<int>(killed));
}

// ---------------------------------------------------------------------------
// A transaction's commit over three tables, killed
// ---------------------------------------------------------------------------

const char* const kCommitTables[] = {"Uno", "Dos", "Tres"};

// Three tables with memos and records written by a writer of their own;
// the writers open a cursor "t0", "t1", "t2" on each.
class CommitMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kCommitTables) Engine.CreateTable(name, test::ChangesMemoTableLayout());
    auto writer = Start();
    for (int t = 0; t < 3; ++t) {
      ASSERT_EQ(writer
                    ->Call("rmix t" + std::to_string(t) + " 9 " + std::to_string(70 + t) +
                           " 20 1000000 " + Engine.Path("log-setup"))
                    .substr(0, 2),
                "ok");
    }
    writer->Exit();
  }

  std::unique_ptr<TChildProcess> Start() {
    auto child = std::make_unique<TChildProcess>(test::EngineCommands(test::AddCursorCommands));
    std::vector<std::string> commands = {"dir " + Engine.FolderPath(), "tablelock 100000 1",
                                         "retries 2 1"};
    for (int t = 0; t < 3; ++t)
      commands.push_back("copen t" + std::to_string(t) + " " + kCommitTables[t]);
    for (const std::string& command : commands) EXPECT_EQ(child->Call(command), "ok") << command;
    return child;
  }

  // One transaction's posts: appends, modifies and deletes with memos on
  // the tables listed (the others open in the transaction, unchanged).
  void Transaction(TChildProcess& writer, const std::vector<int>& changed) {
    ASSERT_EQ(writer.Call("start"), "ok");
    for (const int t : changed) {
      ASSERT_EQ(writer
                    .Call("rmix t" + std::to_string(t) + " 1 " + std::to_string(500 + t) +
                          " 8 1000000 " + Engine.Path("log-commit"))
                    .substr(0, 2),
                "ok");
    }
  }

  std::vector<Bytes> Files() const {
    std::vector<Bytes> files;
    for (const char* name : kCommitTables) {
      for (const char* extension : kFileExtensions)
        files.push_back(test::FileBytes(Engine.Path(std::string(name) + extension)));
    }
    return files;
  }
  void PutFiles(const std::vector<Bytes>& files) const {
    size_t i = 0;
    for (const char* name : kCommitTables) {
      for (const char* extension : kFileExtensions) {
        std::ofstream out(Engine.Path(std::string(name) + extension),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(files[i].data()), std::streamsize(files[i].size()));
        ++i;
      }
      std::filesystem::remove(Engine.Path(std::string(name) + ".JNL"));
    }
  }
  std::vector<std::string> CommitRecords() const {
    std::vector<std::string> records;
    for (const auto& entry : std::filesystem::directory_iterator(Engine.FolderPath())) {
      if (entry.path().extension() == ".CMT") records.push_back(entry.path().filename());
    }
    return records;
  }

  // The tables as a reader arriving now finds them (in the order given):
  // their contents, each checked whole with its journal left with nothing
  // to undo.
  std::vector<TContents> Arrive(std::string& fault, const std::vector<int>& order = {0, 1, 2}) {
    std::vector<TContents> contents(3);
    fault.clear();
    for (const int t : order) {
      auto cursor = Engine.OpenCursor(kCommitTables[t]);
      contents[t] = ReadContents(*cursor);
      TDataTable& table = *cursor->GetTable();
      table.ReadLockTable();
      fault += test::CheckTableContents(table);
      table.ReadUnlockTable();
      if (table.GetJournal().Inspect() != TTableJournal::TState::None) fault += " journal left";
    }
    return contents;
  }

  void KillAtEachWrite(const std::vector<int>& changed);

  TEngineFixture Engine;
};

// Kills the writer of a transaction that changes the tables listed at each
// write of its commit in turn: readers then find every table as before or
// every table committed. A commit that changes one table makes no commit
// record (its journal alone undoes it), so none is ever left.
void CommitMpTest::KillAtEachWrite(const std::vector<int>& changed) {
  std::string fault;
  const std::vector<TContents> baseline = Arrive(fault);
  ASSERT_EQ(fault, "");
  const std::vector<Bytes> files = Files();
  // What the transaction commits, from a run that is not killed.
  std::vector<TContents> committed;
  {
    auto writer = Start();
    Transaction(*writer, changed);
    ASSERT_EQ(writer->Call("commit"), "ok");
    writer->Exit();
    committed = Arrive(fault);
    ASSERT_EQ(fault, "");
    for (int t = 0; t < 3; ++t) {
      const bool listed = std::find(changed.begin(), changed.end(), t) != changed.end();
      ASSERT_EQ(Difference(committed[t], baseline[t]) != "", listed) << t;
    }
  }
  int before = 0, after = 0;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    ASSERT_LT(at, 1000) << "the commit never ends";
    PutFiles(files);
    auto writer = Start();
    Transaction(*writer, changed);
    ASSERT_EQ(writer->Call("seam kill " + std::to_string(at)), "ok");
    const std::string reply = writer->Call("commit");
    if (reply != "dead") {
      // The commit went through before its write number `at`.
      EXPECT_EQ(reply, "ok");
      writer->Exit();
      EXPECT_EQ(Arrive(fault), committed);
      EXPECT_EQ(fault, "");
      // The records of the commits killed before they tied a journal were
      // swept by this one; the others went with their journals.
      EXPECT_EQ(CommitRecords(), std::vector<std::string>());
      break;
    }
    // Readers arrive at the tables in turn, from a different one each time.
    const std::vector<int> order = {at % 3, (at + 1) % 3, (at + 2) % 3};
    const std::vector<TContents> found = Arrive(fault, order);
    EXPECT_EQ(fault, "");
    if (changed.size() == 1) {
      EXPECT_EQ(CommitRecords(), std::vector<std::string>());
    }
    if (found == baseline) {
      ++before;
    } else if (found == committed) {
      ++after;
    } else {
      for (int t = 0; t < 3; ++t) {
        ADD_FAILURE() << kCommitTables[t] << ": before: " << Difference(found[t], baseline[t])
                      << "; committed: " << Difference(found[t], committed[t]);
      }
    }
    if (HasFailure()) return;
  }
  // Killed before the commit's moment of truth and (with a record, whose
  // deletion it is, and the journals given up after it) after it.
  EXPECT_GE(before, 10);
  if (changed.size() > 1) {
    EXPECT_GE(after, 1);
  }
  RecordProperty("kills_before", before);
  RecordProperty("kills_after", after);
}

TEST_F(CommitMpTest, ACommitKilledAtEachWriteLeavesEveryTableAsBeforeOrEveryTableCommitted) {
  KillAtEachWrite({0, 1, 2});
}

// The tables the transaction left unchanged take no part in its commit.
TEST_F(CommitMpTest, ACommitOfOneChangedTableKilledAtEachWriteLeavesItAsBeforeOrCommitted) {
  KillAtEachWrite({1});
}

// A transaction's interval commits keep the index pages they wrote cached
// while it goes on (its lock keeps every other writer out); once it ends,
// another process changes the table, and the next transaction's changes and
// interval commits build on that process's pages, not on the ones kept: the
// table checks whole after each step.
TEST_F(CommitMpTest, PagesKeptAcrossIntervalCommitsGiveWayToAnotherProcessesChanges) {
  auto first = Start();
  auto second = Start();
  std::string fault;
  const auto posts = [&](TChildProcess& writer, int process, int seed) {
    ASSERT_EQ(writer
                  .Call("rmix t0 " + std::to_string(process) + " " + std::to_string(seed) +
                        " 300 1000000 " + Engine.Path("log-kept"))
                  .substr(0, 2),
              "ok");
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(first->Call("start"), "ok");
    for (int interval = 0; interval < 3; ++interval) {
      posts(*first, 1, 600 + 10 * round + interval);
      ASSERT_EQ(first->Call("commit keep"), "ok");
    }
    ASSERT_EQ(first->Call("commit"), "ok");
    Arrive(fault);
    ASSERT_EQ(fault, "");
    posts(*second, 2, 700 + round);
    Arrive(fault);
    ASSERT_EQ(fault, "");
  }
  first->Exit();
  second->Exit();
}

}  // namespace
}  // namespace ordo
