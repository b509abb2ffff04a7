#include "toolkit/data/field_defs.h"

#include <gtest/gtest.h>

#include <memory>

#include "toolkit/data/database_error.h"
#include "toolkit/data/numeric_field.h"
#include "toolkit/data/string_field.h"
#include "toolkit/data/testing/memory_data_set.h"

namespace tk {
namespace {

std::shared_ptr<test::TMemoryTable> Questions() {
  auto table = std::make_shared<test::TMemoryTable>();
  table->AddField("TEMA", ftString, 40);
  table->AddField("CODIGO", ftAutoInc);
  table->AddField("CODTEMA", ftInteger, 0, true);
  return table;
}

TEST(FieldDefs, ListFindsByNameAndCreatesFieldsOfTheRightClass) {
  TFieldDefs defs(nullptr);
  defs.Add("TEMA", ftString, 40);
  defs.Add("CODIGO", ftAutoInc, 0, true);
  defs.Add("IMPORTE", ftBCD, 2);
  EXPECT_EQ(defs.Count(), 3);
  EXPECT_EQ(defs.IndexOf("codigo"), 1);
  EXPECT_EQ(defs.Find("Importe")->FieldNo(), 3);
  try {
    defs.Find("NIVEL");
    FAIL() << "found a missing definition";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'NIVEL' not found");
  }
  EXPECT_THROW(defs.Items(-1), EListError);
  TComponent owner(nullptr);
  TField* tema = defs.Find("TEMA")->CreateField(&owner);
  EXPECT_NE(dynamic_cast<TStringField*>(tema), nullptr);
  EXPECT_EQ(tema->Size(), 40);
  EXPECT_EQ(tema->DataSize(), 41);
  TField* codigo = defs.Items(1)->CreateField(&owner);
  EXPECT_NE(dynamic_cast<TAutoIncField*>(codigo), nullptr);
  EXPECT_TRUE(codigo->Required());
  EXPECT_EQ(defs.Items(2)->CreateField(&owner)->DataSize(), 34);
  EXPECT_EQ(owner.ComponentCount(), 3);
  defs.Add("RARO", ftADT);
  EXPECT_THROW(defs.Items(3)->CreateField(&owner), EDatabaseError);
}

TEST(FieldDefs, ClosedDataSetReadsItsDefinitionsWithoutOpening) {
  TComponent owner(nullptr);
  auto* data = new test::TMemoryDataSet(&owner, Questions());
  data->FieldDefs().Update();
  EXPECT_FALSE(data->Active());
  ASSERT_EQ(data->FieldDefs().Count(), 3);
  EXPECT_TRUE(data->FieldDefs().Items(2)->Required());
  EXPECT_EQ(data->FieldCount(), 0);
}

TEST(FieldDefs, PersistentFieldsBindByNameTypeAndSize) {
  struct Case {
    TFieldType type;
    int32_t size;
    const char* name;
    const char* error;  // nullptr: binds
  } const cases[] = {
      {ftString, 40, "tema", nullptr},
      {ftString, 30, "TEMA", "Size mismatch for field 'TEMA', expecting: 30 actual: 40"},
      {ftInteger, 0, "CODIGO",
       "Type mismatch for field 'CODIGO', expecting: Integer actual: AutoInc"},
      {ftInteger, 0, "NIVEL", "Field 'NIVEL' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComponent owner(nullptr);
    auto* data = new test::TMemoryDataSet(&owner, Questions());
    TField* field = CreateFieldOfType(c.type, &owner, c.name);
    field->SetFieldName(c.name);
    field->SetSize(c.size);
    field->SetDataSet(data);
    if (c.error == nullptr) {
      data->Open();
      EXPECT_FALSE(data->DefaultFields());
      EXPECT_EQ(data->FieldCount(), 1);  // only the persistent one
      EXPECT_EQ(field->FieldNo(), 1);
      EXPECT_THROW(field->SetSize(10), EDatabaseError);  // not while open
      continue;
    }
    try {
      data->Open();
      FAIL() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
    EXPECT_FALSE(data->Active());
    EXPECT_EQ(data->FieldCount(), 1);
  }
}

}  // namespace
}  // namespace tk
