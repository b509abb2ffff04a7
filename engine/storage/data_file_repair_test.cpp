/*
 * Damages stored table files byte by byte and checks what the data file's verify and repair report
 * and leave behind. A sample table is written and closed, its bytes are edited as a string and put
 * back, and the file is reopened through OpenForRepair, since an ordinary open refuses much of
 * this damage. The table-driven test takes the rows of DamageTable through verify, verify-only,
 * repair, verify again and a second repair. The remaining tests cover what a row can't express:
 * the BLOB limit, marks for rewriting, damage refused at opening, and record access around a wrong
 * record size or count.
 */
#include "engine/storage/data_file_repair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/repair_log.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TTempFolder;
using platform::test::WriteFileText;
using test::ErrorCodeOf;
using test::Field;
using test::TFakeCursor;
using test::TFakeTable;
using Lines = std::vector<std::string>;
using TLog = test::TRecordingRepairLog;

// The sample table: ID auto-increment, NOMBRE string 10, CANTIDAD integer,
// FECHA date, PRECIO BCD with 2 decimals, ACTIVO boolean, NOTAS string 20.
constexpr uint32_t kFields = 7;
// Record size of the sample table, which SampleFields must add up to: the last field, NOTAS,
// starts at 69 and takes a flag byte, a length byte and 20 characters, so 69 + 22 = 91.
constexpr uint32_t kR = 91;
// File offset of record 1: the 127-byte header and seven descriptors of 768 bytes, 127 + 5376 =
// 5503. Record n starts at kFirstRecord + (n - 1) * kR.
constexpr uint32_t kFirstRecord = 127 + kFields * 768;
// With three records the stored next record number is 4, and the record area is 3 * 91 = 273
// bytes. The rows on counts, alignment and the free chain depend on these numbers.
constexpr uint32_t kRecords = 3;

// The argument after the size is the field's offset, and the offsets leave no gap: NOMBRE at 9
// takes 12 bytes, so CANTIDAD starts at 21, takes 5, and FECHA starts at 26. ID sits at 5, inside
// the 9 bytes that begin a record, where the record id is stored. A changed type or size here
// moves all later offsets and kR.
std::vector<TFieldDescriptor> SampleFields() {
  return {Field(1, "ID", eftInteger, efsAutoInc, 0, 5), Field(2, "NOMBRE", eftString, 0, 10, 9),
          Field(3, "CANTIDAD", eftInteger, 0, 0, 21),   Field(4, "FECHA", eftDate, 0, 0, 26),
          Field(5, "PRECIO", eftBCD, 0, 0, 31, 2),      Field(6, "ACTIVO", eftBoolean, 0, 0, 66),
          Field(7, "NOTAS", eftString, 0, 20, 69)};
}

// Edits of the stored bytes of a closed table.
class TStoredBytes {
 public:
  // Keeps a reference, so edits made even through a temporary land in the caller's string, which
  // must outlive this object.
  explicit TStoredBytes(std::string& bytes) : Bytes(bytes) {}
  // Stores the low `size` bytes of the value, lowest first: Put(21, 90, 2) writes 90 and 0. It
  // overwrites and never grows the string, so at + size must not pass its end.
  void Put(size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) Bytes[at + i] = static_cast<char>(value >> (8 * i));
  }
  // The header starts the file, so offsets are file positions. Those used here are 4 BLOB block
  // size, 8 version, 9 free chain head, 13 next record number, 21 record size, 23 field count, 25
  // BLOB field count and 103 language.
  void Header(size_t offset, uint64_t value, int size) { Put(offset, value, size); }
  // Fields count from 1: the descriptor of field 3 starts at 127 + 2 * 768 = 1663. Offsets used
  // here are 0 field number, 2 name, 84 type, 86 declared size, 87 decimals and 90 record offset.
  void Descriptor(uint32_t field, size_t offset, uint64_t value, int size) {
    Put(127 + (field - 1) * 768 + offset, value, size);
  }
  // A short string of the descriptor: length byte and characters as given.
  void Text(uint32_t field, size_t offset, const std::string& text, int length = -1) {
    // Characters of a longer old text stay behind the new one: naming field 2 "A" leaves "OMBRE"
    // after it, outside the length.
    const size_t at = 127 + (field - 1) * 768 + offset;
    // A length of 0 or more replaces the real one, which lets a row store a length byte that
    // disagrees with the characters.
    Bytes[at] = static_cast<char>(length < 0 ? text.size() : size_t(length));
    std::memcpy(&Bytes[at + 1], text.data(), text.size());
  }
  void Name(uint32_t field, const std::string& name) { Text(field, 2, name); }

  // Public so that a row can also append bytes behind the last record, which Put can't do.
  std::string& Bytes;
};

// Fixture around a single table file in a temporary folder. The helpers open the file, do one job
// and let it go again, so successive steps of a test share nothing but the stored bytes, as
// separate runs of a program would.
class DataFileRepairTest : public ::testing::Test {
 protected:
  // Only names the file; the caller chooses between creating it, Open and OpenForRepair. The file
  // keeps a pointer to table_, so it must not outlive the fixture.
  std::unique_ptr<TDataFile> NewFile() {
    auto file = std::make_unique<TDataFile>(&table_);
    file->FileName = folder_.File("ARTICULOS.DAT");
    return file;
  }
  // Uses fatal assertions, which end this helper but not its caller. A test that can't go on
  // without the table wraps the call in ASSERT_NO_FATAL_FAILURE.
  void CreateSample(uint32_t records) {
    auto file = NewFile();
    file->InitDataHeader(0, 0, 0, 0, false, "", "Articulos", 0, SampleFields());
    for (uint32_t i = 1; i <= records; ++i) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->TakeFreeRecord(&cursor_, record));
      record->Clear(true);
      // Fills NOMBRE, the field at offset 9: its flag byte says a value is present and the
      // characters follow from 10. The bytes go straight into the buffer, so the record is marked
      // as modified by hand for WriteDirtyRecords to store it.
      record->GetBuffer()[9] = 1;
      std::memcpy(record->GetBuffer() + 10, "Articulo", 8);
      record->SetModified(true);
      // TakeFreeRecord hands the record out pinned; without this call it would stay held in the
      // cache.
      file->UnpinRecord(record);
    }
    // Records, descriptors and header are held in memory until these three calls; tests that edit
    // the stored bytes need all of them on disk first.
    file->WriteDirtyRecords();
    file->WriteFieldDescriptors();
    file->WriteHeader(false);
    file->Close();
  }
  // Exclusive has to be set before the file is opened. OpenForRepair accepts headers that Open
  // refuses, such as a record size of 0, but still has limits of its own.
  std::unique_ptr<TDataFile> OpenDamaged() {
    auto file = NewFile();
    file->Exclusive = true;
    file->OpenForRepair();
    return file;
  }
  // Reads through the path, so it shows what was written, not what an open TDataFile still holds
  // in memory.
  std::string Bytes() { return ReadFileText(folder_.File("ARTICULOS.DAT")); }
  void SetBytes(const std::string& bytes) { WriteFileText(folder_.File("ARTICULOS.DAT"), bytes); }
  // Gives 0 when verify raises nothing. The opening stays outside ErrorCodeOf, so a file that
  // can't be opened fails the test instead of passing for a verify result.
  uint16_t VerifyCode() {
    auto file = OpenDamaged();
    return ErrorCodeOf([&] { file->VerifyDataFile(); });
  }
  // Repairs (or only verifies) and writes what the repair marked.
  Lines Repair(bool verifyOnly, bool* result = nullptr) {
    auto file = OpenDamaged();
    TLog log;
    const bool sound = file->RepairDataFile(&log, verifyOnly);
    // The result and the log must agree in both modes: true exactly when no line was written. A
    // repair that fixed all it found therefore still answers false.
    EXPECT_EQ(sound, log.Written.empty());
    if (result != nullptr) *result = sound;
    // Both writes also run after a verify-only pass. They store just what is marked as changed, so
    // a verify-only run that marked something by mistake would show up as changed bytes on disk.
    file->WriteFieldDescriptors();
    file->WriteHeader(false);
    file->Close();
    return log.Written;
  }
  // Opens the file afresh, so the name is the one the repair stored. Positions count from 1.
  std::string FieldName(uint32_t position) {
    auto file = OpenDamaged();
    TFieldDescriptor field{};
    file->GetFieldDescriptor(position, field);
    return field.Name.Str();
  }

  // One folder, and so one ARTICULOS.DAT, per test; the rows of a table-driven test replace it in
  // turn. The table and cursor are declared here so that they outlive the files the tests hold as
  // locals.
  TTempFolder folder_;
  TFakeTable table_;
  TFakeCursor cursor_;
};

// Derives the repair transcript from the verify-only one where every finding can be mended. Rows
// with a fault that can't be fixed, or with the language suffix, spell their lines out.
Lines Fixed(const Lines& lines) {
  Lines out;
  for (const std::string& line : lines) out.push_back(line + ", error fixed");
  return out;
}

// One kind of damage: what verify raises, the verify-only and repair
// transcripts, what verify says after the repair, what a second repair still
// finds (only faults that cannot be fixed) and the names the repair leaves.
struct TDamage {
  // Shown in failure messages, and also compared with "ragged end" to choose the file size check,
  // so renaming that row would silently drop it.
  const char* Name;
  // 0 in rows whose damaged size or type changes the record length. With no records stored, no
  // alignment or count finding joins the expected lines.
  uint32_t Records;
  std::function<void(TStoredBytes&)> Damage;
  // The error code VerifyDataFile raises, 0 for none. Verify stops at its first fault, while the
  // transcripts list all findings, so a row can have one code and several lines.
  uint16_t VerifyCode;
  Lines VerifyOnly;
  Lines Repair;
  // 0 also makes the test open the repaired file the ordinary way; another value skips that step.
  uint16_t VerifyAfter = 0;
  Lines SecondRepair = {};
  // Field position, counted from 1, and the name expected there. Fields that must keep their name
  // are listed too, to show which of two clashing fields gave way.
  std::vector<std::pair<uint32_t, std::string>> NamesAfter = {};
};

// 32767 is the 0x7FFF that the rows store at header offset 103.
const std::string kLanguage = "Invalid language id 32767 in table header";
// This finding also names the language that was set, so its ending differs from the one Fixed
// adds.
const std::string kLanguageFixed = ", error fixed and language 0 set";

// Offsets and values are those of the sample table. The order of lines within a row matters, as
// whole transcripts are compared. An old version number yields no line at all: the first row
// expects empty transcripts, yet verify passes after the repair.
std::vector<TDamage> DamageTable() {
  const std::string l30 = "123456789012345678901234567890";
  const std::string a30 = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJ";
  return {
      {"version", kRecords, [](TStoredBytes& b) { b.Header(8, 4, 1); }, ORDO_OLDVERSION, {}, {}},
      // A language this engine cannot load: repair gives the table language
      // 0, which opens.
      {"locale not loadable",
       kRecords,
       [](TStoredBytes& b) { b.Header(103, 0x7FFF, 2); },
       ORDO_CANNOTLOADLDDRV,
       {kLanguage},
       {kLanguage + kLanguageFixed},
       0},
      {"version before locale",
       kRecords,
       [](TStoredBytes& b) {
         // Two faults at once show the order of the checks: verify raises the version error before
         // it looks at the language. The transcripts name just the language, because the version
         // is brought up to date without a finding.
         b.Header(8, 3, 1);
         b.Header(103, 0x7FFF, 2);
       },
       ORDO_OLDVERSION,
       {kLanguage},
       {kLanguage + kLanguageFixed},
       0},
      {"locale before fields",
       kRecords,
       [](TStoredBytes& b) {
         // The language is checked before the fields: verify raises the language error, although
         // the blank name alone would give ORDO_HEADERCORRUPT.
         b.Header(103, 0x7FFF, 2);
         b.Name(3, "   ");
       },
       ORDO_CANNOTLOADLDDRV,
       {kLanguage, "Invalid field name (blank) for field # 3 in table header"},
       {kLanguage + kLanguageFixed,
        "Invalid field name (blank) for field # 3 in table header, error fixed"},
       0},
      {"blank name",
       kRecords,
       [](TStoredBytes& b) { b.Name(3, "   "); },
       ORDO_HEADERCORRUPT,
       {"Invalid field name (blank) for field # 3 in table header"},
       Fixed({"Invalid field name (blank) for field # 3 in table header"}),
       0,
       {},
       {{3, "Repaired_Fld3"}}},
      {"name starts with a digit",
       kRecords,
       [](TStoredBytes& b) { b.Name(2, "1NOMBRE"); },
       ORDO_HEADERCORRUPT,
       {"Invalid field name (first character) for field 1NOMBRE in table header"},
       Fixed({"Invalid field name (first character) for field 1NOMBRE in table header"}),
       0,
       {},
       {{2, "_1NOMBRE"}}},
      {"30 characters starting with a digit",
       kRecords,
       [l30](TStoredBytes& b) { b.Name(2, l30); },
       ORDO_HEADERCORRUPT,
       {"Invalid field name (first character) for field " + l30 + " in table header"},
       Fixed({"Invalid field name (first character) for field " + l30 + " in table header"}),
       0,
       {},
       {{2, "_" + l30.substr(0, 29)}}},
      {"name too long",
       kRecords,
       [](TStoredBytes& b) {
         // The length byte runs into the description, whose length byte (45)
         // reads as "-".
         b.Text(3, 2, "NOMBRE_MUY_LARGO_DE_LA_COLUMNA", 35);
         // The stored length of 35 covers the 30 name characters, this length byte and the four
         // characters "Desc", which is the name the finding shows. The repair cuts it back to the
         // first 30.
         b.Text(3, 33, "Descripcion de la columna de cantidades larga");
       },
       ORDO_HEADERCORRUPT,
       {"Invalid field name (too long) for field NOMBRE_MUY_LARGO_DE_LA_COLUMNA-Desc in table "
        "header"},
       Fixed({"Invalid field name (too long) for field NOMBRE_MUY_LARGO_DE_LA_COLUMNA-Desc in "
              "table header"}),
       0,
       {},
       {{3, "NOMBRE_MUY_LARGO_DE_LA_COLUMNA"}}},
      {"names differing in case",
       kRecords,
       [](TStoredBytes& b) { b.Name(7, "fecha"); },
       ORDO_HEADERCORRUPT,
       {"Invalid field name (duplicate) for field FECHA in table header",
        "Invalid field name (duplicate) for field fecha in table header"},
       Fixed({"Invalid field name (duplicate) for field FECHA in table header"}),
       0,
       {},
       {{4, "FECHA4"}, {7, "fecha"}}},
      {"three equal names",
       kRecords,
       [](TStoredBytes& b) {
         // Verify-only reports each of the three fields once per field it clashes with, 3 * 2 = 6
         // lines. The repair needs three, as renaming removes the later clashes: field 2 is
         // renamed twice and ends as NOMBRE22, field 6 becomes NOMBRE6, and field 7 keeps its
         // name.
         b.Name(6, "NOMBRE");
         b.Name(7, "NOMBRE");
       },
       ORDO_HEADERCORRUPT,
       Lines(6, "Invalid field name (duplicate) for field NOMBRE in table header"),
       Fixed({"Invalid field name (duplicate) for field NOMBRE in table header",
              "Invalid field name (duplicate) for field NOMBRE2 in table header",
              "Invalid field name (duplicate) for field NOMBRE in table header"}),
       0,
       {},
       {{2, "NOMBRE22"}, {6, "NOMBRE6"}, {7, "NOMBRE"}}},
      // Renames stay unique: a suffix cut off by the 30 characters, or a new
      // name another field already has, would leave a duplicate behind.
      {"30-character duplicates",
       kRecords,
       [a30](TStoredBytes& b) {
         // The position is appended within the 30 characters, so the last character gives way: 29
         // characters and "2". Cutting after appending would give the old name again.
         b.Name(2, a30);
         b.Name(7, a30);
       },
       ORDO_HEADERCORRUPT,
       Lines(2, "Invalid field name (duplicate) for field " + a30 + " in table header"),
       Fixed({"Invalid field name (duplicate) for field " + a30 + " in table header"}),
       0,
       {},
       {{2, a30.substr(0, 29) + "2"}, {7, a30}}},
      {"duplicate rename meets another name",
       kRecords,
       [](TStoredBytes& b) {
         // Field 2 would become "A" + "2", which field 4 already has, so a further "_2" is added.
         // Field 7 clashes with field 2 because names are compared without regard to case.
         b.Name(2, "A");
         b.Name(4, "A2");
         b.Name(7, "a");
       },
       ORDO_HEADERCORRUPT,
       {"Invalid field name (duplicate) for field A in table header",
        "Invalid field name (duplicate) for field a in table header"},
       Fixed({"Invalid field name (duplicate) for field A in table header"}),
       0,
       {},
       {{2, "A2_2"}, {4, "A2"}, {7, "a"}}},
      {"blank rename meets another name",
       kRecords,
       [](TStoredBytes& b) {
         // The replacement for a blank name is built from the position, Repaired_Fld3, and field 6
         // holds that name already; field 3 therefore gets the "_2" ending and field 6 stays as it
         // is.
         b.Name(3, "");
         b.Name(6, "Repaired_Fld3");
       },
       ORDO_HEADERCORRUPT,
       {"Invalid field name (blank) for field # 3 in table header"},
       Fixed({"Invalid field name (blank) for field # 3 in table header"}),
       0,
       {},
       {{3, "Repaired_Fld3_2"}, {6, "Repaired_Fld3"}}},
      {"underscore rename meets another name",
       kRecords,
       [](TStoredBytes& b) {
         // Putting "_" before the digit gives _1X, the name of field 3, so field 2 ends as _1X_2.
         b.Name(2, "1X");
         b.Name(3, "_1X");
       },
       ORDO_HEADERCORRUPT,
       {"Invalid field name (first character) for field 1X in table header"},
       Fixed({"Invalid field name (first character) for field 1X in table header"}),
       0,
       {},
       {{2, "_1X_2"}, {3, "_1X"}}},
      {"size on an integer",
       kRecords,
       [](TStoredBytes& b) { b.Descriptor(3, 86, 4, 1); },
       ORDO_HEADERCORRUPT,
       {"Invalid field length for field CANTIDAD in table header"},
       Fixed({"Invalid field length for field CANTIDAD in table header"})},
      {"string size above 250",
       0,
       [](TStoredBytes& b) { b.Descriptor(7, 86, 255, 1); },
       ORDO_HEADERCORRUPT,
       {"Invalid field length for field NOTAS in table header (255)",
        "Invalid physical record length in table header"},
       Fixed({"Invalid field length for field NOTAS in table header (255)",
              "Invalid physical record length in table header"})},
      {"string size 0",
       0,
       [](TStoredBytes& b) { b.Descriptor(7, 86, 0, 1); },
       ORDO_HEADERCORRUPT,
       {"Invalid field length for field NOTAS in table header (0)",
        "Invalid physical record length in table header"},
       {"Invalid field length for field NOTAS in table header (0), error cannot be fixed",
        "Invalid physical record length in table header, error fixed"},
       0,
       {"Invalid field length for field NOTAS in table header (0), error cannot be fixed"}},
      {"type 0",
       0,
       [](TStoredBytes& b) { b.Descriptor(6, 84, 0, 1); },
       ORDO_HEADERCORRUPT,
       {"Invalid field data type (Unknown) for field ACTIVO in table header",
        "Invalid field offset for field NOTAS in table header",
        "Invalid physical record length in table header"},
       {"Invalid field data type (Unknown) for field ACTIVO in table header, error cannot be "
        "fixed",
        "Invalid field offset for field NOTAS in table header, error fixed",
        "Invalid physical record length in table header, error fixed"},
       ORDO_HEADERCORRUPT,
       {"Invalid field data type (Unknown) for field ACTIVO in table header, error cannot be "
        "fixed"}},
      {"default, minimum and maximum texts",
       kRecords,
       [](TStoredBytes& b) {
         // Three texts that are no valid integer values, at the default (196), minimum (94) and
         // maximum (145) of CANTIDAD. The findings come in the order default, minimum, maximum,
         // not in stored order.
         b.Text(3, 196, "abc");
         b.Text(3, 94, "x");
         b.Text(3, 145, "12", 60);  // runs past its 50 characters
       },
       ORDO_HEADERCORRUPT,
       {"Invalid default value for field CANTIDAD in table header",
        "Invalid minimum value for field CANTIDAD in table header",
        "Invalid maximum value for field CANTIDAD in table header"},
       Fixed({"Invalid default value for field CANTIDAD in table header",
              "Invalid minimum value for field CANTIDAD in table header",
              "Invalid maximum value for field CANTIDAD in table header"})},
      {"decimals on an integer",
       kRecords,
       [](TStoredBytes& b) { b.Descriptor(3, 87, 2, 1); },
       ORDO_HEADERCORRUPT,
       {"Invalid field decimals for field CANTIDAD in table header"},
       Fixed({"Invalid field decimals for field CANTIDAD in table header"})},
      {"auto-increment offset",
       kRecords,
       [](TStoredBytes& b) { b.Descriptor(1, 90, 7, 2); },
       ORDO_HEADERCORRUPT,
       {"Invalid field offset for field ID in table header"},
       Fixed({"Invalid field offset for field ID in table header"})},
      {"field offset",
       kRecords,
       [](TStoredBytes& b) { b.Descriptor(4, 90, 30, 2); },
       ORDO_HEADERCORRUPT,
       {"Invalid field offset for field FECHA in table header"},
       Fixed({"Invalid field offset for field FECHA in table header"})},
      {"field number",
       kRecords,
       [](TStoredBytes& b) { b.Descriptor(5, 0, 9, 2); },
       ORDO_HEADERCORRUPT,
       {"Invalid field number for field PRECIO in table header"},
       Fixed({"Invalid field number for field PRECIO in table header"})},
      {"field number of another field",
       kRecords,
       [](TStoredBytes& b) { b.Descriptor(5, 0, 4, 2); },
       ORDO_HEADERCORRUPT,
       {"Invalid field number for field PRECIO in table header"},
       Fixed({"Invalid field number for field PRECIO in table header"})},
      // With the wrong size the 273 record bytes are not whole records; the
      // repaired size makes them so again.
      {"record size",
       kRecords,
       [](TStoredBytes& b) { b.Header(21, 90, 2); },
       ORDO_HEADERCORRUPT,
       {"Invalid physical record length in table header",
        "Physical records not aligned on even record size boundaries"},
       Fixed({"Invalid physical record length in table header"})},
      // A record size of 0: verify-only reports it and divides by nothing.
      {"record size 0",
       kRecords,
       [](TStoredBytes& b) { b.Header(21, 0, 2); },
       ORDO_HEADERCORRUPT,
       {"Invalid physical record length in table header"},
       Fixed({"Invalid physical record length in table header"})},
      {"record count",
       kRecords,
       [](TStoredBytes& b) { b.Header(13, 6, 4); },
       ORDO_HEADERCORRUPT,
       {"Physical record count not correct"},
       Fixed({"Physical record count not correct"})},
      {"free chain head beyond the records",
       kRecords,
       [](TStoredBytes& b) { b.Header(9, 4, 4); },
       ORDO_HEADERCORRUPT,
       {"Invalid next free record pointer"},
       Fixed({"Invalid next free record pointer"})},
      {"free chain head negative",
       kRecords,
       [](TStoredBytes& b) { b.Header(9, 0x80000001, 4); },
       ORDO_HEADERCORRUPT,
       {"Invalid next free record pointer"},
       Fixed({"Invalid next free record pointer"})},
      // Verify leaves the BLOB field count to the open; repair mends it.
      {"BLOB field count",
       kRecords,
       [](TStoredBytes& b) { b.Header(25, 1, 2); },
       0,
       {"Invalid BLOB field count in table header"},
       Fixed({"Invalid BLOB field count in table header"})},
      {"ragged end",
       kRecords,
       [](TStoredBytes& b) { b.Bytes.append(10, 'x'); },
       ORDO_HEADERCORRUPT,
       {"Physical records not aligned on even record size boundaries"},
       Fixed({"Physical records not aligned on even record size boundaries"})},
      // Two whole records and 10 bytes more: the count is compared with the
      // file as cut.
      {"ragged end and record count",
       kRecords,
       [](TStoredBytes& b) { b.Bytes.append(2 * kR + 10, 'x'); },
       ORDO_HEADERCORRUPT,
       {"Physical records not aligned on even record size boundaries",
        "Physical record count not correct"},
       Fixed({"Physical records not aligned on even record size boundaries",
              "Physical record count not correct"})},
  };
}

// The steps of a row build on each other: verify and verify-only must see the damage untouched, so
// they come before the repair, and the later steps read the file the repair wrote.
TEST_F(DataFileRepairTest, DamagedHeadersAndDescriptors) {
  for (const TDamage& row : DamageTable()) {
    SCOPED_TRACE(row.Name);
    ASSERT_NO_FATAL_FAILURE(CreateSample(row.Records));
    const std::string sound = Bytes();
    // The edits go to a copy; the sound bytes are kept for the size comparison after the repair.
    std::string bytes = sound;
    TStoredBytes editor(bytes);
    row.Damage(editor);
    SetBytes(bytes);
    const size_t soundSize = sound.size();

    EXPECT_EQ(VerifyCode(), row.VerifyCode);

    // Verify-only: the findings, and not a byte changes on disk.
    bool result = true;
    EXPECT_EQ(Repair(true, &result), row.VerifyOnly);
    EXPECT_EQ(result, row.VerifyOnly.empty());
    // Compared with the damaged bytes, not the sound ones: a verify-only run must leave the damage
    // in place.
    EXPECT_EQ(Bytes(), bytes);

    EXPECT_EQ(Repair(false), row.Repair);
    EXPECT_EQ(VerifyCode(), row.VerifyAfter);
    for (const auto& [position, name] : row.NamesAfter) EXPECT_EQ(FieldName(position), name);
    // Wrapped in a string because Name is a character pointer, and == on two pointers would
    // compare addresses. The row adds 10 bytes to the end, which the repair has to cut off again.
    if (row.Name == std::string("ragged end")) {
      EXPECT_EQ(Bytes().size(), soundSize);
    }
    if (row.VerifyAfter == 0) {
      // The repaired file opens the ordinary way.
      auto file = NewFile();
      EXPECT_EQ(ErrorCodeOf([&] { file->Open(); }), 0);
    }
    // A repaired file has nothing left to fix.
    EXPECT_EQ(Repair(false), row.SecondRepair);
  }
}

// 129 BLOB fields, one more than a table may have: no count in the header
// is right, and a count of 129 would make every later open refuse the file.
// The repair says it cannot fix it and keeps the count within the limit.
TEST_F(DataFileRepairTest, BlobFieldsBeyondTheLimitAreNotCountedPastIt) {
  std::vector<TFieldDescriptor> fields;
  for (uint16_t n = 1; n <= kMaxBlobFieldCount + 1; ++n) {
    // The last field is a float, stored in as many bytes as a BLOB reference.
    const bool last = n == kMaxBlobFieldCount + 1;
    // Fields lie 9 bytes apart from offset 9: field 129 starts at 9 + 128 * 9 = 1161. Creating the
    // table with 129 BLOB fields would be refused with ORDO_BLOBLIMIT, so the last is created as a
    // float and turned into a BLOB on disk. The equal width keeps offsets and record size right,
    // leaving the BLOB count as the one fault.
    const std::string name = "M" + std::to_string(n);
    fields.push_back(Field(n, name.c_str(), last ? eftFloat : eftBlob, last ? 0 : efsMemo, 0,
                           static_cast<uint16_t>(9 + (n - 1) * 9)));
  }
  {
    auto file = NewFile();
    file->InitDataHeader(0, 0, 0, 0, false, "", "Memos", 0, fields);
    file->WriteFieldDescriptors();
    file->WriteHeader(false);
    file->Close();
  }
  // On disk the float becomes a BLOB: 129 BLOB fields, 128 counted.
  std::string bytes = Bytes();
  TStoredBytes(bytes).Descriptor(kMaxBlobFieldCount + 1, 84, eftBlob, 1);
  SetBytes(bytes);
  auto storedCount = [this] {
    // The count is stored low byte first. The casts to uint8_t matter: 128 is the byte 0x80, which
    // as a signed char would become negative and set the high bits of the result.
    const std::string b = Bytes();
    return uint16_t(uint8_t(b[25]) | uint8_t(b[26]) << 8);
  };
  ASSERT_EQ(storedCount(), kMaxBlobFieldCount);

  // Verify doesn't judge the BLOB field count, so it raises nothing here although the repair pass
  // reports the count.
  EXPECT_EQ(VerifyCode(), 0);
  EXPECT_EQ(Repair(true), Lines{"Invalid BLOB field count in table header"});
  const Lines notFixed{"Invalid BLOB field count in table header, error cannot be fixed"};
  EXPECT_EQ(Repair(false), notFixed);
  EXPECT_EQ(storedCount(), kMaxBlobFieldCount);
  // The header stays one that a repair can open again, and the finding stays
  // what it was.
  EXPECT_EQ(Repair(false), notFixed);
}

TEST_F(DataFileRepairTest, SoundTableIsStillMarkedForRewriting) {
  CreateSample(kRecords);
  // Record 2 deleted: the chain head is 2, which the table repair rebuilds.
  std::string bytes = Bytes();
  TStoredBytes editor(bytes);
  // Makes record 2 a deleted one: its state byte at 5503 + 91 = 5594 becomes 1 and the link after
  // it 0, the end of the chain. With the header's head set to 2 this is a valid chain, so verify
  // accepts it.
  editor.Put(kFirstRecord + kR, 1, 1);
  editor.Put(kFirstRecord + kR + 1, 0, 4);
  editor.Header(9, 2, 4);
  SetBytes(bytes);
  EXPECT_EQ(VerifyCode(), 0);

  auto file = OpenDamaged();
  TLog log;
  // The verify-only pass goes first on the same open file, to show that it marks nothing and keeps
  // the chain head; the repair after it changes both.
  EXPECT_TRUE(file->RepairDataFile(&log, true));
  EXPECT_FALSE(file->IsHeaderChanged());
  EXPECT_FALSE(file->WriteFieldDescriptors());
  EXPECT_EQ(file->Header().FirstFreeRecord, 2u);

  // Finds nothing and answers true, yet clears the chain head and marks header and descriptors for
  // writing. A caller can't take true to mean that there is nothing to write.
  EXPECT_TRUE(file->RepairDataFile(&log, false));
  EXPECT_TRUE(log.Written.empty());
  EXPECT_EQ(file->GetVersion(), kDataFileVersion);
  EXPECT_EQ(file->Header().FirstFreeRecord, 0u);
  EXPECT_TRUE(file->IsHeaderChanged());
  EXPECT_TRUE(file->WriteFieldDescriptors());
  // Without a log the repair still works and answers the same.
  EXPECT_TRUE(file->RepairDataFile(nullptr, false));
}

TEST_F(DataFileRepairTest, TableNotYetOnDiskSkipsTheFileChecks) {
  // Header and descriptors are still in memory: the file is shorter than
  // them, so there is nothing to align and no record to count.
  auto file = NewFile();
  // The file is neither written nor opened from disk here; verify and repair work on the header
  // and descriptors in memory.
  file->InitDataHeader(0, 0, 0, 0, false, "", "Articulos", 0, SampleFields());
  TLog log;
  EXPECT_TRUE(file->RepairDataFile(&log, true));
  EXPECT_NO_THROW(file->VerifyDataFile());
  EXPECT_TRUE(log.Written.empty());
}

TEST_F(DataFileRepairTest, OpenForRepairRefusesWhatNoRepairMends) {
  CreateSample(1);
  const std::string sound = Bytes();
  // These faults are refused on opening, before a repair could start, because the header or
  // descriptors can't be read whole or hold a value beyond a limit. The second case, for example,
  // keeps three of the seven descriptors the header counts.
  struct TCase {
    const char* Name;
    std::function<void(std::string&)> Damage;
  };
  const TCase cases[] = {
      {"more than 1024 fields", [](std::string& b) { TStoredBytes(b).Header(23, 1025, 2); }},
      {"descriptor area cut short", [](std::string& b) { b.resize(127 + 3 * 768); }},
      {"BLOB block size", [](std::string& b) { TStoredBytes(b).Header(4, 32, 4); }},
      {"header cut short", [](std::string& b) { b.resize(100); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = sound;
    c.Damage(bytes);
    SetBytes(bytes);
    // Takes a plain NewFile, as OpenForRepair is itself the call under test. After the refusal the
    // file must not count as open.
    auto file = NewFile();
    EXPECT_EQ(ErrorCodeOf([&] { file->OpenForRepair(); }), ORDO_HEADERCORRUPT);
    EXPECT_FALSE(file->IsOpen);
  }
}

TEST_F(DataFileRepairTest, RepairOfARecordSizeReadsTheRecordsAgain) {
  CreateSample(kRecords);
  std::string bytes = Bytes();
  TStoredBytes(bytes).Header(21, 0, 2);
  SetBytes(bytes);
  auto file = OpenDamaged();
  TLog log;
  // False although the fault was fixed: the result tells whether anything was found.
  EXPECT_FALSE(file->RepairDataFile(&log, false));
  EXPECT_EQ(file->GetRecordSize(), kR);
  // The read-ahead count depends on the record size, so the repair has to work it out again: 8192
  // / 91 = 90 records. The file isn't reopened here, which shows that the open object itself was
  // updated.
  EXPECT_EQ(file->GetReadAheadCount(), 8192 / kR);
  // Records read after the repair have the repaired size.
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 3, record, {.Forward = true, .ReadAhead = true}));
  EXPECT_EQ(record->GetSize(), kR);
  EXPECT_EQ(record->GetRecordID(), 3u);
  EXPECT_EQ(std::memcmp(record->GetBuffer() + 10, "Articulo", 8), 0);
  file->UnpinRecord(record);
}

TEST_F(DataFileRepairTest, NextRecordNumberZeroCountsNoRecord) {
  CreateSample(kRecords);
  std::string bytes = Bytes();
  TStoredBytes(bytes).Header(13, 0, 4);
  SetBytes(bytes);
  auto file = OpenDamaged();
  // The record count is one less than the next record number. For a stored 0 that would wrap round
  // to 4294967295, so the count must come out as 0 and record 1 must be refused.
  EXPECT_EQ(file->GetRecordCount(), 0u);
  TRecord* record = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] {
              file->GetRecordBuffer(&cursor_, 1, record, {.Forward = true, .ReadAhead = true});
            }),
            ORDO_FILECORRUPT);
  TLog log;
  EXPECT_FALSE(file->RepairDataFile(&log, false));
  EXPECT_EQ(log.Written, Lines{"Physical record count not correct, error fixed"});
  // The repair takes the count from the file, 273 / 91 = 3, and the open file uses it at once.
  EXPECT_EQ(file->GetRecordCount(), kRecords);
}

TEST_F(DataFileRepairTest, RecordsOfARecordSizeNotYetMendedAreRefused) {
  // A verify-only run leaves a record size below the record header as it is;
  // no record of such a file is read, appended or written.
  for (const uint32_t size : {0u, 5u}) {
    SCOPED_TRACE(size);
    CreateSample(kRecords);
    std::string bytes = Bytes();
    TStoredBytes(bytes).Header(21, size, 2);
    SetBytes(bytes);
    auto file = OpenDamaged();
    TLog log;
    EXPECT_FALSE(file->RepairDataFile(&log, true));
    TRecord* record = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] {
                file->GetRecordBuffer(&cursor_, 1, record, {.Forward = true, .ReadAhead = true});
              }),
              ORDO_HEADERCORRUPT);
    EXPECT_EQ(record, nullptr);
    // Appending is refused before anything changes: no record is handed out or cached, and the
    // next record number stays 4.
    EXPECT_EQ(ErrorCodeOf([&] { file->TakeFreeRecord(&cursor_, record); }), ORDO_HEADERCORRUPT);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(file->CachedRecordCount(), 0u);
    EXPECT_EQ(file->GetNextRecordNumber(), kRecords + 1);
  }
}

}  // namespace
}  // namespace ordo
