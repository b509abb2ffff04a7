/*
 * Checks the index file's header, in memory and byte for byte on disk, along with the locks that
 * writers and readers take on the file. The tests change a header through the file object's
 * methods, write it with WriteHeader, then read the raw bytes back and compare them at fixed
 * offsets. Changes stay in memory until WriteHeader, so a test has to call it before it looks at
 * the disk. Damage and other writers are simulated by patching the stored bytes or by opening a
 * second object on the same path. CheckHeaderChanged decides from the stored change counter
 * whether to take such a header over.
 */
#include "engine/storage/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/scrambler.h"
#include "engine/storage/testing/index_fakes.h"
#include "platform/os_calls.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using test::TFakeIndexTable;

using test::ErrorCodeOf;

// Builds a definition whose key size is 5 bytes per field plus 4 when the index is not unique:
// fields {1, 2} give 2 * 5 + 4 = 14. The size ignores the field types, so it is a value to store
// and compare, not the true length of a string key. Every second field is descending.
TIndexDescriptor Def(std::string_view name, std::vector<uint16_t> fields, bool unique = false,
                     uint8_t temporary = 0) {
  TIndexDescriptor d;
  // Fields not set below must be zero, because tests compare whole descriptors and headers byte by
  // byte.
  std::memset(&d, 0, sizeof d);
  d.Name.Assign(name);
  d.KeySize = uint16_t(fields.size() * 5 + (unique ? 0 : 4));
  d.Unique = unique;
  d.KeyCompression = kcBoth;
  d.FieldCount = uint8_t(fields.size());
  // The bound lets a test ask for 17 fields: FieldCount then says 17, while nothing is written
  // past the end of the two arrays.
  for (size_t i = 0; i < fields.size() && i < kMaxIndexFields; ++i) {
    d.FieldNumbers[i] = fields[i];
    d.FieldDescending[i] = uint8_t(i % 2);
  }
  d.Temporary = temporary;
  return d;
}

// Copies the bytes because header offsets such as 9 and 3974 are not multiples of four. The value
// comes out in the machine's byte order, and the expected numbers assume the low byte first. The
// caller must make sure that four bytes exist at the offset.
uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
uint16_t U16At(const std::string& bytes, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

// All file objects of a test share one path and one fake table, so two of them act as two users of
// the same index file. Field 3 is the BLOB that definitions must not use as a key.
class IndexFileTest : public ::testing::Test {
 protected:
  IndexFileTest() {
    table_.PrivateDir = folder_.Path();
    table_.Fields[1] = {eftString, "Nombre"};
    table_.Fields[2] = {eftInteger, "Codigo"};
    table_.Fields[3] = {eftBlob, "Foto"};
  }

  // Only prepares the object; the caller still has to call CreateFile or Open. Pass false when
  // several objects are to have the file open together.
  std::unique_ptr<TIndexFile> Make(bool exclusive = true) {
    auto file = std::make_unique<TIndexFile>(&table_);
    file->FileName = path_;
    file->Exclusive = exclusive;
    return file;
  }

  // A freshly created header counts as changed, so the first WriteHeader(false) after this writes
  // it and brings the change counter to 1.
  std::unique_ptr<TIndexFile> Created() {
    auto file = Make();
    file->CreateFile();
    return file;
  }

  // Reads the file itself and not the object's header in memory, so unwritten changes do not show
  // here.
  std::string Disk() const { return platform::test::ReadFileText(path_); }

  platform::test::TTempFolder folder_;
  TFakeIndexTable table_;
  // Must stay declared after folder_, since members are initialized in declaration order and this
  // one asks folder_ for its path.
  std::string path_ = folder_.File("PREGUNTAS.IDX");
};

// The header is 14 bytes, then 33 slots of 120 bytes, then the record count. Slot 31 therefore
// starts at 14 + 31 * 120 = 3734, slot 32 at 3854, and the slots end at 3974.
TEST_F(IndexFileTest, FreshHeaderIsLaidOutAsStored) {
  auto file = Created();
  EXPECT_TRUE(file->WriteHeader(false));
  std::string disk = Disk();
  ASSERT_EQ(disk.size(), 4096u);
  EXPECT_EQ(U32At(disk, 0), 1u);  // change counter after one write
  EXPECT_EQ(U32At(disk, 4), 0u);
  EXPECT_EQ(uint8_t(disk[8]), 5);
  EXPECT_EQ(U32At(disk, 9), 1u);  // next page number
  EXPECT_EQ(uint8_t(disk[13]), 0);
  // A stored name is a length byte followed by its characters: 0x0B and the 11 letters of "Sys
  // Deleted" make 12 bytes.
  EXPECT_EQ(disk.substr(3734, 12), std::string("\x0BSys Deleted", 12));
  EXPECT_EQ(U16At(disk, 3734 + 31), 5);
  EXPECT_EQ(uint8_t(disk[3734 + 36]), 0);
  EXPECT_EQ(disk.substr(3854, 9), std::string("\x08Sys Text", 9));
  EXPECT_EQ(U16At(disk, 3854 + 31), 68);
  EXPECT_EQ(uint8_t(disk[3854 + 36]), 3);
  EXPECT_EQ(U32At(disk, 3974), 0u);
  EXPECT_EQ(uint8_t(disk[3979]), 1);  // written because it changed
  // Everything else is zero.
  std::string expected(4096, '\0');
  // The first 14 bytes and the two built-in slots (2 * 120 = 240 bytes) are copied from the disk,
  // their main values having been checked above. The comparison then proves that the rest is zero,
  // apart from the changed byte.
  std::memcpy(expected.data(), disk.data(), 14);
  std::memcpy(expected.data() + 3734, disk.data() + 3734, 240);
  expected[3979] = 1;
  EXPECT_EQ(disk, expected);
  EXPECT_TRUE(table_.FilesChanged);
  EXPECT_FALSE(file->IsHeaderChanged());
}

TEST_F(IndexFileTest, ChangeCounterAndChangedByteFollowTheWrites) {
  auto file = Created();
  file->WriteHeader(false);
  EXPECT_FALSE(file->WriteHeader(false));  // nothing changed: nothing written
  EXPECT_EQ(U32At(Disk(), 0), 1u);
  EXPECT_TRUE(file->WriteHeader(true));  // forced: +1, stored changed byte 0
  EXPECT_EQ(U32At(Disk(), 0), 2u);
  EXPECT_EQ(uint8_t(Disk()[3979]), 0);
  // The counter goes from 2 to 3 here in memory and to 4 in the write that follows.
  file->MarkHeaderChanged();  // +1 now and +1 when written
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(U32At(Disk(), 0), 4u);
  EXPECT_EQ(uint8_t(Disk()[3979]), 1);
  file->SetRecordCount(7);  // a setter only flags the change
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(U32At(Disk(), 0), 5u);
  EXPECT_EQ(U32At(Disk(), 3974), 7u);
}

TEST_F(IndexFileTest, AddedDescriptorIsStoredByteExact) {
  auto file = Created();
  // Slot 1 holds no index yet. AddIndexDescriptor must fill in the definition around this page
  // number, because the free pages belong to the slot and not to the index being defined.
  file->SetFreePageHead(1, 0x0A0B0C0D);  // kept by the slot
  TIndexDescriptor def = Def("PorNombre", {1, 2});
  def.CaseInsensitive = 1;
  def.NoKeyCounts = 1;
  def.RootPage = 99;       // not taken from a definition
  def.Reserved[3] = 0xEE;  // not taken either
  file->AddIndexDescriptor(def);
  file->WriteHeader(false);
  const std::string disk = Disk();
  EXPECT_EQ(uint8_t(disk[13]), 1);
  std::string expected(120, '\0');
  expected.replace(0, 10, "\x09PorNombre");
  expected[31] = 14;  // key size
  expected[34] = 1;   // case-insensitive
  expected[36] = 3;   // compression
  expected[37] = 2;   // key fields
  expected[39] = 1;   // second field descending
  expected[54] = 1;   // field numbers
  expected[56] = 2;
  expected.replace(90, 4, "\x0D\x0C\x0B\x0A");  // free-page head
  expected[100] = 1;                            // no key counts
  // Slot 1 starts one descriptor after the 14 leading bytes. Since all 120 bytes are compared, the
  // root page 99 and the reserved byte 0xEE would show up if they were taken over.
  EXPECT_EQ(disk.substr(14 + 120, 120), expected);
}

// Each refused definition must leave the whole header as it was, change counter included, so the
// checks have to come before the first assignment to the header.
TEST_F(IndexFileTest, DescriptorErrorsChangeNothing) {
  auto file = Created();
  file->DefinePrimaryIndex(Def("", {2}, true));
  file->AddIndexDescriptor(Def("PorNombre  ", {1}));
  const TIndexFileHeader before = file->GetHeader();
  struct Row {
    const char* what;
    TIndexDescriptor def;
    uint16_t code;
  } rows[] = {
      {"17 key fields", Def("X", std::vector<uint16_t>(17, 1)), ORDO_INDEXLIMIT},
      {"empty name", Def("", {1}), ORDO_INDEXNAMEREQUIRED},
      {"leading digit", Def("1abc", {1}), ORDO_INVALIDINDEXNAME},
      {"leading blank", Def(" abc", {1}), ORDO_INVALIDINDEXNAME},
      {"same name but case and blanks", Def("pornombre", {2}), ORDO_INDEXEXISTS},
      {"BLOB key field", Def("PorFoto", {1, 3}), ORDO_SEARCHCOLREQD},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ErrorCodeOf([&] { file->AddIndexDescriptor(row.def); }), row.code) << row.what;
    EXPECT_EQ(0, std::memcmp(&before, &file->GetHeader(), sizeof before)) << row.what;
  }
  // Repeats the BLOB case to look at the error itself, which must name the field, the index and
  // the table. FAIL() is reached only if nothing was thrown.
  try {
    file->AddIndexDescriptor(Def("PorFoto", {3}));
    FAIL();
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ContextStrings[ceField], "Foto");
    EXPECT_EQ(e.ContextStrings[ceIndex], "PorFoto");
    EXPECT_EQ(e.ContextStrings[ceTable], "Tabla");
  }
  EXPECT_EQ(ErrorCodeOf([&] { file->DefinePrimaryIndex(Def("", {1}, true)); }),
            ORDO_PRIMARYKEYREDEFINE);

  // "_" and bytes above 127 may start a name.
  file->AddIndexDescriptor(Def("_interno", {1}));
  // 0xC1 and 0xE1 are the capital and small accented A of the Western code page, so the lookup
  // below matches only if case folding goes beyond ASCII.
  file->AddIndexDescriptor(Def("\xC1rea", {2}));
  EXPECT_EQ(file->GetIndexCount(), 3);
  EXPECT_TRUE(file->IndexExists("_INTERNO"));
  EXPECT_TRUE(file->IndexExists("\xE1REA"));  // Western letters fold too
  EXPECT_FALSE(file->IndexExists("Otro"));

  // Three indexes exist already, so I4 to I30 add 27 and fill slots 1 to 30. Slots 31 and 32
  // belong to the built-in indexes, which is why the next one is refused.
  for (int i = 4; i <= 30; ++i) file->AddIndexDescriptor(Def("I" + std::to_string(i), {2}));
  EXPECT_EQ(file->GetIndexCount(), 30);
  EXPECT_EQ(ErrorCodeOf([&] { file->AddIndexDescriptor(Def("Otro", {2})); }), ORDO_INDEXLIMIT);
}

TEST_F(IndexFileTest, PrimaryIndexDefinition) {
  auto file = Created();
  file->SetFreePageHead(0, 9);  // what a slot held survives
  // A BLOB key field is refused before the header changes.
  EXPECT_EQ(ErrorCodeOf([&] { file->DefinePrimaryIndex(Def("x", {3}, true)); }),
            ORDO_SEARCHCOLREQD);
  EXPECT_EQ(file->GetIndexDescriptor(0).KeySize, 0);
  // The name and the missing unique flag are overridden, as a primary index is nameless and
  // unique. The key size of 14 is taken as given, including the 4 bytes Def added for a non-unique
  // index.
  TIndexDescriptor def = Def("ignored", {2, 1}, false);
  const uint32_t counter = file->GetChangeCount();
  file->DefinePrimaryIndex(def);
  TIndexDescriptor primary = file->GetIndexDescriptor(0);
  EXPECT_EQ(primary.Name.View(), "");
  EXPECT_EQ(primary.Unique, 1);
  EXPECT_EQ(primary.KeySize, def.KeySize);
  EXPECT_EQ(primary.FieldCount, 2);
  EXPECT_EQ(primary.FieldNumbers[1], 1);
  EXPECT_EQ(primary.FieldDescending[1], 1);
  EXPECT_EQ(primary.FreePageHead, 9u);
  EXPECT_FALSE(file->GetNoPrimaryIndex());
  EXPECT_EQ(file->GetChangeCount(), counter + 1);

  // Without key fields the table has no primary index and slot 0 is cleared.
  auto other = std::make_unique<TIndexFile>(&table_);
  // This object was neither created nor opened: defining an index works on the header in memory
  // alone.
  other->DefinePrimaryIndex(Def("", {}, true));
  EXPECT_TRUE(other->GetNoPrimaryIndex());
  file->SetNoPrimaryIndex(true);
  primary = file->GetIndexDescriptor(0);
  EXPECT_EQ(primary.KeySize, 0);
  EXPECT_EQ(primary.FieldCount, 0);
  EXPECT_EQ(primary.FreePageHead, 9u);
}

// Deleting index 7 of 30 moves slots 8 to 30 down by one and parks the old descriptor in slot 30,
// just past the new count of 29. Its free pages thus stay reachable for the next index that takes
// the slot.
TEST_F(IndexFileTest, DeletingParksTheDescriptorAndSurvivesReopen) {
  {
    auto file = Created();
    file->DefinePrimaryIndex(Def("", {2}, true));
    for (int i = 1; i <= 30; ++i) file->AddIndexDescriptor(Def("I" + std::to_string(i), {1}));
    file->SetFreePageHead(7, 77);
    file->SetDataRootPage(7, 78);
    // Set above 77 and 78 so that both pointers name pages below the next page number. It is set
    // through slot 7 and read back through slot 0 at the end, because the permanent indexes share
    // the header's single value.
    file->SetNextPageNumber(7, 100);
    file->DeleteIndexDescriptor(7, true);
    EXPECT_EQ(file->GetIndexCount(), 29);
    for (int slot = 1; slot <= 29; ++slot) {
      const int n = slot < 7 ? slot : slot + 1;
      EXPECT_EQ(file->GetIndexDescriptor(uint8_t(slot)).Name.View(), "I" + std::to_string(n));
    }
    TIndexDescriptor parked = file->GetIndexDescriptor(30);
    EXPECT_EQ(parked.Name.View(), "I7");
    EXPECT_EQ(parked.FreePageHead, 77u);
    EXPECT_FALSE(file->IndexExists("I7"));

    // A new index reuses the parked slot's free chain and data root.
    file->AddIndexDescriptor(Def("Nuevo", {2}));
    TIndexDescriptor reused = file->GetIndexDescriptor(30);
    EXPECT_EQ(reused.Name.View(), "Nuevo");
    EXPECT_EQ(reused.FreePageHead, 77u);
    EXPECT_EQ(reused.DataRootPage, 78u);
    EXPECT_EQ(reused.RootPage, 0u);

    // Slot 0 is not part of the index count, so the count stays at 30 and no secondary index
    // moves.
    file->DeleteIndexDescriptor(0, true);  // slot 0: no primary index from now on
    EXPECT_TRUE(file->GetNoPrimaryIndex());
    file->WriteHeader(false);
    file->Close();
  }
  auto file = Make();
  file->Open();
  EXPECT_EQ(file->GetIndexCount(), 30);
  EXPECT_EQ(file->GetIndexDescriptor(30).Name.View(), "Nuevo");
  EXPECT_EQ(file->GetIndexDescriptor(7).Name.View(), "I8");
  EXPECT_TRUE(file->GetNoPrimaryIndex());
  EXPECT_EQ(file->GetNextPageNumber(0), 100u);
}

TEST_F(IndexFileTest, TruncateKeepsDefinitionsAndDropsPages) {
  auto file = Created();
  file->AddIndexDescriptor(Def("PorNombre", {1}));
  file->SetRootPage(1, 3);
  file->SetFreePageHead(1, 4);
  file->SetDataRootPage(32, 5);
  file->SetRecordCount(12);
  file->SetNextPageNumber(0, 6);
  file->WriteHeader(false);
  // Five pages after the header are pages 1 to 5, which agrees with the next page number of 6 set
  // above.
  std::vector<uint8_t> page(5 * 4096, 0xAB);
  file->WriteAt(4096, page.data(), int32_t(page.size()));

  TIndexDescriptor text = file->Truncate();
  EXPECT_EQ(text.Name.View(), "Sys Text");
  EXPECT_TRUE(file->IsHeaderChanged());
  file->WriteHeader(false);
  std::string disk = Disk();
  EXPECT_EQ(disk.size(), 4096u);
  EXPECT_EQ(U32At(disk, 9), 1u);
  EXPECT_EQ(U32At(disk, 3974), 0u);
  // Covers the built-in slots too. Offsets 86, 90 and 96 within a descriptor hold the root page,
  // the free-page head and the data root page.
  for (int slot = 0; slot < 33; ++slot) {
    const size_t at = 14 + size_t(slot) * 120;
    EXPECT_EQ(U32At(disk, at + 86), 0u);
    EXPECT_EQ(U32At(disk, at + 90), 0u);
    EXPECT_EQ(U32At(disk, at + 96), 0u);
  }
  EXPECT_EQ(file->GetIndexDescriptor(1).Name.View(), "PorNombre");
  EXPECT_EQ(file->GetIndexDescriptor(1).FieldNumbers[0], 1);
}

TEST_F(IndexFileTest, CorruptCountOrVersionIsRefused) {
  for (uint8_t count : {31, 32, 200}) {
    {
      auto file = Created();
      file->WriteHeader(false);
    }
    std::string disk = Disk();
    disk[13] = char(count);
    platform::test::WriteFileText(path_, disk);
    auto file = Make();
    EXPECT_EQ(ErrorCodeOf([&] { file->Open(); }), ORDO_HEADERCORRUPT) << int(count);
    EXPECT_FALSE(file->IsOpen);
  }
  // A header cut short is a read error.
  platform::test::WriteFileText(path_, std::string(100, '\0'));
  {
    auto cut = Make();
    EXPECT_EQ(ErrorCodeOf([&] { cut->Open(); }), ORDO_READERR);
    EXPECT_FALSE(cut->IsOpen);
  }
  std::filesystem::remove(path_);
  auto file = Created();
  file->WriteHeader(false);
  file->CheckVersion();
  std::string disk = Disk();
  disk[8] = 4;
  // The stored counter was 1. Without a different value here, CheckHeaderChanged would keep the
  // header in memory and the old version would go unseen. Taking the header over does not refuse
  // the version; only CheckVersion does.
  disk[0] = 9;  // a newer change counter
  platform::test::WriteFileText(path_, disk);
  EXPECT_TRUE(file->CheckHeaderChanged());
  EXPECT_EQ(ErrorCodeOf([&] { file->CheckVersion(); }), ORDO_OLDVERSION);
}

TEST_F(IndexFileTest, AnotherWritersHeaderIsTakenOver) {
  auto first = Make(false);
  first->CreateFile();
  first->WriteHeader(false);
  first->Close();
  first->Open();
  auto second = Make(false);
  second->Open();
  EXPECT_FALSE(first->CheckHeaderChanged());
  second->AddIndexDescriptor(Def("PorCodigo", {2}));
  second->WriteHeader(false);
  EXPECT_TRUE(first->CheckHeaderChanged());
  EXPECT_EQ(first->GetIndexCount(), 1);
  EXPECT_FALSE(first->IsHeaderChanged());  // the writer's change, not this process's
  // The first check took over the stored counter along with the header, so a second one has
  // nothing new to find.
  EXPECT_FALSE(first->CheckHeaderChanged());

  // A count of 31 written by someone else is refused and not taken.
  std::string disk = Disk();
  // The counter has to differ, or the check would stop there and never reach the bad count.
  disk[0] = char(disk[0] + 1);
  disk[13] = 31;
  platform::test::WriteFileText(path_, disk);
  EXPECT_EQ(ErrorCodeOf([&] { first->CheckHeaderChanged(); }), ORDO_HEADERCORRUPT);
  EXPECT_EQ(first->GetIndexCount(), 1);
}

// Reads of the header's first bytes, counted by the check below.
int gHeaderReads = 0;

// Both the short read of the counter and the read of the whole header start at offset 0, so a
// check that needs both counts as 2. The call is passed on to the default table, so the data read
// is real.
ssize_t CountHeaderReads(int fd, void* buffer, size_t count, off_t offset) {
  if (offset == 0) ++gHeaderReads;
  return platform::DefaultOsCalls().pread(fd, buffer, count, offset);
}

// Another writer's headers, checked in a row: while checks keep finding the
// header changed, each reads it once, whole; a check that finds it unchanged
// (or refuses it) goes back to reading the counter first. Every answer and
// the header taken stay those of the counter-first check.
TEST_F(IndexFileTest, ChecksInARowReadAChangedHeaderOnce) {
  enum class TWrite { Nothing, Descriptor, Damaged, Cut };
  // What the second file does to the header, then what the first file's check must answer, how
  // many reads it may use and which index count it must hold afterwards.
  struct TStep {
    TWrite Write;
    bool Changed;
    int Reads;
    int IndexCount;
  };
  // A change found after an unchanged check costs 2 reads, the counter and then the header; the
  // next change costs 1, the header straight away. The cut file follows a change, so the whole
  // read is tried first, comes up short and falls back to the counter, which is unchanged: 2 reads
  // and no error. The damaged header is refused after 1 whole read, and the following change costs
  // 2 again.
  const TStep steps[] = {
      {TWrite::Nothing, false, 1, 0},    {TWrite::Descriptor, true, 2, 1},
      {TWrite::Descriptor, true, 1, 2},  {TWrite::Descriptor, true, 1, 3},
      {TWrite::Nothing, false, 1, 3},    {TWrite::Nothing, false, 1, 3},
      {TWrite::Descriptor, true, 2, 4},  {TWrite::Cut, false, 2, 4},
      {TWrite::Descriptor, true, 2, 5},  {TWrite::Damaged, false, 1, 5},
      {TWrite::Descriptor, true, 2, 6},  {TWrite::Nothing, false, 1, 6},
  };
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "scrambled" : "plain");
    std::filesystem::remove(path_);
    table_.Encrypted = encrypted;
    auto first = Make(false);
    first->CreateFile();
    first->WriteHeader(false);
    first->Close();
    first->Open();
    auto second = Make(false);
    second->Open();
    int added = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      const TStep& step = steps[i];
      if (step.Write == TWrite::Descriptor) {
        ++added;
        second->AddIndexDescriptor(Def("Por" + std::to_string(added), {2}));
        second->WriteHeader(false);
      } else if (step.Write == TWrite::Cut) {
        // The counter as taken, the rest of the header gone.
        std::filesystem::resize_file(path_, 100);
      } else if (step.Write == TWrite::Damaged) {
        // A later counter over an index count of 31.
        std::string disk = Disk();
        std::vector<uint8_t> header(disk.begin(), disk.begin() + 4096);
        // Bytes 0 and 13 are the counter and the index count only in plain form, so an encrypted
        // header is unscrambled, patched and scrambled again with the same start value.
        if (encrypted) UnscrambleBuffer(header.data(), header.size(), kTableScrambleStart);
        header[0] = uint8_t(header[0] + 7);
        header[13] = 31;
        if (encrypted) ScrambleBuffer(header.data(), header.size(), kTableScrambleStart);
        std::copy(header.begin(), header.end(), disk.begin());
        platform::test::WriteFileText(path_, disk);
      }
      // Reset after the second file's work, and the counting call is installed only for the block
      // below, so nothing but the check itself is counted.
      gHeaderReads = 0;
      bool changed = false;
      uint16_t code = 0;
      {
        platform::OsCallTable calls = platform::DefaultOsCalls();
        calls.pread = CountHeaderReads;
        platform::ScopedOsCalls scoped(calls);
        code = ErrorCodeOf([&] { changed = first->CheckHeaderChanged(); });
      }
      EXPECT_EQ(code, step.Write == TWrite::Damaged ? ORDO_HEADERCORRUPT : 0);
      EXPECT_EQ(changed, step.Changed);
      EXPECT_EQ(gHeaderReads, step.Reads);
      EXPECT_EQ(first->GetIndexCount(), step.IndexCount);
      EXPECT_FALSE(first->IsHeaderChanged());
      // The newest index sits in the last used slot, so its name proves that the latest header was
      // taken and not an earlier one.
      if (step.Changed) {
        EXPECT_EQ(first->GetIndexDescriptor(uint8_t(step.IndexCount)).Name.View(),
                  "Por" + std::to_string(added));
      }
    }
  }
}

TEST_F(IndexFileTest, EncryptedHeaderIsScrambledOnDisk) {
  table_.Encrypted = true;
  auto file = Created();
  file->AddIndexDescriptor(Def("PorNombre", {1}));
  file->WriteHeader(false);
  std::string disk = Disk();
  std::vector<uint8_t> plain(disk.begin(), disk.end());
  // The whole 4096-byte header is scrambled as one run, so it has to be undone from byte 0 with
  // the same start value before any offset can be read.
  UnscrambleBuffer(plain.data(), plain.size(), kTableScrambleStart);
  EXPECT_EQ(plain[8], 5);
  EXPECT_NE(uint8_t(disk[8]), 5);
  EXPECT_EQ(plain[13], 1);
  file->Close();
  file->Open();
  EXPECT_EQ(file->GetIndexDescriptor(1).Name.View(), "PorNombre");
}

TEST_F(IndexFileTest, TemporaryIndexesNeverReachTheDisk) {
  std::string tempName;
  {
    auto file = Created();
    file->AddIndexDescriptor(Def("A", {1}));
    // Placed between two permanent indexes on purpose: memory holds A, Temporal, B in slots 1 to
    // 3, while the disk must hold A and B in slots 1 and 2 with no gap.
    file->AddIndexDescriptor(Def("Temporal", {1}, false, 1));
    file->AddIndexDescriptor(Def("B", {2}));
    ASSERT_NE(file->GetTemporaryFile(), nullptr);
    // Copied now, because the temporary file object is gone after Close and the name is needed to
    // check that its file was deleted.
    tempName = file->GetTemporaryFile()->FileName;
    // rfind with position 0 can match only at the start, so this tests that the scratch file lies
    // in the table's private directory.
    EXPECT_EQ(tempName.rfind(folder_.Path(), 0), 0u);
    EXPECT_EQ(tempName.substr(tempName.size() - 4), ".IDX");
    EXPECT_EQ(file->GetIndexCount(), 3);
    file->WriteHeader(false);

    std::string disk = Disk();
    EXPECT_EQ(uint8_t(disk[13]), 2);  // the permanent indexes, moved together
    // The length byte and the letter are separate literals because "\x01A" would be read as the
    // single character 0x1A.
    EXPECT_EQ(disk.substr(14 + 120, 2),
              "\x01"
              "A");
    EXPECT_EQ(disk.substr(14 + 240, 2),
              "\x01"
              "B");
    EXPECT_EQ(disk.find("Temporal"), std::string::npos);
    file->Close();
    // Close drops the temporary index from the header in memory as well, so B is now in slot 2
    // there too.
    EXPECT_EQ(file->GetIndexCount(), 2);
    EXPECT_EQ(file->GetIndexDescriptor(2).Name.View(), "B");
    EXPECT_EQ(file->GetTemporaryFile(), nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(tempName));
  auto file = Make();
  file->Open();
  EXPECT_EQ(file->GetIndexCount(), 2);
  EXPECT_TRUE(file->IndexExists("b"));
  EXPECT_FALSE(file->IndexExists("Temporal"));
}

// Any number of readers may hold the lock together, but a writer needs the file to itself. A lock
// that cannot be had is reported as false, not as an exception.
TEST_F(IndexFileTest, WriteLockExcludesReadersWhoCoexist) {
  auto writer = Make(false);
  writer->CreateFile();
  writer->WriteHeader(false);
  writer->Close();
  writer->Open();
  auto reader1 = Make(false);
  reader1->Open();
  auto reader2 = Make(false);
  reader2->Open();

  ASSERT_TRUE(writer->WriteLock());
  uint32_t r1 = 0, r2 = 0;
  EXPECT_FALSE(reader1->ReadLock(r1));
  ASSERT_TRUE(writer->WriteUnlock());
  ASSERT_TRUE(reader1->ReadLock(r1));
  // ReadLock hands back a number from 1 to 65535 that stands for this reader's lock; the caller
  // must keep it, since ReadUnlock needs the same number.
  EXPECT_GE(r1, 1u);
  EXPECT_LE(r1, 65535u);
  ASSERT_TRUE(reader2->ReadLock(r2));
  // Two readers still hold their locks here; the writer gets its lock only after both have been
  // released.
  EXPECT_FALSE(writer->WriteLock());
  EXPECT_TRUE(reader1->ReadUnlock(r1));
  EXPECT_TRUE(reader2->ReadUnlock(r2));
  EXPECT_TRUE(writer->WriteLock());
  EXPECT_TRUE(writer->WriteUnlock());
}

}  // namespace
}  // namespace ordo
