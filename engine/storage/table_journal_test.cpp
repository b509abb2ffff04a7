// The journal's before-images taken from what the phase read: a phase that
// reads parts of a file under the write lock and then overwrites a range
// around them keeps exactly what the file held, pieced from the reads and
// the file, so a rollback after a kill gives back the file byte for byte.
#include "engine/storage/table_journal.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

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
  Bytes Contents(int i) {
    Bytes bytes(static_cast<size_t>(Files[i]->GetFileSize()));
    Files[i]->ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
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
    TTableJournal next;
    Attach(next);
    EXPECT_TRUE(next.RollBack());
    next.Close();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Contents(i), before[i]) << "file " << i;
  }
}

}  // namespace
}  // namespace ordo
