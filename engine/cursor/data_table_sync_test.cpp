// The order in which a durable post writes and flushes the shared table's
// journal and files, as the kernel sees it through the OS-call seam. A post
// is kept whole across a lost power only when:
//  - the journal's records (and the header that counts them) are on the
//    device before any byte of the table changes;
//  - every table file the post wrote is on the device before the journal is
//    written invalid;
//  - the invalid header is on the device before the post returns (a valid
//    journal left behind would undo a post already reported).
// Beside those, a post flushes each file it wrote once and no file it did
// not write, with fdatasync (the metadata a full fsync adds is not needed
// to read the bytes back).
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/table_check.h"
#include "platform/os_calls.h"

namespace ordo {
namespace {

using test::TEngineFixture;
using test::TRecordValues;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVersion = 4;
constexpr uint16_t kNotas = 6;

// The files of the table, by their extension.
enum TFile { kData, kIndex, kBlob, kJournal, kOther };
const char* const kFileNames[] = {"DAT", "IDX", "BLB", "JNL", "other"};

enum class TOp { Write, Cut, DataSync, FullSync };

struct TEvent {
  TOp Op;
  TFile File;
};

// Records the file-changing and flushing calls made while it lives.
class TCallLog {
 public:
  TCallLog() : previous_(platform::OsCalls()), table_(previous_), scope_(Install(table_, this)) {}
  ~TCallLog() { current_ = nullptr; }
  TCallLog(const TCallLog&) = delete;
  TCallLog& operator=(const TCallLog&) = delete;

  std::vector<TEvent> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

 private:
  static const platform::OsCallTable& Install(platform::OsCallTable& table, TCallLog* log) {
    current_ = log;
    table.write = [](int fd, const void* buffer, size_t count) {
      current_->Add(TOp::Write, fd);
      return current_->previous_.write(fd, buffer, count);
    };
    table.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) {
      current_->Add(TOp::Write, fd);
      return current_->previous_.pwrite(fd, buffer, count, offset);
    };
    table.ftruncate = [](int fd, off_t length) {
      current_->Add(TOp::Cut, fd);
      return current_->previous_.ftruncate(fd, length);
    };
    table.fdatasync = [](int fd) {
      current_->Add(TOp::DataSync, fd);
      return current_->previous_.fdatasync(fd);
    };
    table.fsync = [](int fd) {
      current_->Add(TOp::FullSync, fd);
      return current_->previous_.fsync(fd);
    };
    return table;
  }

  static TFile FileOf(int fd) {
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof(path) - 1);
    const std::string name(path, length > 0 ? static_cast<size_t>(length) : 0);
    for (int file = kData; file < kOther; ++file) {
      const std::string suffix = std::string(".") + kFileNames[file];
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return static_cast<TFile>(file);
      }
    }
    return kOther;
  }

  void Add(TOp op, int fd) {
    const TFile file = FileOf(fd);
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back({op, file});
  }

  static inline TCallLog* current_ = nullptr;
  const platform::OsCallTable previous_;
  platform::OsCallTable table_;
  platform::ScopedOsCalls scope_;
  std::mutex mutex_;
  std::vector<TEvent> events_;
};

bool IsTable(TFile file) {
  return file == kData || file == kIndex || file == kBlob;
}
bool Changes(TOp op) {
  return op == TOp::Write || op == TOp::Cut;
}
bool Syncs(TOp op) {
  return op == TOp::DataSync || op == TOp::FullSync;
}

// What a post's calls break of the rules above ("" when nothing).
std::string SyncFaults(const std::vector<TEvent>& events) {
  std::string faults;
  const auto fault = [&](const std::string& text) { faults += text + "; "; };
  // Whether the journal changed since its last flush, and each file since
  // its last flush.
  std::array<bool, 4> unsynced{};
  std::array<int, 4> syncs{};
  std::array<bool, 4> written{};
  bool tableChanged = false;
  int lastJournalWrite = -1;
  for (size_t i = 0; i < events.size(); ++i) {
    const TEvent& e = events[i];
    if (e.File == kOther) continue;
    if (e.Op == TOp::FullSync) fault(std::string("fsync of ") + kFileNames[e.File]);
    if (Syncs(e.Op)) {
      if (!written[e.File]) fault(std::string("flush of unwritten ") + kFileNames[e.File]);
      if (!unsynced[e.File] && written[e.File]) {
        fault(std::string("flush of ") + kFileNames[e.File] + " with nothing new");
      }
      unsynced[e.File] = false;
      ++syncs[e.File];
      continue;
    }
    written[e.File] = true;
    unsynced[e.File] = true;
    if (e.File == kJournal) {
      lastJournalWrite = static_cast<int>(i);
      continue;
    }
    tableChanged = true;
    if (unsynced[kJournal]) {
      fault(std::string(kFileNames[e.File]) + " changed before the journal was flushed");
    }
  }
  if (!tableChanged) fault("the post changed no table file");
  if (lastJournalWrite < 0) return faults + "the journal was never written";
  // The journal's last write gives it up: every table file written is
  // flushed before it, and it is flushed itself before the post returns.
  for (int file = kData; file <= kBlob; ++file) {
    if (!written[file]) continue;
    int lastWrite = -1;
    for (int i = 0; i < lastJournalWrite; ++i) {
      if (events[i].File == file && Changes(events[i].Op)) lastWrite = i;
    }
    bool flushedBefore = false;
    for (int i = lastWrite + 1; i < lastJournalWrite; ++i) {
      if (events[i].File == file && Syncs(events[i].Op)) flushedBefore = true;
    }
    if (!flushedBefore || lastWrite < 0) {
      fault(std::string(kFileNames[file]) + " not flushed before the journal was given up");
    }
    for (size_t i = lastJournalWrite; i < events.size(); ++i) {
      if (events[i].File == file && Changes(events[i].Op)) {
        fault(std::string(kFileNames[file]) + " written after the journal was given up");
      }
    }
    if (syncs[file] != 1) {
      fault(std::string(kFileNames[file]) + " flushed " + std::to_string(syncs[file]) + " times");
    }
  }
  if (unsynced[kJournal]) fault("the journal given up was not flushed");
  // Once before the table is written, once given up.
  if (syncs[kJournal] != 2) fault("journal flushed " + std::to_string(syncs[kJournal]) + " times");
  return faults;
}

TRecordValues Row(int n) {
  return {std::monostate(), "nombre" + std::to_string(n), "c" + std::to_string(n), int64_t{1},
          int64_t{n}};
}

class DurablePostSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Cambios", test::ChangesMemoTableLayout());
    Cursor = Engine.OpenCursor("Cambios");
    for (int n = 1; n <= 6; ++n) Append(n, n % 2 == 0);
    Engine.Session().SetForceBufferFlush(true);
  }
  uint32_t Append(int n, bool memo) {
    Bytes buffer(Cursor->GetRecordSize());
    Cursor->InitRecord(buffer.data());
    test::PutValues(*Cursor->GetTable(), buffer.data(), Row(n));
    if (memo) test::WriteBlobText(*Cursor, kNotas, buffer.data(), "nota " + std::to_string(n));
    Cursor->AppendRecord(buffer.data());
    return Cursor->GetPhysicalRecordNumber();
  }
  // The calls of the post (its buffer prepared before the log starts).
  std::vector<TEvent> Run(const std::function<void()>& post) {
    TCallLog log;
    post();
    return log.Events();
  }
  static std::set<TFile> TableFilesWritten(const std::vector<TEvent>& events) {
    std::set<TFile> files;
    for (const TEvent& e : events) {
      if (IsTable(e.File) && Changes(e.Op)) files.insert(e.File);
    }
    return files;
  }

  TEngineFixture Engine;
  std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(DurablePostSyncTest, EachKindOfPostFlushesTheJournalAndTheFilesItWroteInTheSafeOrder) {
  struct TCase {
    const char* Name;
    // The table files the post writes: the case is the one it is named.
    std::set<TFile> Written;
    std::function<void()> Post;
  };
  Bytes buffer;
  const std::vector<TCase> cases = {
      {"append without a memo", {kData, kIndex}, [&] { Append(100, false); }},
      {"append with a memo", {kData, kIndex, kBlob}, [&] { Append(101, true); }},
      {"modify of an unindexed field",
       {kData},
       [&] {
         test::ReadAtSlot(*Cursor, 2, buffer);
         const int32_t version = 7;
         Cursor->PutField(kVersion, buffer.data(), &version, sizeof(version));
         test::StandOnSlot(*Cursor, 2);
         Cursor->ModifyRecord(buffer.data());
       }},
      {"modify of a key",
       {kData, kIndex},
       [&] {
         test::ReadAtSlot(*Cursor, 3, buffer);
         test::PutValues(*Cursor->GetTable(), buffer.data(), Row(300));
         test::StandOnSlot(*Cursor, 3);
         Cursor->ModifyRecord(buffer.data());
       }},
      {"memo change",
       {kData, kBlob},
       [&] {
         test::ReadAtSlot(*Cursor, 4, buffer);
         test::WriteBlobText(*Cursor, kNotas, buffer.data(), std::string(900, 'm'));
         test::StandOnSlot(*Cursor, 4);
         Cursor->ModifyRecord(buffer.data());
       }},
      {"delete",
       {kData, kIndex},
       [&] {
         test::ReadAtSlot(*Cursor, 5, buffer);
         test::StandOnSlot(*Cursor, 5);
         Cursor->DeleteRecord(buffer.data());
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TEvent> events = Run(c.Post);
    std::string sequence;
    for (const TEvent& e : events) {
      const char* const op[] = {"w", "cut", "sync", "fsync"};
      sequence += std::string(op[static_cast<int>(e.Op)]) + " " + kFileNames[e.File] + ", ";
    }
    SCOPED_TRACE(sequence);
    EXPECT_EQ(TableFilesWritten(events), c.Written);
    EXPECT_EQ(SyncFaults(events), "");
  }
  TDataTable& table = *Cursor->GetTable();
  table.ReadLockTable();
  EXPECT_EQ(test::CheckTableContents(table), "");
  table.ReadUnlockTable();
}

TEST(DurablePostSyncRules, EachBrokenRuleOfASequenceIsFound) {
  // A post over the data and index files as it should be made.
  const std::vector<TEvent> good = {
      {TOp::Write, kJournal},  {TOp::DataSync, kJournal}, {TOp::Write, kData},
      {TOp::Write, kData},     {TOp::Write, kIndex},      {TOp::DataSync, kData},
      {TOp::DataSync, kIndex}, {TOp::Write, kJournal},    {TOp::DataSync, kJournal}};
  EXPECT_EQ(SyncFaults(good), "");
  struct TCase {
    const char* Name;
    std::function<void(std::vector<TEvent>&)> Break;
    const char* Found;
  };
  const std::vector<TCase> cases = {
      {"journal not flushed before the table",
       [](auto& e) { e.erase(e.begin() + 1); },
       "DAT changed before the journal was flushed"},
      {"journal flushed after the first table write",
       [](auto& e) { std::swap(e[1], e[2]); },
       "DAT changed before the journal was flushed"},
      {"a table file flushed after the journal is given up",
       [](auto& e) { std::swap(e[6], e[7]); },
       "IDX not flushed before the journal was given up"},
      {"a table file flushed before its last write",
       [](auto& e) { std::swap(e[4], e[6]); },
       "IDX not flushed before the journal was given up"},
      {"a table file never flushed",
       [](auto& e) { e.erase(e.begin() + 5); },
       "DAT not flushed before the journal was given up"},
      {"the invalid journal never flushed", [](auto& e) { e.pop_back(); },
       "the journal given up was not flushed"},
      {"a file flushed twice",
       [](auto& e) { e.insert(e.begin() + 6, {TOp::DataSync, kData}); },
       "flush of DAT with nothing new"},
      {"a file the post did not write flushed",
       [](auto& e) { e.insert(e.begin() + 6, {TOp::DataSync, kBlob}); },
       "flush of unwritten BLB"},
      {"fsync where fdatasync does", [](auto& e) { e[5].Op = TOp::FullSync; },
       "fsync of DAT"},
      {"a table write after the journal is given up",
       [](auto& e) { e.push_back({TOp::Write, kIndex}); },
       "IDX written after the journal was given up"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TEvent> events = good;
    c.Break(events);
    EXPECT_NE(SyncFaults(events).find(c.Found), std::string::npos) << SyncFaults(events);
  }
}

}  // namespace
}  // namespace ordo
