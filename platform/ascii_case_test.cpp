#include "platform/ascii_case.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char expected = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c;
    EXPECT_EQ(AsciiUpper(c), expected) << b;
  }
  // Accented letters of Windows-1252 are the locales' business.
  EXPECT_EQ(AsciiUpperCase("año\xE1\xF1.dat"), "A\xC3\xB1O\xE1\xF1.DAT");
}

TEST(AsciiCase, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    int32_t expected;
  };
  const Case cases[] = {
      {"Temas.DAT", "TEMAS.dat", 0},
      {"", "", 0},
      {"abc", "ABD", -1},
      {"b", "A", 1},
      {"ab", "ABC", -1},    // the shorter first on a tie
      {"\xE1", "\xC1", 1},  // 1252 accented letters keep their case
      {"_", "a", 1},        // upper-cased: '_' (0x5F) sorts after 'A' (0x41)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(CompareTextAscii(c.a, c.b), c.expected);
    EXPECT_EQ(CompareTextAscii(c.b, c.a), -c.expected);
    EXPECT_EQ(SameTextAscii(c.a, c.b), c.expected == 0);
  }
}

}  // namespace
}  // namespace platform
