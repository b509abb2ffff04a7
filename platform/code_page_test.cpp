#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

constexpr uint16_t kPages[] = {1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 874, 1258};

std::string AllBytes() {
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST(CodePage, EveryByteDecodesDistinctlyAndRoundTrips) {
  for (uint16_t id : kPages) {
    const TCodePage& page = TCodePage::Get(id);
    std::set<char16_t> seen;
    for (int b = 0; b < 256; ++b) {
      const char16_t u = page.ToUnicode(static_cast<uint8_t>(b));
      EXPECT_TRUE(seen.insert(u).second) << id << " byte " << b;
      if (b < 0x80) {
        EXPECT_EQ(u, b) << id;
      }
      EXPECT_NE(u, 0xFFFD) << id << " byte " << b;
      uint8_t back = 0;
      ASSERT_TRUE(page.FromUnicode(u, back)) << id << " byte " << b;
      EXPECT_EQ(back, b) << id;
    }
    const std::string bytes = AllBytes();
    EXPECT_EQ(page.FromUtf8(page.ToUtf8(bytes)), bytes) << id;
    EXPECT_EQ(page.ToUtf16(bytes).size(), bytes.size());
  }
}

TEST(CodePage, KnownCharacters) {
  struct Case {
    uint16_t page;
    uint8_t byte;
    char16_t point;
  };
  const Case cases[] = {
      {1252, 0x80, 0x20AC}, {1252, 0xF1, 0x00F1}, {1252, 0x81, 0x0081},  // undefined: C1
      {1252, 0x9F, 0x0178}, {1250, 0x8A, 0x0160}, {1251, 0xC0, 0x0410}, {1253, 0xC1, 0x0391},
      {1253, 0xD2, 0xF7D2},  // undefined above 0x9F: private use
      {1254, 0xDD, 0x0130}, {1254, 0xFD, 0x0131}, {1255, 0xE0, 0x05D0}, {1256, 0xC7, 0x0627},
      {1257, 0xE0, 0x0105}, {874, 0xA1, 0x0E01},  {1258, 0xEC, 0x0301},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TCodePage::Get(c.page).ToUnicode(c.byte), c.point) << c.page << " " << int(c.byte);
  }
}

TEST(CodePage, Utf8Conversions) {
  const TCodePage& w1252 = TCodePage::Get(1252);
  EXPECT_EQ(w1252.ToUtf8("Espa\xF1"
                         "a \x80"),
            "España €");
  EXPECT_EQ(w1252.FromUtf8("Año Ñandú €"),
            "A\xF1o \xD1"
            "and\xFA \x80");
  // A decomposed accent is composed into the page's letter.
  EXPECT_EQ(w1252.FromUtf8("e\xCC\x81"), "\xE9");
  // The undefined bytes pass through unchanged.
  EXPECT_EQ(w1252.FromUtf8(w1252.ToUtf8("\x81\x8D\x8F\x90\x9D")), "\x81\x8D\x8F\x90\x9D");
  // Vietnamese letters are written as base letter plus tone mark.
  const TCodePage& w1258 = TCodePage::Get(1258);
  const std::string viet = w1258.FromUtf8("ế");  // U+1EBF
  EXPECT_EQ(viet, "\xEA\xEC");
  EXPECT_EQ(w1258.ToUtf8(viet), "ê\xCC\x81");
  EXPECT_EQ(TCodePage::Get(1251).FromUtf8("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");
  // Plain ASCII runs are copied eight bytes at a time: a page letter at each
  // place around a word's end, and in the last bytes, is still converted.
  for (size_t at = 0; at < 20; ++at) {
    std::string bytes(19, 'a');
    std::string expected(19, 'a');
    if (at < bytes.size()) {
      bytes[at] = '\xF1';
      expected.replace(at, 1, "ñ");
    }
    EXPECT_EQ(w1252.ToUtf8(bytes), expected) << at;
    EXPECT_EQ(w1252.ToUtf8(std::string_view(bytes).substr(0, at)), std::string(at, 'a')) << at;
  }
}

TEST(CodePage, UnmappableCharactersAreErrors) {
  const TCodePage& w1252 = TCodePage::Get(1252);
  std::string out = "untouched";
  char32_t bad = 0;
  EXPECT_FALSE(w1252.TryFromUtf8("abc Ж def", out, &bad));
  EXPECT_EQ(bad, U'Ж');
  EXPECT_EQ(out, "untouched");
  try {
    w1252.FromUtf8("x中");
    FAIL() << "no error raised";
  } catch (const ECodePageError& e) {
    EXPECT_STREQ(e.what(), "The character '中' (U+4E2D) cannot be stored in code page 1252");
  }
  EXPECT_THROW(TCodePage::Get(1253).FromUtf8("ñ"), ECodePageError);
  EXPECT_THROW(w1252.FromUtf8("\xF0\x9F\x98\x80"), ECodePageError);  // outside the BMP
  // The private-use stand-ins of undefined bytes are not accepted by other pages.
  EXPECT_THROW(w1252.FromUtf8(TCodePage::Get(1253).ToUtf8("\xD2")), ECodePageError);
  // Malformed UTF-8.
  for (const char* bad8 : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "a\x80"}) {
    EXPECT_FALSE(w1252.TryFromUtf8(bad8, out, &bad)) << bad8;
    EXPECT_EQ(bad, 0xFFFDu);
    EXPECT_THROW(w1252.FromUtf8(bad8), ECodePageError);
  }
  EXPECT_THROW(TCodePage::Get(437), ECodePageError);
  EXPECT_EQ(TCodePage::Find(65001), nullptr);
  EXPECT_THROW(Utf8ToCodePage(1, "a"), ECodePageError);
}

}  // namespace
}  // namespace platform
