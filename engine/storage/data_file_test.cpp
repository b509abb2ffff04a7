#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/files/scrambler.h"
#include "engine/storage/testing/data_file_bytes.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TOsCall;
using platform::test::TOsFault;
using platform::test::TScopedOsFaults;
using platform::test::TTempFolder;
using platform::test::WriteFileText;
using test::AsString;
using test::DescriptorBytes;
using test::ErrorCodeOf;
using test::HeaderOnlyFile;
using test::IdBytes;
using test::PutLe;
using test::TFakeCursor;
using test::TFakeTable;

constexpr uint32_t kR = 21;  // auto-increment ID + NAME string of 10
constexpr uint32_t kRecordsAt = 127 + 2 * 768;

std::array<uint8_t, 768> NameBytes() {
  return DescriptorBytes(2, "NOMBRE", 1, 0, 10, 11, 9);
}

std::vector<TFieldDescriptor> SampleFields() {
  std::vector<TFieldDescriptor> fields(2);
  std::memcpy(&fields[0], IdBytes().data(), 768);
  std::memcpy(&fields[1], NameBytes().data(), 768);
  return fields;
}

// A stored record of the sample table, written byte by byte.
std::array<uint8_t, kR> RecordBytes(uint8_t state, uint32_t word1, uint32_t id, const char* name) {
  std::array<uint8_t, kR> r{};
  r[0] = state;
  PutLe(&r[1], word1, 4);
  PutLe(&r[5], id, 4);
  if (name != nullptr && *name != 0) {
    r[9] = 1;
    std::memcpy(&r[10], name, std::strlen(name));
  }
  return r;
}

std::string Slice(const std::string& bytes, size_t at, size_t count) {
  return at + count <= bytes.size() ? bytes.substr(at, count) : std::string();
}
class DataFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDataFile> NewFile(const std::string& name = "CLIENTES.DAT") {
    auto file = std::make_unique<TDataFile>(&table_);
    file->FileName = folder_.File(name);
    return file;
  }
  std::unique_ptr<TDataFile> OpenFile(bool exclusive = false) {
    auto file = NewFile();
    file->Exclusive = exclusive;
    file->Open();
    return file;
  }

  // Inserts a record the way the cursor does: take a free record, give it a
  // new id, fill its fields.
  uint32_t Insert(TDataFile& file, const char* name) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.TakeFreeRecord(&cursor_, record));
    record->Clear(true);
    auto image = RecordBytes(0, 0, 0, name);
    record->CopyFieldData(image.data());
    const uint32_t number = record->GetNumber();
    file.UnpinRecord(record);
    return number;
  }
  void Flush(TDataFile& file) {
    file.WriteDirtyRecords();
    file.WriteFieldDescriptors();
    file.WriteHeader(false);
  }
  // Creates the sample table with records named R1 .. Rn and closes it.
  void CreateSample(uint32_t records, bool encrypted = false) {
    auto file = NewFile();
    file->InitDataHeader(0, 0, 1, 2, encrypted, "clave", "Clientes", 0, SampleFields());
    for (uint32_t i = 1; i <= records; ++i) Insert(*file, ("R" + std::to_string(i)).c_str());
    Flush(*file);
    file->Close();
  }
  std::string Bytes() { return ReadFileText(folder_.File("CLIENTES.DAT")); }
  std::string StoredRecord(uint32_t n) { return Slice(Bytes(), kRecordsAt + (n - 1) * kR, kR); }
  std::string CachedRecord(TDataFile& file, uint32_t n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetRecordBuffer(&cursor_, n, record, {.Forward = true}));
    std::string bytes(reinterpret_cast<const char*>(record->GetBuffer()), kR);
    file.UnpinRecord(record);
    return bytes;
  }
  std::vector<uint32_t> CachedNumbers(const TDataFile& file) {
    std::vector<uint32_t> out;
    file.RecordCache().ForEach([&](const TRecord& r) { out.push_back(r.GetNumber()); });
    return out;
  }

  TTempFolder folder_;
  TFakeTable table_;
  TFakeCursor cursor_;
};

TEST_F(DataFileTest, CreatedFileMatchesTheStoredLayoutByteForByte) {
  auto file = NewFile();
  file->InitDataHeader(0x0C0A, 1, 3, 4, false, "secreto", "Tabla de clientes", 1024,
                       SampleFields());
  EXPECT_EQ(file->GetRecordSize(), kR);
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_TRUE(file->WriteFieldDescriptors());
  std::string bytes = Bytes();
  ASSERT_EQ(bytes.size(), 127u + 2 * 768);

  std::array<uint8_t, 127> header{};
  PutLe(&header[0], 1, 4);     // change counter after the first write
  PutLe(&header[4], 1024, 4);  // BLOB block size
  header[8] = 5;
  PutLe(&header[13], 1, 4);  // next record number
  PutLe(&header[21], kR, 2);
  PutLe(&header[23], 2, 2);
  header[35] = 17;
  std::memcpy(&header[36], "Tabla de clientes", 17);
  // plain table: encrypted 0, password empty
  PutLe(&header[103], 0x0C0A, 2);
  PutLe(&header[105], 1, 2);
  PutLe(&header[107], 3, 2);
  PutLe(&header[109], 4, 2);
  header[111] = 1;  // written because it had changed
  PutLe(&header[116], 31500, 8);
  // The update time is now as a day count minus 693594.
  double stamp;
  std::memcpy(&stamp, bytes.data() + 27, 8);
  EXPECT_GT(stamp, 40000.0 - 693594.0);
  EXPECT_LT(stamp, 80000.0 - 693594.0);
  std::memcpy(&header[27], bytes.data() + 27, 8);
  EXPECT_EQ(Slice(bytes, 0, 127), AsString(header));
  EXPECT_EQ(Slice(bytes, 127, 768), AsString(IdBytes()));
  EXPECT_EQ(Slice(bytes, 127 + 768, 768), AsString(NameBytes()));

  // Nothing changed: no write; forced: the counter grows and the byte says 0.
  EXPECT_FALSE(file->WriteHeader(false));
  EXPECT_FALSE(file->WriteFieldDescriptors());
  EXPECT_TRUE(file->WriteHeader(true));
  bytes = Bytes();
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 2);
  EXPECT_EQ(bytes[111], 0);

  // Two inserts: the file grows only when the records are written back.
  EXPECT_EQ(Insert(*file, "ANA"), 1u);
  EXPECT_EQ(Insert(*file, "LUIS"), 2u);
  EXPECT_EQ(Bytes().size(), 127u + 2 * 768);
  Flush(*file);
  bytes = Bytes();
  ASSERT_EQ(bytes.size(), kRecordsAt + 2 * kR);
  EXPECT_EQ(StoredRecord(1), AsString(RecordBytes(0, 1, 1, "ANA")));
  EXPECT_EQ(StoredRecord(2), AsString(RecordBytes(0, 2, 2, "LUIS")));
  EXPECT_EQ(static_cast<uint8_t>(bytes[13]), 3);  // next record number
  EXPECT_EQ(static_cast<uint8_t>(bytes[17]), 2);  // last record id
}

TEST_F(DataFileTest, RewritesCarryReservedBytesAndDescriptorTails) {
  CreateSample(1);
  // Non-zero reserved header bytes and cursor-only descriptor members, as a
  // copy taken from a cursor may carry them.
  std::string bytes = Bytes();
  bytes[124] = '\x11';
  bytes[125] = '\x22';
  bytes[126] = '\x33';
  for (size_t i = 247; i < 768; ++i) bytes[127 + 768 + i] = static_cast<char>(i * 7);
  bytes[127 + 768 + 247] = 0;  // not a computed field
  WriteFileText(folder_.File("CLIENTES.DAT"), bytes);

  auto file = OpenFile();
  file->MarkHeaderChanged();
  TFieldDescriptor definition{};
  file->GetFieldDescriptor(2, definition);
  definition.Description.Assign("Nombre del cliente");
  file->SetFieldDescriptor(2, definition);
  Flush(*file);
  const std::string after = Bytes();
  EXPECT_EQ(Slice(after, 124, 3), "\x11\x22\x33");
  // Only the description changed in the descriptor.
  std::string expected = Slice(bytes, 127 + 768, 768);
  expected[33] = 18;
  std::memcpy(&expected[34], "Nombre del cliente", 18);
  EXPECT_EQ(Slice(after, 127 + 768, 768), expected);
  EXPECT_EQ(StoredRecord(1), AsString(RecordBytes(0, 1, 1, "R1")));
}

TEST_F(DataFileTest, EncryptedTableScramblesStringsDescriptorsAndRecords) {
  CreateSample(2, false);
  const std::string plain = Bytes();
  ASSERT_EQ(std::remove(folder_.File("CLIENTES.DAT").c_str()), 0);
  CreateSample(2, true);
  const std::string coded = Bytes();
  ASSERT_EQ(coded.size(), plain.size());

  // Header: counts, sizes and counters plain; only the string characters differ.
  for (size_t i = 0; i < 127; ++i) {
    const bool description = i >= 36 && i < 36 + 8;
    const bool password = i >= 87 && i < 87 + 6;
    if (description || password || i == 86 || (i >= 27 && i < 35)) continue;
    EXPECT_EQ(coded[i], plain[i]) << "header byte " << i;
  }
  EXPECT_EQ(coded[35], 8);  // description length stays plain
  EXPECT_EQ(coded[86], 1);
  EXPECT_EQ(coded[87], 5);  // password length
  EXPECT_EQ(plain[87], 0);  // a plain table keeps no password
  std::string description = Slice(coded, 36, 8);
  EXPECT_NE(description, "Clientes");
  UnscrambleBuffer(description.data(), 8, kHeaderTextScrambleStart);
  EXPECT_EQ(description, "Clientes");

  // Descriptors: one scrambled buffer of 2 x 768 bytes.
  std::string area = Slice(coded, 127, 2 * 768);
  EXPECT_NE(area, Slice(plain, 127, 2 * 768));
  UnscrambleBuffer(area.data(), area.size(), kTableScrambleStart);
  EXPECT_EQ(area, Slice(plain, 127, 2 * 768));
  // Records: each scrambled by itself from the same start.
  for (uint32_t n = 1; n <= 2; ++n) {
    std::string record = Slice(coded, kRecordsAt + (n - 1) * kR, kR);
    UnscrambleBuffer(record.data(), kR, kTableScrambleStart);
    EXPECT_EQ(record, Slice(plain, kRecordsAt + (n - 1) * kR, kR)) << n;
  }

  auto file = OpenFile();
  EXPECT_EQ(file->GetDescription(), "Clientes");
  EXPECT_EQ(file->GetPassword(), "clave");
  EXPECT_EQ(CachedRecord(*file, 2), AsString(RecordBytes(0, 2, 2, "R2")));
}

TEST_F(DataFileTest, CreationLimitsLeaveNoFile) {
  std::vector<TFieldDescriptor> blobs(129);
  for (size_t i = 0; i < blobs.size(); ++i) {
    blobs[i].FieldNumber = static_cast<uint16_t>(i + 1);
    blobs[i].FieldType = eftBlob;
    blobs[i].PhysicalSize = 8;
  }
  auto file = NewFile();
  EXPECT_EQ(ErrorCodeOf([&] { file->InitDataHeader(0, 0, 0, 0, false, "", "", 0, blobs); }),
            ORDO_BLOBLIMIT);
  blobs.pop_back();
  std::vector<TFieldDescriptor> wide(262);
  for (auto& f : wide) {
    f.FieldType = eftString;
    f.DeclaredSize = 250;
    f.PhysicalSize = 251;
  }
  EXPECT_EQ(ErrorCodeOf([&] { file->InitDataHeader(0, 0, 0, 0, false, "", "", 0, wide); }),
            ORDO_RECTOOBIG);  // 9 + 262 x 252 = 66033
  for (uint32_t blockSize : {1u, 63u, 65536u}) {
    EXPECT_EQ(ErrorCodeOf([&] {
                file->InitDataHeader(0, 0, 0, 0, false, "", "", blockSize, SampleFields());
              }),
              ORDO_BLOBLIMIT)
        << blockSize;
  }
  EXPECT_FALSE(file->IsOpen);
  EXPECT_FALSE(file->FileExists());
  // 128 BLOB fields are fine.
  EXPECT_EQ(ErrorCodeOf([&] { file->InitDataHeader(0, 0, 0, 0, false, "", "", 0, blobs); }), 0);
  EXPECT_EQ(file->GetRecordSize(), 9u + 128 * 9);
}

TEST_F(DataFileTest, AppendLimitsRefuseAndChangeNothing) {
  struct Case {
    const char* name;
    uint16_t nameSize;
    uint32_t next;
  };
  // R = 12: 200000000 records fit, record 200000001 breaks the count rule.
  // R = 101: record 39603944 would end at 1663 + 39603944 x 101 = 4000000007.
  const Case cases[] = {{"count", 1, 200000001}, {"file position", 90, 39603944}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(folder_.File("CLIENTES.DAT"), HeaderOnlyFile(c.nameSize, c.next, 5));
    auto file = OpenFile();
    const std::string before = Bytes();
    TRecord* record = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { file->TakeFreeRecord(&cursor_, record); }), ORDO_TABLEFULL);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(file->GetNextRecordNumber(), c.next);
    EXPECT_FALSE(file->IsHeaderChanged());
    EXPECT_EQ(file->CachedRecordCount(), 0u);
    EXPECT_FALSE(file->WriteHeader(false));
    EXPECT_EQ(Bytes(), before);
  }
}

TEST_F(DataFileTest, RecordIdsRunOutWithAnErrorWhileBlobIdsWrap) {
  WriteFileText(folder_.File("CLIENTES.DAT"), HeaderOnlyFile(10, 1, 0x7FFFFFFE));
  auto file = OpenFile(true);
  EXPECT_EQ(Insert(*file, "ULTIMO"), 1u);
  EXPECT_EQ(file->GetLastRecordID(), 0x7FFFFFFFu);
  TRecord* record = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { file->TakeFreeRecord(&cursor_, record); }), ORDO_FLDLIMIT);
  EXPECT_EQ(file->GetNextRecordNumber(), 2u);  // nothing appended
  EXPECT_EQ(ErrorCodeOf([&] { file->NextRecordID(); }), ORDO_FLDLIMIT);
  EXPECT_EQ(file->GetLastRecordID(), 0x7FFFFFFFu);
  // A refused id leaves a cached record as it was.
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 1, record, {.Forward = true}));
  EXPECT_EQ(ErrorCodeOf([&] { record->Clear(true); }), ORDO_FLDLIMIT);
  EXPECT_EQ(record->GetRecordID(), 0x7FFFFFFFu);
  EXPECT_EQ(record->GetBuffer()[9], 1);
  file->UnpinRecord(record);

  file->Close();

  std::string bytes = HeaderOnlyFile(10, 1, 0);
  PutLe(reinterpret_cast<uint8_t*>(&bytes[112]), 0x7FFFFFFE, 4);
  WriteFileText(folder_.File("CLIENTES.DAT"), bytes);
  file = OpenFile(true);
  EXPECT_EQ(file->NextBlobID(), 0x7FFFFFFFu);
  EXPECT_EQ(file->NextBlobID(), 1u);
  EXPECT_EQ(file->NextBlobID(), 2u);
  EXPECT_TRUE(file->IsHeaderChanged());
}

TEST_F(DataFileTest, CorruptHeadersGiveTheHeaderCorruptError) {
  CreateSample(3);
  const std::string good = Bytes();
  struct Case {
    const char* name;
    void (*mutate)(std::string&);
  };
  const Case cases[] = {
      {"1025 fields", [](std::string& b) { PutLe(reinterpret_cast<uint8_t*>(&b[23]), 1025, 2); }},
      {"field count past the file", [](std::string& b) { b[23] = 3; }},
      {"record size 0", [](std::string& b) { b[21] = b[22] = 0; }},
      {"description length 200", [](std::string& b) { b[35] = static_cast<char>(200); }},
      {"free head beyond the records", [](std::string& b) { b[9] = 9; }},
      {"field offset past R", [](std::string& b) { b[127 + 768 + 90] = 30; }},
      {"BLOB count without BLOB fields", [](std::string& b) { b[25] = 1; }},
      {"header cut short", [](std::string& b) { b.resize(100); }},
      {"descriptors cut short", [](std::string& b) { b.resize(127 + 800); }},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.mutate(bytes);
    WriteFileText(folder_.File("CLIENTES.DAT"), bytes);
    auto file = NewFile();
    EXPECT_EQ(ErrorCodeOf([&] { file->Open(); }), ORDO_HEADERCORRUPT) << c.name;
    EXPECT_FALSE(file->IsOpen) << c.name;
  }
}

TEST_F(DataFileTest, MutatedHeadersOpenCleanlyOrRaiseHeaderCorrupt) {
  CreateSample(4);
  const std::string good = Bytes();
  std::mt19937 random(20261212);
  int opened = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    if (round % 5 == 4) {
      bytes.resize(random() % (kRecordsAt + 1));
    } else {
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        const size_t at = random() % kRecordsAt;
        bytes[at] = static_cast<char>(bytes[at] ^ (1u << (random() % 8)));
      }
    }
    WriteFileText(folder_.File("CLIENTES.DAT"), bytes);
    auto file = NewFile();
    try {
      file->Open();
      ++opened;
      // Whatever opened must read its records without harm.
      for (uint32_t n = 1; n < file->GetNextRecordNumber() && n <= 8; ++n) {
        TRecord* record = nullptr;
        try {
          if (file->GetRecordBuffer(&cursor_, n, record, {.Forward = true, .ReadAhead = true})) {
            file->UnpinRecord(record);
          }
        } catch (const EOrdoEngineError& e) {
          EXPECT_TRUE(e.ErrorCode == ORDO_READERR || e.ErrorCode == ORDO_FILECORRUPT) << e.what();
        }
      }
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_HEADERCORRUPT) << "round " << round << ": " << e.what();
      ++refused;
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------------------
// Cache behaviour, counted at the operating-system calls
// ---------------------------------------------------------------------------

TEST_F(DataFileTest, MissesReadOneRunInEitherDirection) {
  CreateSample(20);
  struct Case {
    const char* name;
    uint32_t at;
    bool forward;
    uint32_t cursorCount;
    std::vector<uint32_t> cached;
  };
  const Case cases[] = {
      {"forward from 10", 10, true, 4, {10, 11, 12, 13}},
      {"backward from 10", 10, false, 4, {7, 8, 9, 10}},
      {"backward near the start", 2, false, 4, {1, 2}},
      {"forward near the end", 19, true, 8, {19, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = OpenFile();
    cursor_.ReadAhead = c.cursorCount;
    TRecord* record = nullptr;
    TScopedOsFaults counter;
    ASSERT_TRUE(file->GetRecordBuffer(
        &cursor_, c.at, record, {.Forward = c.forward, .UseCursorCount = true, .ReadAhead = true}));
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
    EXPECT_EQ(record->GetNumber(), c.at);
    EXPECT_EQ(record->GetPinCount(), 1);
    EXPECT_EQ(CachedNumbers(*file), c.cached);
    for (uint32_t n : c.cached) {
      EXPECT_EQ(CachedRecord(*file, n),
                AsString(RecordBytes(0, n, n, ("R" + std::to_string(n)).c_str())));
    }
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);  // all hits
    EXPECT_EQ(cursor_.LastForward, c.forward);
    file->UnpinRecord(record);
  }
  // Without a cursor count the file's own read-ahead (8192 div R) applies.
  auto file = OpenFile();
  EXPECT_EQ(file->GetReadAheadCount(), 8192u / kR);
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 5, record, {.Forward = true, .ReadAhead = true}));
  EXPECT_EQ(CachedNumbers(*file).size(), 16u);
  file->UnpinRecord(record);
}

// Read-ahead follows a sequence: a record within one read-ahead span after
// (before, going back) the last one handed out, or next to a cached one on
// the side the reading comes from. A random read takes its own record only.
TEST_F(DataFileTest, ReadAheadFollowsSequencesOnly) {
  CreateSample(1200);
  // A budget below one read-around group (390 records): a random miss reads
  // its record alone.
  table_.Settings.DataBufferSize = 300 * kR;
  auto file = OpenFile();
  ASSERT_EQ(file->GetReadAheadCount(), 8192u / kR);  // 390: the span
  cursor_.ReadAhead = 8;
  struct Step {
    uint32_t at;
    bool forward;
    uint32_t first, last;  // the records the miss read
  };
  const Step steps[] = {
      {1000, true, 1000, 1000},  // far from the start: random
      {1001, true, 1001, 1008},  // the next one: a sequence
      {100, false, 100, 100},    // far back: random
      {99, false, 92, 99},       // the one before going back: a sequence
      {500, true, 500, 500},     // 401 after 99: random
      {1009, true, 1009, 1016},  // 1008 is cached: another reader's sequence
      {495, true, 495, 495},     // just before the last one: random
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    const std::vector<uint32_t> before = CachedNumbers(*file);
    TRecord* record = nullptr;
    TScopedOsFaults counter;
    ASSERT_TRUE(file->GetRecordBuffer(
        &cursor_, s.at, record, {.Forward = s.forward, .UseCursorCount = true, .ReadAhead = true}));
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
    EXPECT_EQ(record->GetNumber(), s.at);
    file->UnpinRecord(record);
    std::vector<uint32_t> added;
    for (uint32_t n : CachedNumbers(*file)) {
      if (!std::binary_search(before.begin(), before.end(), n)) added.push_back(n);
    }
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.front(), s.first);
    EXPECT_EQ(added.back(), s.last);
    EXPECT_EQ(added.size(), s.last - s.first + 1);
  }
}

TEST_F(DataFileTest, RecordNumbersOutsideTheFileReadNothing) {
  CreateSample(5);
  auto file = OpenFile();
  TScopedOsFaults counter;
  TRecord* record = nullptr;
  for (uint32_t n : {0u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ErrorCodeOf([&] { file->GetRecordBuffer(&cursor_, n, record, {.ReadAhead = true}); }),
              ORDO_FILECORRUPT)
        << n;
    EXPECT_EQ(record, nullptr);
  }
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
  EXPECT_EQ(file->GetNextRecordNumber(), 6u);
  // The next record number itself appends, pinned, without any I/O.
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 6, record, {.Forward = true, .ReadAhead = true}));
  EXPECT_EQ(record->GetNumber(), 6u);
  EXPECT_EQ(record->GetPinCount(), 1);
  EXPECT_EQ(file->GetNextRecordNumber(), 7u);
  EXPECT_TRUE(file->IsHeaderChanged());
  EXPECT_EQ(counter.Calls(TOsCall::Pread) + counter.Calls(TOsCall::Pwrite), 0);
  file->UnpinRecord(record);
}

TEST_F(DataFileTest, ReadAheadKeepsCachedChangesAndHeldRecords) {
  CreateSample(20);
  table_.Settings.DataBufferSize = 4 * kR;  // a cache of four records
  auto file = OpenFile();
  // Record 12 changed in the cache, not yet written.
  TRecord* twelve = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 12, twelve, {.Forward = true}));
  auto changed = RecordBytes(0, 12, 12, "NUEVO");
  twelve->CopyFieldData(changed.data());
  file->UnpinRecord(twelve);
  // Three more changed records fill the cache: nothing is reusable.
  for (uint32_t n : {2u, 3u, 4u}) {
    TRecord* r = nullptr;
    ASSERT_TRUE(file->GetRecordBuffer(&cursor_, n, r, {.Forward = true}));
    auto bytes = RecordBytes(0, n, n, "X");
    r->CopyFieldData(bytes.data());
    file->UnpinRecord(r);
  }
  // A forward read of 10..13: to make room the cache writes 2, 3 and 4 (one
  // run), but not 12, which lies inside the read and keeps its change.
  cursor_.ReadAhead = 4;
  TScopedOsFaults counter;
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 10, record,
                                    {.Forward = true, .UseCursorCount = true, .ReadAhead = true}));
  file->UnpinRecord(record);
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
  EXPECT_EQ(counter.Calls(TOsCall::Pwrite), 1);
  EXPECT_EQ(CachedNumbers(*file), (std::vector<uint32_t>{10, 11, 12, 13}));
  EXPECT_EQ(CachedRecord(*file, 12), AsString(changed));
  EXPECT_EQ(StoredRecord(12), AsString(RecordBytes(0, 12, 12, "R12")));
  EXPECT_EQ(StoredRecord(3), AsString(RecordBytes(0, 3, 3, "X")));
  EXPECT_TRUE(file->WriteDirtyRecords());
  EXPECT_EQ(StoredRecord(12), AsString(changed));

  // Pinned records are never reused; the cache grows past its budget instead
  // and a trim brings it back to the budget.
  std::vector<TRecord*> held;
  for (uint32_t n = 1; n <= 6; ++n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(file->GetRecordBuffer(&cursor_, n, r, {.Forward = true}));
    held.push_back(r);
  }
  EXPECT_GE(file->CachedRecordCount(), 6u);
  for (uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(held[n - 1]->GetNumber(), n);
  for (TRecord* r : held) file->UnpinRecord(r);
  file->TrimRecordCache();
  EXPECT_EQ(file->CachedRecordCount(), 4u);
  EXPECT_EQ(file->RecordCache().Capacity(), 4u);
}

TEST_F(DataFileTest, DirtyRecordsAreWrittenInRuns) {
  CreateSample(10);
  auto file = OpenFile();
  for (uint32_t n : {3u, 4u, 5u, 9u}) {
    TRecord* r = nullptr;
    ASSERT_TRUE(file->GetRecordBuffer(&cursor_, n, r, {.Forward = true}));
    auto bytes = RecordBytes(0, n, n, "CAMBIO");
    r->CopyFieldData(bytes.data());
    file->UnpinRecord(r);
  }
  TScopedOsFaults counter;
  EXPECT_TRUE(file->WriteDirtyRecords());
  EXPECT_EQ(counter.Calls(TOsCall::Pwrite), 2);
  EXPECT_FALSE(file->WriteDirtyRecords());
  EXPECT_EQ(counter.Calls(TOsCall::Pwrite), 2);
  for (uint32_t n = 1; n <= 10; ++n) {
    const bool changed = n == 3 || n == 4 || n == 5 || n == 9;
    EXPECT_EQ(
        StoredRecord(n),
        AsString(RecordBytes(0, n, n, changed ? "CAMBIO" : ("R" + std::to_string(n)).c_str())))
        << n;
  }
}

TEST_F(DataFileTest, FailedWriteBackKeepsChangesForARetry) {
  struct Case {
    const char* name;
    std::vector<TOsFault> faults;
  };
  const Case cases[] = {
      {"EIO", {{TOsCall::Pwrite, EIO, 1}}},
      {"ENOSPC", {{TOsCall::Pwrite, ENOSPC, 1}}},
      {"short write", {{TOsCall::Pwrite, 0, 1, 1, 7}, {TOsCall::Pwrite, 0, 2, -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateSample(10);
    auto file = OpenFile();
    for (uint32_t n : {1u, 2u, 5u, 8u}) {
      TRecord* r = nullptr;
      ASSERT_TRUE(file->GetRecordBuffer(&cursor_, n, r, {.Forward = true}));
      auto bytes = RecordBytes(0, n, n, "NUEVO");
      r->CopyFieldData(bytes.data());
      file->UnpinRecord(r);
    }
    {
      TScopedOsFaults faults;
      for (const TOsFault& f : c.faults) faults.Add(f);
      EXPECT_EQ(ErrorCodeOf([&] { file->WriteDirtyRecords(); }), ORDO_WRITEERR);
      EXPECT_GE(faults.Injected(TOsCall::Pwrite), 1);
    }
    std::vector<uint32_t> stillModified;
    file->RecordCache().ForEach([&](const TRecord& r) {
      if (r.IsModified()) stillModified.push_back(r.GetNumber());
    });
    EXPECT_EQ(stillModified, (std::vector<uint32_t>{5, 8}));
    EXPECT_EQ(StoredRecord(1), AsString(RecordBytes(0, 1, 1, "NUEVO")));
    // Nothing is lost: the retry writes what the failure left.
    TScopedOsFaults counter;
    EXPECT_TRUE(file->WriteDirtyRecords());
    EXPECT_EQ(counter.Calls(TOsCall::Pwrite), 2);
    for (uint32_t n : {1u, 2u, 5u, 8u}) {
      EXPECT_EQ(StoredRecord(n), AsString(RecordBytes(0, n, n, "NUEVO"))) << n;
    }
    file->Close();
    std::remove(folder_.File("CLIENTES.DAT").c_str());
  }
}

// ---------------------------------------------------------------------------
// Free chain
// ---------------------------------------------------------------------------

TEST_F(DataFileTest, DeletedRecordsAreReusedLastInFirstOut) {
  struct Case {
    const char* name;
    bool noPrimaryIndex;
    uint32_t headAfterDeletes;
    std::vector<uint32_t> inserts;  // numbers the next three inserts take
  };
  const Case cases[] = {
      {"with a primary index", false, 9, {9, 5, 11}},
      {"without a primary index", true, 9, {11, 12, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_.NoPrimaryIndex = c.noPrimaryIndex;
    CreateSample(10);
    auto file = OpenFile();
    for (uint32_t n : {5u, 9u}) {
      TRecord* r = nullptr;
      ASSERT_TRUE(file->GetRecordBuffer(&cursor_, n, r, {.Forward = true}));
      file->FreeRecord(r);
      file->UnpinRecord(r);
    }
    EXPECT_EQ(file->Header().FirstFreeRecord, c.headAfterDeletes);
    Flush(*file);
    if (!c.noPrimaryIndex) {
      EXPECT_EQ(StoredRecord(9), AsString(RecordBytes(1, 5, 9, "R9")));
      EXPECT_EQ(StoredRecord(5), AsString(RecordBytes(1, 0, 5, "R5")));
    } else {
      // The chain holds only the last deleted record.
      EXPECT_EQ(StoredRecord(9), AsString(RecordBytes(1, 0, 9, "R9")));
    }
    std::vector<uint32_t> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(Insert(*file, "OTRO"));
    EXPECT_EQ(taken, c.inserts);
    if (c.noPrimaryIndex) {
      EXPECT_EQ(file->Header().FirstFreeRecord, 0u);
    }
    Flush(*file);
    EXPECT_EQ(StoredRecord(taken[0]), AsString(RecordBytes(0, taken[0], 11, "OTRO")));
    file->Close();
    std::remove(folder_.File("CLIENTES.DAT").c_str());
  }
}

TEST_F(DataFileTest, ABrokenFreeChainNeverOverwritesALiveRecord) {
  CreateSample(6);
  struct Case {
    const char* name;
    uint32_t head;
    std::array<uint8_t, kR> headRecord;
  };
  const Case cases[] = {
      {"head names an active record", 4, RecordBytes(0, 4, 4, "R4")},
      {"link beyond the records", 4, RecordBytes(1, 99, 4, "R4")},
      {"link to itself", 4, RecordBytes(1, 4, 4, "R4")},
  };
  const std::string good = Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    PutLe(reinterpret_cast<uint8_t*>(&bytes[9]), c.head, 4);
    std::memcpy(&bytes[kRecordsAt + (c.head - 1) * kR], c.headRecord.data(), kR);
    WriteFileText(folder_.File("CLIENTES.DAT"), bytes);
    auto file = OpenFile();
    TRecord* record = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { file->TakeFreeRecord(&cursor_, record); }), ORDO_FILECORRUPT);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(file->Header().FirstFreeRecord, c.head);
    Flush(*file);
    EXPECT_EQ(StoredRecord(c.head), AsString(c.headRecord));
    file->RecordCache().ForEach([](const TRecord& r) { EXPECT_FALSE(r.IsPinned()); });
  }
}

// ---------------------------------------------------------------------------
// Change detection, short reads and locks inside one process
// ---------------------------------------------------------------------------

TEST_F(DataFileTest, AnotherHandlesHeaderWriteIsSeenWhole) {
  CreateSample(3);
  auto reader = OpenFile();
  auto writer = OpenFile();
  EXPECT_FALSE(reader->CheckHeaderChanged());
  EXPECT_EQ(Insert(*writer, "NUEVO"), 4u);
  Flush(*writer);
  ASSERT_TRUE(reader->CheckHeaderChanged());
  // The stored image is taken whole, but for the writer's header-changed
  // byte: the change is not this process's to write back.
  TDataHeader taken{};
  reader->GetHeader(&taken);
  std::string stored = Slice(Bytes(), 0, 127);
  EXPECT_EQ(stored[offsetof(TDataHeader, HeaderChanged)], 1);
  stored[offsetof(TDataHeader, HeaderChanged)] = 0;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&taken), 127), stored);
  EXPECT_EQ(taken.HeaderChanged, 0);
  EXPECT_EQ(reader->GetRecordCount(), 4u);
  EXPECT_EQ(CachedRecord(*reader, 4), AsString(RecordBytes(0, 4, 4, "NUEVO")));

  // A changed field layout cannot be adopted by an open file.
  std::string bytes = Bytes();
  bytes[0] = static_cast<char>(bytes[0] + 1);
  bytes[21] = 22;
  WriteFileText(folder_.File("CLIENTES.DAT"), bytes);
  EXPECT_EQ(ErrorCodeOf([&] { reader->CheckHeaderChanged(); }), ORDO_HEADERCORRUPT);
}

TEST_F(DataFileTest, AMissStopsWhenTheCursorSeesAChange) {
  CreateSample(3);
  auto file = OpenFile();
  cursor_.OnReadLock = [] { return true; };
  TScopedOsFaults counter;
  TRecord* record = nullptr;
  EXPECT_FALSE(file->GetRecordBuffer(&cursor_, 2, record, {.Forward = true, .ReadAhead = true}));
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(cursor_.ReadLockCalls, 1);
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
  // Strict change detection checks before every read instead: no check here.
  table_.Settings.StrictChangeDetection = true;
  EXPECT_TRUE(file->GetRecordBuffer(&cursor_, 2, record, {.Forward = true, .ReadAhead = true}));
  EXPECT_EQ(cursor_.ReadLockCalls, 1);
  // A hit needs no check.
  table_.Settings.StrictChangeDetection = false;
  file->UnpinRecord(record);
  EXPECT_TRUE(file->GetRecordBuffer(&cursor_, 2, record, {.Forward = true, .ReadAhead = true}));
  EXPECT_EQ(cursor_.ReadLockCalls, 1);
  file->UnpinRecord(record);
}

// Reading copies in sequence takes growing runs into the scan buffer, one
// read and one change check per run, and no cache item; a record cached with
// a change of this process comes before the scan buffer's bytes; a write of
// records or a discard (what a change check that saw another writer does)
// drops the buffer; a change check that re-synchronised reads nothing.
TEST_F(DataFileTest, CopiesInSequenceReadRunsIntoTheScanBuffer) {
  constexpr uint32_t kCount = 3000;
  CreateSample(kCount);
  const auto expected = [](uint32_t n) {
    return AsString(RecordBytes(0, n, n, ("R" + std::to_string(n)).c_str()));
  };
  const auto copyOf = [&](TDataFile& file, uint32_t n, bool forward) {
    TRecord target(&file);
    EXPECT_TRUE(file.ReadRecordCopy(&cursor_, n, target, forward, false));
    EXPECT_EQ(target.GetNumber(), n);
    return std::string(reinterpret_cast<const char*>(target.GetBuffer()), kR);
  };
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    auto file = OpenFile();
    cursor_.ReadLockCalls = 0;
    TScopedOsFaults counter;
    for (uint32_t i = 1; i <= kCount; ++i) {
      const uint32_t n = forward ? i : kCount + 1 - i;
      ASSERT_EQ(copyOf(*file, n, forward), expected(n)) << n;
    }
    // Runs of 390, 780, 1560 and the rest: four reads, four checks.
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 4);
    EXPECT_EQ(cursor_.ReadLockCalls, 4);
    EXPECT_TRUE(CachedNumbers(*file).empty());
  }

  auto file = OpenFile();
  ASSERT_EQ(copyOf(*file, 1, true), expected(1));
  // This process's change, cached and not written, comes first.
  TRecord* five = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 5, five, {.Forward = true}));
  const auto changed = RecordBytes(0, 5, 5, "NUEVO");
  five->CopyFieldData(changed.data());
  file->UnpinRecord(five);
  EXPECT_EQ(copyOf(*file, 5, true), AsString(changed));
  // Written and dropped from the cache, it is read again from the file.
  EXPECT_TRUE(file->WriteDirtyRecords());
  file->DiscardRecords();
  EXPECT_EQ(copyOf(*file, 5, true), AsString(changed));
  // Another handle changes record 6: this one keeps the bytes it read under
  // its last check until a discard, then reads the file's.
  EXPECT_EQ(copyOf(*file, 6, true), expected(6));
  {
    auto other = OpenFile();
    TRecord* six = nullptr;
    ASSERT_TRUE(other->GetRecordBuffer(&cursor_, 6, six, {.Forward = true}));
    const auto otro = RecordBytes(0, 6, 6, "OTRO");
    six->CopyFieldData(otro.data());
    other->UnpinRecord(six);
    EXPECT_TRUE(other->WriteDirtyRecords());
  }
  EXPECT_EQ(copyOf(*file, 6, true), expected(6));
  file->DiscardRecords();
  EXPECT_EQ(copyOf(*file, 6, true), AsString(RecordBytes(0, 6, 6, "OTRO")));

  // A check that re-synchronised the cursor: nothing is read.
  file->DiscardRecords();
  cursor_.OnReadLock = [] { return true; };
  TScopedOsFaults counter;
  TRecord target(file.get());
  EXPECT_FALSE(file->ReadRecordCopy(&cursor_, 7, target, true, false));
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
}

TEST_F(DataFileTest, EncryptedRecordsCopiedFromTheScanBufferArePlain) {
  CreateSample(50, true);
  auto file = OpenFile();
  TRecord target(file.get());
  for (uint32_t n = 1; n <= 50; ++n) {
    ASSERT_TRUE(file->ReadRecordCopy(&cursor_, n, target, true, false));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.GetBuffer()), kR),
              AsString(RecordBytes(0, n, n, ("R" + std::to_string(n)).c_str())))
        << n;
  }
}

// The scan buffer read in place: the images of the records it holds, from
// the one asked for to the buffer's end or `most`, plain on an encrypted
// table and the bytes a copy gives but the word at 1; nothing while a
// cached record carries a change of this process not yet written, nor
// after a write until the next change check, nor after a discard.
TEST_F(DataFileTest, TheScanBufferIsReadInPlaceWhileNoCachedRecordIsChanged) {
  const auto expected = [](uint32_t n, const char* name = nullptr) {
    const std::string own = "R" + std::to_string(n);
    return AsString(RecordBytes(0, n, n, name != nullptr ? name : own.c_str())).substr(5);
  };
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    std::remove(folder_.File("CLIENTES.DAT").c_str());
    CreateSample(50, encrypted);
    auto file = OpenFile();
    uint32_t count = 99;
    // Nothing read yet.
    EXPECT_EQ(file->ScanRunInPlace(1, 50, count), nullptr);
    EXPECT_EQ(count, 0u);
    // One run brings the whole table into the scan buffer.
    TRecord target(file.get());
    ASSERT_TRUE(file->ReadRecordCopy(&cursor_, 1, target, true, false));
    struct TCase {
      uint32_t First, Most, Count;
    };
    for (const TCase c : {TCase{1, 50, 50}, TCase{10, 5, 5}, TCase{45, 100, 6}, TCase{50, 1, 1},
                          TCase{51, 10, 0}, TCase{7, 0, 0}}) {
      SCOPED_TRACE(c.First);
      const uint8_t* run = file->ScanRunInPlace(c.First, c.Most, count);
      ASSERT_EQ(count, c.Count);
      ASSERT_EQ(run == nullptr, c.Count == 0);
      for (uint32_t i = 0; i < count; ++i) {
        const std::string image(reinterpret_cast<const char*>(run) + size_t(i) * kR, kR);
        EXPECT_EQ(image[0], 0);
        EXPECT_EQ(image.substr(5), expected(c.First + i)) << c.First + i;
      }
    }
    // A record cached unchanged holds the file's bytes: the buffer serves.
    EXPECT_EQ(CachedRecord(*file, 3).substr(5), expected(3));
    EXPECT_NE(file->ScanRunInPlace(1, 50, count), nullptr);
    // This process's change, cached and not written: nothing is served.
    TRecord* five = nullptr;
    ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 5, five, {.Forward = true}));
    const auto changed = RecordBytes(0, 5, 5, "NUEVO");
    five->CopyFieldData(changed.data());
    file->UnpinRecord(five);
    EXPECT_EQ(file->ScanRunInPlace(20, 10, count), nullptr);
    EXPECT_EQ(count, 0u);
    // Written, the buffer holds the change but serves only after a check.
    EXPECT_TRUE(file->WriteDirtyRecords());
    EXPECT_EQ(file->ScanRunInPlace(1, 50, count), nullptr);
    file->ScanChecked();
    const uint8_t* run = file->ScanRunInPlace(5, 1, count);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run) + 5, kR - 5), expected(5, "NUEVO"));
    // A discard (another writer seen) drops the buffer.
    file->DiscardRecords();
    EXPECT_EQ(file->ScanRunInPlace(1, 50, count), nullptr);
  }
}

// The reads a write hook (the table journal) is shown while every other
// writer is locked out: a scan's run of records is not shown (a walk would
// otherwise show kilobytes for each record it visits), a record taken from
// it into the cache (the record a change takes) is shown alone, exactly as
// the file holds it (scrambled on an encrypted table).
TEST_F(DataFileTest, AScanRunIsNotShownToTheWriteHookButARecordTakenFromItIs) {
  struct TRead {
    int64_t Offset;
    std::string Bytes;
  };
  class TRecordingHook final : public TWriteHook {
   public:
    void BeforeWrite(TFileHandler&, int64_t, int32_t) override {}
    void AfterRead(TFileHandler&, int64_t offset, const void* buffer, int32_t count) override {
      Reads.push_back({offset, std::string(static_cast<const char*>(buffer), size_t(count))});
    }
    std::vector<TRead> Reads;
  };
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    std::remove(folder_.File("CLIENTES.DAT").c_str());
    CreateSample(50, encrypted);
    auto file = OpenFile();
    TRecordingHook hook;
    file->WriteHook = &hook;
    cursor_.OnReadLock = nullptr;
    table_.LockedOut = true;
    // A scan: one run brings the whole table into the scan buffer.
    TRecord target(file.get());
    ASSERT_TRUE(file->ReadRecordCopy(&cursor_, 1, target, true, false));
    ASSERT_TRUE(file->ReadRecordCopy(&cursor_, 2, target, true, false));
    EXPECT_TRUE(hook.Reads.empty());
    // Record 5 taken from the run: shown alone, as stored.
    TRecord* five = nullptr;
    ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 5, five, {.Forward = true}));
    file->UnpinRecord(five);
    ASSERT_EQ(hook.Reads.size(), 1u);
    EXPECT_EQ(hook.Reads[0].Offset, int64_t(kRecordsAt + 4 * kR));
    EXPECT_EQ(hook.Reads[0].Bytes, StoredRecord(5));
    file->WriteHook = nullptr;
  }
  table_.LockedOut = false;
}

// A write of records keeps the scan buffer with the written bytes copied in,
// but serves nothing from it until the next change check: one that found
// the records as this process left them lets it serve again without a read;
// one that saw another writer's change drops it, and the file is read. A
// miss on a record of the buffer is cached from it without a read only while
// every other writer is locked out.
TEST_F(DataFileTest, AWriteKeepsTheScanBufferUntilTheNextCheck) {
  const auto expected = [](uint32_t n) {
    return AsString(RecordBytes(0, n, n, ("R" + std::to_string(n)).c_str()));
  };
  const auto changed = RecordBytes(0, 5, 5, "NUEVO");
  const auto otro = RecordBytes(0, 6, 6, "OTRO");
  for (const bool encrypted : {false, true}) {
    for (const bool anotherWriter : {false, true}) {
      SCOPED_TRACE(std::string(encrypted ? "encrypted" : "plain") +
                   (anotherWriter ? ", another writer" : ""));
      std::remove(folder_.File("CLIENTES.DAT").c_str());
      CreateSample(50, encrypted);
      auto file = OpenFile();
      const auto copyOf = [&](uint32_t n) {
        TRecord target(file.get());
        EXPECT_TRUE(file->ReadRecordCopy(&cursor_, n, target, true, false));
        return std::string(reinterpret_cast<const char*>(target.GetBuffer()), kR);
      };
      cursor_.OnReadLock = nullptr;
      // One run brings the whole table into the scan buffer.
      ASSERT_EQ(copyOf(1), expected(1));
      ASSERT_TRUE(CachedNumbers(*file).empty());
      // No lock keeps the others out: the miss reads the file.
      {
        TScopedOsFaults counter;
        EXPECT_EQ(CachedRecord(*file, 4), expected(4));
        EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
      }
      table_.LockedOut = true;
      TRecord* five = nullptr;
      {
        TScopedOsFaults counter;
        ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 5, five, {.Forward = true}));
        EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
      }
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(five->GetBuffer()), kR), expected(5));
      five->CopyFieldData(changed.data());
      file->UnpinRecord(five);
      EXPECT_TRUE(file->WriteDirtyRecords());
      table_.LockedOut = false;
      auto stored = changed;
      if (encrypted) ScrambleBuffer(stored.data(), kR, kTableScrambleStart);
      EXPECT_EQ(StoredRecord(5), AsString(stored));
      // Record 5 leaves the cache: only the scan buffer can serve it.
      table_.Settings.DataBufferCount = 0;
      file->TrimRecordCache();
      table_.Settings = {};
      file->TrimRecordCache();
      ASSERT_TRUE(CachedNumbers(*file).empty());
      if (anotherWriter) {
        auto other = OpenFile();
        TRecord* six = nullptr;
        ASSERT_TRUE(other->GetRecordBuffer(&cursor_, 6, six, {.Forward = true}));
        six->CopyFieldData(otro.data());
        other->UnpinRecord(six);
        EXPECT_TRUE(other->WriteDirtyRecords());
      }
      // The open table's reaction to the check.
      cursor_.OnReadLock = [&] {
        if (anotherWriter) {
          file->DiscardRecords();
        } else {
          file->ScanChecked();
        }
        return false;
      };
      cursor_.ReadLockCalls = 0;
      TScopedOsFaults counter;
      EXPECT_EQ(copyOf(6), anotherWriter ? AsString(otro) : expected(6));
      EXPECT_EQ(copyOf(7), expected(7));
      // Checked, the buffer serves the record this process wrote; dropped,
      // the record is read (with a check of its own) from the file.
      EXPECT_EQ(copyOf(5), AsString(changed));
      EXPECT_EQ(cursor_.ReadLockCalls, anotherWriter ? 2 : 1);
      EXPECT_EQ(counter.Calls(TOsCall::Pread), anotherWriter ? 2 : 0);
    }
  }
}

// Records found out of order (through an index) are read sorted, one read per
// run of consecutive numbers, skipping those held, at most half the budget.
TEST_F(DataFileTest, PrefetchReadsSortedRunsIntoTheCache) {
  CreateSample(200);
  table_.Settings.DataBufferSize = 150 * kR;  // no room for a read-around group
  auto file = OpenFile();
  ASSERT_NE(CachedRecord(*file, 9), "");
  {
    TScopedOsFaults counter;
    const std::vector<uint32_t> numbers{3, 4, 5, 9, 100, 101, 150, 200, 201, 0};
    file->PrefetchRecords(numbers);
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 4);  // 3-5, 100-101, 150, 200
    EXPECT_EQ(CachedNumbers(*file), (std::vector<uint32_t>{3, 4, 5, 9, 100, 101, 150, 200}));
    EXPECT_EQ(CachedRecord(*file, 101), AsString(RecordBytes(0, 101, 101, "R101")));
  }
  table_.Settings.DataBufferSize = 8 * kR;
  auto small = OpenFile();
  const std::vector<uint32_t> numbers{10, 20, 30, 40, 50, 60};
  small->PrefetchRecords(numbers);
  EXPECT_EQ(CachedNumbers(*small), (std::vector<uint32_t>{10, 20, 30, 40}));
}

// While the cache has room for it, a random miss reads the aligned group of
// 8 KB around its record (390 records of 21 bytes: 1-390, 391-780, ...), so
// a first pass in another order than the file's reads each group once. A
// cache without room for the group reads the record alone and evicts nothing.
TEST_F(DataFileTest, RandomMissesReadTheirGroupWhileTheCacheHasRoom) {
  CreateSample(1000);
  table_.Settings.DataBufferSize = 1000 * kR;
  table_.Settings.DataBufferCount = 1000;
  auto file = OpenFile();
  cursor_.ReadAhead = 8;
  const auto miss = [&](uint32_t n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecordBuffer(
        &cursor_, n, record, {.Forward = true, .UseCursorCount = true, .ReadAhead = true}));
    EXPECT_EQ(record->GetNumber(), n);
    file->UnpinRecord(record);
    EXPECT_EQ(CachedRecord(*file, n),
              AsString(RecordBytes(0, n, n, ("R" + std::to_string(n)).c_str())));
  };
  {
    TScopedOsFaults counter;
    miss(500);  // group 391-780
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
    EXPECT_EQ(file->CachedRecordCount(), 390u);
    miss(391);
    miss(780);
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);  // hits
    miss(10);  // group 1-390
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 2);
    EXPECT_EQ(file->CachedRecordCount(), 780u);
    // The last group is cut at the table's end (781-1000): 780 + 220 fits
    // the budget of 1000 exactly.
    miss(900);
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 3);
    EXPECT_EQ(file->CachedRecordCount(), 1000u);
    miss(781);
    miss(1000);
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 3);
  }
  // Sorted prefetch numbers inside one group, or in groups that touch, are
  // one read.
  table_.Settings.DataBufferSize = 1000 * kR;
  auto other = OpenFile();
  {
    TScopedOsFaults counter;
    const std::vector<uint32_t> numbers{5, 200, 389, 390, 391, 600};
    other->PrefetchRecords(numbers);
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
    EXPECT_EQ(other->CachedRecordCount(), 780u);
  }
  // Without room for a group the miss reads its record only.
  table_.Settings.DataBufferSize = 389 * kR;
  auto small = OpenFile();
  TRecord* record = nullptr;
  TScopedOsFaults counter;
  ASSERT_TRUE(small->GetRecordBuffer(&cursor_, 500, record,
                                     {.Forward = true, .UseCursorCount = true, .ReadAhead = true}));
  small->UnpinRecord(record);
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
  EXPECT_EQ(CachedNumbers(*small), (std::vector<uint32_t>{500}));
}

// A group reaching past the file's end (records this process appended and
// has not written) is no error as long as the record asked for arrived.
TEST_F(DataFileTest, AGroupPastTheWrittenRecordsKeepsWhatArrived) {
  CreateSample(4);
  std::string bytes = Bytes();
  bytes.resize(kRecordsAt + 2 * kR);  // records 3 and 4 missing
  WriteFileText(folder_.File("CLIENTES.DAT"), bytes);
  auto file = OpenFile();
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 2, record, {.ReadAhead = true}));
  EXPECT_EQ(record->GetNumber(), 2u);
  file->UnpinRecord(record);
  EXPECT_EQ(CachedNumbers(*file), (std::vector<uint32_t>{1, 2}));
  // The missing record itself is still refused in a shared table.
  EXPECT_EQ(ErrorCodeOf([&] { file->GetRecordBuffer(&cursor_, 3, record, {.ReadAhead = true}); }),
            ORDO_READERR);
}

TEST_F(DataFileTest, ShortReadsAreAcceptedOnlyForOwnUnwrittenRecords) {
  CreateSample(4);
  std::string bytes = Bytes();
  bytes.resize(kRecordsAt + 2 * kR);  // records 3 and 4 missing
  WriteFileText(folder_.File("CLIENTES.DAT"), bytes);
  struct Case {
    const char* name;
    bool exclusive, transaction, filesChanged;
    uint16_t code;
  };
  const Case cases[] = {
      {"shared", false, false, true, ORDO_READERR},
      {"exclusive, nothing written here", true, false, false, ORDO_READERR},
      {"exclusive with own changes", true, false, true, ORDO_FILECORRUPT},
      {"transaction with own changes", false, true, true, ORDO_FILECORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_.InTransaction = c.transaction;
    table_.FilesChanged = c.filesChanged;
    auto file = OpenFile(c.exclusive);
    TRecord* record = nullptr;
    // Reading 1..4 gets two records: tolerated, but record 3 is not there.
    EXPECT_EQ(ErrorCodeOf([&] { file->GetRecordBuffer(&cursor_, 3, record, {.ReadAhead = true}); }),
              c.code);
    if (c.code == ORDO_FILECORRUPT) {
      EXPECT_EQ(CachedNumbers(*file), (std::vector<uint32_t>{1, 2}));
    }
  }
}

TEST_F(DataFileTest, BeforeImagesPutBackAChangeWhoseWritesReachedTheFile) {
  CreateSample(5);
  // Two records' worth of cache: the change's own records are written to
  // make room, as a table held exclusively does.
  table_.Settings.DataBufferSize = 2 * kR;
  auto file = OpenFile(true);
  const auto name = [](const char* text) { return RecordBytes(0, 0, 0, text); };
  // A change of an earlier post, not written yet.
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 2, record, {.Forward = true}));
  record->CopyFieldData(name("ANTES").data());
  file->UnpinRecord(record);
  const std::string before = CachedRecord(*file, 1);
  const std::string third = CachedRecord(*file, 3);
  const uint32_t changes = file->GetChangeCount();
  const int64_t size = file->GetFileSize();

  file->OpenBeforeImages();
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 1, record, {.Forward = true}));
  record->CopyFieldData(name("NUEVO").data());
  file->UnpinRecord(record);
  EXPECT_EQ(Insert(*file, "R6"), 6u);
  EXPECT_EQ(Insert(*file, "R7"), 7u);
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 3, record, {.Forward = true}));
  file->FreeRecord(record);
  file->UnpinRecord(record);
  // Everything reaches the file, the appended records included.
  file->WriteDirtyRecords();
  ASSERT_EQ(file->GetFileSize(), size + 2 * kR);
  file->RestoreBeforeImages();
  file->CloseBeforeImages();

  // The file is cut back, the header and the records are as before the
  // change (the earlier post's change kept), and the counter moved on.
  EXPECT_EQ(file->GetFileSize(), size);
  EXPECT_EQ(file->GetNextRecordNumber(), 6u);
  EXPECT_EQ(file->GetFirstFreeRecord(), 6u);
  EXPECT_EQ(file->GetLastRecordID(), 5u);
  EXPECT_GT(file->GetChangeCount(), changes);
  EXPECT_EQ(CachedRecord(*file, 1), before);
  EXPECT_EQ(CachedRecord(*file, 3), third);
  // Written out, the file holds the records as they were before the change.
  Flush(*file);
  file->Close();
  EXPECT_EQ(Bytes().size(), kRecordsAt + 5 * kR);
  EXPECT_EQ(StoredRecord(1), AsString(RecordBytes(0, 1, 1, "R1")));
  EXPECT_EQ(StoredRecord(2), AsString(RecordBytes(0, 2, 2, "ANTES")));
  EXPECT_EQ(StoredRecord(3), AsString(RecordBytes(0, 3, 3, "R3")));
}

TEST_F(DataFileTest, RecordAndWriteLocksConflictBetweenTables) {
  CreateSample(10);
  auto first = OpenFile();
  auto second = OpenFile();
  EXPECT_TRUE(first->LockRecord(7));
  EXPECT_FALSE(second->LockRecord(7));
  EXPECT_TRUE(second->LockRecord(8));
  // Another descriptor of the file opened and closed leaves the locks alone.
  {
    auto third = OpenFile();
    third->Close();
  }
  EXPECT_FALSE(second->LockRecord(7));
  EXPECT_FALSE(first->LockRecord(0));
  EXPECT_FALSE(first->LockRecord(200000001));
  EXPECT_TRUE(first->UnlockRecord(7));
  EXPECT_TRUE(second->LockRecord(7));

  EXPECT_TRUE(first->WriteLock());
  table_.LockRetry = {5, 1};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second->WriteLock());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4));
  EXPECT_TRUE(first->WriteUnlock());
  EXPECT_TRUE(second->WriteLock());
  EXPECT_TRUE(second->WriteUnlock());
}

TEST_F(DataFileTest, FieldDescriptorLookups) {
  CreateSample(0);
  auto file = OpenFile();
  TFieldDescriptor field{};
  ASSERT_TRUE(file->GetFieldDescriptorByName("nombre", field));
  EXPECT_EQ(field.Offset, 9);
  EXPECT_EQ(field.LookupPosition, 2);
  EXPECT_EQ(file->GetFieldIndex("Id"), 1u);
  EXPECT_EQ(file->GetFieldIndex("OTRO"), 0u);
  EXPECT_EQ(file->GetFieldIndex("NOMBREX"), 0u);
  EXPECT_EQ(file->GetFieldIndex("NOMBR"), 0u);
  ASSERT_TRUE(file->GetFieldDescriptorByNumber(1, field));
  EXPECT_EQ(field.LookupPosition, 1);
  EXPECT_FALSE(file->GetFieldDescriptorByNumber(3, field));
  for (uint32_t position : {0u, 3u}) {
    EXPECT_EQ(ErrorCodeOf([&] { file->GetFieldDescriptor(position, field); }), ORDO_OUTOFRANGE);
  }
  // SetFieldDescriptor never touches type, sizes or offset.
  TFieldDescriptor definition{};
  definition.FieldNumber = 2;
  definition.Name.Assign("APELLIDO");
  definition.FieldType = eftBlob;
  definition.Offset = 99;
  file->SetFieldDescriptor(2, definition);
  file->GetFieldDescriptor(2, field);
  EXPECT_EQ(field.Name.Str(), "APELLIDO");
  definition.Name.Assign("A\xD1O");  // Windows-1252 "AÑO"
  file->SetFieldDescriptor(2, definition);
  EXPECT_EQ(file->GetFieldIndex("a\xF1o"), 2u);
  EXPECT_EQ(file->GetFieldIndex("ANO"), 0u);
  file->GetFieldDescriptor(2, field);
  EXPECT_EQ(field.FieldType, eftString);
  EXPECT_EQ(field.Offset, 9);
}

TEST_F(DataFileTest, TruncateEmptiesTheFileAndKeepsCounting) {
  CreateSample(5);
  auto file = OpenFile(true);
  const uint32_t counter = file->GetChangeCount();
  file->Truncate();
  file->DiscardRecords();
  EXPECT_EQ(file->GetRecordCount(), 0u);
  EXPECT_EQ(file->GetLastRecordID(), 0u);
  Flush(*file);
  EXPECT_EQ(Bytes().size(), kRecordsAt);
  EXPECT_EQ(file->GetChangeCount(), counter + 1);
  EXPECT_EQ(Insert(*file, "PRIMERO"), 1u);
}

}  // namespace
}  // namespace ordo
