/*
 * Checks the text routines on literal inputs, with no fixture or state shared between tests. The
 * formatter and path cases compare single results, while the list cases call ExtractFieldName
 * repeatedly and compare the whole sequence of names.
 */
#include "toolkit/data/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk {
namespace {

TEST(TextUtils, FormatFillsDirectivesInOrder) {
  EXPECT_EQ(Format("%s_%d", {"Session1", 1}), "Session1_1");
  EXPECT_EQ(Format("List index out of bounds (%d)", {int64_t{-3}}),
            "List index out of bounds (-3)");
  EXPECT_EQ(Format("100%% of '%s'", {"x"}), "100% of 'x'");
  EXPECT_EQ(Format("%s and %s", {"one"}), "one and %s");  // missing argument kept
  EXPECT_EQ(Format("%d", {"text"}), "text");
  // The sign is the last character, so no letter follows it to be examined and it is copied as it
  // stands.
  EXPECT_EQ(Format("trailing %", {}), "trailing %");
}

TEST(TextUtils, FieldNameListsSplitAtSemicolonsWithoutBlanks) {
  const struct {
    std::string list;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"TEMA", {"TEMA"}},
      {"Tema; Nivel", {"Tema", "Nivel"}},
      {" A ;B;", {"A", "B"}},
      {"A;;B", {"A", "", "B"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    // The loop must end on pos and not on an empty name, because "A;;B" has an empty name in the
    // middle. For " A ;B;" pos goes from 0 to 4 and then to 6, the list's size, so no third name
    // appears.
    size_t pos = 0;
    while (pos < c.list.size()) names.push_back(ExtractFieldName(c.list, pos));
    EXPECT_EQ(names, c.names) << c.list;
  }
}

TEST(TextUtils, PathsSplitIntoFolderWithSeparatorAndName) {
  EXPECT_EQ(ExtractFilePath("/srv/Datos/Temas.DAT"), "/srv/Datos/");
  EXPECT_EQ(ExtractFileName("/srv/Datos/Temas.DAT"), "Temas.DAT");
  EXPECT_EQ(ExtractFilePath("C:\\Datos\\Temas.dat"), "C:\\Datos\\");
  EXPECT_EQ(ExtractFileName("C:Temas"), "Temas");
  EXPECT_EQ(ExtractFilePath("Temas"), "");
  EXPECT_EQ(ExtractFileName("Temas"), "Temas");
}

TEST(TextUtils, NamesCompareWithoutAsciiCase) {
  EXPECT_TRUE(SameText("CodTema", "CODTEMA"));
  EXPECT_FALSE(SameText("Tema", "Temas"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_EQ(UpperCaseAscii("año"), "A\xC3\xB1O");  // bytes above 0x7F unchanged
}

}  // namespace
}  // namespace tk
