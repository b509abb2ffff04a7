#include "engine/files/identifier_rules.h"

#include <gtest/gtest.h>

namespace ordo {
namespace {

TEST(NameFold, FoldsTheLettersOfWindows1252) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"Primary", "PRIMARY", true},
      {"\xCD"
       "ndice",
       "\xED"
       "NDICE",
       true},                                          // I / i with acute
      {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF", true},  // caron, oe, y with diaeresis
      {"\xD7", "\xF7", false},                         // times and division signs
      {"\xDF", "\xFF", false},                         // sharp s has no capital here
      {"Sys Text", "Sys Text ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(SameFoldedName(c.a, c.b), c.same);
    EXPECT_EQ(FoldName(c.a) == FoldName(c.b), c.same);
  }
  EXPECT_EQ(FoldName("\xF1"
                     "and\xFA"),
            "\xD1"
            "AND\xDA");
}

}  // namespace
}  // namespace ordo
