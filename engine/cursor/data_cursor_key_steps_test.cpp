// Key steps: successor and predecessor keys in byte order and through the
// Spanish collation (carry and borrow at the ends of a byte's range, keys
// already at the last or first value), which field a key byte belongs to,
// and the collation steps over every character.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/locale.h"

namespace ordo {
namespace {

using test::TEngineFixture;
using test::TTableLayout;
using TKey = std::vector<uint8_t>;

constexpr uint16_t kSpanish = 0x0C0A;

class KeyStepTest : public ::testing::Test {
 protected:
  // NOMBRE (8 characters) and NUMERO, index "Clave" on both.
  std::unique_ptr<TDataCursor> Open(uint16_t language) {
    TTableLayout layout;
    layout.Fields = {{"NOMBRE", eftString, 8}, {"NUMERO", eftInteger}};
    layout.Secondary = {{"Clave", {1, 2}, true}};
    layout.LanguageID = language;
    Engine.CreateTable("Claves", layout);
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName("Claves");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    cursor->SetIndexName("Clave");
    return cursor;
  }

  static TKey Stepped(const TDataCursor& cursor, TKey key, bool up) {
    key.resize(cursor.GetKeySize(), 0);
    const uint32_t n = 3;
    if (up) {
      cursor.IncrementKey(key.data(), n);
    } else {
      cursor.DecrementKey(key.data(), n);
    }
    key.resize(n);
    return key;
  }

  TEngineFixture Engine;
};

TEST_F(KeyStepTest, ByteOrderKeysStepByOneWithCarryAndStayAtTheirEnds) {
  auto cursor = Open(0);
  const struct {
    TKey Key;
    bool Up;
    TKey Result;
  } cases[] = {
      {{0x01, 0x01, 0xFF}, true, {0x01, 0x02, 0x00}},
      {{0x01, 0xFF, 0xFF}, true, {0x02, 0x00, 0x00}},
      {{0x01, 0x41, 0x42}, true, {0x01, 0x41, 0x43}},
      {{0xFF, 0xFF, 0xFF}, true, {0xFF, 0xFF, 0xFF}},
      {{0x01, 0x02, 0x00}, false, {0x01, 0x01, 0xFF}},
      {{0x01, 0x00, 0x00}, false, {0x00, 0xFF, 0xFF}},
      {{0x00, 0x00, 0x00}, false, {0x00, 0x00, 0x00}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(Stepped(*cursor, test.Key, test.Up), test.Result)
        << int(test.Key[0]) << " " << int(test.Key[1]) << " " << int(test.Key[2]);
  }
  // Only the first n bytes change.
  TKey key(cursor->GetKeySize(), 0x7F);
  cursor->IncrementKey(key.data(), 2);
  EXPECT_EQ(key[1], 0x80);
  EXPECT_EQ(key[2], 0x7F);
}

TEST_F(KeyStepTest, KeyBytesBelongToTheirFieldsAndNullBytesArePlain) {
  auto cursor = Open(kSpanish);
  const uint32_t size = cursor->GetKeySize();
  ASSERT_GT(size, 12u);
  EXPECT_EQ(cursor->GetKeyByteFieldType(0), 0);  // NOMBRE's null byte
  EXPECT_EQ(cursor->GetKeyByteFieldType(1), eftString);
  // NUMERO's null byte follows the string's key bytes, then its 4 bytes.
  uint32_t numberNull = 1;
  while (cursor->GetKeyByteFieldType(numberNull) == eftString) ++numberNull;
  EXPECT_GT(numberNull, 8u);
  EXPECT_EQ(cursor->GetKeyByteFieldType(numberNull), 0);
  for (uint32_t i = numberNull + 1; i <= numberNull + 4; ++i) {
    EXPECT_EQ(cursor->GetKeyByteFieldType(i), eftInteger) << i;
  }
  EXPECT_EQ(cursor->GetKeyByteFieldType(numberNull + 5), 0);
  EXPECT_EQ(cursor->GetKeyByteFieldType(size + 10), 0);
}

TEST_F(KeyStepTest, SpanishStringBytesStepThroughTheCollation) {
  auto cursor = Open(kSpanish);
  const TDataCursor& c = *cursor;
  const uint32_t locale = MakeLocaleId(kSpanish, cursor->GetSortID());
  const auto compare = [&](uint8_t a, uint8_t b) {
    return CompareCharsLocale(locale, static_cast<char>(a), static_cast<char>(b));
  };
  uint8_t lowest = 0;
  uint8_t highest = 0;
  // The first and last entries of the collation map.
  for (int v = 0; v < 256; ++v) {
    if (c.GetCollationIndex(uint8_t(v)) == 0) lowest = uint8_t(v);
    if (c.GetCollationIndex(uint8_t(v)) == 255) highest = uint8_t(v);
  }
  ASSERT_TRUE(c.IsLowestCollatingChar(lowest));
  ASSERT_TRUE(c.IsHighestCollatingChar(highest));
  ASSERT_FALSE(c.IsLowestCollatingChar('a'));
  ASSERT_FALSE(c.IsHighestCollatingChar('a'));
  // The next character sorts after the character and nothing sorts between
  // them; the same backwards.
  for (int v = 0; v < 256; ++v) {
    const uint8_t ch = uint8_t(v);
    if (!c.IsHighestCollatingChar(ch)) {
      const uint8_t next = c.NextCollatingChar(ch);
      ASSERT_GT(compare(next, ch), 0) << v;
      for (int d = 0; d < 256; ++d) {
        ASSERT_FALSE(compare(uint8_t(d), ch) > 0 && compare(uint8_t(d), next) < 0) << v << " " << d;
      }
    }
    if (!c.IsLowestCollatingChar(ch)) {
      const uint8_t prior = c.PriorCollatingChar(ch);
      ASSERT_LT(compare(prior, ch), 0) << v;
    }
    EXPECT_EQ(c.GetCollationIndex(c.NextCollatingChar(ch)) >= c.GetCollationIndex(ch), true);
  }
  const uint8_t a = 'a';
  const uint8_t b = 'b';
  const struct {
    TKey Key;
    bool Up;
    TKey Result;
  } cases[] = {
      {{0x01, a, a}, true, {0x01, a, c.NextCollatingChar(a)}},
      {{0x01, a, highest}, true, {0x01, c.NextCollatingChar(a), lowest}},
      {{0x01, highest, highest}, true, {0x02, lowest, lowest}},
      {{0x01, b, lowest}, false, {0x01, c.PriorCollatingChar(b), highest}},
      {{0x01, lowest, lowest}, false, {0x00, highest, highest}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(Stepped(c, test.Key, test.Up), test.Result)
        << int(test.Key[0]) << " " << int(test.Key[1]) << " " << int(test.Key[2]);
  }
}

}  // namespace
}  // namespace ordo
