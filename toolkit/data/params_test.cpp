/*
 * Tests TParams and TParam: SQL text is parsed into ? markers plus a list of parameters, values
 * are set directly or taken from dataset fields, and lists are copied or merged by name. Parsing
 * runs over a table of statements. The binding tests start from parsed parameters, while the
 * native-form test makes its own with CreateParam and compares the raw bytes GetData delivers.
 */
#include "toolkit/data/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/data/database_error.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/testing/memory_data_set.h"

namespace tk {
namespace {

TEST(Params, ParseSqlReplacesReferencesOutsideQuotes) {
  const struct {
    std::string sql;
    std::string parsed;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from Temas where CODIGO = :Cod and TEMA = :tema",
       "select * from Temas where CODIGO = ? and TEMA = ?",
       {"Cod", "tema"}},
      {"where T = ':no' and N = :si", "where T = ':no' and N = ?", {"si"}},
      {"select 'it''s :no', :p", "select 'it''s :no', ?", {"p"}},
      {"where H = 12::30", "where H = 12:30", {}},
      {"where [a:b] = :c and \"d:e\" = :f", "where [a:b] = ? and \"d:e\" = ?", {"c", "f"}},
      {"values (:\"dos palabras\", :año)", "values (?, ?)", {"dos palabras", "año"}},
      {"update X set A = :a, B = :a", "update X set A = ?, B = ?", {"a", "a"}},
      {"x = : and y = :", "x = : and y = :", {}},
      {"no parameters", "no parameters", {}},
      {"'unterminated :x", "'unterminated :x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed);
    std::vector<std::string> names;
    for (int32_t i = 0; i < params.Count(); ++i) names.push_back(params.Items(i)->Name());
    EXPECT_EQ(names, c.names);
    // With false as the second argument the text is rewritten in the same way, but the list stays
    // empty.
    TParams none;
    EXPECT_EQ(none.ParseSQL(c.sql, false), c.parsed);
    EXPECT_EQ(none.Count(), 0);
  }
}

TEST(Params, ValuesBindAndCarryOverByName) {
  TParams params;
  params.ParseSQL("where A = :a and B = :b", true);
  // The reference was written :a, so finding it as "A" shows that lookup by name ignores case.
  TParam* a = params.ParamByName("A");
  EXPECT_FALSE(a->Bound());
  EXPECT_TRUE(a->IsNull());
  // Parsing leaves a parameter unbound and Null; setting a value binds it and takes the type from
  // the Variant.
  a->SetValue(Variant(7));
  EXPECT_TRUE(a->Bound());
  EXPECT_EQ(a->DataType(), ftInteger);
  try {
    params.ParamByName("c");
    FAIL() << "found a missing parameter";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter 'c' not found");
  }
  TParams changed;
  changed.ParseSQL("where A = :A and C = :c", true);
  // Values go across by name: a finds its 7, b has no counterpart here, and c, which the source
  // lacks, stays Null.
  changed.AssignValues(params);
  EXPECT_EQ(changed.ParamByName("a")->AsInteger(), 7);
  EXPECT_EQ(changed.ParamByName("a")->Name(), "A");  // the name stays its own
  EXPECT_TRUE(changed.ParamByName("c")->IsNull());
  TParams copy;
  copy.Assign(params);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0)->AsInteger(), 7);
  EXPECT_THROW(copy.Items(2), EListError);
}

TEST(Params, AssignFieldCopiesTypeAndValueButNotBound) {
  auto table = std::make_shared<test::TMemoryTable>();
  table->AddField("CODIGO", ftInteger);
  table->AddField("FECHA", ftDate);
  table->AppendValues({12, Variant::DateTime(EncodeDate(2024, 2, 29))});
  TComponent owner(nullptr);
  auto* data = new test::TMemoryDataSet(&owner, table);
  data->Open();
  TParams params;
  params.ParseSQL(":CODIGO :FECHA", true);
  params.Items(0)->AssignField(data->FieldByName("CODIGO"));
  params.Items(1)->AssignField(data->FieldByName("FECHA"));
  EXPECT_FALSE(params.Items(0)->Bound());
  EXPECT_EQ(params.Items(0)->DataType(), ftInteger);
  EXPECT_EQ(params.Items(0)->AsInteger(), 12);
  EXPECT_EQ(params.Items(1)->DataType(), ftDate);
  int32_t day = 0;
  // An assertion that ends the test on failure, because GetData writes that many bytes into the
  // four-byte day.
  ASSERT_EQ(params.Items(1)->GetDataSize(), 4);
  params.Items(1)->GetData(&day);
  // Days counted with 1 January of year 1 as day 1: 1 January 2024 is 738886, and 29 February
  // comes 59 days later.
  EXPECT_EQ(day, 738945);
}

TEST(Params, NativeFormsAndSizes) {
  TParams params;
  TParam* text = params.CreateParam(ftString, "T", ptInput);
  text->SetValue(Variant("Año"));
  // Three characters of one byte each in the code page, ñ being F1, plus the terminator; in UTF-8
  // the text alone would take four bytes.
  ASSERT_EQ(text->GetDataSize(), 4);
  char bytes[4];
  text->GetData(bytes);
  EXPECT_EQ(std::string(bytes, 4), std::string("A\xF1o\0", 4));
  TParam* money = params.CreateParam(ftBCD, "M", ptInput);
  // Currency counts ten-thousandths, so this is -1.2345.
  money->SetValue(Variant::Currency(-12345));
  ASSERT_EQ(money->GetDataSize(), 34);
  uint8_t bcd[34];
  money->GetData(bcd);
  EXPECT_EQ(bcd[0], 32);
  EXPECT_EQ(bcd[1], 0x84);  // negative, 4 decimals
  // The digits are packed two to a byte from byte 2, so 32 digits end at byte 17, which holds the
  // final 4 and 5.
  EXPECT_EQ(bcd[17], 0x45);
  TParam* flag = params.CreateParam(ftBoolean, "B", ptInput);
  flag->SetAsBoolean(true);
  uint16_t raw = 0;
  flag->GetData(&raw);
  EXPECT_EQ(raw, 1);
  EXPECT_EQ(params.CreateParam(ftUnknown, "U", ptInput)->GetDataSize(), 0);
}

}  // namespace
}  // namespace tk
