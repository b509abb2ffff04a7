// Table and index definition checks: every refusal with its code and its
// field and index context, the order of the checks, the completed
// definitions against values computed by hand, the one key-size rule, the
// restructure comparisons, the renumbering of fields, the cursor's own field
// lists and the record sort of an index-less table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/computed_cursor.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::TCursorDefinition;
using test::TEngineFixture;
using test::TTableLayout;

constexpr uint16_t kSpanishModern = 0x0C0A;

// Fields 1..6 of the sample definition, with their hand-computed layout:
//   ID      auto-increment  offset 5 (the record id), stored 4
//   NOMBRE  string 30       offset 9,  stored 31 -> next 41
//   NUM     integer         offset 41, stored 4  -> next 46
//   IMPORTE BCD, 2 places   offset 46, stored 34 -> next 81 (key part 8)
//   NOTAS   memo            offset 81, stored 8  -> next 90
//   FECHA   date            offset 90, stored 4
// Indexes: primary (ID) 1 + 4 = 5; "PorNombre" (NOMBRE, not unique)
// 1 + 31 + 4 = 36; "PorImporte" (IMPORTE, NUM; unique) 9 + 5 = 14; the
// full-text index over NOMBRE and NOTAS, 68.
TTableLayout SampleLayout() {
  TTableLayout layout;
  layout.LanguageID = kSpanishModern;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 30},      {"NUM", eftInteger},
      {"IMPORTE", eftBCD, 0, 0, 2},      {"NOTAS", eftBlob, 0, efsMemo}, {"FECHA", eftDate}};
  // Key lists hold field numbers counted from 1, in key order. The secondary index below with {4,
  // 3} therefore sorts by IMPORTE first and by NUM second. Slot 0 of the definition is the primary
  // index, and the two secondary indexes take slots 1 and 2.
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}, {"PorImporte", {4, 3}, true}};
  return layout;
}

// Gives each test a definition of its own that passes the check as it stands, so a test changes
// one thing and knows that the change alone causes the outcome. The derived members are wiped
// after the conversion from the layout; values found there after a check must come from the check
// itself.
TCursorDefinition SampleDefinition() {
  TCursorDefinition definition = TCursorDefinition::FromLayout(SampleLayout());
  definition.SortID = 0;
  // The full-text index has a fixed slot outside the secondary ones and isn't part of
  // SecondaryIndexCount. Its fields here are NOMBRE and NOTAS, a string and a memo; the rows
  // further down show that an integer field is refused in it.
  TIndexDescriptor& text = definition.Indexes[kTextIndexSlot];
  text.Name.Assign("Sys Text");
  text.FieldNumbers[0] = 2;
  text.FieldNumbers[1] = 5;
  // What callers leave for the check to fill in.
  for (TFieldDescriptor& field : definition.Fields) {
    field.Offset = 0;
    field.PhysicalSize = 0;
  }
  for (TIndexDescriptor& index : definition.Indexes) {
    index.KeySize = 0;
    index.FieldCount = 0;
    // A root page that is deliberately not zero: the completion test expects 0 after the check,
    // which would prove nothing if the member had been 0 from the start.
    index.RootPage = 77;
  }
  return definition;
}

// Builds a descriptor as a caller would hand it in, with key size and field count still 0. The
// value initialization matters, because the first zero after the given numbers ends the key list.
// The number of fields isn't compared with the size of FieldNumbers, so callers must pass a list
// that fits.
TIndexDescriptor IndexOn(std::string_view name, std::vector<uint16_t> fields, bool unique) {
  TIndexDescriptor index{};
  index.Name.Assign(name);
  for (size_t i = 0; i < fields.size(); ++i) index.FieldNumbers[i] = fields[i];
  index.Unique = unique ? 1 : 0;
  return index;
}

// Leaves subtype, offset, stored size, value limits and the computed flag at zero or empty. A test
// that skips the check and still needs a stored size has to set it itself, as the field comparison
// below does.
TFieldDescriptor Field(uint16_t number, std::string_view name, uint8_t type, uint8_t size = 0) {
  TFieldDescriptor field{};
  field.FieldNumber = number;
  field.Name.Assign(name);
  field.FieldType = type;
  field.DeclaredSize = size;
  return field;
}

// Three string fields whose key parts add up to 252 + 252 + (size + 2).
void KeyOfSize(TCursorDefinition& d, uint8_t lastSize, bool unique) {
  d.Fields.push_back(Field(7, "A", eftString, 250));
  d.Fields.push_back(Field(8, "B", eftString, 250));
  d.Fields.push_back(Field(9, "C", eftString, lastSize));
  // The count has to rise together with the descriptor in slot 3, since it says how many secondary
  // slots belong to the definition.
  d.SecondaryIndexCount = 3;
  d.Indexes[3] = IndexOn("Ancho", {7, 8, 9}, unique);
}

// One row of the table below: a change applied to a fresh sample definition and the outcome
// expected from it. For an accepted row the two context strings aren't compared, as no exception
// carries them.
struct TDefinitionCase {
  const char* Label;
  std::function<void(TCursorDefinition&)> Change;
  uint16_t Code;  // 0: accepted
  // Expected field context. It is usually a field name, but with ORDO_INVALIDIDXDESC it is the
  // position in the key list, counted from 1 and written as text: a gap after the first key field
  // gives "2", an unknown first field gives "1".
  std::string Field;
  std::string Index;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a failing
// row; without it the message would show the raw bytes of the struct.
void PrintTo(const TDefinitionCase& c, std::ostream* os) {
  *os << c.Label;
}

class DefinitionCheckTest : public ::testing::TestWithParam<TDefinitionCase> {
 protected:
  // GoogleTest constructs a new fixture object for each row, so no row sees the directory of
  // another.
  TEngineFixture Engine;
};

// Handles both kinds of row. If the check returns, the expected code must be 0; if it throws, the
// code in the exception must match, so an accepted row that throws fails on its 0. A refusal must
// also name the table and the database, whichever rule was broken.
TEST_P(DefinitionCheckTest, RefusesWithCodeAndContext) {
  const TDefinitionCase& c = GetParam();
  TCursorDefinition definition = SampleDefinition();
  c.Change(definition);
  // The cursor lends the check its directory and table name for the error context. No table "Def"
  // is created or opened here, so the check works on a definition before any files exist.
  TDataCursor cursor(Engine.Directory());
  cursor.SetTableName("Def");
  try {
    definition.Check(cursor);
    EXPECT_EQ(c.Code, 0) << "accepted";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, c.Code);
    EXPECT_EQ(e.ContextStrings[ceField], c.Field);
    EXPECT_EQ(e.ContextStrings[ceIndex], c.Index);
    EXPECT_EQ(e.ContextStrings[ceTable], "Def");
    EXPECT_EQ(e.ContextStrings[ceDatabase], Engine.Directory().GetDirectoryName());
  }
}

// A row with code 0 and no context, the form in which the test expects the check to return without
// an exception.
TDefinitionCase Accepts(const char* label, std::function<void(TCursorDefinition&)> change) {
  return {label, std::move(change), 0, "", ""};
}

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DefinitionCheckTest,
    ::testing::Values(
        Accepts("sample", [](auto&) {}),
        // Table parameters, in their order.
        TDefinitionCase{"blank password",
                        [](auto& d) {
                          d.Encrypted = true;
                          // Three blanks count as no password at all: surrounding blanks are not
                          // part of a password, as the row with 15 characters between blanks also
                          // shows.
                          d.Password = "   ";
                        },
                        ORDO_INVALIDPASSWORD, "", ""},
        TDefinitionCase{"password of 16",
                        [](auto& d) {
                          d.Encrypted = true;
                          d.Password = Repeat('k', 16);
                        },
                        ORDO_INVALIDPASSWORD, "", ""},
        Accepts("password of 15",
                [](auto& d) {
                  d.Encrypted = true;
                  // 17 characters as given, 15 once the blanks at both ends are gone. The row
                  // would fail if the length were measured before trimming, because 16 is already
                  // refused.
                  d.Password = " " + Repeat('k', 15) + " ";
                }),
        Accepts("a password of an unencrypted table is not looked at",
                [](auto& d) { d.Password = Repeat('k', 40); }),
        TDefinitionCase{"no such locale, before a bad password",
                        [](auto& d) {
                          d.LanguageID = 0x7FFF;
                          d.Encrypted = true;
                          d.Password = "x";
                        },
                        ORDO_CANNOTLOADLDDRV, "", ""},
        Accepts("language 0 with any sort id", [](auto& d) {
          d.LanguageID = 0;
          d.SortID = 0x55;
        }),
        TDefinitionCase{"1025 fields",
                        [](auto& d) {
                          while (d.Fields.size() < 1025) {
                            // Numbers continue from the current count, 7 for the first added field
                            // and 1025 for the last, and the names follow them. No number or name
                            // occurs twice, which leaves the field count as the reason for the
                            // refusal.
                            const auto n = static_cast<uint16_t>(d.Fields.size() + 1);
                            d.Fields.push_back(Field(n, "F" + std::to_string(n), eftSmallInt));
                          }
                        },
                        ORDO_FLDLIMIT, "", ""},
        TDefinitionCase{"last auto-increment value -2", [](auto& d) { d.LastAutoIncValue = -2; },
                        ORDO_FLDLIMIT, "", ""},
        Accepts("last auto-increment value -1", [](auto& d) { d.LastAutoIncValue = -1; }),
        TDefinitionCase{"33 indexes before the fields",
                        [](auto& d) {
                          d.SecondaryIndexCount = 33;
                          // A second fault, placed here to show the order: 33 indexes are refused
                          // before the fields are looked at, so the bad type of NUM must not be
                          // the error reported.
                          d.Fields[2].FieldType = eftUnknown;
                        },
                        ORDO_INDEXLIMIT, "", ""},
        TDefinitionCase{"31 indexes after the fields",
                        [](auto& d) {
                          // The counterpart of the row before: with 31 indexes the same bad field
                          // type is reported first. The index count is thus judged at two points,
                          // an excessive one before the fields and the exact limit after them.
                          d.SecondaryIndexCount = 31;
                          d.Fields[2].FieldType = eftUnknown;
                        },
                        ORDO_INVALIDFLDTYPE, "NUM", ""},
        TDefinitionCase{"31 indexes",
                        [](auto& d) {
                          d.SecondaryIndexCount = 31;
                          // Slots 1 to 30 get distinct names and a valid key on NUM, so no blank
                          // name or empty key in them can cause an earlier refusal than the count.
                          for (uint32_t i = 1; i <= 30; ++i)
                            d.Indexes[i] = IndexOn("I" + std::to_string(i), {3}, false);
                        },
                        ORDO_INDEXLIMIT, "", ""},
        Accepts("30 indexes",
                [](auto& d) {
                  // Differs from the row above only in the count, which pins the limit: 30
                  // secondary indexes are accepted and 31 refused.
                  d.SecondaryIndexCount = 30;
                  for (uint32_t i = 1; i <= 30; ++i)
                    d.Indexes[i] = IndexOn("I" + std::to_string(i), {3}, false);
                }),
        TDefinitionCase{"BLOB block of 63", [](auto& d) { d.BlobBlockSize = 63; }, ORDO_BLOBLIMIT,
                        "", ""},
        Accepts("BLOB block of 64", [](auto& d) { d.BlobBlockSize = 64; }),
        TDefinitionCase{"BLOB block of 65536", [](auto& d) { d.BlobBlockSize = 65536; },
                        ORDO_BLOBLIMIT, "", ""},
        // Fields.
        TDefinitionCase{"blank name", [](auto& d) { d.Fields[2].Name.Assign("   "); },
                        ORDO_INVALIDFIELDNAME, "", ""},
        TDefinitionCase{"name starting with a digit", [](auto& d) { d.Fields[2].Name.Assign("1N"); },
                        ORDO_INVALIDFIELDNAME, "1N", ""},
        TDefinitionCase{"names differing in case",
                        [](auto& d) { d.Fields[5].Name.Assign(" nombre "); },
                        ORDO_INVALIDFIELDNAME, "NOMBRE", ""},
        TDefinitionCase{"two fields of one number", [](auto& d) { d.Fields[5].FieldNumber = 3; },
                        ORDO_INVALIDFLDTYPE, "NUM", ""},
        TDefinitionCase{"type 0", [](auto& d) { d.Fields[5].FieldType = eftUnknown; },
                        ORDO_INVALIDFLDTYPE, "FECHA", ""},
        TDefinitionCase{"string of 251", [](auto& d) { d.Fields[1].DeclaredSize = 251; },
                        ORDO_INVALIDFLDTYPE, "NOMBRE", ""},
        TDefinitionCase{"bytes of 251",
                        [](auto& d) { d.Fields.push_back(Field(7, "B", eftBytes, 251)); },
                        ORDO_INVALIDFLDTYPE, "B", ""},
        Accepts("string of 250", [](auto& d) { d.Fields[1].DeclaredSize = 250; }),
        TDefinitionCase{"default that is no integer",
                        [](auto& d) { d.Fields[2].DefaultValue.Assign("doce"); },
                        ORDO_INVALIDVCHKSTRUCT, "NUM", ""},
        TDefinitionCase{"maximum that is no date",
                        [](auto& d) { d.Fields[5].MaxValue.Assign("31/02/2000x"); },
                        ORDO_INVALIDVCHKSTRUCT, "FECHA", ""},
        TDefinitionCase{"computed field where none is allowed",
                        [](auto& d) { d.Fields[2].Computed = 1; }, ORDO_INVALIDFLDTYPE, "NUM", ""},
        Accepts("computed field where allowed",
                [](auto& d) {
                  d.Fields[2].Computed = 1;
                  d.ComputedAllowed = true;
                  // Drops "PorImporte" from the definition, because NUM is one of its key fields.
                  // What is left to judge is the computed field itself and not its use in a key.
                  d.SecondaryIndexCount = 1;
                }),
        // Indexes.
        TDefinitionCase{"blank index name", [](auto& d) { d.Indexes[1].Name.Assign("  "); },
                        ORDO_INVALIDINDEXNAME, "", ""},
        TDefinitionCase{"index name starting with a digit",
                        [](auto& d) { d.Indexes[2].Name.Assign("2Imp"); }, ORDO_INVALIDINDEXNAME,
                        "", "2Imp"},
        TDefinitionCase{"index names differing in case",
                        [](auto& d) { d.Indexes[2].Name.Assign(" PORNOMBRE"); },
                        ORDO_INDEXEXISTS, "", "PorNombre"},
        TDefinitionCase{"gap in the key fields",
                        [](auto& d) {
                          // The list becomes 4, 0, 3. The zero ends the key, so a number after it
                          // is an error and not a shorter key; the context gives the place of the
                          // zero, position 2.
                          d.Indexes[2].FieldNumbers[1] = 0;
                          d.Indexes[2].FieldNumbers[2] = 3;
                        },
                        ORDO_INVALIDIDXDESC, "2", "PorImporte"},
        TDefinitionCase{"gap in the primary key",
                        [](auto& d) { d.Indexes[0].FieldNumbers[2] = 3; }, ORDO_INVALIDIDXDESC,
                        "2", "Primary"},
        TDefinitionCase{"unknown key field", [](auto& d) { d.Indexes[1].FieldNumbers[0] = 99; },
                        ORDO_INVALIDIDXDESC, "1", "PorNombre"},
        TDefinitionCase{"memo in a key", [](auto& d) { d.Indexes[1].FieldNumbers[1] = 5; },
                        ORDO_SEARCHCOLREQD, "NOTAS", "PorNombre"},
        TDefinitionCase{"memo in the primary key",
                        [](auto& d) { d.Indexes[0].FieldNumbers[0] = 5; }, ORDO_SEARCHCOLREQD,
                        "NOTAS", ""},
        TDefinitionCase{"secondary index without key fields",
                        [](auto& d) { d.Indexes[1].FieldNumbers[0] = 0; }, ORDO_INVALIDKEY, "",
                        "PorNombre"},
        TDefinitionCase{"no primary key fields, a primary index wanted",
                        [](auto& d) { d.Indexes[0].FieldNumbers[0] = 0; }, ORDO_INVALIDKEY, "",
                        ""},
        Accepts("no primary key fields, none wanted",
                [](auto& d) {
                  d.Indexes[0].FieldNumbers[0] = 0;
                  d.NoPrimaryIndex = true;
                }),
        Accepts("a primary index naming a missing field, none wanted",
                [](auto& d) {
                  // No field has the number 42. With NoPrimaryIndex set the primary slot isn't
                  // judged, so a leftover key list there does no harm to the definition.
                  d.Indexes[0].FieldNumbers[0] = 42;
                  d.NoPrimaryIndex = true;
                }),
        Accepts("unique key parts of 522", [](auto& d) { KeyOfSize(d, 16, true); }),
        Accepts("key parts of 522 and the record id", [](auto& d) { KeyOfSize(d, 16, false); }),
        TDefinitionCase{"unique key parts of 523", [](auto& d) { KeyOfSize(d, 17, true); },
                        ORDO_INVALIDKEY, "", "Ancho"},
        TDefinitionCase{"key parts of 523 and the record id",
                        [](auto& d) { KeyOfSize(d, 17, false); }, ORDO_INVALIDKEY, "", "Ancho"},
        TDefinitionCase{"integer in the full-text index",
                        [](auto& d) { d.Indexes[kTextIndexSlot].FieldNumbers[1] = 3; },
                        ORDO_SEARCHCOLREQD, "NUM", "Sys Text"},
        TDefinitionCase{"unknown field in the full-text index",
                        [](auto& d) { d.Indexes[kTextIndexSlot].FieldNumbers[0] = 40; },
                        ORDO_INVALIDIDXDESC, "1", "Sys Text"},
        TDefinitionCase{"gap in the full-text index",
                        [](auto& d) {
                          // The list becomes 2, 0, 5. The full-text index follows the same rule on
                          // gaps as the ordinary keys, with the position as the field context.
                          d.Indexes[kTextIndexSlot].FieldNumbers[1] = 0;
                          d.Indexes[kTextIndexSlot].FieldNumbers[2] = 5;
                        },
                        ORDO_INVALIDIDXDESC, "2", "Sys Text"},
        TDefinitionCase{"record longer than 65535 bytes",
                        [](auto& d) {
                          // Each string of 250 takes 251 + 1 = 252 bytes after the 95 of the
                          // sample record. After 259 of them the record has 95 + 65268 = 65363
                          // bytes, and the 260th brings it to 65615, beyond 65535. The 260th has
                          // the number 7 + 259 = 266, hence "S266" in the context; the two fields
                          // after it are never the ones named.
                          for (uint16_t n = 7; n < 7 + 262; ++n)
                            d.Fields.push_back(
                                Field(n, "S" + std::to_string(n), eftString, 250));
                        },
                        ORDO_RECTOOBIG, "S266", ""}),
    [](const ::testing::TestParamInfo<TDefinitionCase>& info) {
      // Test names may hold only letters, digits and underscores, and must be unique within the
      // suite. Each other character becomes an underscore, so two labels that differ only in
      // punctuation would collide and the suite could not be registered.
      std::string name;
      for (const char* p = info.param.Label; *p != 0; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

// Checks what a successful check writes back into the definition. The changes at the top are
// inputs that are accepted but not kept as given: blanks around names, sizes and places that a
// type has no use for, and a name and a missing unique flag on the primary index.
TEST(DefinitionCompletion, FillsInWhatTheTypesAndKeysGive) {
  TEngineFixture engine;
  TCursorDefinition d = SampleDefinition();
  d.Fields[1].Name.Assign("  NOMBRE   ");
  d.Fields[2].DeclaredSize = 10;  // no size or places for an integer
  d.Fields[2].DeclaredDecimals = 2;
  // A date has no decimal places either. The value is accepted and comes back as 0 in both the
  // declared and the stored decimals; IMPORTE keeps its 2.
  d.Fields[5].DeclaredDecimals = 3;
  d.Indexes[2].FieldNumbers[2] = 0;  // two zeros end the list
  d.Indexes[2].FieldNumbers[3] = 0;
  d.Indexes[2].Name.Assign(" PorImporte ");
  // The primary index has no name of its own and is always unique: the expected row for slot 0 has
  // an empty name and the flag 1, although both are set differently here.
  d.Indexes[0].Name.Assign("Primero");
  d.Indexes[0].Unique = 0;
  TDataCursor cursor(engine.Directory());
  cursor.SetTableName("Def");
  d.Check(cursor);

  struct TExpected {
    const char* Name;
    uint16_t Offset;
    uint8_t Size;
    uint8_t Stored;
    uint8_t Decimals;
  };
  const TExpected expected[] = {{"ID", 5, 0, 4, 0},     {"NOMBRE", 9, 30, 31, 0},
                                {"NUM", 41, 0, 4, 0},   {"IMPORTE", 46, 0, 34, 2},
                                {"NOTAS", 81, 0, 8, 0}, {"FECHA", 90, 0, 4, 0}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(d.Fields[i].Name.Str(), expected[i].Name);
    EXPECT_EQ(d.Fields[i].Offset, expected[i].Offset);
    EXPECT_EQ(d.Fields[i].DeclaredSize, expected[i].Size);
    EXPECT_EQ(d.Fields[i].PhysicalSize, expected[i].Stored);
    EXPECT_EQ(d.Fields[i].DeclaredDecimals, expected[i].Decimals);
    EXPECT_EQ(d.Fields[i].PhysicalDecimals, expected[i].Decimals);
  }
  struct TIndexExpected {
    uint8_t Slot;
    const char* Name;
    uint16_t KeySize;
    uint8_t FieldCount;
    uint8_t Unique;
  };
  // Key sizes add one byte per key field to the stored part. PorNombre has 1 + 31 and, not being
  // unique, 4 more for the record id, 36 in all; PorImporte has (1 + 8) + (1 + 4) = 14 and no
  // record id.
  const TIndexExpected indexes[] = {
      {0, "", 5, 1, 1}, {1, "PorNombre", 36, 1, 0}, {2, "PorImporte", 14, 2, 1}};
  for (const TIndexExpected& e : indexes) {
    SCOPED_TRACE(e.Slot);
    const TIndexDescriptor& index = d.Indexes[e.Slot];
    EXPECT_EQ(index.Name.Str(), e.Name);
    EXPECT_EQ(index.KeySize, e.KeySize);
    EXPECT_EQ(index.FieldCount, e.FieldCount);
    EXPECT_EQ(index.Unique, e.Unique);
    // The 77 from the sample definition must be gone, as a checked definition describes an index
    // that has no pages yet.
    EXPECT_EQ(index.RootPage, 0u);
  }
  EXPECT_EQ(d.Indexes[kTextIndexSlot].KeySize, kTextIndexKeySize);
  // A table without a primary index keeps key size 0 there.
  TCursorDefinition none = SampleDefinition();
  none.Indexes[0].FieldNumbers[0] = 0;
  none.NoPrimaryIndex = true;
  none.Check(cursor);
  EXPECT_EQ(none.Indexes[0].KeySize, 0);
  EXPECT_EQ(none.Indexes[0].FieldCount, 0);
}

TEST(DefinitionCompletion, TheLongestKeysAreStoredAndUsable) {
  // Key parts of 522 bytes, unique and not, through a real create: the
  // non-unique index stores 526 bytes a key and keeps its order.
  TEngineFixture engine;
  for (const bool unique : {true, false}) {
    SCOPED_TRACE(unique);
    TCursorDefinition d = SampleDefinition();
    KeyOfSize(d, 16, unique);
    d.Indexes[2].Unique = 0;  // the records leave its fields blank
    const std::string name = unique ? "Unico" : "Repetido";
    TDataCursor cursor(engine.Directory());
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    d.Create(cursor);
    // Create leaves the cursor closed, so the table has to be opened before its descriptors and
    // records can be used.
    ASSERT_FALSE(cursor.GetOpen());
    cursor.OpenCursor();
    // The limit of 522 applies to the key parts alone. The record id of the non-unique index comes
    // on top of it: 522 + 4 = 526.
    EXPECT_EQ(cursor.GetIndexDesc(3).KeySize, unique ? 522 : 526);
    // Selects the order in which the records are read back below; the names come out sorted only
    // because this index is the current one.
    cursor.SetIndexName("Ancho");
    std::vector<uint8_t> record(cursor.GetRecordSize());
    for (const char* c : {"zeta", "alfa", "alfa", "mu"}) {
      cursor.InitRecordBuffer(record.data());
      // The first two key fields are the same in all records, so the first 504 bytes of the keys
      // are equal and only the last part decides the order. A key cut short anywhere before that
      // part would make the records look alike. The length 251 passed below includes the
      // terminating zero.
      const std::string a(250, 'a');
      cursor.PutField(7, record.data(), a.c_str(), 251);
      cursor.PutField(8, record.data(), a.c_str(), 251);
      cursor.PutField(9, record.data(), c, static_cast<uint32_t>(std::strlen(c) + 1));
      // Picks out the second "alfa". The first arrives when the table holds only "zeta", the
      // second when it holds two records. The refused append must leave the count at 2 and the
      // index intact, so that "mu" can still be added.
      if (unique && std::string(c) == "alfa" && cursor.GetRecordCount() == 2) {
        EXPECT_EQ(ErrorCodeOf([&] { cursor.AppendRecord(record.data()); }), ORDO_KEYVIOL);
        continue;
      }
      cursor.AppendRecord(record.data());
    }
    std::vector<std::string> order;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      // Field C holds up to 16 characters; with the terminating zero that is 17, which fits.
      char value[18] = {};
      bool blank = false;
      cursor.GetField(9, record.data(), value, sizeof(value), blank);
      order.emplace_back(value);
    }
    const std::vector<std::string> expected =
        unique ? std::vector<std::string>{"alfa", "mu", "zeta"}
               : std::vector<std::string>{"alfa", "alfa", "mu", "zeta"};
    EXPECT_EQ(order, expected);
    cursor.CloseCursor();
  }
}

// ---------------------------------------------------------------------------
// What a restructure compares
// ---------------------------------------------------------------------------

TEST(RestructureComparison, FieldMembersThatCount) {
  TEngineFixture engine;
  TDataCursor cursor(engine.Directory());
  TFieldDescriptor base = Field(3, "NUM", eftInteger);
  // The comparison looks at stored sizes, which a check would normally fill in; no check runs
  // here, so the size of an integer is set by hand.
  base.PhysicalSize = 4;
  // A default that has letters, so the rows can tell a change of case, which doesn't count, from a
  // removed default, which does.
  base.DefaultValue.Assign("current_date");
  struct TRow {
    const char* Label;
    std::function<void(TFieldDescriptor&)> Change;
    bool Changed;
  };
  // The rows split the members in two. A new name, a new description or a default in other letter
  // case leaves the stored data as it is; the number, type, sizes, limits and the other listed
  // members count as a change.
  const TRow rows[] = {
      {"same", [](auto&) {}, false},
      {"name", [](auto& f) { f.Name.Assign("OTRO"); }, false},
      {"description", [](auto& f) { f.Description.Assign("x"); }, false},
      {"default in another case", [](auto& f) { f.DefaultValue.Assign("CURRENT_DATE"); }, false},
      {"number", [](auto& f) { f.FieldNumber = 4; }, true},
      {"type", [](auto& f) { f.FieldType = eftSmallInt; }, true},
      {"subtype", [](auto& f) { f.SubType = efsAutoInc; }, true},
      {"stored size", [](auto& f) { f.PhysicalSize = 2; }, true},
      {"stored decimals", [](auto& f) { f.PhysicalDecimals = 1; }, true},
      {"required", [](auto& f) { f.Required = 1; }, true},
      {"letter case", [](auto& f) { f.CharCase = 2; }, true},
      {"default", [](auto& f) { f.DefaultValue.Assign(""); }, true},
      {"minimum", [](auto& f) { f.MinValue.Assign("1"); }, true},
      {"maximum", [](auto& f) { f.MaxValue.Assign("9"); }, true},
  };
  for (const TRow& row : rows) {
    // A fresh copy for each row keeps the changes from adding up, so every result belongs to one
    // member.
    TFieldDescriptor changed = base;
    row.Change(changed);
    EXPECT_EQ(cursor.FieldDefinitionChanged(base, changed), row.Changed) << row.Label;
  }
}

// An index counts as changed for two reasons: its own descriptor differs, or one of its key fields
// differs in the new field list. The second case is why the comparison takes the field list as
// well.
TEST(RestructureComparison, IndexChangesAndMissingFields) {
  TEngineFixture engine;
  test::CreateTableWithCursor(engine.Directory(), "Temas", SampleLayout());
  auto cursor = engine.OpenCursor("Temas", true);
  const TIndexDescriptor current = cursor->GetIndexDesc(2);  // PorImporte: 4, 3
  std::vector<TFieldDescriptor> fields;
  // Field positions start at 1 while the vector starts at 0, so NUM, field 3, is found at
  // fields[2] in the changes below.
  for (uint16_t i = 1; i <= cursor->GetTableFieldCount(); ++i) {
    TFieldDescriptor field{};
    cursor->GetTableFieldDesc(i, field);
    fields.push_back(field);
  }
  EXPECT_FALSE(cursor->IndexDefinitionChanged(current, current, fields));

  TIndexDescriptor descending = current;
  descending.Descending = 1;
  EXPECT_TRUE(cursor->IndexDefinitionChanged(current, descending, fields));

  std::vector<TFieldDescriptor> wider = fields;
  wider[2].Required = 1;  // NUM, a key field
  // The same index descriptor is passed twice; the changed key field alone makes the answer true.
  EXPECT_TRUE(cursor->IndexDefinitionChanged(current, current, wider));
  std::vector<TFieldDescriptor> other = fields;
  other[1].Required = 1;  // NOMBRE is not in the key
  EXPECT_FALSE(cursor->IndexDefinitionChanged(current, current, other));

  // NUM left out of the new field list.
  std::vector<TFieldDescriptor> without = fields;
  // Removes NUM, which is second in the key 4, 3. A key field that the new list lacks is an error
  // and not a change, and the context carries its number as text, since there is no descriptor
  // left to take a name from.
  without.erase(without.begin() + 2);
  try {
    cursor->IndexDefinitionChanged(current, current, without);
    ADD_FAILURE() << "no error";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_OUTOFRANGE);
    EXPECT_EQ(e.ContextStrings[ceField], "3");
  }
}

TEST(RestructureComparison, RenumberFieldsAfterAFieldIsRemoved) {
  // What a restructure leaves after dropping field 2 of four: the fields
  // keep their old numbers 1, 3, 4 at positions 1, 2, 3, and the keys name
  // the old numbers.
  TEngineFixture engine;
  TCursorDefinition d;
  d.LanguageID = kSpanishModern;
  d.Fields = {Field(1, "ID", eftInteger), Field(3, "NOMBRE", eftString, 20),
              Field(4, "NUM", eftInteger)};
  d.Indexes[0] = IndexOn("", {1}, true);
  d.SecondaryIndexCount = 1;
  // Old numbers, in key order NUM and then NOMBRE. After renumbering the key must read 3, 2: the
  // order of the parts stays and only the numbers change.
  d.Indexes[1] = IndexOn("PorNumNombre", {4, 3}, false);
  d.Indexes[kTextIndexSlot] = IndexOn("Sys Text", {3}, false);
  {
    TDataCursor creator(engine.Directory());
    creator.SetTableName("Reducida");
    creator.SetExclusive(true);
    // The creator's scope ends here, before the next cursor asks for exclusive use of the same
    // table.
    d.Create(creator);
  }
  {
    // As a restructure holds it: exclusive, files not verified on open.
    TDataCursor cursor(engine.Directory());
    cursor.SetTableName("Reducida");
    cursor.SetExclusive(true);
    cursor.SetRestructureMode(true);
    cursor.OpenCursor();
    // Maps each old number to the field's position: 1 to 1, 3 to 2 and 4 to 3. Old and new numbers
    // overlap, so each key entry must be mapped once only; mapping 4 to 3 and then that 3 to 2
    // would make both parts of the key the same field.
    cursor.RenumberFields();
    // The index must be usable on the same cursor straight after the renumbering, with both key
    // fields still resolved, and not only after the table is opened again.
    cursor.SetIndexName("PorNumNombre");
    EXPECT_EQ(cursor.GetKeyFieldCount(), 2);
    cursor.CloseCursor();
  }
  // Opened anew, so the numbers checked from here on are those the table keeps and not what the
  // renumbering cursor held in memory.
  auto cursor = engine.OpenCursor("Reducida", true);
  for (uint16_t position = 1; position <= 3; ++position) {
    TFieldDescriptor field{};
    cursor->GetTableFieldDesc(position, field);
    EXPECT_EQ(field.FieldNumber, position);
  }
  const TIndexDescriptor index = cursor->GetIndexDesc(1);
  EXPECT_EQ(index.FieldNumbers[0], 3);
  EXPECT_EQ(index.FieldNumbers[1], 2);
  EXPECT_EQ(index.FieldNumbers[2], 0);
  EXPECT_EQ(cursor->GetIndexDesc(0).FieldNumbers[0], 1);
  EXPECT_EQ(cursor->GetIndexDesc(kTextIndexSlot).FieldNumbers[0], 2);
  // Asks by the new number: NOMBRE was field 3 and is now field 2, and the lookup of full-text
  // fields must follow.
  EXPECT_TRUE(cursor->IsTextIndexField(2));
}

// ---------------------------------------------------------------------------
// A cursor's own field list
// ---------------------------------------------------------------------------

TEST(CursorFields, ComputedFieldsFollowTheRecord) {
  TEngineFixture engine;
  test::CreateTableWithCursor(engine.Directory(), "Temas", SampleLayout());
  auto cursor = engine.OpenCursor("Temas");
  // FECHA starts at 90 and takes 4 + 1 bytes, which makes 95.
  const uint32_t recordSize = cursor->GetRecordSize();  // 95
  std::vector<TFieldDescriptor> fields;
  for (uint16_t i = 1; i <= 3; ++i) {
    TFieldDescriptor field{};
    cursor->GetTableFieldDesc(i, field);
    fields.push_back(field);
  }
  TFieldDescriptor doubled = Field(7, "DOBLE", eftInteger);
  doubled.Computed = 1;
  TFieldDescriptor label = Field(8, "ETIQUETA", eftString, 10);
  label.Computed = 1;
  fields.push_back(doubled);
  fields.push_back(label);
  cursor->SetCursorFields(fields);
  ASSERT_EQ(cursor->GetFieldCount(), 5);
  EXPECT_TRUE(cursor->HasComputedFields());
  // Computed fields lie behind the table's record in list order and take their stored size plus
  // one byte, like stored fields. DOBLE starts at 95 and takes 5 bytes; ETIQUETA starts at 100 and
  // takes 10 + 2 = 12, so the record grows to 112. Buffers sized before SetCursorFields are too
  // short afterwards.
  EXPECT_EQ(cursor->GetFieldList()[3].Descriptor.Offset, recordSize);
  EXPECT_EQ(cursor->GetFieldList()[4].Descriptor.Offset, recordSize + 5);
  EXPECT_EQ(cursor->GetRecordSize(), recordSize + 5 + 12);
  // Table fields keep their offsets.
  EXPECT_EQ(cursor->GetFieldList()[1].Descriptor.Offset, 9);

  // Fills in what depends on the cursor and the place in the list: the name qualified by the
  // table, the position counted from 1 and the database.
  cursor->PrepareCursorFields();
  const TFieldDescriptor& prepared = cursor->GetFieldList()[1].Descriptor;
  EXPECT_EQ(prepared.FullName.Str(), "Temas.NOMBRE");
  EXPECT_EQ(prepared.Position, 2);
  EXPECT_EQ(prepared.DatabaseName.Str(), engine.Directory().GetDirectoryPath());

  std::vector<TFieldDescriptor> many(1025);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i] = Field(static_cast<uint16_t>(i + 1), "F" + std::to_string(i), eftSmallInt);
  }
  EXPECT_EQ(ErrorCodeOf([&] { cursor->SetCursorFields(many); }), ORDO_FLDLIMIT);
  // A refused list leaves the cursor's own list as it was.
  EXPECT_EQ(cursor->GetFieldCount(), 5);
}

// A list of table fields under new numbers with computed fields and their
// trees: each record read, appended or changed carries values computed from
// its own table fields; a list the cursor cannot take changes nothing.
TEST(CursorFields, ComputedFieldsWithTheirTreesFollowEachRecord) {
  TEngineFixture engine;
  test::CreateTableWithCursor(engine.Directory(), "Temas", SampleLayout());
  auto cursor = engine.OpenCursor("Temas");
  std::vector<TFieldDescriptor> fields(2);
  cursor->GetTableFieldDesc(2, fields[0]);  // NOMBRE
  cursor->GetTableFieldDesc(3, fields[1]);  // NUM
  // The list has its own numbering: NOMBRE is field 2 of the table and field 1 here. PutField and
  // GetField on this cursor use the new numbers from here on, while the data still comes from the
  // table's fields.
  fields[0].FieldNumber = 1;
  fields[1].FieldNumber = 2;
  TFieldDescriptor doubled = Field(3, "DOBLE", eftInteger);
  doubled.Computed = 1;
  TFieldDescriptor label = Field(4, "ETIQUETA", eftString, 12);
  label.Computed = 1;
  fields.push_back(doubled);
  fields.push_back(label);
  // One entry per field of the list, at the same place; the entries of stored fields stay empty.
  // Each call parses the trees anew, because every list handed to SetCursorFields needs holders of
  // its own.
  const auto trees = [&] {
    std::vector<TExpTreeHolder> list(4);
    list[2] = test::ParseComputedExpression(*cursor, "NUM * 2 + 1");
    list[3] = test::ParseComputedExpression(*cursor, "'<' + NOMBRE + '>'");
    return list;
  };
  cursor->SetCursorFields(fields, trees());
  ASSERT_EQ(cursor->GetFieldCount(), 4);

  // Allocated after SetCursorFields so that it has room for the computed values behind the table's
  // record.
  std::vector<uint8_t> record(cursor->GetRecordSize());
  // Reads the four fields from the buffer and not from the table, so it also shows a change that
  // hasn't been written yet. A NULL result for DOBLE prints as "-", and a NULL in NUM as 0.
  const auto row = [&] {
    int32_t number = 0;
    int32_t twice = 0;
    char name[31] = {};
    char text[13] = {};
    bool blank = false;
    cursor->GetField(1, record.data(), name, 30, blank);
    cursor->GetField(2, record.data(), &number, 4, blank);
    cursor->GetField(3, record.data(), &twice, 4, blank);
    // The flag is saved at once, since the next GetField overwrites it.
    const bool noTwice = blank;
    cursor->GetField(4, record.data(), text, 12, blank);
    return std::string(name) + "|" + std::to_string(number) + "|" +
           (noTwice ? "-" : std::to_string(twice)) + "|" + text;
  };
  // Only the two stored fields are put. The computed ones must come out right when the records are
  // read: 1 * 2 + 1 = 3 and 2 * 2 + 1 = 5.
  for (const auto& [name, number] : {std::pair{"uno", 1}, std::pair{"dos", 2}}) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), name, static_cast<uint32_t>(std::strlen(name) + 1));
    cursor->PutField(2, record.data(), &number, 4);
    cursor->AppendRecord(record.data());
  }
  std::vector<std::string> rows;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) rows.push_back(row());
  EXPECT_EQ(rows, (std::vector<std::string>{"uno|1|3|<uno>", "dos|2|5|<dos>"}));

  // A change through the list: the record read back carries the new values.
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
  const int32_t forty = 40;
  cursor->PutField(2, record.data(), &forty, 4);
  // Checked before ModifyRecord: the buffer already gives 40 * 2 + 1 = 81 for the new number,
  // without the record being written and read again.
  EXPECT_EQ(row(), "uno|40|81|<uno>");
  cursor->ModifyRecord(record.data());
  ASSERT_EQ(cursor->GetCurrentRecord(record.data()), 0);
  EXPECT_EQ(row(), "uno|40|81|<uno>");
  // A NULL operand makes a NULL value.
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
  // A null pointer with length 0 sets NUM to NULL. DOBLE uses NUM and becomes NULL with it;
  // ETIQUETA depends on NOMBRE alone and keeps its value.
  cursor->PutField(2, record.data(), nullptr, 0);
  EXPECT_EQ(row(), "dos|0|-|<dos>");
  cursor->CancelRecord();

  // Refused: a tree for a stored field, a tree count of another length.
  const auto withTree = [&] {
    auto list = trees();
    // NOMBRE is a stored field and takes its value from the record, so a tree in its place
    // contradicts the list.
    list[0] = test::ParseComputedExpression(*cursor, "NOMBRE");
    return list;
  };
  EXPECT_EQ(ErrorCodeOf([&] { cursor->SetCursorFields(fields, withTree()); }),
            ORDO_INVALIDFLDTYPE);
  EXPECT_EQ(ErrorCodeOf([&] {
              // Three fields against four trees. The three are a valid list by themselves, so the
              // differing count is what gets refused.
              cursor->SetCursorFields(std::span(fields).first(3), trees());
            }),
            ORDO_INVALIDFLDTYPE);
  // After both refusals the earlier list and its trees must still work, including the computed
  // values; the existing buffer also still fits, as the record size hasn't changed.
  ASSERT_EQ(cursor->GetFieldCount(), 4);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(row(), "uno|40|81|<uno>");
}

// ---------------------------------------------------------------------------
// Record sort
// ---------------------------------------------------------------------------

TEST(SortRecords, OnlyAnIndexLessTableIsReordered) {
  TEngineFixture engine;
  TTableLayout plain;
  plain.Fields = {{"NUM", eftInteger}};
  TTableLayout keyed = plain;
  keyed.Primary = {"", {1}, true};
  test::CreateTableWithCursor(engine.Directory(), "Suelta", plain);
  test::CreateTableWithCursor(engine.Directory(), "Clave", keyed);
  const auto numbers = [](TDataCursor& cursor) {
    std::vector<int32_t> values;
    std::vector<uint8_t> record(cursor.GetRecordSize());
    // Reads in physical order. Through its primary index "Clave" would return 10, 20, 30 whether
    // or not the records had been moved, and the test could not tell the difference.
    cursor.SetCurrentIndexNumber(kPhysicalOrderIndex);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t value = 0;
      bool blank = false;
      cursor.GetField(1, record.data(), &value, 4, blank);
      values.push_back(value);
    }
    return values;
  };
  for (const char* name : {"Suelta", "Clave"}) {
    SCOPED_TRACE(name);
    auto cursor = engine.OpenCursor(name, true);
    std::vector<uint8_t> record(cursor->GetRecordSize());
    for (int32_t value : {30, 10, 20}) {
      cursor->InitRecordBuffer(record.data());
      cursor->PutField(1, record.data(), &value, 4);
      cursor->AppendRecord(record.data());
    }
    TFieldDescriptor field{};
    cursor->GetTableFieldDesc(1, field);
    const std::vector<TFieldDescriptor> sortFields{field};
    // The count is 3 for both tables: for the one with a primary index the sort also reports its
    // records, although it leaves them where they are.
    EXPECT_EQ(cursor->SortRecords(sortFields, {}), 3u);
    const std::vector<int32_t> expected = std::string(name) == "Suelta"
                                              ? std::vector<int32_t>{10, 20, 30}
                                              : std::vector<int32_t>{30, 10, 20};
    EXPECT_EQ(numbers(*cursor), expected);
  }
  {
    // A distinct sort drops the repeated record: the count the sort hands
    // the cursor is the table's from then on.
    auto cursor = engine.OpenCursor("Suelta", true);
    std::vector<uint8_t> record(cursor->GetRecordSize());
    const int32_t repeated = 20;
    cursor->InitRecordBuffer(record.data());
    cursor->PutField(1, record.data(), &repeated, 4);
    // The earlier sort left 10, 20, 30 in this table, so it now holds 10, 20, 30, 20 and the
    // distinct sort has one duplicate to drop.
    cursor->AppendRecord(record.data());
    TFieldDescriptor field{};
    cursor->GetTableFieldDesc(1, field);
    const std::vector<TFieldDescriptor> sortFields{field};
    EXPECT_EQ(cursor->SortRecords(sortFields, {.Distinct = true}), 3u);
    EXPECT_EQ(cursor->GetRecordCount(), 3u);
    EXPECT_EQ(numbers(*cursor), (std::vector<int32_t>{10, 20, 30}));
  }
  // The exclusive cursor of the block above is gone by now, which lets the table be opened shared.
  // Sorting rewrites the order of the records, so a cursor without exclusive use is refused, here
  // even with an empty list of sort fields.
  auto shared = engine.OpenCursor("Suelta", false);
  EXPECT_EQ(ErrorCodeOf([&] { shared->SortRecords({}, {}); }), ORDO_NEEDEXCLACCESS);
}

}  // namespace
}  // namespace ordo
