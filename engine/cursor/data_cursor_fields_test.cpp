// Field access of the cursor against hand-written record bytes, and the
// default values of a new record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::TEngineFixture;
using test::TTableLayout;
using Bytes = std::vector<uint8_t>;

// Checks where field values land in a raw record and how they come back. The fixture creates a
// table from a layout and opens a cursor on it, and the tests then work on a byte buffer they own,
// passing it to the cursor's field calls. The first test writes a run of cases into one shared
// record, compares it with offsets worked out by hand, and finally compares the whole record. The
// others open tables whose fields carry default texts and let InitRecord convert them, with a
// fixed clock or with texts that cannot be converted.
constexpr uint16_t kSpanishModern = 0x0C0A;

// The bytes are taken as they stand, without a terminator, so single-byte characters such as 0xF1
// reach the field unchanged.
Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A segment of the record: the null byte (unless none) and the stored bytes,
// zero-padded to count bytes.
Bytes Stored(bool notNull, Bytes data, size_t count) {
  // The count leaves out the null byte: Stored(true, bcd, 34) with four BCD bytes gives 35 bytes,
  // a 1, the four and 30 zeros. A blank segment is all zeros, so it also demands that old data be
  // cleared.
  Bytes segment{static_cast<uint8_t>(notNull ? 1 : 0)};
  data.resize(count, 0);
  segment.insert(segment.end(), data.begin(), data.end());
  return segment;
}

class FieldAccessTest : public ::testing::Test {
 protected:
  // Creates the table anew on each call, so a name can be used again in one test only after its
  // table is deleted. Name and restructure mode are set before OpenCursor because the opening
  // depends on them.
  std::unique_ptr<TDataCursor> Open(const char* name, const TTableLayout& layout,
                                    bool restructuring = false) {
    Engine.CreateTable(name, layout);
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName(name);
    cursor->SetRestructureMode(restructuring);
    cursor->OpenCursor();
    return cursor;
  }
  // The cursors refer to this fixture's directory. As a member it outlives the cursors held in a
  // test's local variables.
  TEngineFixture Engine;
};

// Field offsets of "Tipos", computed by hand: the record header takes 9
// bytes, each stored field its null byte and its stored size, in order; the
// auto-increment field is the record id at 5.
TTableLayout TypesTable() {
  TTableLayout layout;
  // The case conversions of MAYUS and MINUS depend on this language: 0xF1 has to become 0xD1, and
  // 0xC1 has to become 0xE1, which plain ASCII rules would leave alone.
  layout.LanguageID = kSpanishModern;
  // Position in this list gives the field number, counted from 1. The last value of MAYUS and
  // MINUS picks the case conversion, 2 for upper and 1 for lower. A new or resized field moves the
  // offsets after it: TEXTO takes 1 + 11 bytes from 9, so MAYUS starts at 21.
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc},  // 5
      {"TEXTO", eftString, 10},           // 9, 11 bytes
      {"MAYUS", eftString, 10, 0, 0, 2},  // 21
      {"MINUS", eftString, 10, 0, 0, 1},  // 33
      {"NOTA", eftBlob, 0, efsMemo},      // 45, reference and BLOB id
      {"ACTIVO", eftBoolean},             // 54
      {"PRECIO", eftBCD, 0, 0, 2},        // 57, 34 bytes
      {"FECHA", eftDate},                 // 92
      {"HORA", eftTime},                  // 97
      {"MOMENTO", eftTimeStamp},          // 102
      {"CANTIDAD", eftSmallInt},          // 111
      {"TOTAL", eftLargeInt},             // 114
      {"PESO", eftFloat},                 // 123
  };
  return layout;
}

TEST_F(FieldAccessTest, PutFieldWritesTheStoredBytesAndGetFieldReadsThemBack) {
  auto cursor = Open("Tipos", TypesTable());
  // PESO starts at 123 and takes its null byte and 8 bytes, which ends the record at 132.
  ASSERT_EQ(cursor->GetRecordSize(), 132u);
  Bytes record(132, 0);
  cursor->InitRecordBuffer(record.data());
  // The BLOB id beside NOTA's reference is never touched by PutField.
  cursor->SetBlobFieldID(5, record.data(), false, 0x0A0B0C0D);

  const Bytes bcd = {4, 2, 0x12, 0x34};  // 12.34: four digits, two places
  // The cases run in order on one record, so some build on earlier ones: the blank write to the
  // auto-increment field expects the 77 stored just before. That field has no null byte, and its
  // first case starts at offset 1 to show that bytes 1 to 4 stay zero. For NOTA the null byte and
  // the reference are separate: an empty BLOB and reference 0 read as blank, yet the reference is
  // still written and read back.
  const struct {
    const char* Name;
    uint16_t Field;
    bool Null;  // blank write
    Bytes Value;
    bool EmptyBlob;
    size_t Offset;
    Bytes Expected;  // bytes at Offset after the write
    bool Blank;      // read back
    Bytes Read;      // value read back (its first bytes)
  } cases[] = {
      {"trailing blanks go", 2, false, Text("  ab  "), false, 9, Stored(true, Text("  ab"), 11),
       false, Text("  ab")},
      {"over-long text keeps size - 1", 2, false, Text("abcdefghijklmn"), false, 9,
       Stored(true, Text("abcdefghij"), 11), false, Text("abcdefghij")},
      {"empty text is blank", 2, false, Text(""), false, 9, Stored(false, {}, 11), true, {}},
      {"blanks only are blank", 2, false, Text("    "), false, 9, Stored(false, {}, 11), true, {}},
      {"value then blank", 2, true, {}, false, 9, Stored(false, {}, 11), true, {}},
      {"text", 2, false, Text("Tema 1"), false, 9, Stored(true, Text("Tema 1"), 11), false,
       Text("Tema 1")},
      {"upper case by the locale", 3, false, Text("a\xF1o \xF1u"), false, 21,
       Stored(true, Text("A\xD1O \xD1U"), 11), false, Text("A\xD1O \xD1U")},
      {"lower case by the locale", 4, false, Text("\xC1RBOL"), false, 33,
       Stored(true, Text("\xE1rbol"), 11), false, Text("\xE1rbol")},
      {"auto-increment is the record id",
       1,
       false,
       {77, 0, 0, 0},
       false,
       1,
       {0, 0, 0, 0, 77, 0, 0, 0},
       false,
       {77, 0, 0, 0}},
      {"auto-increment cannot be blanked",
       1,
       true,
       {},
       false,
       5,
       {77, 0, 0, 0},
       false,
       {77, 0, 0, 0}},
      {"open BLOB reference",
       5,
       false,
       {0xFD, 0xFF, 0xFF, 0xFF},
       false,
       45,
       {1, 0xFD, 0xFF, 0xFF, 0xFF, 0x0D, 0x0C, 0x0B, 0x0A},
       false,
       {0xFD, 0xFF, 0xFF, 0xFF}},
      {"open BLOB reference, empty",
       5,
       false,
       {0xFD, 0xFF, 0xFF, 0xFF},
       true,
       45,
       {0, 0xFD, 0xFF, 0xFF, 0xFF, 0x0D, 0x0C, 0x0B, 0x0A},
       true,
       {0xFD, 0xFF, 0xFF, 0xFF}},
      {"BLOB reference 0",
       5,
       false,
       {0, 0, 0, 0},
       false,
       45,
       {0, 0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A},
       true,
       {0, 0, 0, 0}},
      {"stored BLOB",
       5,
       false,
       {3, 0, 0, 0},
       false,
       45,
       {1, 3, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A},
       false,
       {3, 0, 0, 0}},
      {"boolean 5 is True", 6, false, {5, 0}, false, 54, {1, 1, 0}, false, {1, 0}},
      {"boolean 0", 6, false, {0, 0}, false, 54, {1, 0, 0}, false, {0, 0}},
      {"BCD", 7, false, bcd, false, 57, Stored(true, bcd, 34), false, bcd},
      {"date",
       8,
       false,
       {0x90, 0x46, 0x0B, 0x00},
       false,
       92,
       {1, 0x90, 0x46, 0x0B, 0x00},
       false,
       {0x90, 0x46, 0x0B, 0x00}},
      {"time",
       9,
       false,
       {0x95, 0x2C, 0xB3, 0x02},
       false,
       97,
       {1, 0x95, 0x2C, 0xB3, 0x02},
       false,
       {0x95, 0x2C, 0xB3, 0x02}},
      {"timestamp",
       10,
       false,
       {0x80, 0x4A, 0x76, 0xB7, 0xAC, 0x08, 0xCD, 0x42},
       false,
       102,
       {1, 0x80, 0x4A, 0x76, 0xB7, 0xAC, 0x08, 0xCD, 0x42},
       false,
       {0x80, 0x4A, 0x76, 0xB7, 0xAC, 0x08, 0xCD, 0x42}},
      {"small integer", 11, false, {0xFE, 0xFF}, false, 111, {1, 0xFE, 0xFF}, false, {0xFE, 0xFF}},
      {"large integer",
       12,
       false,
       {0x00, 0x1A, 0x71, 0x18, 0x02, 0, 0, 0},
       false,
       114,
       {1, 0x00, 0x1A, 0x71, 0x18, 0x02, 0, 0, 0},
       false,
       {0x00, 0x1A, 0x71, 0x18, 0x02}},
      {"float",
       13,
       false,
       {0, 0, 0, 0, 0, 0, 0x04, 0x40},
       false,
       123,
       {1, 0, 0, 0, 0, 0, 0, 0x04, 0x40},
       false,
       {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"blank float", 13, true, {}, false, 123, Stored(false, {}, 8), true, {}},
  };
  // Keyed by offset, so a later case for the same field replaces the earlier one: for TEXTO at 9
  // just "Tema 1" remains.
  std::map<size_t, Bytes> image;  // the last bytes written at each offset
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The value lives in a buffer of exactly its own length: a read past it
    // is an address error.
    std::unique_ptr<uint8_t[]> value(new uint8_t[c.Value.size() + 1]);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!c.Value.empty()) std::memcpy(value.get(), c.Value.data(), c.Value.size());
    // A null pointer asks for a blank, while empty text passes a real pointer with length 0; both
    // must clear the null byte of TEXTO.
    cursor->PutField(c.Field, record.data(), c.Null ? nullptr : value.get(),
                     static_cast<uint32_t>(c.Value.size()), false, c.EmptyBlob);
    EXPECT_EQ(Bytes(record.begin() + c.Offset, record.begin() + c.Offset + c.Expected.size()),
              c.Expected);
    // The 0xEE filling and the inverted blank flag make a GetField that writes nothing fail the
    // checks below. Forty bytes hold the largest value, the 34-byte BCD.
    Bytes read(40, 0xEE);
    bool blank = !c.Blank;
    cursor->GetField(c.Field, record.data(), read.data(), static_cast<uint32_t>(read.size()),
                     blank);
    EXPECT_EQ(blank, c.Blank);
    // Compares just as many bytes as the case lists, so a blank with an empty list checks the flag
    // alone.
    EXPECT_EQ(Bytes(read.begin(), read.begin() + c.Read.size()), c.Read);
    image[c.Offset] = c.Expected;
  }
  // Nothing else of the record changed.
  Bytes expected(132, 0);
  // NOTA has its null byte at 45, its reference at 46 to 49 and the BLOB id at 50 to 53, low byte
  // first.
  expected[50] = 0x0D;
  expected[51] = 0x0C;
  expected[52] = 0x0B;
  expected[53] = 0x0A;
  for (const auto& [offset, bytes] : image) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
  }
  // Catches a write that strays into a neighbouring field or the header, which the checks by case
  // would miss.
  EXPECT_EQ(record, expected);

  // A short value buffer is read no further than its length; a short
  // destination gets only what fits.
  std::unique_ptr<char[]> shortText(new char[3]{'x', 'y', 'z'});
  // There is no terminator after the three characters, so the length argument alone bounds the
  // read. TEXTO held "Tema 1" until now, and the leftover "a 1" must be zeroed.
  cursor->PutField(2, record.data(), shortText.get(), 3);
  EXPECT_EQ(Bytes(record.begin() + 9, record.begin() + 21), Stored(true, Text("xyz"), 11));
  char two[2] = {0, 0};
  bool blank = true;
  cursor->GetField(2, record.data(), two, sizeof two, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(std::string(two, 2), "xy");
  // Field numbers outside the list are refused with the number as text.
  try {
    // The table has 13 fields, so 14 is the first number past the end and 0, tried below, the last
    // before the start. The exception is caught here because its context strings are checked as
    // well as its code.
    cursor->PutField(14, record.data(), two, 2);
    ADD_FAILURE() << "no error";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_OUTOFRANGE);
    EXPECT_EQ(e.ContextStrings[ceField], "14");
    EXPECT_EQ(e.ContextStrings[ceTable], "Tipos");
  }
  EXPECT_EQ(ErrorCodeOf([&] { cursor->GetField(0, record.data(), two, 2, blank); }),
            ORDO_OUTOFRANGE);
}

TEST_F(FieldAccessTest, InitRecordWritesEachTypesDefaultWithTheGivenClock) {
  TTableLayout layout;
  // The lower-case "current_date" shows that the keywords match in either case. A timestamp field
  // accepts all three clock keywords, and N has no default at all.
  layout.Fields = {
      {"STR", eftString, 10, 0, 0, 0, "texto  "},
      {"D1", eftDate, 0, 0, 0, 0, "CURRENT_DATE"},
      {"D2", eftDate, 0, 0, 0, 0, "2003-07-04"},
      {"T1", eftTime, 0, 0, 0, 0, "CURRENT_TIME"},
      {"T2", eftTime, 0, 0, 0, 0, "08:15"},
      {"S1", eftTimeStamp, 0, 0, 0, 0, "CURRENT_TIMESTAMP"},
      {"S2", eftTimeStamp, 0, 0, 0, 0, "current_date"},
      {"S3", eftTimeStamp, 0, 0, 0, 0, "CURRENT_TIME"},
      {"S4", eftTimeStamp, 0, 0, 0, 0, "2003-07-04 08:15:30"},
      {"B", eftBoolean, 0, 0, 0, 0, "TRUE"},
      {"I16", eftSmallInt, 0, 0, 0, 0, "-12"},
      {"W", eftWord, 0, 0, 0, 0, "65535"},
      {"I32", eftInteger, 0, 0, 0, 0, "123456"},
      {"I64", eftLargeInt, 0, 0, 0, 0, "9000000000"},
      {"F", eftFloat, 0, 0, 0, 0, "2.5"},
      {"M", eftBCD, 0, 0, 2, 0, "12.34"},
      {"N", eftInteger},
  };
  auto cursor = Open("Defectos", layout);
  EXPECT_TRUE(cursor->HasDefaults());
  // 15 March 2024, 10:20:30.400 local time: day 738960, 37230400 ms.
  const double moment = platform::EncodeDate(2024, 3, 15) + platform::EncodeTime(10, 20, 30, 400);
  // Filled with 0xAB so that header bytes or null bytes InitRecord fails to set show up in the
  // checks.
  Bytes record(cursor->GetRecordSize(), 0xAB);
  cursor->InitRecord(record.data(), [&] { return moment; });

  // Returns a zero-filled copy longer than the value, so text read from it is terminated. Every
  // field read through here has a default and must not be blank.
  const auto read = [&](uint16_t field) {
    Bytes value(40, 0);
    bool blank = true;
    cursor->GetField(field, record.data(), value.data(), static_cast<uint32_t>(value.size()),
                     blank);
    EXPECT_FALSE(blank) << "field " << field;
    return value;
  };
  const auto i32 = [&](uint16_t field) {
    int32_t v = 0;
    // The temporary vector lives until the end of this statement, and copying avoids reading
    // through a misaligned pointer.
    std::memcpy(&v, read(field).data(), 4);
    return v;
  };
  const auto f64 = [&](uint16_t field) {
    double v = 0;
    std::memcpy(&v, read(field).data(), 8);
    return v;
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read(1).data())), "texto");
  // Dates count days with 1 January of year 1 as day 1, and times count milliseconds since
  // midnight: 08:15 is 29700 seconds, or 29700000.
  EXPECT_EQ(i32(2), 738960);
  EXPECT_EQ(i32(3), 731400);
  EXPECT_EQ(i32(4), 37230400);
  EXPECT_EQ(i32(5), 29700000);
  // A timestamp is a double holding day number times 86400000 plus the milliseconds of the day:
  // 738960 * 86400000 + 37230400. Such whole numbers are exact in a double, so plain equality
  // works.
  EXPECT_EQ(f64(6), 63846181230400.0);
  EXPECT_EQ(f64(7), 738960.0 * 86400000.0);
  // With the date keyword the time part is zero, which is midnight of that day.
  EXPECT_EQ(f64(8), 59926558830400.0);  // 30 December 1899 + the time
  EXPECT_EQ(f64(9), 63192989730000.0);
  EXPECT_EQ(read(10)[0], 1);
  int16_t small = 0;
  std::memcpy(&small, read(11).data(), 2);
  EXPECT_EQ(small, -12);
  uint16_t word = 0;
  std::memcpy(&word, read(12).data(), 2);
  EXPECT_EQ(word, 65535);
  EXPECT_EQ(i32(13), 123456);
  int64_t large = 0;
  std::memcpy(&large, read(14).data(), 8);
  EXPECT_EQ(large, 9000000000);
  EXPECT_EQ(f64(15), 2.5);
  TBCD bcd{};
  std::memcpy(&bcd, read(16).data(), sizeof bcd);
  // Currency is scaled by 10000, so 12.34 becomes 123400.
  EXPECT_EQ(BCDToCurrency(bcd), 123400);
  // A field without a default stays blank, and the header is zero.
  bool blank = false;
  // With no destination and length 0 the call reports the blank flag alone.
  cursor->GetField(17, record.data(), nullptr, 0, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 9), Bytes(9, 0));
}

// Every text is tried twice: a normal open must refuse the table, and a restructuring open must
// let it through so that InitRecord meets the text and raises.
TEST_F(FieldAccessTest, ADefaultThatDoesNotConvertRaisesTheConversionError) {
  const struct {
    const char* Name;
    uint8_t Type;
    const char* Default;
  } cases[] = {
      {"Entero", eftInteger, "abc"},    {"Fecha", eftDate, "ayer"},
      {"Logico", eftBoolean, "quizas"}, {"Hora", eftTime, "25:99"},
      {"Grande", eftLargeInt, "9e99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTableLayout layout;
    layout.Fields = {{"X", c.Type, 0, 0, 0, 0, c.Default}};
    // The files' verification refuses such a text: only a restructure,
    // which checks no more than the versions, reaches InitRecord with it.
    EXPECT_EQ(ErrorCodeOf([&] { Open(c.Name, layout); }), ORDO_HEADERCORRUPT);
    // The refused table still exists on disk, and the next Open creates one of the same name.
    Engine.Directory().DeleteTable(c.Name, false);
    auto cursor = Open(c.Name, layout, true);
    Bytes record(cursor->GetRecordSize());
    // No clock is passed, as none of these defaults is a CURRENT_ keyword.
    EXPECT_THROW(cursor->InitRecord(record.data()), platform::EConvertError);
  }
}

}  // namespace
}  // namespace ordo
