/*
 * Checks the string list through its public calls: nested update brackets, splitting and joining
 * text, sorted lists under the three duplicate policies, and index errors. Each test builds its
 * own list, but the expected counts and contents carry over from one step to the next within a
 * test, so the order of the calls matters.
 */
#include "toolkit/data/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/data/database_error.h"

namespace tk {
namespace {

TEST(StringList, UpdateBracketsNestAndFireOnChangeOnceAtTheOuterEnd) {
  TStringList list;
  int changing = 0;
  int changed = 0;
  list.OnChanging = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++changing;
  };
  list.OnChange = [&](TObject*) { ++changed; };
  list.Add("a");
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("b");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changed, 1);
  list.EndUpdate();
  // The outer BeginUpdate gave the second OnChanging and the outer EndUpdate the second OnChange;
  // the Add and the Delete inside gave none of their own.
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  // A bracket with no change still reports once (a query re-reads its text).
  list.BeginUpdate();
  list.EndUpdate();
  EXPECT_EQ(changed, 3);
  EXPECT_EQ(list.Text(), "b\r\n");
}

TEST(StringList, TextSplitsAtEveryLineBreakKind) {
  TStringList list;
  // The two lone CRs at the end count as separate breaks, so an empty string stands between "where
  // x" and "y".
  list.SetText("select *\r\nfrom Temas\nwhere x\r\ry");
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Strings(2), "where x");
  EXPECT_EQ(list.Strings(3), "");
  EXPECT_EQ(list.Text(), "select *\r\nfrom Temas\r\nwhere x\r\n\r\ny\r\n");
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, SortedListsFindInsertAndHandleDuplicates) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"nivel", "Tema", "codigo", "TEMA"}) list.Add(s);
  // Case is ignored: "TEMA" is a duplicate of "Tema", ignored by default.
  EXPECT_EQ(list.Text(), "codigo\r\nnivel\r\nTema\r\n");
  int32_t index = -1;
  EXPECT_FALSE(list.Find("orden", index));
  // "orden" sorts after "nivel" (1) and before "Tema" (2), so its place is 2.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.IndexOf("NIVEL"), 1);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add("tema"), EListError);
  list.SetDuplicates(dupAccept);
  list.Add("tema");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_THROW(list.Insert(0, "a"), EListError);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("NIVEL"), -1);
}

TEST(StringList, IndexesOutsideTheListRaiseTheListError) {
  TStringList list;
  list.Add("x");
  try {
    list.Get(1);
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_EQ(std::string(e.what()), "List index out of bounds (1)");
  }
  EXPECT_THROW(list.Delete(-1), EListError);
  // With one string in the list, Insert accepts index 1, which appends, but not 2.
  EXPECT_THROW(list.Insert(2, "y"), EListError);
  list.Insert(1, "y");
  list.Move(1, 0);
  EXPECT_EQ(list.Text(), "y\r\nx\r\n");
  TObject tag;
  list.PutObject(1, &tag);
  TStringList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.GetObject(1), &tag);
  EXPECT_EQ(copy.IndexOfObject(&tag), 1);
  EXPECT_TRUE(copy.Equals(list));
}

}  // namespace
}  // namespace tk
