/*
 * Checks how a list of index definitions picks an index for a field list, how it reports a miss,
 * and when it reads a data set's indexes again. The first two tests fill a free-standing list
 * through one shared helper, and the expected names and positions rely on the order of its Add
 * calls. The third test works on an in-memory table, which gives the list a source to read from.
 */
#include "toolkit/data/index_defs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "toolkit/data/database_error.h"
#include "toolkit/data/testing/memory_data_set.h"

namespace tk {
namespace {

void AddProgramIndexes(TIndexDefs& defs) {
  defs.Add("Primario", "CODIGO", {ixPrimary, ixUnique});
  // Added before Orden_Tema, so a search that took the first list starting with TEMA would return
  // this one and fail the exact-match case.
  defs.Add("Orden_Tema_Nivel", "TEMA;NIVEL", {ixCaseInsensitive});
  defs.Add("Orden_Tema", "TEMA", {ixCaseInsensitive});
  defs.Add("Desc", "NIVEL", {ixDescending});
  defs.Add("Expr", "CODTEMA", {ixExpression});
  defs.Add("Tema_Codigo", "TEMA;CODIGO", {});
}

TEST(IndexDefs, IndexesForFieldsPreferExactListsAndSkipDescendingAndExpressions) {
  TIndexDefs defs(nullptr);
  AddProgramIndexes(defs);
  const struct {
    const char* fields;
    bool caseInsensitive;
    const char* expected;  // nullptr: none fits
  } cases[] = {
      {"codigo", false, "Primario"},
      {"TEMA", false, "Orden_Tema"},  // the exact list before a longer one
      {"tema;nivel", false, "Orden_Tema_Nivel"},
      {"TEMA;CODIGO", false, "Tema_Codigo"},
      {"TEMA;CODIGO", true, nullptr},  // that one is not case-insensitive
      {"TEMA", true, "Orden_Tema"},
      {"NIVEL", false, nullptr},    // descending
      {"CODTEMA", false, nullptr},  // expression
      {"TEM", false, nullptr},      // not a whole name
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const TIndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    // A null result is compared as the text "none", so a miss shows up as a readable mismatch and
    // is not dereferenced.
    EXPECT_EQ(def != nullptr ? def->Name() : std::string("none"),
              c.expected != nullptr ? c.expected : "none");
  }
  // The prefix rule: a list that starts another at a name boundary.
  defs.Clear();
  defs.Add("Largo", "TEMA;NIVEL;CODIGO", {});
  EXPECT_EQ(defs.GetIndexForFields("Tema;Nivel", false)->Name(), "Largo");
}

TEST(IndexDefs, FindIndexForFieldsRaisesWhenNoneFits) {
  TIndexDefs defs(nullptr);
  AddProgramIndexes(defs);
  EXPECT_EQ(defs.FindIndexForFields("TEMA")->Name(), "Orden_Tema");
  try {
    defs.FindIndexForFields("NIVEL");
    FAIL() << "a descending index was taken";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "No index for fields 'NIVEL'");
  }
  EXPECT_EQ(defs.Find("orden_tema")->Fields(), "TEMA");
  EXPECT_THROW(defs.Find("Nada"), EDatabaseError);
  // Six definitions take the positions 0 to 5, so 6 is the first one outside.
  EXPECT_THROW(defs.Items(6), EListError);
  TIndexDefs copy(nullptr);
  copy.Assign(defs);
  // Ends the test on a wrong count, since the next lines read the copy by position.
  ASSERT_EQ(copy.Count(), 6);
  EXPECT_EQ(copy.Items(0)->Options(), (TIndexOptions{ixPrimary, ixUnique}));
  EXPECT_EQ(copy.IndexOf("EXPR"), 4);
}

TEST(IndexDefs, UpdateReadsTheDataSetsIndexesOnceUntilMarkedStale) {
  auto table = std::make_shared<test::TMemoryTable>();
  table->AddField("TEMA", ftString, 40);
  table->AddIndex("Orden_Tema", "TEMA", {ixCaseInsensitive});
  TComponent owner(nullptr);
  auto* data = new test::TMemoryDataSet(&owner, table);
  TIndexDefs& defs = data->IndexDefs();
  EXPECT_EQ(defs.FindIndexForFields("tema")->Name(), "Orden_Tema");  // updated while closed
  table->AddIndex("Otro", "TEMA", {});
  EXPECT_EQ(defs.Count(), 1);  // still current
  // The index added above stays unseen until this flag is cleared; Update then reads the table
  // again and finds both.
  defs.SetUpdated(false);
  defs.Update();
  EXPECT_EQ(defs.Count(), 2);
}

}  // namespace
}  // namespace tk
