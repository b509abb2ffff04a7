// The journal's before-images taken from what the phase read: a phase that
// reads parts of a file under the write lock and then overwrites a range
// around them keeps exactly what the file held, pieced from the reads and
// the file, so a rollback after a kill gives back the file byte for byte.
#include "engine/storage/table_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using platform::test::TTempFolder;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kFileSize = 2000;

Bytes Pattern(uint8_t seed, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

class JournalReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* names[3] = {"T.DAT", "T.IDX", "T.BLB"};
    for (int i = 0; i < 3; ++i) {
      Files[i] = std::make_unique<TFileHandler>();
      Files[i]->FileName = Folder.File(names[i]);
      Files[i]->CreateFile();
      const Bytes start = Pattern(static_cast<uint8_t>(i * 40 + 1), kFileSize);
      Files[i]->WriteAt(0, start.data(), kFileSize);
    }
  }
  void Attach(TTableJournal& journal) {
    journal.Attach(Folder.File("T.JNL"), {Files[0].get(), Files[1].get(), Files[2].get()}, "T",
                   Folder.Path());
  }
  // The next opener after a killed writer: the journal it finds is rolled
  // back.
  void RollBackAsNextOpener() {
    TTableJournal next;
    Attach(next);
    EXPECT_TRUE(next.RollBack());
    next.Close();
  }
  // The writer's open phase undone: by the next opener after the writer is
  // killed (its journal left as it is), or by the writer itself.
  void UndoPhaseKilledOrNot(TTableJournal& writer, bool kill) {
    if (kill) {
      writer.Close();
      RollBackAsNextOpener();
      return;
    }
    EXPECT_TRUE(writer.UndoPhase());
    writer.End();
    writer.StopKeepingReads();
    writer.Close();
  }
  // Another process's write: through a file of its own, told to nobody.
  void WriteElsewhere(int i, int64_t offset, const Bytes& bytes) {
    std::fstream out(Files[i]->FileName, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Every file written anew with size bytes of its own pattern.
  void Refill(int32_t size, uint8_t firstSeed) {
    for (int i = 0; i < 3; ++i) {
      Files[i]->Truncate(0);
      const Bytes start =
          Pattern(static_cast<uint8_t>(firstSeed + i * 40), static_cast<size_t>(size));
      Files[i]->WriteAt(0, start.data(), size);
    }
  }
  std::array<Bytes, 3> AllContents() { return {Contents(0), Contents(1), Contents(2)}; }
  // Read past the journal: a look of the test's own is no read to keep.
  Bytes Contents(int i) {
    Bytes bytes(static_cast<size_t>(Files[i]->GetFileSize()));
    TWriteHook* const hook = std::exchange(Files[i]->WriteHook, nullptr);
    Files[i]->ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
    Files[i]->WriteHook = hook;
    return bytes;
  }

  TTempFolder Folder;
  std::array<std::unique_ptr<TFileHandler>, 3> Files;
};

// Reads before the write that overlap its range in every way (inside, across
// either end, disjoint, with gaps between them, repeated, and one made after
// the file's first write), one or two overwrites, with and without a batch;
// the process then dies (the journal is closed without ending the phase) and
// the next one rolls back.
TEST_F(JournalReadsTest, ARollbackAfterAKillGivesBackWhatTheFileHeldWhateverThePhaseRead) {
  struct TRange {
    int64_t From;
    int32_t Count;
  };
  const struct {
    const char* Name;
    std::vector<TRange> Reads;
    std::vector<TRange> Writes;
    bool Batch;
  } cases[] = {
      {"no read", {}, {{100, 300}}, false},
      {"a read covering the write", {{0, 1000}}, {{100, 300}}, false},
      {"reads with gaps across the write", {{50, 100}, {250, 30}, {390, 200}}, {{100, 300}}, false},
      {"overlapping reads", {{120, 50}, {100, 100}, {150, 10}}, {{100, 300}}, false},
      {"a read past the write's end only", {{350, 400}}, {{100, 300}}, false},
      {"reads outside the write", {{0, 50}, {900, 100}}, {{100, 300}}, false},
      {"a write past the file's end", {{1900, 100}}, {{1950, 200}}, false},
      {"two writes, the second over bytes read and written",
       {{0, 600}},
       {{100, 50}, {120, 300}},
       false},
      {"a batch of adjacent writes",
       {{0, 300}, {700, 300}},
       {{200, 100}, {300, 500}, {0, 10}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::array<Bytes, 3> before;
    for (int i = 0; i < 3; ++i) before[i] = Contents(i);
    {
      TTableJournal writer;
      Attach(writer);
      writer.Begin(false);
      if (c.Batch) writer.BeginBatch();
      Bytes scratch(4096);
      for (int i = 0; i < 3; ++i) {
        for (const TRange& read : c.Reads) {
          Files[i]->ReadAt(read.From, scratch.data(), read.Count, true);
        }
      }
      uint8_t seed = 200;
      for (const TRange& write : c.Writes) {
        for (int i = 0; i < 3; ++i) {
          const Bytes bytes = Pattern(seed++, static_cast<size_t>(write.Count));
          Files[i]->WriteAt(write.From, bytes.data(), write.Count);
          // A read of bytes the phase wrote is never a before-image.
          if (!c.Batch) Files[i]->ReadAt(write.From, scratch.data(), write.Count);
        }
      }
      if (c.Batch) writer.CommitBatch();
      // Killed: the phase is never ended.
      writer.Close();
    }
    RollBackAsNextOpener();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Contents(i), before[i]) << "file " << i;
  }
}

// Reads kept under the lock (KeepReadsUnderLock) serve a later phase's
// before-images only while they are what the file holds: a read made before
// the lock, after which another process wrote the file, and a read followed
// by a write of this process (in an earlier phase, outside any phase, or
// undone) are never used. Each case ends with a phase writing over the
// range read; the process dies there and the next one rolls back, which must
// give back the files as they were when that last phase began.
TEST_F(JournalReadsTest, AReadKeptUnderTheLockIsNeverABeforeImageOnceTheFileChanged) {
  constexpr int64_t kFrom = 300;
  constexpr int32_t kCount = 400;
  Bytes scratch(4096);
  const auto readAll = [&] {
    for (int i = 0; i < 3; ++i) Files[i]->ReadAt(0, scratch.data(), 1000);
  };
  const auto writeAll = [&](uint8_t seed, int64_t from, int32_t count) {
    for (int i = 0; i < 3; ++i) {
      const Bytes bytes = Pattern(static_cast<uint8_t>(seed + i), static_cast<size_t>(count));
      Files[i]->WriteAt(from, bytes.data(), count);
    }
  };
  // Each case runs its steps on the journal; the last phase is begun after
  // them, and the files' contents taken as the rollback must leave them.
  const struct {
    const char* Name;
    std::function<void(TTableJournal&)> Steps;
  } cases[] = {
      {"read before the lock, written by another process, then locked",
       [&](TTableJournal& journal) {
         readAll();
         for (int i = 0; i < 3; ++i) WriteElsewhere(i, kFrom + 50, Pattern(90, 100));
         journal.KeepReadsUnderLock();
       }},
      {"read under one lock, written by another process between two locks",
       [&](TTableJournal& journal) {
         journal.KeepReadsUnderLock();
         readAll();
         journal.StopKeepingReads();
         for (int i = 0; i < 3; ++i) WriteElsewhere(i, kFrom + 10, Pattern(91, 30));
         journal.KeepReadsUnderLock();
       }},
      {"read under the lock, written by an earlier phase",
       [&](TTableJournal& journal) {
         journal.KeepReadsUnderLock();
         readAll();
         journal.Begin(false);
         writeAll(110, kFrom + 100, 50);
         journal.End();
       }},
      {"read under the lock, written by an earlier phase's batch",
       [&](TTableJournal& journal) {
         journal.KeepReadsUnderLock();
         readAll();
         journal.Begin(false);
         journal.BeginBatch();
         writeAll(120, kFrom, 20);
         writeAll(130, kFrom + 20, 20);
         journal.CommitBatch();
         journal.End();
       }},
      {"read under the lock, written outside any phase",
       [&](TTableJournal& journal) {
         journal.KeepReadsUnderLock();
         readAll();
         writeAll(140, kFrom + kCount - 10, 40);
       }},
      {"read under the lock, cut outside any phase",
       [&](TTableJournal& journal) {
         journal.KeepReadsUnderLock();
         readAll();
         for (int i = 0; i < 3; ++i) Files[i]->Truncate(kFrom + 60);
       }},
      {"read under the lock, written and undone, then read again",
       [&](TTableJournal& journal) {
         journal.KeepReadsUnderLock();
         readAll();
         journal.Begin(false);
         writeAll(150, kFrom, kCount);
         EXPECT_TRUE(journal.UndoPhase());
         journal.End();
         readAll();
       }},
      {"read under the lock, nothing written since",
       [&](TTableJournal& journal) {
         journal.KeepReadsUnderLock();
         readAll();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case starts from the same files.
    Refill(kFileSize, 1);
    std::array<Bytes, 3> before;
    {
      TTableJournal writer;
      Attach(writer);
      c.Steps(writer);
      ASSERT_TRUE(writer.KeepsReadsUnderLock());
      for (int i = 0; i < 3; ++i) before[i] = Contents(i);
      writer.Begin(false);
      writeAll(200, kFrom, kCount);
      // Killed: the phase is never ended.
      writer.Close();
    }
    for (int i = 0; i < 3; ++i) ASSERT_NE(Contents(i), before[i]) << "file " << i;
    RollBackAsNextOpener();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Contents(i), before[i]) << "file " << i;
  }
}

// The look every read under a shared lock makes: once a journal looked and
// found none, a journal a writer leaves behind afterwards (killed in its
// phase) is found at the next look and rolled back, each look one status
// call of the journal's name; a look whose status call fails with another
// error than "no such file" still finds it (the search ignoring case).
TEST_F(JournalReadsTest, AJournalLeftAfterTheLastLookIsFoundAtTheNext) {
  const struct {
    const char* Name;
    int LookError;  // errno of the next look's status call (0: none)
  } cases[] = {{"the look answers", 0}, {"the look fails with EIO", EIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::array<Bytes, 3> before = AllContents();
    TTableJournal reader;
    Attach(reader);
    {
      TScopedOsFaults counter;
      EXPECT_EQ(reader.Inspect(), TTableJournal::TState::None);
      EXPECT_EQ(reader.Inspect(), TTableJournal::TState::None);
      EXPECT_EQ(counter.Calls(TOsCall::Stat), 2);
    }
    {
      TTableJournal writer;
      Attach(writer);
      writer.Begin(false);
      for (int i = 0; i < 3; ++i) {
        const Bytes bytes = Pattern(static_cast<uint8_t>(90 + i), 300);
        Files[i]->WriteAt(100, bytes.data(), 300);
      }
      // Killed: the phase is never ended.
      writer.Close();
    }
    {
      TScopedOsFaults faults;
      if (c.LookError != 0) faults.Add({TOsCall::Stat, c.LookError});
      EXPECT_EQ(reader.Inspect(), TTableJournal::TState::Valid);
      EXPECT_EQ(faults.Injected(TOsCall::Stat), c.LookError != 0 ? 1 : 0);
    }
    EXPECT_TRUE(reader.RollBack());
    EXPECT_EQ(reader.Inspect(), TTableJournal::TState::None);
    reader.Close();
    EXPECT_EQ(AllContents(), before);
    // The next case starts without a journal file.
    std::remove(Folder.File("T.JNL").c_str());
  }
}

// Phases that overwrite megabytes (a commit's write-out): writes larger than
// what the journal holds in memory, batches mixing small writes with one
// too large to copy into the batch, many small writes past that, and cuts.
// Both ways back give the files byte for byte: the writer's own undo
// (UndoPhase, which reads the large before-images back from the journal)
// and a rollback by the next process after the writer was killed.
TEST_F(JournalReadsTest, LargePhasesAreUndoneByteForByteInProcessAndAfterAKill) {
  constexpr int32_t kLargeFile = 3 << 20;
  struct TWrite {
    int64_t From;
    int32_t Count;  // 0: a cut at From
  };
  const struct {
    const char* Name;
    std::vector<TWrite> Writes;
    bool Batch;
  } cases[] = {
      {"one write of megabytes", {{1000, 5 << 19}}, false},
      {"a write of megabytes past the end", {{kLargeFile - 100000, 1 << 20}}, false},
      {"a batch of small writes around a large one",
       {{10, 100}, {5000, 300}, {1 << 20, 3 << 19}, {200, 50}, {kLargeFile - 2000, 1000}},
       true},
      {"a batch of small writes, together more than the journal buffers",
       [] {
         std::vector<TWrite> writes;
         for (int32_t k = 0; k < 12; ++k) writes.push_back({int64_t(k) * 250000 + 29, 200000});
         return writes;
       }(),
       true},
      {"many small writes, more than the journal holds in memory",
       [] {
         std::vector<TWrite> writes;
         for (int32_t k = 0; k < 20; ++k) writes.push_back({int64_t(k) * 140000 + 13, 65536});
         return writes;
       }(),
       false},
      {"a write over bytes a large write changed before",
       {{0, 1 << 20}, {(1 << 20) - 5, 3 << 19}},
       false},
      {"a cut of megabytes after a write", {{4000, 200000}, {1 << 20, 0}}, false},
  };
  for (const bool kill : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (kill ? ", killed" : ", undone"));
      Refill(kLargeFile, 3);
      const std::array<Bytes, 3> before = AllContents();
      TTableJournal writer;
      Attach(writer);
      writer.Begin(false);
      if (c.Batch) writer.BeginBatch();
      uint8_t seed = 77;
      for (const TWrite& write : c.Writes) {
        for (int i = 0; i < 3; ++i) {
          if (write.Count == 0) {
            Files[i]->Truncate(write.From);
            continue;
          }
          const Bytes bytes = Pattern(seed++, static_cast<size_t>(write.Count));
          Files[i]->WriteAt(write.From, bytes.data(), write.Count);
        }
      }
      if (c.Batch) writer.CommitBatch();
      for (int i = 0; i < 3; ++i) ASSERT_NE(Contents(i), before[i]) << "file " << i;
      UndoPhaseKilledOrNot(writer, kill);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(Contents(i) == before[i]) << "file " << i;
    }
  }
}

// Interval commits under one lock: phase after phase writes scattered
// page-sized ranges through a batch, and what each batch wrote serves the
// next phases' before-images. Mixed in: runs written as one and later
// rewritten a page at a time, writes outside the batch and outside any
// phase, a cut and regrowth, an overlapping pair in one batch, and another
// process's write between two locks. After every phase each file must hold
// exactly what a plain model of the writes holds, and the last phase,
// killed or undone, must give back the files as it found them (a
// before-image taken from stale kept bytes would show). Odd seeds hold the
// phases' records in memory, even ones do not (HoldNoRecords, as a commit's
// write-out: the undo reads them back from the journal).
TEST_F(JournalReadsTest, BatchesUnderTheLockKeepEveryFileAsWrittenAcrossPhases) {
  constexpr int32_t kPage = 1024;
  constexpr int32_t kPages = 40;
  Bytes scratch(4096);
  for (const bool kill : {false, true}) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (kill ? ", killed" : ", undone"));
      const bool held = seed % 2 == 1;
      Refill(kPage * kPages, static_cast<uint8_t>(seed));
      std::array<Bytes, 3> model = AllContents();
      std::mt19937 random(seed);
      const auto pick = [&](uint32_t n) { return static_cast<int32_t>(random() % n); };
      uint8_t fill = 1;
      const auto write = [&](int i, int64_t from, int32_t count) {
        const Bytes bytes = Pattern(fill++, static_cast<size_t>(count));
        Files[i]->WriteAt(from, bytes.data(), count);
        Bytes& m = model[i];
        if (m.size() < static_cast<size_t>(from + count))
          m.resize(static_cast<size_t>(from + count));
        std::copy(bytes.begin(), bytes.end(), m.begin() + from);
      };
      const auto check = [&](const char* when, int phase) {
        for (int i = 0; i < 3; ++i) {
          ASSERT_TRUE(Contents(i) == model[i]) << when << " phase " << phase << " file " << i;
        }
      };
      TTableJournal writer;
      Attach(writer);
      writer.KeepReadsUnderLock();
      constexpr int kPhases = 12;
      for (int phase = 0; phase < kPhases; ++phase) {
        const bool last = phase == kPhases - 1;
        if (phase == 6) {
          // Another process writes between two locks.
          writer.StopKeepingReads();
          for (int i = 0; i < 3; ++i) {
            const Bytes bytes = Pattern(250, kPage);
            const int64_t at = int64_t(pick(kPages - 1)) * kPage + 100;
            WriteElsewhere(i, at, bytes);
            std::copy(bytes.begin(), bytes.end(), model[i].begin() + at);
          }
          writer.KeepReadsUnderLock();
        }
        const std::array<Bytes, 3> start = model;
        writer.Begin(false);
        if (!held) writer.HoldNoRecords();
        // Before the batch: a read, and sometimes a write of its own.
        for (int i = 0; i < 3; ++i) {
          Files[i]->ReadAt(int64_t(pick(kPages - 2)) * kPage, scratch.data(), kPage);
          if (phase % 3 == 1) write(i, int64_t(pick(kPages)) * kPage + pick(kPage), 300);
        }
        writer.BeginBatch();
        for (int i = 0; i < 3; ++i) {
          // Pages in no order, runs of one to three pages, some twice.
          for (int k = 0; k < 14; ++k) {
            const int32_t pages = 1 + pick(3);
            write(i, int64_t(pick(kPages - pages + 1)) * kPage, pages * kPage);
          }
          if (phase % 4 == 2) {
            // Two writes that overlap, and one past the end.
            const int64_t at = int64_t(pick(kPages - 2)) * kPage + pick(kPage);
            write(i, at, kPage);
            write(i, at + 10, 200);
            write(i, static_cast<int64_t>(model[i].size()), kPage);
          }
        }
        writer.CommitBatch();
        check("after the batch of", phase);
        if (last) {
          UndoPhaseKilledOrNot(writer, kill);
          model = start;
          check("rolled back", phase);
          break;
        }
        writer.End();
        if (phase == 4) {
          // A cut outside any phase, then the file grows again.
          for (int i = 0; i < 3; ++i) {
            Files[i]->Truncate(kPage * (kPages / 2) + 17);
            model[i].resize(kPage * (kPages / 2) + 17);
            write(i, static_cast<int64_t>(model[i].size()), kPage * (kPages / 2));
          }
        }
        check("after", phase);
      }
    }
  }
}

// An undo whose records are only in the journal (HoldNoRecords) and whose
// read of them back fails: the undo raises, the journal stays valid, and
// the next opener gives the files back as the phase found them.
TEST_F(JournalReadsTest, AnUndoThatCannotReadTheJournalBackLeavesItToTheNextOpener) {
  constexpr int32_t kPage = 1024;
  Refill(kPage * 8, 9);
  const std::array<Bytes, 3> before = AllContents();
  TTableJournal writer;
  Attach(writer);
  writer.Begin(false);
  writer.HoldNoRecords();
  writer.BeginBatch();
  uint8_t seed = 120;
  for (int i = 0; i < 3; ++i) {
    for (const int64_t page : {1, 4, 6}) {
      const Bytes bytes = Pattern(seed++, kPage);
      Files[i]->WriteAt(page * kPage, bytes.data(), kPage);
    }
  }
  writer.CommitBatch();
  for (int i = 0; i < 3; ++i) ASSERT_NE(Contents(i), before[i]) << "file " << i;
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pread, EIO, 0, 1000});
    EXPECT_ANY_THROW(writer.UndoPhase());
    EXPECT_GT(faults.Injected(TOsCall::Pread), 0);
  }
  writer.Close();
  {
    TTableJournal look;
    Attach(look);
    EXPECT_EQ(look.Inspect(), TTableJournal::TState::Valid);
  }
  RollBackAsNextOpener();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Contents(i) == before[i]) << "file " << i;
}

// Writes of one phase over bytes its earlier writes kept already: a write
// whose bytes the kept ranges cover between them (one range or several
// that touch, in any order) adds no record, one that reaches past them (a
// gap between two, or a byte beyond the last) adds one; bytes past the
// file's starting size never need one. Whatever was skipped, the phase,
// killed or undone, gives the file back as it was.
TEST_F(JournalReadsTest, AWriteOverBytesKeptAlreadyAddsNoRecordAndIsStillUndone) {
  struct TWrite {
    int64_t From;
    int32_t Count;
    uint32_t RecordsAfter;  // records the journal counts once it is made
  };
  const struct {
    const char* Name;
    std::vector<TWrite> Writes;
  } cases[] = {
      {"inside one kept range", {{100, 200, 1}, {150, 50, 1}, {100, 200, 1}}},
      {"across two ranges that touch", {{0, 100, 1}, {100, 100, 2}, {50, 100, 2}}},
      {"across a gap between two ranges",
       {{500, 100, 1}, {300, 100, 2}, {350, 200, 3}, {320, 270, 3}}},
      {"ranges kept from the end backwards, then one over all",
       {{1200, 100, 1}, {1100, 100, 2}, {1000, 100, 3}, {1010, 280, 3}, {990, 20, 4}}},
      {"one byte past the kept ranges", {{700, 100, 1}, {800, 100, 2}, {700, 201, 3}}},
      {"past the starting size", {{1990, 100, 1}, {1995, 50, 1}, {2000, 30, 1}}},
  };
  for (const bool kill : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (kill ? ", killed" : ", undone"));
      Refill(kFileSize, 9);
      const Bytes before = Contents(1);
      TTableJournal writer;
      Attach(writer);
      writer.Begin(false);
      uint8_t seed = 31;
      for (const TWrite& write : c.Writes) {
        const Bytes bytes = Pattern(seed++, static_cast<size_t>(write.Count));
        Files[1]->WriteAt(write.From, bytes.data(), write.Count);
        std::ifstream journal(Folder.File("T.JNL"), std::ios::binary);
        uint8_t head[16] = {};
        journal.read(reinterpret_cast<char*>(head), sizeof head);
        const uint32_t records = uint32_t(head[12]) | uint32_t(head[13]) << 8 |
                                 uint32_t(head[14]) << 16 | uint32_t(head[15]) << 24;
        EXPECT_EQ(records, write.RecordsAfter) << "after the write at " << write.From;
      }
      ASSERT_NE(Contents(1), before);
      UndoPhaseKilledOrNot(writer, kill);
      EXPECT_TRUE(Contents(1) == before);
    }
  }
}

// ---------------------------------------------------------------------------
// Batches that change only parts of what they overwrite
// ---------------------------------------------------------------------------

constexpr int32_t kPage = 4096;

// A page as a commit writes it again: the same bytes, one byte changed, a
// key count changed and the entries after a new key shifted on, every
// byte new, or the id in the header of each 512-byte block changed (a memo
// chain saved again under a new id).
enum class TEdit { Same, OneByte, Shifted, New, BlockIds };

Bytes Edited(const Bytes& page, TEdit edit, uint32_t where) {
  Bytes bytes = page;
  const size_t at = 16 + where % (bytes.size() - 32);
  switch (edit) {
    case TEdit::Same:
      break;
    case TEdit::OneByte:
      bytes[at] ^= 0x5A;
      break;
    case TEdit::Shifted:
      bytes[1] = static_cast<uint8_t>(bytes[1] + 1);
      std::copy_backward(bytes.begin() + at, bytes.end() - 8, bytes.end());
      for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(where + i);
      break;
    case TEdit::New:
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(~byte);
      break;
    case TEdit::BlockIds:
      for (size_t block = 0; block + 14 <= bytes.size(); block += 512) {
        for (size_t i = 10; i < 14; ++i) bytes[block + i] ^= static_cast<uint8_t>(where + i);
      }
      break;
  }
  return bytes;
}

// The bytes the journal's records take (the header's end of the records).
uint64_t JournaledBytes(const std::string& path) {
  std::ifstream journal(path, std::ios::binary);
  uint8_t head[24] = {};
  journal.read(reinterpret_cast<char*>(head), sizeof head);
  uint64_t end = 0;
  for (int i = 7; i >= 0; --i) end = end << 8 | head[16 + i];
  return end - TTableJournal::kHeaderSize;
}

// Each page of the index file written again through one batch with one kind
// of edit: the journal takes what the writes change (nothing for pages
// written as they were, a little for small changes, a stretch around each
// changed block header, everything when every byte is new), and the phase,
// killed or undone, gives the file back.
TEST_F(JournalReadsTest, ABatchJournalsWhatItsWritesChangeNotWhatTheyOverwrite) {
  constexpr int32_t kPages = 24;
  constexpr uint64_t kWritten = uint64_t{kPage} * kPages;
  const struct {
    const char* Name;
    TEdit Edit;
    uint64_t AtLeast;
    uint64_t AtMost;
  } cases[] = {
      {"written as they were", TEdit::Same, 0, 0},
      {"one byte changed in each", TEdit::OneByte, kPages, kWritten / 16},
      {"entries shifted after a new key", TEdit::Shifted, kPages * 8, kWritten - 1},
      {"every byte new", TEdit::New, kWritten, kWritten * 2},
      {"each block's id changed", TEdit::BlockIds, kWritten / 64, kWritten / 4},
  };
  for (const bool kill : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (kill ? ", killed" : ", undone"));
      Refill(kPage * kPages, 5);
      const Bytes before = Contents(1);
      TTableJournal writer;
      Attach(writer);
      writer.Begin(false);
      writer.BeginBatch();
      for (int32_t p = 0; p < kPages; ++p) {
        const Bytes page(before.begin() + p * kPage, before.begin() + (p + 1) * kPage);
        const Bytes bytes = Edited(page, c.Edit, static_cast<uint32_t>(p * 131));
        Files[1]->WriteAt(int64_t{p} * kPage, bytes.data(), kPage);
      }
      writer.CommitBatch();
      const uint64_t journaled = JournaledBytes(Folder.File("T.JNL"));
      EXPECT_GE(journaled, c.AtLeast);
      EXPECT_LE(journaled, c.AtMost);
      if (c.Edit == TEdit::Same) {
        EXPECT_TRUE(Contents(1) == before);
        writer.End();
        writer.Close();
        continue;
      }
      ASSERT_NE(Contents(1), before);
      UndoPhaseKilledOrNot(writer, kill);
      EXPECT_TRUE(Contents(1) == before);
    }
  }
}

// Interval commits under one lock whose batches rewrite pages in part, with
// pages written twice in one batch and again in later batches of the same
// phase (changing bytes an earlier write left alone, or putting back bytes
// it changed), writes that start or end inside a block, pages past the
// file's end, and, in the last phase, more before-images than the journal
// holds in memory. After every batch the files hold what a plain model of
// the writes holds; the last phase, killed or undone, gives back every
// byte it found.
TEST_F(JournalReadsTest, BatchesThatChangePagesInPartAreUndoneByteForByte) {
  constexpr int32_t kPages = 128;
  for (const bool kill : {false, true}) {
    for (const uint32_t seed : {11u, 12u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (kill ? ", killed" : ", undone"));
      Refill(kPage * kPages, static_cast<uint8_t>(seed));
      std::array<Bytes, 3> model = AllContents();
      std::mt19937 random(seed);
      const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
      const auto write = [&](int i, int64_t from, const Bytes& bytes) {
        Files[i]->WriteAt(from, bytes.data(), static_cast<int32_t>(bytes.size()));
        Bytes& m = model[i];
        if (m.size() < from + bytes.size()) m.resize(from + bytes.size());
        std::copy(bytes.begin(), bytes.end(), m.begin() + from);
      };
      const auto slice = [&](int i, int64_t from, size_t count) {
        return Bytes(model[i].begin() + from, model[i].begin() + from + int64_t(count));
      };
      TTableJournal writer;
      Attach(writer);
      writer.KeepReadsUnderLock();
      constexpr int kPhases = 4;
      for (int phase = 0; phase < kPhases; ++phase) {
        const bool last = phase == kPhases - 1;
        const std::array<Bytes, 3> start = model;
        writer.Begin(false);
        for (int batch = 0; batch < 3; ++batch) {
          writer.BeginBatch();
          for (int i = 0; i < 3; ++i) {
            // The last phase changes most pages wholly: more before-images
            // than the journal holds in memory.
            const int runs = last ? 100 : 30;
            for (int k = 0; k < runs; ++k) {
              const uint32_t pages = 1 + pick(3);
              const int64_t from = int64_t{pick(kPages - pages + 1)} * kPage;
              Bytes bytes;
              for (uint32_t p = 0; p < pages; ++p) {
                const TEdit edit = last && pick(4) != 0 ? TEdit::New : TEdit(pick(5));
                const Bytes page = Edited(slice(i, from + p * kPage, kPage), edit, pick(60000));
                bytes.insert(bytes.end(), page.begin(), page.end());
              }
              write(i, from, bytes);
              if (pick(5) == 0) {
                // The same page again in this batch: part of it put back
                // as the phase found it.
                const int64_t at = from + pick(kPage / 2);
                write(i, at, Bytes(start[i].begin() + at, start[i].begin() + at + kPage / 2));
              }
            }
            // A write inside blocks at both ends, and one past the end.
            const int64_t odd = int64_t{pick(kPages - 1)} * kPage + 37;
            Bytes part = slice(i, odd, 1000);
            part[pick(1000)] ^= 1;
            part[999] ^= 2;
            write(i, odd, part);
            write(i, static_cast<int64_t>(model[i].size()), Pattern(uint8_t(phase + batch), 300));
          }
          writer.CommitBatch();
          for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Contents(i) == model[i])
                << "phase " << phase << " batch " << batch << " file " << i;
          }
        }
        if (last) {
          UndoPhaseKilledOrNot(writer, kill);
          model = start;
          for (int i = 0; i < 3; ++i) EXPECT_TRUE(Contents(i) == model[i]) << "file " << i;
          break;
        }
        writer.End();
      }
    }
  }
}


// Phases carried from one lock to the next (a shared post's): what a phase
// read and then wrote over of the index file is known to the next phase as
// written, so that phase's before-images of the same bytes are what the
// last phase wrote, whether the read was as long as the write (its bytes
// kept in place), longer or shorter; once another process wrote the file
// (its counter moved), nothing carried serves. Of the data file (records,
// not its header) and of the blob file past its header nothing read there
// outlives the write (a record's change and the blob cache offer their
// stored images), and the next phase reads the bytes again. Killed or
// undone, the second phase gives back the file as the first one left it.
TEST_F(JournalReadsTest, CarriedPhasesUndoToWhatTheLastPhaseWrote) {
  constexpr int32_t kWrite = 256;
  constexpr int32_t kFiles = 16384;
  struct TCase {
    const char* Name;
    int32_t Read;
    bool OtherWriter;
    int File;
    int64_t At;
  };
  const TCase cases[] = {
      {"index file, read as long as the write", kWrite, false, 1, 512},
      {"index file, read longer than the write", kWrite + 64, false, 1, 512},
      {"index file, read shorter than the write", kWrite - 64, false, 1, 512},
      {"index file, read as long, another writer between", kWrite, true, 1, 512},
      {"data file, read as long as the write", kWrite, false, 0, 512},
      {"data file, read longer than the write", kWrite + 64, false, 0, 512},
      {"data file, read shorter than the write", kWrite - 64, false, 0, 512},
      {"data file, read as long, another writer between", kWrite, true, 0, 512},
      {"blob blocks past the header, read as long", kWrite, false, 2, 8192},
      {"blob blocks past the header, read longer", kWrite + 64, false, 2, 8192},
  };
  Bytes scratch(kWrite + 64);
  for (const bool kill : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (kill ? ", killed" : ", undone"));
      Refill(kFiles, 5);
      uint32_t counter = 7;
      const auto stamp = [&] { return TTableJournal::TCounters{counter, counter, counter}; };
      TTableJournal writer;
      Attach(writer);
      // The first phase reads the range, then writes it in a batch.
      writer.Begin(false, true, true);
      writer.CheckCarried(stamp());
      TFileHandler& file = *Files[c.File];
      file.ReadAt(c.At, scratch.data(), c.Read);
      const Bytes first = Pattern(90, kWrite);
      writer.BeginBatch();
      file.WriteAt(c.At, first.data(), kWrite);
      writer.CommitBatch();
      ++counter;
      writer.End(stamp);
      if (c.OtherWriter) {
        WriteElsewhere(c.File, c.At + 10, Pattern(200, 100));
        ++counter;
      }
      const Bytes before = Contents(c.File);
      // The next lock: the same bytes written again.
      writer.Begin(false, true, true);
      writer.CheckCarried(stamp());
      const Bytes second = Pattern(150, kWrite);
      writer.BeginBatch();
      file.WriteAt(c.At, second.data(), kWrite);
      writer.CommitBatch();
      ASSERT_TRUE(std::equal(second.begin(), second.end(), Contents(c.File).begin() + c.At));
      UndoPhaseKilledOrNot(writer, kill);
      EXPECT_TRUE(Contents(c.File) == before);
    }
  }
}

// Posts whose phases are carried (a shared table's posts) over many pages of
// the index file, each phase reading some pages and then writing a batch:
// a phase told to keep more reads than the default takes every
// before-image of the pages it read from those reads (no file read at its
// commit); a phase whose known bytes outgrow what its end carries keeps
// no stale read of a page it wrote. Whichever phase is undone (in process
// or by the next opener after a kill), each file comes back byte for byte.
TEST_F(JournalReadsTest, CarriedPhasesOverManyPagesTakeBeforeImagesFromWhatTheyKnow) {
  constexpr int32_t kPage = 4096;
  constexpr int32_t kPages = 512;
  struct TPhase {
    int32_t ReadFrom, ReadTo;    // pages read before the batch (none when equal)
    int32_t WriteFrom, WriteTo;  // pages the batch writes
    size_t ReadBound;            // KeepPhaseReadsUpTo (0: the default)
    bool NoReadAtCommit;         // every page written was read in the phase
  };
  const TPhase phases[] = {
      // More reads than the default bound keeps, each page then written.
      {0, 400, 0, 400, size_t(kPages) * kPage, true},
      // Reads of high pages, then more writes than the phase's end carries:
      // the low pages fill what is kept, the pages read are written past it.
      {350, 500, 0, 500, 0, false},
      // Writes over the pages the phase before read and wrote.
      {0, 0, 300, kPages, 0, false},
  };
  const TTableJournal::TCounters counters{1, 1, 1};
  Bytes page(kPage);
  for (const bool kill : {false, true}) {
    for (size_t last = 0; last < std::size(phases); ++last) {
      SCOPED_TRACE("phase " + std::to_string(last) + (kill ? " killed" : " undone"));
      Refill(kPage * kPages, static_cast<uint8_t>(last * 3 + 1));
      std::array<Bytes, 3> model = AllContents();
      TTableJournal writer;
      Attach(writer);
      for (size_t p = 0; p <= last; ++p) {
        const TPhase& phase = phases[p];
        const std::array<Bytes, 3> start = model;
        writer.Begin(false, true, true);
        if (p > 0) writer.CheckCarried(counters);
        if (phase.ReadBound != 0) writer.KeepPhaseReadsUpTo(phase.ReadBound);
        for (int32_t n = phase.ReadFrom; n < phase.ReadTo; ++n) {
          Files[1]->ReadAt(int64_t(n) * kPage, page.data(), kPage);
        }
        writer.BeginBatch();
        for (int32_t n = phase.WriteFrom; n < phase.WriteTo; ++n) {
          // The page's second half changes, and a byte of its first.
          Bytes bytes(model[1].begin() + int64_t(n) * kPage,
                      model[1].begin() + int64_t(n + 1) * kPage);
          const Bytes fresh = Pattern(static_cast<uint8_t>(p * 50 + n), kPage / 2);
          std::copy(fresh.begin(), fresh.end(), bytes.begin() + kPage / 2);
          bytes[size_t(n) % (kPage / 2)] ^= static_cast<uint8_t>(p + 1);
          Files[1]->WriteAt(int64_t(n) * kPage, bytes.data(), kPage);
          std::copy(bytes.begin(), bytes.end(), model[1].begin() + int64_t(n) * kPage);
        }
        {
          TScopedOsFaults reads;
          writer.CommitBatch();
          if (phase.NoReadAtCommit) {
            EXPECT_EQ(reads.Calls(TOsCall::Pread), 0);
          }
        }
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(Contents(i) == model[i]) << "file " << i;
        if (p == last) {
          UndoPhaseKilledOrNot(writer, kill);
          for (int i = 0; i < 3; ++i) EXPECT_TRUE(Contents(i) == start[i]) << "file " << i;
          break;
        }
        writer.End([&] { return counters; });
      }
    }
  }
}

// Reads kept under a transaction's lock are bounded for each file on its
// own: an index walk that reads more pages than the bound (or a data file
// read in long runs) still leaves room for the records the transaction then
// reads and changes, whose before-images its commit takes from memory
// (no file read). Each case ends with the commit's phase killed or undone,
// which must give back the files as they were when it began.
TEST_F(JournalReadsTest, EachFilesReadsHaveTheirOwnBoundUnderTheLock) {
  constexpr int32_t kPage = 4096;
  constexpr int32_t kRecord = 91;
  const int32_t pagesPastBound = int32_t(TTableJournal::kKeptReadBytes / kPage) + 8;
  const int32_t size = pagesPastBound * kPage;
  // Records of the data file, each read alone and then changed in part.
  const std::vector<int64_t> records = {kRecord * 3, kRecord * 40, kRecord * 41,
                                        int64_t(size) - kRecord * 2};
  const struct {
    const char* Name;
    int OtherFile;  // the file read past the bound first (-1: none)
  } cases[] = {
      {"nothing read before", -1},
      {"the index file read past the bound first", 1},
      {"the blob file read past the bound first", 2},
  };
  Bytes page(kPage);
  Bytes record(kRecord);
  for (const auto& c : cases) {
    for (const bool kill : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (kill ? ", killed" : ", undone"));
      Refill(size, 7);
      const std::array<Bytes, 3> start = AllContents();
      TTableJournal writer;
      Attach(writer);
      writer.KeepReadsUnderLock();
      if (c.OtherFile >= 0) {
        for (int32_t n = 0; n < pagesPastBound; ++n)
          Files[c.OtherFile]->ReadAt(int64_t(n) * kPage, page.data(), kPage);
      }
      for (const int64_t at : records) Files[0]->ReadAt(at, record.data(), kRecord);
      writer.Begin(false);
      writer.BeginBatch();
      for (const int64_t at : records) {
        Bytes changed(start[0].begin() + at, start[0].begin() + at + kRecord);
        for (int32_t i = 10; i < 30; ++i) changed[size_t(i)] ^= 0x5A;
        Files[0]->WriteAt(at, changed.data(), kRecord);
      }
      {
        TScopedOsFaults reads;
        writer.CommitBatch();
        EXPECT_EQ(reads.Calls(TOsCall::Pread), 0);
      }
      UndoPhaseKilledOrNot(writer, kill);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(Contents(i) == start[i]) << "file " << i;
    }
  }
}

// A shared table's posts: each carried phase rewrites one of a few pages
// (a header, an index's upper pages) and reads and then writes pages no
// later phase touches again (the leaves of its keys), more of those over the
// run than a phase's end carries. The pages rewritten again and again stay
// known past every trim of what is carried, so that once each was written no
// commit reads a before-image from the file; whichever phase is undone (in
// process or by the next opener after a kill), the file comes back byte for
// byte.
TEST_F(JournalReadsTest, CarriedPhasesKeepThePagesEveryPostRewrites) {
  constexpr int32_t kPage = 4096;
  constexpr int32_t kHotPages = 8;
  constexpr int32_t kColdPerPhase = 16;
  constexpr int32_t kPhases = 80;
  constexpr int32_t kPages = kHotPages + kColdPerPhase * kPhases;
  // The phases' other pages outgrow what a phase's end carries (2 MiB) more
  // than twice.
  static_assert(size_t(kColdPerPhase) * kPhases * kPage > (size_t(4) << 20));
  const TTableJournal::TCounters counters{1, 1, 1};
  Bytes page(kPage);
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "undone");
    Refill(kPage * kPages, kill ? 7 : 3);
    std::array<Bytes, 3> model = AllContents();
    TTableJournal writer;
    Attach(writer);
    const auto write = [&](int32_t n, int32_t p) {
      Bytes bytes(model[1].begin() + int64_t(n) * kPage, model[1].begin() + int64_t(n + 1) * kPage);
      bytes[size_t(p * 37 + n) % kPage] ^= static_cast<uint8_t>(p + 1);
      Files[1]->WriteAt(int64_t(n) * kPage, bytes.data(), kPage);
      std::copy(bytes.begin(), bytes.end(), model[1].begin() + int64_t(n) * kPage);
    };
    for (int32_t p = 0; p < kPhases; ++p) {
      SCOPED_TRACE("phase " + std::to_string(p));
      const bool last = p == kPhases - 1;
      const std::array<Bytes, 3> start = last ? model : std::array<Bytes, 3>{};
      writer.Begin(false, true, true);
      if (p > 0) writer.CheckCarried(counters);
      const int32_t cold = kHotPages + p * kColdPerPhase;
      for (int32_t n = cold; n < cold + kColdPerPhase; ++n) {
        Files[1]->ReadAt(int64_t(n) * kPage, page.data(), kPage);
      }
      writer.BeginBatch();
      write(p % kHotPages, p);
      for (int32_t n = cold; n < cold + kColdPerPhase; ++n) write(n, p);
      {
        TScopedOsFaults reads;
        writer.CommitBatch();
        // The first round writes each rewritten page for the first time.
        if (p >= kHotPages) {
          EXPECT_EQ(reads.Calls(TOsCall::Pread), 0);
        }
      }
      if (p % kHotPages == 0 || last) {
        ASSERT_TRUE(Contents(1) == model[1]);
      }
      if (last) {
        UndoPhaseKilledOrNot(writer, kill);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Contents(i) == start[i]) << "file " << i;
        break;
      }
      writer.End([&] { return counters; });
    }
  }
}

// What is known of a file is dropped (a write of this process over reads
// kept under the lock) and then known again at other places (reads of
// other pages the same size): the entries dropped are used again for those,
// and must hold only what the new reads got, at their own places. A phase
// then changes both the pages written before and the pages read after;
// undone in process or by the next opener after a kill, the file comes back
// byte for byte as it was at the phase's start.
TEST_F(JournalReadsTest, KnownBytesDroppedAndKnownAgainElsewhereAreTheNewPlacesBytes) {
  constexpr int32_t kPage = 4096;
  constexpr int32_t kPages = 24;
  struct TCase {
    const char* Name;
    int32_t Dropped;  // pages read, then written over as one write
    int32_t Read;     // pages read after that, past the dropped ones
  };
  const TCase cases[] = {
      {"as many read again as dropped", 8, 8},
      {"fewer read again than dropped", 8, 3},
      {"more read again than dropped", 4, 12},
  };
  Bytes page(kPage);
  for (const bool kill : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (kill ? ", killed" : ", undone"));
      Refill(kPage * kPages, kill ? 11 : 17);
      TTableJournal writer;
      Attach(writer);
      writer.KeepReadsUnderLock();
      for (int32_t n = 0; n < c.Dropped; ++n) {
        Files[1]->ReadAt(int64_t(n) * kPage, page.data(), kPage);
      }
      const Bytes over = Pattern(123, size_t(c.Dropped) * kPage);
      Files[1]->WriteAt(0, over.data(), static_cast<int32_t>(over.size()));
      for (int32_t n = c.Dropped; n < c.Dropped + c.Read; ++n) {
        Files[1]->ReadAt(int64_t(n) * kPage, page.data(), kPage);
      }
      const std::array<Bytes, 3> start = AllContents();
      Bytes model = start[1];
      writer.Begin(false);
      writer.BeginBatch();
      for (int32_t n = 0; n < c.Dropped + c.Read; ++n) {
        Bytes bytes(model.begin() + int64_t(n) * kPage, model.begin() + int64_t(n + 1) * kPage);
        for (size_t i = size_t(n) * 13 % 1000; i < kPage; i += 97) bytes[i] ^= 0xA5;
        Files[1]->WriteAt(int64_t(n) * kPage, bytes.data(), kPage);
        std::copy(bytes.begin(), bytes.end(), model.begin() + int64_t(n) * kPage);
      }
      writer.CommitBatch();
      ASSERT_TRUE(Contents(1) == model);
      UndoPhaseKilledOrNot(writer, kill);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(Contents(i) == start[i]) << "file " << i;
    }
  }
}

}  // namespace
}  // namespace ordo
