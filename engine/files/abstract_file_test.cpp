// Behaviour shared by both kinds of file object: the same cases run over an
// in-memory file and a disk file, created through a registry of their own.

#include "engine/files/abstract_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/file_list.h"
#include "engine/files/memory_file.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

// Each test gets its own registry and folder, so names and handle ids do not carry over between
// cases. The parameter picks the kind: true for in-memory, false for disk. folder_ is declared
// before registry_ and is therefore destroyed after it, which keeps the folder in place while the
// registry goes. file_ points at an object handed out by registry_, so it must not be used beyond
// the registry's life.
class FileObjectTest : public ::testing::TestWithParam<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
  std::string Name() const { return InMemory() ? "MEM/TEMAS.DAT" : folder_.File("TEMAS.DAT"); }

  // Creates the file with `size` bytes of 0xAA; the handle is left at the end.
  uint32_t CreateFilled(int32_t size) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so compiles
    // only in functions returning void.
    int32_t id = registry_.CreateFile(Name(), InMemory(), false, file_);
    EXPECT_GT(id, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0xAA);
    EXPECT_EQ(file_->Write(static_cast<uint32_t>(id), bytes.data(), size), size);
    return static_cast<uint32_t>(id);
  }

  // Sizes the buffer from GetSize and rewinds first, so the handle's earlier position does not
  // matter but is lost: afterwards the handle stands at the end of the file.
  std::vector<uint8_t> ReadAll(uint32_t id) {
    std::vector<uint8_t> bytes(static_cast<size_t>(file_->GetSize()));
    EXPECT_EQ(file_->Seek(id, soFromBeginning, 0), 0);
    EXPECT_EQ(file_->Read(id, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    return bytes;
  }

  platform::test::TTempFolder folder_;
  TFileList registry_;
  TAbstractFile* file_ = nullptr;
};

TEST_P(FileObjectTest, ReadAtTheEndCoversOnlyWhatIsThere) {
  uint32_t id = CreateFilled(100);
  uint8_t buffer[10] = {};
  // Five bytes remain from 95, so a request for 10 returns 5 and moves the position to 100, not
  // 105.
  ASSERT_EQ(file_->Seek(id, soFromBeginning, 95), 95);
  EXPECT_EQ(file_->Read(id, buffer, 10), 5);
  EXPECT_EQ(file_->Seek(id, soFromCurrent, 0), 100);
  EXPECT_EQ(buffer[4], 0xAA);
  EXPECT_EQ(file_->Read(id, buffer, 10), 0);  // at the end
  // A seek past the end is accepted. The read there returns 0 instead of an error, and the
  // position stays at 150.
  ASSERT_EQ(file_->Seek(id, soFromBeginning, 150), 150);
  EXPECT_EQ(file_->Read(id, buffer, 10), 0);  // beyond the end
  EXPECT_EQ(file_->Seek(id, soFromCurrent, 0), 150);
}

TEST_P(FileObjectTest, SeekOriginsAndRefusedTargets) {
  uint32_t id = CreateFilled(100);
  struct Case {
    int32_t origin;
    int64_t offset;
    int64_t expected;  // -1: refused, the position stays
  };
  // The order matters, since relative cases start from where the last accepted seek ended: 10,
  // 10+5=15, 100-3=97, 97-97=0. From 0, a step of -1 is refused, as is 100-101 from the end. The
  // last accepted position is 120, so adding INT64_MAX would overflow and must be refused instead
  // of wrapping to a negative number.
  const Case cases[] = {
      {soFromBeginning, 10, 10},      {soFromCurrent, 5, 15},    {soFromEnd, -3, 97},
      {soFromCurrent, -97, 0},        {soFromCurrent, -1, -1},   {soFromEnd, -101, -1},
      {soFromEnd, 20, 120},           {soFromBeginning, -1, -1}, {7, 0, -1},
      {soFromCurrent, INT64_MAX, -1},
  };
  int64_t position = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
    EXPECT_EQ(file_->Seek(id, c.origin, c.offset), c.expected);
    // A refused seek leaves the expected position alone, so the next check catches a handle that
    // moved despite the -1.
    if (c.expected >= 0) position = c.expected;
    EXPECT_EQ(file_->Seek(id, soFromCurrent, 0), position);
  }
  // An unknown id gives 0 here, not -1, so the result alone cannot be told from a successful seek
  // to the start.
  EXPECT_EQ(file_->Seek(id + 100, soFromBeginning, 5), 0);  // unknown handle
}

// A positioned transfer is a seek and a transfer in one: it leaves the
// handle where the seek and the transfer would have, and refuses what the
// seek would refuse.
TEST_P(FileObjectTest, PositionedTransfersActAsSeekThenTransfer) {
  uint32_t id = CreateFilled(100);
  const uint8_t run[4] = {1, 2, 3, 4};
  // Four bytes written at 10 leave the handle at 14, although it stood at 100 after the fill.
  EXPECT_EQ(file_->WriteAt(id, 10, run, 4), 4);
  EXPECT_EQ(file_->Seek(id, soFromCurrent, 0), 14);
  uint8_t buffer[8] = {};
  // Bytes 9 to 14 take in the written run plus one untouched 0xAA on either side, so a write that
  // is off by one shows up.
  EXPECT_EQ(file_->ReadAt(id, 9, buffer, 6), 6);
  EXPECT_EQ(file_->Seek(id, soFromCurrent, 0), 15);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6),
            (std::vector<uint8_t>{0xAA, 1, 2, 3, 4, 0xAA}));
  EXPECT_EQ(file_->ReadAt(id, 97, buffer, 8), 3);  // only what is there
  EXPECT_EQ(file_->Seek(id, soFromCurrent, 0), 100);
  // The file ends at 100, so bytes 100 to 119 become the gap and the size is 120+2=122. Byte 110,
  // checked below, lies inside that gap.
  EXPECT_EQ(file_->WriteAt(id, 120, run, 2), 2);  // past the end: a zero gap
  EXPECT_EQ(file_->GetSize(), 122);
  EXPECT_EQ(ReadAll(id)[110], 0);
  EXPECT_EQ(file_->WriteAt(id, 50, nullptr, 0), 0);  // a cut
  EXPECT_EQ(file_->GetSize(), 50);

  // Refused: a negative offset, an unknown handle; the position stays.
  ASSERT_EQ(file_->Seek(id, soFromBeginning, 7), 7);
  EXPECT_EQ(file_->ReadAt(id, -1, buffer, 1), -1);
  EXPECT_EQ(file_->WriteAt(id, -1, run, 1), -1);
  // The positioned calls report an unknown id as -1, where plain Read and Write return 0.
  EXPECT_EQ(file_->ReadAt(id + 100, 0, buffer, 1), -1);
  EXPECT_EQ(file_->WriteAt(id + 100, 0, run, 1), -1);
  EXPECT_EQ(file_->Seek(id, soFromCurrent, 0), 7);
  EXPECT_EQ(file_->GetSize(), 50);
}

TEST_P(FileObjectTest, ZeroByteWriteCutsAndLaterWritesZeroFillTheGap) {
  uint32_t id = CreateFilled(100);
  ASSERT_EQ(file_->Seek(id, soFromBeginning, 40), 40);
  EXPECT_EQ(file_->Write(id, nullptr, 0), 0);
  EXPECT_EQ(file_->GetSize(), 40);
  EXPECT_EQ(file_->Seek(id, soFromCurrent, 0), 40);

  // Cut then written beyond the new end: the bytes cut off must not come back.
  const uint8_t x = 'x';
  // The gap from 40 to 59 held 0xAA before the cut. Zeros there prove that the old bytes were
  // cleared and not merely hidden by a smaller size.
  ASSERT_EQ(file_->Seek(id, soFromBeginning, 60), 60);
  ASSERT_EQ(file_->Write(id, &x, 1), 1);
  std::vector<uint8_t> bytes = ReadAll(id);
  ASSERT_EQ(bytes.size(), 61u);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(bytes[i], 0xAA) << i;
  for (size_t i = 40; i < 60; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[60], 'x');

  // A seek of -3 from the end and a zero-byte write cut the last three bytes.
  ASSERT_EQ(file_->Seek(id, soFromEnd, -3), 58);
  EXPECT_EQ(file_->Write(id, nullptr, 0), 0);
  EXPECT_EQ(file_->GetSize(), 58);
  // A cut at position 0 empties the file, while the handle remains usable.
  ASSERT_EQ(file_->Seek(id, soFromBeginning, 0), 0);
  EXPECT_EQ(file_->Write(id, nullptr, 0), 0);
  EXPECT_EQ(file_->GetSize(), 0);
}

TEST_P(FileObjectTest, HandleIdsCountUpAndAreNeverReused) {
  TAbstractFile* created = nullptr;
  int32_t first = registry_.CreateFile(Name(), InMemory(), false, created);
  ASSERT_EQ(first, 1);
  EXPECT_EQ(created->HandleCount(), 1);
  // A created file is exclusive: later opens are refused until it is closed.
  bool ro = false, dro = false;
  TAbstractFile* opened = nullptr;
  EXPECT_EQ(
      registry_.OpenFile(Name(), {.InMemory = InMemory(), .Temporary = false, .Exclusive = false},
                         ro, dro, opened),
      -11013);
  // The only handle is closed here, which ends the exclusive hold and lets the shared opens below
  // succeed.
  ASSERT_EQ(registry_.CloseFile(created, InMemory(), 1), 0);

  int32_t a = registry_.OpenFile(
      Name(), {.InMemory = InMemory(), .Temporary = false, .Exclusive = false}, ro, dro, opened);
  TAbstractFile* second = nullptr;
  int32_t b = registry_.OpenFile(
      Name(), {.InMemory = InMemory(), .Temporary = false, .Exclusive = false}, ro, dro, second);
  // The value of a is left open, and only the step from a to b is fixed, because ids count per
  // object.
  ASSERT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  // The same name and kind must give the same object. HandleCount and the ids below depend on that
  // sharing.
  EXPECT_EQ(second, opened);
  EXPECT_EQ(opened->HandleCount(), 2);
  EXPECT_GE(opened->FindHandle(static_cast<uint32_t>(b)), 0);
  opened->Close(999);  // not a handle: nothing changes
  EXPECT_EQ(opened->HandleCount(), 2);
  ASSERT_EQ(registry_.CloseFile(opened, InMemory(), static_cast<uint32_t>(a)), 0);
  EXPECT_EQ(opened->FindHandle(static_cast<uint32_t>(a)), -1);
  TAbstractFile* third = nullptr;
  // Handle b kept the object alive, so its counter goes on: the new id is b+1, and the freed id a
  // is not handed out again.
  EXPECT_EQ(
      registry_.OpenFile(Name(), {.InMemory = InMemory(), .Temporary = false, .Exclusive = false},
                         ro, dro, third),
      b + 1);
  uint8_t byte = 0;
  EXPECT_EQ(third->Read(static_cast<uint32_t>(a), &byte, 1), 0);  // closed id
}

TEST_P(FileObjectTest, LockedRangesExcludeOverlapsAndNeedExactUnlock) {
  // The returned id is not needed, as ranges are locked through the object and not through a
  // handle.
  CreateFilled(10);
  EXPECT_TRUE(file_->LockRange(100, 1));
  EXPECT_FALSE(file_->LockRange(100, 1));  // also from the same caller
  EXPECT_TRUE(file_->LockRange(101, 1));
  // The range is 90 to 90+11-1=100, and byte 100 is held.
  EXPECT_FALSE(file_->LockRange(90, 11));  // ends on a held byte
  EXPECT_FALSE(file_->LockRange(95, 20));  // covers held bytes
  // Release needs the exact pair of offset and length. The first try has the right start with a
  // wrong length, the second a wrong start.
  EXPECT_FALSE(file_->UnlockRange(100, 2));
  EXPECT_FALSE(file_->UnlockRange(99, 1));
  EXPECT_TRUE(file_->UnlockRange(100, 1));
  EXPECT_FALSE(file_->UnlockRange(100, 1));
  // With byte 100 released, 90 to 100 is free again. Byte 101 is still held, but touching a held
  // range is not overlapping it.
  EXPECT_TRUE(file_->LockRange(90, 11));
  // Locks far beyond the end of the file, as the table files take them.
  EXPECT_TRUE(file_->LockRange(0xFFFFFFFF, 1));
  // This range ends at 0xFFFEFFFF+65536-1=0xFFFFFFFE, directly below the byte locked above, so
  // both can be held. Byte 0xFFFF0000 falls inside it and is refused next.
  EXPECT_TRUE(file_->LockRange(0xFFFEFFFF, 65536));
  EXPECT_FALSE(file_->LockRange(0xFFFF0000, 1));
  // A negative offset or a zero length is refused even though no held range is involved.
  EXPECT_FALSE(file_->LockRange(-1, 1));
  EXPECT_FALSE(file_->LockRange(5, 0));
}

TEST_P(FileObjectTest, LocksGoWithTheLastHandle) {
  uint32_t first = CreateFilled(10);
  bool readOnly = false;
  bool diskReadOnly = false;
  TAbstractFile* shared = nullptr;
  // The created file is unshared; close it and open it twice.
  ASSERT_EQ(registry_.CloseFile(file_, InMemory(), first), 0);
  int32_t a =
      registry_.OpenFile(Name(), {.InMemory = InMemory(), .Temporary = false, .Exclusive = false},
                         readOnly, diskReadOnly, file_);
  int32_t b =
      registry_.OpenFile(Name(), {.InMemory = InMemory(), .Temporary = false, .Exclusive = false},
                         readOnly, diskReadOnly, shared);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ(shared, file_);
  ASSERT_TRUE(file_->LockRange(0xFFFFFFFF, 1));
  // Another handle still open: the range stays held.
  ASSERT_EQ(registry_.CloseFile(file_, InMemory(), static_cast<uint32_t>(a)), 0);
  // The range was locked while both handles were open. Closing a must not release it, since b
  // still uses the object.
  EXPECT_FALSE(shared->LockRange(0xFFFFFFFF, 1));
  // The last close releases what was left locked, so the next user of the
  // file is not shut out for good.
  ASSERT_EQ(registry_.CloseFile(shared, InMemory(), static_cast<uint32_t>(b)), 0);
  int32_t c =
      registry_.OpenFile(Name(), {.InMemory = InMemory(), .Temporary = false, .Exclusive = false},
                         readOnly, diskReadOnly, file_);
  ASSERT_GT(c, 0);
  EXPECT_TRUE(file_->LockRange(0xFFFFFFFF, 1));
  EXPECT_TRUE(file_->UnlockRange(0xFFFFFFFF, 1));
}

TEST_P(FileObjectTest, CreateEmptiesAnExistingFile) {
  uint32_t id = CreateFilled(100);
  // A created file is exclusive, so it has to be closed before the name can be created again.
  ASSERT_EQ(registry_.CloseFile(file_, InMemory(), id), 0);
  TAbstractFile* again = nullptr;
  int32_t second = registry_.CreateFile(Name(), InMemory(), false, again);
  ASSERT_GT(second, 0);
  EXPECT_EQ(again->GetSize(), 0);
  uint8_t byte = 0;
  EXPECT_EQ(again->Read(static_cast<uint32_t>(second), &byte, 1), 0);
}

// The lambda puts the kind into the test name in place of an index, so a failure shows which kind
// broke.
INSTANTIATE_TEST_SUITE_P(BothKinds, FileObjectTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InMemory" : "Disk"; });

TEST(MemoryFileTest, GrowsInWholeBlocksAndNeverShrinksUntilEmpty) {
  TFileList registry;
  TAbstractFile* file = nullptr;
  int32_t id = registry.CreateFile("M.DAT", true, false, file);
  ASSERT_GT(id, 0);
  // The downcast is valid because the registry was asked for an in-memory file.
  auto* memory = static_cast<TMemoryFile*>(file);
  EXPECT_EQ(memory->AllocatedSize(), 0u);
  std::vector<uint8_t> chunk(1000, 1);
  uint32_t previous = 0;
  // The hundred writes reach 100,000 bytes. After each one the allocation must be whole blocks,
  // cover the size and be no smaller than before.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(file->Write(static_cast<uint32_t>(id), chunk.data(), 1000), 1000);
    uint32_t allocated = memory->AllocatedSize();
    EXPECT_EQ(allocated % TMemoryFile::kBlockSize, 0u);
    EXPECT_GE(allocated, static_cast<uint32_t>(file->GetSize()));
    EXPECT_GE(allocated, previous);
    previous = allocated;
  }
  ASSERT_EQ(file->Seek(static_cast<uint32_t>(id), soFromBeginning, 10), 10);
  ASSERT_EQ(file->Write(static_cast<uint32_t>(id), nullptr, 0), 0);
  EXPECT_EQ(memory->AllocatedSize(), previous);  // cut, but not made smaller
  ASSERT_EQ(file->Seek(static_cast<uint32_t>(id), soFromBeginning, 0), 0);
  ASSERT_EQ(file->Write(static_cast<uint32_t>(id), nullptr, 0), 0);
  EXPECT_EQ(memory->AllocatedSize(), 0u);  // emptied: freed
}

TEST(MemoryFileTest, WriteBeyondTheLargestSizeFailsAndChangesNothing) {
  TFileList registry;
  TAbstractFile* file = nullptr;
  uint32_t id = static_cast<uint32_t>(registry.CreateFile("M.DAT", true, false, file));
  const char data[] = "abc";
  ASSERT_EQ(file->Write(id, data, 3), 3);
  // Seeking close to the limit succeeds because a seek alone does not grow the file.
  ASSERT_EQ(file->Seek(id, soFromBeginning, TMemoryFile::kMaxMemoryFileSize - 2),
            TMemoryFile::kMaxMemoryFileSize - 2);
  // Three bytes from limit-2 would end one byte past the limit. The write fails as a whole instead
  // of storing the two that fit.
  EXPECT_EQ(file->Write(id, data, 3), -1);
  EXPECT_EQ(file->GetSize(), 3);
  EXPECT_EQ(file->Seek(id, soFromCurrent, 0), TMemoryFile::kMaxMemoryFileSize - 2);
  // The low 32 bits of this offset are zero. If the position were narrowed to 32 bits, the cut
  // below would empty the file instead of failing.
  ASSERT_EQ(file->Seek(id, soFromBeginning, int64_t{5} << 32), int64_t{5} << 32);
  EXPECT_EQ(file->Write(id, nullptr, 0), -1);  // a cut that would grow past the limit
  EXPECT_EQ(file->GetSize(), 3);
}

TEST(MemoryFileTest, HandlesKeepTheirOwnPositions) {
  TFileList registry;
  TAbstractFile* file = nullptr;
  uint32_t a = static_cast<uint32_t>(registry.CreateFile("M.DAT", true, false, file));
  ASSERT_EQ(file->Write(a, "0123456789", 10), 10);
  ASSERT_EQ(registry.CloseFile(file, true, a), 0);
  bool ro = false, dro = false;
  uint32_t b = static_cast<uint32_t>(registry.OpenFile(
      "M.DAT", {.InMemory = true, .Temporary = false, .Exclusive = false}, ro, dro, file));
  uint32_t c = static_cast<uint32_t>(registry.OpenFile(
      "M.DAT", {.InMemory = true, .Temporary = false, .Exclusive = false}, ro, dro, file));
  // Only b moves to 7. Handle c, open on the same object, must still read from 0.
  ASSERT_EQ(file->Seek(b, soFromBeginning, 7), 7);
  char byte = 0;
  ASSERT_EQ(file->Read(c, &byte, 1), 1);
  EXPECT_EQ(byte, '0');
  ASSERT_EQ(file->Read(b, &byte, 1), 1);
  EXPECT_EQ(byte, '7');
}

TEST(PhysicalFileTest, HandlesShareOnePosition) {
  platform::test::TTempFolder folder;
  platform::test::WriteFileText(folder.File("P.DAT"), "0123456789");
  TFileList registry;
  bool ro = false, dro = false;
  TAbstractFile* file = nullptr;
  uint32_t a = static_cast<uint32_t>(registry.OpenFile(
      folder.File("P.DAT"), {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro,
      file));
  // The name differs only in case, yet the checks below need it to reach the same object as a.
  uint32_t b = static_cast<uint32_t>(registry.OpenFile(
      folder.File("p.dat"), {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro,
      file));
  ASSERT_GT(a, 0u);
  ASSERT_GT(b, 0u);
  ASSERT_EQ(file->Seek(a, soFromBeginning, 7), 7);
  EXPECT_EQ(file->Seek(b, soFromCurrent, 0), 7);
  char byte = 0;
  // Reading through b moves the shared position from 7 to 8, so the write through a replaces the
  // '8' and leaves both handles at 9.
  ASSERT_EQ(file->Read(b, &byte, 1), 1);
  EXPECT_EQ(byte, '7');
  EXPECT_EQ(file->Seek(a, soFromCurrent, 0), 8);
  ASSERT_EQ(file->Write(a, "X", 1), 1);
  EXPECT_EQ(file->Seek(b, soFromCurrent, 0), 9);
  EXPECT_EQ(platform::test::ReadFileText(folder.File("P.DAT")), "01234567X9");
}

}  // namespace
}  // namespace ordo

namespace ordo {
namespace {

TEST(PhysicalFileTest, TwoObjectsForOneFileConflictOnByteRanges) {
  platform::test::TTempFolder folder;
  platform::test::WriteFileText(folder.File("P.DAT"), "data");
  TFileList registry;
  bool ro = false, dro = false;
  TAbstractFile* first = nullptr;
  TAbstractFile* second = nullptr;
  ASSERT_GT(registry.OpenFile(folder.File("P.DAT"),
                              {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro,
                              first),
            0);
  ASSERT_GT(registry.OpenFile(folder.Path() + "./P.DAT",
                              {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro,
                              second),
            0);
  ASSERT_NE(first, second);  // another spelling of the path: another object
  EXPECT_TRUE(first->LockRange(0xFFFFFFFF, 1));
  EXPECT_FALSE(second->LockRange(0xFFFFFFFF, 1));
  // This range ends at 0xFFFF0000+65536-1=0xFFFFFFFF, the byte held by the first object. The byte
  // just below is free, as the next lock shows.
  EXPECT_FALSE(second->LockRange(0xFFFF0000, 65536));
  EXPECT_TRUE(second->LockRange(0xFFFFFFFE, 1));
  // An object can release only what it locked itself, even when the offset and length match.
  EXPECT_FALSE(second->UnlockRange(0xFFFFFFFF, 1));
  EXPECT_TRUE(first->UnlockRange(0xFFFFFFFF, 1));
  EXPECT_TRUE(second->LockRange(0xFFFFFFFF, 1));
  // Closing one object's descriptor leaves the other's locks in place.
  TAbstractFile* third = nullptr;
  int32_t id = registry.OpenFile(folder.Path() + "././P.DAT",
                                 {.InMemory = false, .Temporary = false, .Exclusive = false}, ro,
                                 dro, third);
  ASSERT_GT(id, 0);
  // Classic POSIX record locks would fail here: closing any descriptor of a file drops the locks
  // the process holds on it.
  ASSERT_EQ(registry.CloseFile(third, false, static_cast<uint32_t>(id)), 0);
  // The second object took this byte above, so the refusal shows its lock survived the close.
  EXPECT_FALSE(first->LockRange(0xFFFFFFFF, 1));
}

}  // namespace
}  // namespace ordo
