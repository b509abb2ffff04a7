/*
 * Runs TDataFile::SortRecords and TSortKeys on small tables and checks what ends up in the table
 * file. Create builds a table row by row, the sort runs, and Stored reads the records back through
 * a second data file object, which closes the sorted one. DataBufferCount steers the path: with
 * the whole table cached the sort works in memory, otherwise it writes runs of about that many
 * records into the owner's private directory and merges them. Several tests loop over a large and
 * a tiny budget and expect the same result from both. The grouping tests add callbacks whose log
 * shows the order in which groups are started, folded, finished and filtered.
 */
#include "engine/storage/record_sort.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/files/file_list.h"
#include "engine/storage/data_file.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using platform::test::TTempFolder;
using platform::test::WriteFileText;
using test::Field;
using test::TFakeCursor;
using test::TFakeTable;

// ID auto-increment, NOMBRE string 10, GRUPO string 4, CANTIDAD integer,
// CUENTA integer.
constexpr uint32_t kR = 37;
// Where record 1 starts: 127 bytes of header plus 768 for each of the five field descriptors, so
// 3967. A table of two records is then 3967 + 2 * 37 = 4041 bytes long.
constexpr uint32_t kFirstRecord = 127 + 5 * 768;
constexpr uint16_t kSpanish = 0x0C0A;

// The last argument is the field's offset in the record. From NOMBRE on it points at a flag byte
// that is 0 for null, with the value behind it: NOMBRE takes 1 + 10 + 1 bytes from 9, so GRUPO
// starts at 21. ID has offset 5, the record id in the record's own header. The offsets must agree
// with kR and with the literal offsets used in Create, Stored and TGroupLog.
std::vector<TFieldDescriptor> Fields() {
  return {Field(1, "ID", eftInteger, efsAutoInc, 0, 5), Field(2, "NOMBRE", eftString, 0, 10, 9),
          Field(3, "GRUPO", eftString, 0, 4, 21), Field(4, "CANTIDAD", eftInteger, 0, 0, 27),
          Field(5, "CUENTA", eftInteger, 0, 0, 32)};
}

// The position counts from 1, as the fields do: 3 is GRUPO. The descriptor is a fresh copy, so
// setting the direction leaves the table's own fields alone.
TFieldDescriptor SortField(uint32_t position, bool descending = false) {
  TFieldDescriptor field = Fields()[position - 1];
  field.Descending = descending ? 1 : 0;
  return field;
}

// Skips the flag byte without looking at it, so a null integer reads as whatever bytes lie behind
// the flag. The copy through memcpy is needed because values such as the one at 28 may not be
// aligned within the buffer.
int32_t GetInt(const uint8_t* record, uint32_t offset) {
  int32_t value;
  std::memcpy(&value, record + offset + 1, 4);
  return value;
}
void PutInt(uint8_t* record, uint32_t offset, int32_t value) {
  record[offset] = 1;
  std::memcpy(record + offset + 1, &value, 4);
}
// Reads up to the zero byte behind the text, so the field must be terminated within its room. A
// null gives "<null>", which keeps it apart from an empty string.
std::string GetText(const uint8_t* record, uint32_t offset) {
  return record[offset] == 0 ? "<null>"
                             : std::string(reinterpret_cast<const char*>(record + offset + 1));
}

// One stored row as the tests see it.
struct TRow {
  // No value means a null NOMBRE; an empty string is a value of its own. At most 10 bytes fit,
  // since Create copies the text without checking its length.
  std::optional<std::string> Name;
  std::string Group;
  int32_t Amount = 0;
  bool operator==(const TRow&) const = default;
};

// Number and Id are compared along with the fields because the sort renumbers both: the record in
// place n is expected to carry n as its number and as its id, whatever id it had before.
struct TStored {
  uint32_t Number;  // word at 1
  uint32_t Id;      // record id
  std::string Name, Group;
  int32_t Amount, Count;
  bool operator==(const TStored&) const = default;
};

class TFakeOwner : public TSortTableHooks {
 public:
  std::string Directory;
  // Wider than the count it receives, so that -1 can mean SetRecordCount was not called.
  int64_t RecordCount = -1;
  std::string GetPrivateDirectory() const override { return Directory; }
  void SetRecordCount(uint32_t count) override { RecordCount = count; }
};

class RecordSortTest : public ::testing::Test {
 protected:
  RecordSortTest() {
    // Kept apart from the table files, which lie one level up, so that whatever is found in it was
    // put there by a sort.
    std::filesystem::create_directory(folder_.File("priv"));
    owner_.Directory = folder_.File("priv");
  }

  // A new table with the rows; its records stay cached (all of them when
  // the cache may hold them) and are written to disk.
  std::unique_ptr<TDataFile> Create(const std::vector<TRow>& rows, uint16_t language = 0,
                                    bool encrypted = false, const char* name = "RESULT.DAT") {
    auto file = std::make_unique<TDataFile>(&table_);
    file->FileName = folder_.File(name);
    file->InMemory = inMemory_;
    file->Exclusive = true;
    file->InitDataHeader(language, 0, 0, 0, encrypted, "clave", "", 0, Fields());
    for (const TRow& row : rows) {
      TRecord* record = nullptr;
      EXPECT_TRUE(file->TakeFreeRecord(&cursor_, record));
      // Zeroes the record and gives it the next record id. Ids therefore follow the order of the
      // rows, which is what the tests for equal keys rely on, and the zeroed bytes serve as the
      // terminators of the texts copied below.
      record->Clear(true);
      uint8_t* b = record->GetBuffer();
      if (row.Name) {
        // Only a present name sets the flag; for a null one the flag stays 0 from Clear.
        b[9] = 1;
        std::memcpy(b + 10, row.Name->data(), row.Name->size());
      }
      b[21] = 1;
      std::memcpy(b + 22, row.Group.data(), row.Group.size());
      PutInt(b, 27, row.Amount);
      PutInt(b, 32, 0);
      // The fields were written straight into the buffer, so the record has to be marked by hand
      // for WriteDirtyRecords to pick it up.
      record->SetModified(true);
      file->UnpinRecord(record);
    }
    file->WriteDirtyRecords();
    file->WriteFieldDescriptors();
    file->WriteHeader(false);
    return file;
  }

  // Every record as stored, read through a new data file object.
  std::vector<TStored> Stored(TDataFile& sorted) {
    // The new object learns the record count from the file, so the header goes out before the old
    // object is closed.
    sorted.WriteHeader(false);
    TFakeTable table;
    TDataFile file(&table);
    file.FileName = sorted.FileName;
    file.InMemory = sorted.InMemory;
    // The sorted object stays closed after this; a test that wants to use it again must call Open
    // first.
    sorted.Close();
    file.Open();
    std::vector<TStored> out;
    for (uint32_t n = 1; n <= file.GetRecordCount(); ++n) {
      TRecord* record = nullptr;
      EXPECT_TRUE(file.GetRecordBuffer(&cursor_, n, record, {.Forward = true, .ReadAhead = true}));
      const uint8_t* b = record->GetBuffer();
      uint32_t word1, id;
      std::memcpy(&word1, b + 1, 4);
      std::memcpy(&id, b + 5, 4);
      out.push_back({word1, id, GetText(b, 9), GetText(b, 21), GetInt(b, 27), GetInt(b, 32)});
      // A sorted table has no deleted records between the active ones, and the unsorted tables
      // read here have none either.
      EXPECT_EQ(b[0], rsActive);
      file.UnpinRecord(record);
    }
    return out;
  }

  // A limit of -1 means no limit, while 0 is a real limit that keeps nothing.
  uint32_t Sort(TDataFile& file, std::vector<TFieldDescriptor> fields, bool caseInsensitive = false,
                bool distinct = false, int64_t limit = -1) {
    return file.SortRecords(
        owner_, fields, {.CaseInsensitive = caseInsensitive, .Distinct = distinct, .Limit = limit});
  }

  std::vector<std::string> Names(TDataFile& file) {
    std::vector<std::string> names;
    for (const TStored& row : Stored(file)) names.push_back(row.Name);
    return names;
  }

  size_t RunFilesLeft() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(owner_.Directory)) {
      (void)entry;
      ++count;
    }
    return count;
  }

  TTempFolder folder_;
  TFakeTable table_;
  TFakeCursor cursor_;
  TFakeOwner owner_;
  bool inMemory_ = false;
};

// The same seed gives the same rows on each run. About one name in ten is null and amounts go from
// -25 to 24. With 5 groups and 50 amounts there are 250 possible keys, so 500 rows must contain
// equal ones and the record id has to decide between them.
std::vector<TRow> RandomRows(uint32_t count, uint32_t seed) {
  std::mt19937 random(seed);
  const char* groups[] = {"N", "S", "E", "O", "NE"};
  std::vector<TRow> rows;
  for (uint32_t i = 0; i < count; ++i) {
    TRow row;
    if (random() % 10 != 0) row.Name = "n" + std::to_string(random() % 40);
    row.Group = groups[random() % 5];
    row.Amount = static_cast<int32_t>(random() % 50) - 25;
    rows.push_back(row);
  }
  return rows;
}

// GRUPO ascending, CANTIDAD descending, then the record id: the order the
// sort must give, worked out here without the engine's keys.
std::vector<TStored> ExpectedOrder(const std::vector<TRow>& rows) {
  std::vector<uint32_t> order(rows.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The indexes start in row order and the sort is stable, so rows with equal keys stay in the
  // order of their record ids. Groups compare byte by byte, which matches a table of language 0:
  // E, N, NE, O, S.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (rows[a].Group != rows[b].Group) return rows[a].Group < rows[b].Group;
    return rows[a].Amount > rows[b].Amount;
  });
  std::vector<TStored> out;
  for (uint32_t i = 0; i < order.size(); ++i) {
    const TRow& row = rows[order[i]];
    // Number and id both come from the new place, not from the row: if row 5 sorts first, it is
    // expected as record 1 with id 1.
    out.push_back({i + 1, i + 1, row.Name.value_or("<null>"), row.Group, row.Amount, 0});
  }
  return out;
}

TEST_F(RecordSortTest, InMemoryAndExternalPathsGiveTheSameFile) {
  const std::vector<TRow> rows = RandomRows(500, 7);
  const std::vector<TFieldDescriptor> key = {SortField(3), SortField(4, true)};
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    // Room for the whole table in the cache, which is what lets the first sort work without run
    // files; the assertion on the cached count below makes sure of it.
    table_.Settings.DataBufferSize = 1 << 20;
    table_.Settings.DataBufferCount = 8192;
    auto memory = Create(rows, 0, encrypted, "MEMORIA.DAT");
    ASSERT_EQ(memory->CachedRecordCount(), rows.size());
    EXPECT_EQ(Sort(*memory, key), rows.size());
    // The cached records are gone after the sort, so what Stored reads next comes from the file.
    EXPECT_EQ(memory->CachedRecordCount(), 0u);
    const std::vector<TStored> inMemory = Stored(*memory);
    EXPECT_EQ(inMemory, ExpectedOrder(rows));

    // Runs of 7 records: 72 runs, more than a merge takes at once.
    table_.Settings.DataBufferCount = 7;
    auto external = Create(rows, 0, encrypted, "DISCO.DAT");
    ASSERT_LT(external->CachedRecordCount(), rows.size());
    EXPECT_EQ(Sort(*external, key), rows.size());
    EXPECT_EQ(owner_.RecordCount, -1);  // a plain sort keeps the count
    EXPECT_EQ(Stored(*external), inMemory);
    // Byte for byte but the header's time of the last write (the two files
    // may be written in different seconds).
    const auto withoutTime = [&](const char* name) {
      std::string bytes = ReadFileText(folder_.File(name));
      // The 8 bytes from 27 to 34 are blanked. The length check keeps a shorter file from being
      // padded here, so that it still differs.
      if (bytes.size() >= 35) bytes.replace(27, 8, 8, '\0');
      return bytes;
    };
    EXPECT_EQ(withoutTime("DISCO.DAT"), withoutTime("MEMORIA.DAT"));
    EXPECT_EQ(RunFilesLeft(), 0u);
  }
}

TEST_F(RecordSortTest, ExternalSortStaysWithinTheOpenFileLimit) {
  const std::vector<TRow> rows = RandomRows(400, 11);
  const std::vector<TFieldDescriptor> key = {SortField(3), SortField(4, true)};
  table_.Settings.DataBufferCount = 3;  // 134 runs
  auto file = Create(rows);
  // The soft limit applies to the whole process, so it is saved here and put back right after the
  // sort; later tests would otherwise run short of files.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  size_t open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    // The directory being listed has a descriptor of its own and is counted too, though it is
    // closed again before the sort.
    ++open;
  }
  rlimit lowered = saved;
  // Leaves room for about a dozen more files, far fewer than the 134 runs, so a merge that held
  // one descriptor for each run would fail. Only the soft limit is lowered, which is why it can be
  // raised again.
  lowered.rlim_cur = open + 12;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  uint32_t count = 0;
  // An expectation and not an assertion: an assertion would leave the test on failure and skip the
  // line that restores the limit.
  EXPECT_NO_THROW(count = Sort(*file, key));
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(count, rows.size());
  EXPECT_EQ(Stored(*file), ExpectedOrder(rows));
  EXPECT_EQ(RunFilesLeft(), 0u);
}

TEST_F(RecordSortTest, InMemoryTableSortsThroughInMemoryRunFiles) {
  inMemory_ = true;
  const std::vector<TRow> rows = RandomRows(100, 3);
  // 100 records in runs of 9 make 12 runs, the last with a single record.
  table_.Settings.DataBufferCount = 9;
  auto file = Create(rows);
  const size_t registered = FileRegistry().RegisteredCount(true);
  EXPECT_EQ(Sort(*file, {SortField(3), SortField(4, true)}), rows.size());
  // In-memory run files do not show up in the private directory, so the registry is asked instead:
  // the same number of in-memory files before and after means the sort removed its own.
  EXPECT_EQ(FileRegistry().RegisteredCount(true), registered);
  EXPECT_EQ(Stored(*file), ExpectedOrder(rows));
  EXPECT_EQ(RunFilesLeft(), 0u);
  // The in-memory table outlives the objects that opened it, which is how Stored could read it by
  // name. It has to be deleted explicitly or it would remain in the registry.
  FileRegistry().DeleteFile(folder_.File("RESULT.DAT"), true);
}

TEST_F(RecordSortTest, RunFilesGoWhenTheSortFails) {
  const std::vector<TRow> rows = RandomRows(60, 5);
  struct TCase {
    const char* Name;
    TOsCall Call;
    // How many calls of this kind go through before the failing one: 0 fails the first, 2 fails
    // the third.
    int Skip;
    uint16_t Code;
  };
  // The first writes are run files (nothing is dirty); the reads after the
  // table's chunks are the merge's.
  const TCase cases[] = {{"first run file write", TOsCall::Pwrite, 0, ORDO_WRITEERR},
                         {"third run file write", TOsCall::Pwrite, 2, ORDO_WRITEERR},
                         {"merge read", TOsCall::Pread, 8, ORDO_READERR}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    table_.Settings.DataBufferCount = 10;
    auto file = Create(rows);
    // With the cache emptied the sort has to read the table from disk and go through run files: 60
    // records with room for 10 make 6 runs.
    file->DiscardRecords();
    // Every failure comes before the sorted records are written back.
    const std::string before = ReadFileText(folder_.File("RESULT.DAT"));
    uint16_t code = 0;
    {
      // The faults end with this block, so the checks that follow read the real files undisturbed.
      TScopedOsFaults faults;
      faults.Add({c.Call, EIO, c.Skip});
      try {
        Sort(*file, {SortField(2)});
      } catch (const EOrdoEngineError& e) {
        code = e.ErrorCode;
      }
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(RunFilesLeft(), 0u);
    // The table is as it was: every record in its place, and it still sorts.
    EXPECT_EQ(ReadFileText(folder_.File("RESULT.DAT")), before);
    std::vector<TStored> stored = Stored(*file);
    ASSERT_EQ(stored.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(stored[i].Name, rows[i].Name.value_or("<null>"));
    // Stored closed the table, so it is opened again before the same object sorts once more.
    file->Open();
    EXPECT_EQ(Sort(*file, {SortField(3), SortField(4, true)}), rows.size());
    EXPECT_EQ(Stored(*file), ExpectedOrder(rows));
  }
}

TEST_F(RecordSortTest, DistinctKeepsOneRecordPerKeyAndCutsTheFile) {
  for (uint32_t budget : {8192u, 1u}) {
    SCOPED_TRACE(budget);
    // The table is built with a large cache in both rounds, and only then is the budget set. With
    // a budget of 1 the cache is also emptied, since records that are still cached would let the
    // sort stay in memory.
    table_.Settings.DataBufferCount = 8192;
    auto file = Create({{"B", "x", 1}, {"A", "x", 2}, {"B", "x", 3}});
    table_.Settings.DataBufferCount = budget;
    if (budget == 1) file->DiscardRecords();
    owner_.RecordCount = -1;
    EXPECT_EQ(Sort(*file, {SortField(2)}, false, true), 2u);
    EXPECT_EQ(file->GetNextRecordNumber(), 3u);
    EXPECT_EQ(owner_.RecordCount, 2);
    EXPECT_EQ(std::filesystem::file_size(file->FileName), kFirstRecord + 2 * kR);
    // Of the two B records the one with the lower record id is kept, so the amount is 1 and not 3.
    const std::vector<TStored> expected = {{1, 1, "A", "x", 2, 0}, {2, 2, "B", "x", 1, 0}};
    EXPECT_EQ(Stored(*file), expected);
  }
}

TEST_F(RecordSortTest, PlainSortKeepsEveryRecordAndTheCount) {
  auto file = Create({{"B", "x", 1}, {"A", "x", 2}, {"B", "x", 3}});
  owner_.RecordCount = -1;
  EXPECT_EQ(Sort(*file, {SortField(2)}), 3u);
  EXPECT_EQ(file->GetNextRecordNumber(), 4u);
  EXPECT_EQ(owner_.RecordCount, -1);
  const std::vector<TStored> expected = {
      {1, 1, "A", "x", 2, 0}, {2, 2, "B", "x", 1, 0}, {3, 3, "B", "x", 3, 0}};
  EXPECT_EQ(Stored(*file), expected);
}

TEST_F(RecordSortTest, DeletedRecordsAreLeftOut) {
  auto file = Create({{"C", "x", 1}, {"A", "x", 2}, {"B", "x", 3}});
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 2, record, {.Forward = true}));
  // Record 2 is the A row. Freeing it makes it the head of the chain of free records, which the
  // sort must clear since the rewritten file has no gaps.
  file->FreeRecord(record);
  file->UnpinRecord(record);
  EXPECT_EQ(file->Header().FirstFreeRecord, 2u);
  EXPECT_EQ(Sort(*file, {SortField(2)}), 2u);
  EXPECT_EQ(file->Header().FirstFreeRecord, 0u);
  // No duplicates were asked to go and no limit was set, yet the owner is told: two records remain
  // of the three in the file.
  EXPECT_EQ(owner_.RecordCount, 2);
  const std::vector<TStored> expected = {{1, 1, "B", "x", 3, 0}, {2, 2, "C", "x", 1, 0}};
  EXPECT_EQ(Stored(*file), expected);
}

TEST_F(RecordSortTest, KeysByLocaleDirectionAndCase) {
  // "\xF1" is n with tilde in the tables' code page.
  const std::vector<TRow> rows = {{"o", "", 0}, {"\xF1u", "", 0}, {"nz", "", 0}, {"b", "", 0},
                                  {"A", "", 0}, {"a", "", 0},     {"B", "", 0},  {"nz", "", 0}};
  struct TCase {
    const char* Name;
    uint16_t Language;
    bool Descending;
    bool CaseInsensitive;
    std::vector<std::string> Order;
  };
  // The hex escape ends at the u because that is not a hex digit. A letter from a to f in its
  // place would be taken as part of the escape.
  const std::string enye = "\xF1u";
  // Ties fall back to the record id. In the case-insensitive orders A (5) comes before a (6), but
  // b (4) before B (7). With case, Spanish puts a before A, and the letter \xF1 sorts between n
  // and o instead of behind z as its byte value would.
  const TCase cases[] = {
      {"bytes", 0, false, false, {"A", "B", "a", "b", "nz", "nz", "o", enye}},
      {"bytes, descending", 0, true, false, {enye, "o", "nz", "nz", "b", "a", "B", "A"}},
      {"bytes, case-insensitive", 0, false, true, {"A", "a", "b", "B", "nz", "nz", "o", enye}},
      {"Spanish", kSpanish, false, false, {"a", "A", "b", "B", "nz", "nz", enye, "o"}},
      {"Spanish, descending", kSpanish, true, false, {"o", enye, "nz", "nz", "B", "b", "A", "a"}},
      {"Spanish, case-insensitive",
       kSpanish,
       false,
       true,
       {"A", "a", "b", "B", "nz", "nz", enye, "o"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A budget of 2 splits the eight rows into 4 runs, so the same orders must also come out of a
    // merge.
    for (uint32_t budget : {8192u, 2u}) {
      SCOPED_TRACE(budget);
      table_.Settings.DataBufferCount = 8192;
      auto file = Create(rows, c.Language);
      table_.Settings.DataBufferCount = budget;
      if (budget == 2) file->DiscardRecords();
      Sort(*file, {SortField(2, c.Descending)}, c.CaseInsensitive);
      const std::vector<TStored> stored = Stored(*file);
      std::vector<std::string> names;
      for (const TStored& row : stored) names.push_back(row.Name);
      EXPECT_EQ(names, c.Order);
    }
  }
}

TEST(SortKeysTest, RecordIdDecidesOnlyBetweenEqualKeys) {
  std::vector<uint8_t> first(kR, 0), second(kR, 0), other(kR, 0);
  for (auto* record : {&first, &second, &other}) {
    (*record)[9] = 1;
    std::memcpy(record->data() + 10, "igual", 5);
  }
  // Makes the third text "jgual", which sorts after "igual", while its record id of 1 is the
  // lowest. Field and id thus point in opposite directions, and the comparison shows which one
  // decides.
  other[10] = 'j';
  const uint32_t ids[] = {7, 8, 1};  // record ids at 5
  std::memcpy(first.data() + 5, &ids[0], 4);
  std::memcpy(second.data() + 5, &ids[1], 4);
  std::memcpy(other.data() + 5, &ids[2], 4);
  for (uint16_t language : {uint16_t(0), kSpanish}) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(language) + (descending ? " descending" : ""));
      const std::vector<TFieldDescriptor> fields = {SortField(2, descending)};
      const TSortKeys keys(fields, true, language, 0);
      // One flag byte, the ten characters with their terminator, and the record id at the end: 16
      // bytes.
      EXPECT_EQ(keys.KeyLength(), 1u + 11u + 4u);
      std::vector<uint8_t> k1(keys.KeyLength()), k2(keys.KeyLength()), k3(keys.KeyLength());
      keys.BuildSortKey(first.data(), k1.data());
      keys.BuildSortKey(second.data(), k2.data());
      keys.BuildSortKey(other.data(), k3.data());
      EXPECT_EQ(keys.CompareSortKeys(k1.data(), k2.data(), false), 0);
      // The last argument lets the record id break the tie. It counts upward even when the field
      // is descending, so id 7 comes before id 8 in both directions.
      EXPECT_LT(keys.CompareSortKeys(k1.data(), k2.data(), true), 0);
      EXPECT_GT(keys.CompareSortKeys(k2.data(), k1.data(), true), 0);
      // The field decides before the record id, in the field's direction.
      const int expected = descending ? 1 : -1;
      EXPECT_EQ(keys.CompareSortKeys(k1.data(), k3.data(), true), expected);
    }
  }
}

TEST_F(RecordSortTest, EqualKeysKeepTheirRecordIdOrder) {
  auto file = Create({{"X", "b", 1}, {"X", "a", 2}, {"X", "b", 3}, {"X", "a", 4}});
  // Descending puts group b before a, but within a group the ids still rise: amounts 1 and 3, then
  // 2 and 4.
  Sort(*file, {SortField(3, true)});
  std::vector<int32_t> amounts;
  for (const TStored& row : Stored(*file)) amounts.push_back(row.Amount);
  EXPECT_EQ(amounts, (std::vector<int32_t>{1, 3, 2, 4}));
}

// Grouping through callbacks that keep a log: CANTIDAD is summed, CUENTA
// counts the records of a group, GRUPO becomes "fin" when the group is
// finished; the filter keeps groups whose sum reaches MinSum.
struct TGroupLog {
  std::vector<std::string> Calls;
  int32_t MinSum = INT32_MIN;
  bool ThrowOnFold = false;

  // Name and amount together, such as "A2". The amount is the one at the moment of the call, so a
  // group that has been folded shows its running sum.
  static std::string Id(const uint8_t* record) {
    return GetText(record, 9) + std::to_string(GetInt(record, 27));
  }
  static void Group(void* data, bool init, const uint8_t* source, uint8_t* target) {
    auto* log = static_cast<TGroupLog*>(data);
    // Logged before the target changes, so a fold of 8 into 2 reads "fold A8 A2" and the sum 10
    // shows up only in later calls.
    log->Calls.push_back((init ? "init " : "fold ") + Id(source) + " " + Id(target));
    if (init) {
      // The target is the first record of the new group and already holds its own amount, so only
      // the count needs a start value. The source is then the previous group's record, or the
      // target itself for the first group, and must not be changed.
      PutInt(target, 32, 1);
    } else {
      if (log->ThrowOnFold) RaiseEngineError(ORDO_INVALIDFILTER);
      PutInt(target, 27, GetInt(target, 27) + GetInt(source, 27));
      PutInt(target, 32, GetInt(target, 32) + 1);
    }
  }
  static void Finish(void* data, bool init, uint8_t* record, uint8_t* same) {
    auto* log = static_cast<TGroupLog*>(data);
    log->Calls.push_back(std::string("finish ") + (init ? "init " : "") + Id(record) +
                         (same == record ? "" : " other"));
    // Four bytes, with the terminator, go behind the flag byte at 21; they stay within GRUPO's
    // room of 4 characters and a zero.
    std::memcpy(record + 22, "fin", 4);
  }
  static bool Filter(void* data, bool init, uint8_t* record, uint8_t* same) {
    auto* log = static_cast<TGroupLog*>(data);
    log->Calls.push_back(std::string("filter ") + (init ? "init " : "") + Id(record) +
                         (same == record ? "" : " other"));
    // Runs after the folding, so it judges the sum of the group and not a single record's amount.
    return GetInt(record, 27) >= log->MinSum;
  }
};

class RecordGroupingTest : public RecordSortTest {
 protected:
  uint32_t Group(TDataFile& file, TGroupLog& log, int64_t limit, bool finish = true,
                 bool filter = true) {
    return file.SortRecords(owner_, std::vector<TFieldDescriptor>{SortField(2)},
                            {.CallbackData = &log,
                             .Grouping = true,
                             .GroupCallback = &TGroupLog::Group,
                             .FinishEnabled = finish,
                             .FinishCallback = &TGroupLog::Finish,
                             .FilterEnabled = filter,
                             .FilterCallback = &TGroupLog::Filter,
                             .Limit = limit});
  }
  // One row for each letter, with amounts 1, 2, 4 and so on. Since they double, a sum tells
  // exactly which rows went into it: 10 can only be 2 + 8. Names of up to 30 letters keep the
  // amount within an int32_t.
  static std::vector<TRow> Rows(const std::string& names) {
    std::vector<TRow> rows;
    int32_t amount = 1;
    for (char c : names) {
      rows.push_back({std::string(1, c), "g", amount});
      amount *= 2;
    }
    return rows;
  }
};

TEST_F(RecordGroupingTest, CallbacksFoldEachGroupInOrder) {
  for (uint32_t budget : {8192u, 1u}) {
    SCOPED_TRACE(budget);
    table_.Settings.DataBufferCount = 8192;
    auto file = Create(Rows("CABA"));  // C1 A2 B4 A8
    table_.Settings.DataBufferCount = budget;
    if (budget == 1) file->DiscardRecords();
    TGroupLog log;
    EXPECT_EQ(Group(*file, log, -1), 3u);
    // A group is finished and filtered only after the next one has been started, hence "init A10
    // B4" before "finish A10". The last group has no successor and is finished when the records
    // run out.
    const std::vector<std::string> calls = {"init A2 A2", "fold A8 A2", "init A10 B4", "finish A10",
                                            "filter A10", "init B4 C1", "finish B4",   "filter B4",
                                            "finish C1",  "filter C1"};
    EXPECT_EQ(log.Calls, calls);
    const std::vector<TStored> expected = {
        {1, 1, "A", "fin", 10, 2}, {2, 2, "B", "fin", 4, 1}, {3, 3, "C", "fin", 1, 1}};
    EXPECT_EQ(Stored(*file), expected);
    EXPECT_EQ(owner_.RecordCount, 3);
  }
}

TEST_F(RecordGroupingTest, FilterTakesGroupsOut) {
  auto file = Create(Rows("AABBC"));  // A1 A2 B4 B8 C16
  TGroupLog log;
  // The sums are 3 for A, 12 for B and 16 for C, so A goes and the other two move up to records 1
  // and 2.
  log.MinSum = 10;
  EXPECT_EQ(Group(*file, log, -1), 2u);
  const std::vector<TStored> expected = {{1, 1, "B", "fin", 12, 2}, {2, 2, "C", "fin", 16, 1}};
  EXPECT_EQ(Stored(*file), expected);
}

TEST_F(RecordGroupingTest, GroupingWithoutFinishOrFilter) {
  auto file = Create(Rows("ABA"));
  TGroupLog log;
  // The callbacks are still passed along; it is the two flags that keep them from being called.
  EXPECT_EQ(Group(*file, log, -1, false, false), 2u);
  const std::vector<std::string> calls = {"init A1 A1", "fold A4 A1", "init A5 B2"};
  EXPECT_EQ(log.Calls, calls);
}

TEST_F(RecordGroupingTest, LimitEndsOnlyAtAGroupBoundary) {
  struct TCase {
    const char* Name;
    int64_t Limit;
    int32_t MinSum;
    std::vector<TStored> Expected;
  };
  // A limit counts groups that were kept, and the last of them must still take in its remaining
  // records. With a limit of 2, B is complete only with B8, giving 12 and not 4. With a limit of 1
  // and a minimum of 10, A is rejected at 3 and B fills the limit.
  const TCase cases[] = {
      {"two groups complete", 2, INT32_MIN, {{1, 1, "A", "fin", 3, 2}, {2, 2, "B", "fin", 12, 2}}},
      {"a rejected group does not count", 1, 10, {{1, 1, "B", "fin", 12, 2}}},
      {"limit 0 keeps nothing", 0, INT32_MIN, {}},
      {"limit beyond the groups",
       5,
       INT32_MIN,
       {{1, 1, "A", "fin", 3, 2}, {2, 2, "B", "fin", 12, 2}, {3, 3, "C", "fin", 16, 1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto file = Create(Rows("AABBC"));
    TGroupLog log;
    log.MinSum = c.MinSum;
    EXPECT_EQ(Group(*file, log, c.Limit), c.Expected.size());
    EXPECT_EQ(Stored(*file), c.Expected);
    // No group is finished or filtered twice, and the group after the last
    // kept one is never started.
    for (const std::string& call : log.Calls) {
      // The doubling amounts make each expected log line unique, so a line that appears twice
      // means a call was repeated.
      EXPECT_EQ(std::count(log.Calls.begin(), log.Calls.end(), call), 1) << call;
    }
    if (c.Limit == 2) {
      EXPECT_EQ(std::count_if(log.Calls.begin(), log.Calls.end(),
                              [](const std::string& s) { return s.find("C16") != s.npos; }),
                0);
    }
  }
}

TEST_F(RecordSortTest, LimitsOfPlainAndDistinctSorts) {
  for (bool distinct : {false, true}) {
    for (int64_t limit : {0, 2}) {
      SCOPED_TRACE(std::to_string(distinct) + " " + std::to_string(limit));
      auto file = Create({{"C", "", 1}, {"A", "", 2}, {"A", "", 3}, {"B", "", 4}});
      EXPECT_EQ(Sort(*file, {SortField(2)}, false, distinct, limit), uint32_t(limit));
      EXPECT_EQ(owner_.RecordCount, limit);
      EXPECT_EQ(std::filesystem::file_size(file->FileName), kFirstRecord + limit * kR);
      // The limit applies after duplicates are dropped: two records are A and A in a plain sort,
      // but A and B in a distinct one.
      const std::vector<std::string> expected =
          limit == 0 ? std::vector<std::string>{}
                     : (distinct ? std::vector<std::string>{"A", "B"}
                                 : std::vector<std::string>{"A", "A"});
      EXPECT_EQ(Names(*file), expected);
    }
  }
}

TEST_F(RecordGroupingTest, CallbackErrorEndsTheSortAndRemovesRunFiles) {
  // Six records make 3 runs, so run files exist when the first fold, on the second A, raises the
  // error in the middle of the sort.
  table_.Settings.DataBufferCount = 2;
  auto file = Create(Rows("ABABAB"));
  file->DiscardRecords();
  TGroupLog log;
  log.ThrowOnFold = true;
  uint16_t code = 0;
  try {
    Group(*file, log, -1);
  } catch (const EOrdoEngineError& e) {
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, ORDO_INVALIDFILTER);
  EXPECT_EQ(RunFilesLeft(), 0u);
}

TEST_F(RecordSortTest, SortFieldsMustLieInsideTheRecords) {
  auto file = Create({{"B", "", 1}, {"A", "", 2}});
  const std::string before = ReadFileText(file->FileName);
  TFieldDescriptor outside = SortField(5);
  // The field would take 5 bytes from offset 35 and end at 40, past the 37 bytes of the record.
  outside.Offset = kR - 2;
  TFieldDescriptor computed = SortField(4);
  computed.Computed = 1;
  for (const TFieldDescriptor& field : {outside, computed}) {
    uint16_t code = 0;
    try {
      Sort(*file, {field});
    } catch (const EOrdoEngineError& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, ORDO_INVALIDFLDTYPE);
  }
  EXPECT_EQ(ReadFileText(file->FileName), before);
  // Both fields are refused before the sort touches the table: the file is unchanged and the two
  // records are still cached.
  EXPECT_EQ(file->CachedRecordCount(), 2u);
  // The auto-increment field sorts by the record id.
  Sort(*file, {SortField(1, true)});
  EXPECT_EQ(Names(*file), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace ordo
