/*
 * Checks the byte layout of field and index descriptors, the stored size of field types, and the
 * rule that key bytes compared as plain unsigned bytes sort in the same order as the values they
 * came from. Most key tests follow one path: MakeField prepares a descriptor, StoredLE or a small
 * lambda puts a value into stored form, and KeyPartOf turns the two into a null flag followed by
 * key bytes. CheckKeyOrder builds on that path and compares value order with key order, ascending
 * and descending. The tests share no state, and the random values come from a generator with a
 * fixed seed.
 */
#include "engine/files/field_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "engine/files/engine_error.h"
#include "engine/files/locale.h"

namespace ordo {
namespace {

using Bytes = std::vector<uint8_t>;

// The two Field... calls at the end are made for what they write into the descriptor, PhysicalSize
// and PhysicalDecimals, and their results are ignored. They must come after the type and declared
// values are set, since they derive from them; a string declared as 10 ends with a PhysicalSize of
// 11.
TFieldDescriptor MakeField(uint8_t type, uint8_t declared = 0, uint8_t decimals = 0) {
  TFieldDescriptor d;
  std::memset(&d, 0, sizeof(d));
  d.FieldType = type;
  d.DeclaredSize = declared;
  d.DeclaredDecimals = decimals;
  FieldPhysicalSize(d);
  FieldPhysicalDecimals(d);
  return d;
}

// The whole key part (null flag + key bytes) of a value held in stored form.
Bytes KeyPartOf(const TFieldDescriptor& d, const void* stored, bool isNull, bool descending = false,
                bool caseInsensitive = false) {
  // One byte for the null flag, then the key bytes: an integer field gives 1 + 4 = 5.
  Bytes part(1u + FieldKeySize(d), 0);
  // Flag 0 for NULL is below flag 1 for a value, so the first byte alone puts NULL first in
  // ascending order.
  part[0] = isNull ? 0 : 1;
  if (!isNull) {
    // The routine gets the start of the whole part, not of the value bytes, because a descending
    // key under language 0 has its flag inverted too. The flag must therefore be set before this
    // call.
    FieldValueToKey(d, stored, part.data(), caseInsensitive, descending, 0, 0);
  } else if (descending) {
    // A NULL field's value bytes are zero in the record; it still goes through
    // the key routine so its descending form is inverted as well.
    Bytes zeros(d.PhysicalSize, 0);
    // Inversion turns the NULL flag 0 into 0xFF, above the 0xFE that a value's flag 1 becomes, so
    // NULL sorts last when descending. An ascending NULL skips the routine and keeps its zero
    // bytes.
    FieldValueToKey(d, zeros.data(), part.data(), caseInsensitive, descending, 0, 0);
  }
  return part;
}

// Copies the bytes as the processor holds them, so the result is the little-endian stored form
// only on a little-endian machine.
template <class T>
Bytes StoredLE(T v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

Bytes Encoded(const std::function<void(void*)>& fn, size_t n) {
  // The filler makes a byte that the encoder leaves unwritten show up as 0xCC in the comparison.
  // The encoder must not write more than n bytes.
  Bytes b(n, 0xCC);
  fn(b.data());
  return b;
}

TEST(FieldTypes, DescriptorLayoutsAreLittleEndianAtTheirOffsets) {
  TFieldDescriptor f;
  std::memset(&f, 0, sizeof(f));
  // The two halves of each test number differ, so swapped bytes can't pass unnoticed: 0x0102 must
  // be stored as 02 01.
  f.FieldNumber = 0x0102;
  f.Name.Assign("Codigo");
  f.FieldType = eftString;
  f.Offset = 0x0A0B;
  f.LookupPosition = 0x3344;
  const auto* b = reinterpret_cast<const uint8_t*>(&f);
  EXPECT_EQ(b[0], 0x02);
  EXPECT_EQ(b[1], 0x01);
  // The name is a length byte at offset 2 with its characters from offset 3.
  EXPECT_EQ(b[2], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 3), 6), "Codigo");
  EXPECT_EQ(b[84], 1);
  EXPECT_EQ(b[90], 0x0B);
  EXPECT_EQ(b[91], 0x0A);
  EXPECT_EQ(b[357], 0x44);
  EXPECT_EQ(b[358], 0x33);
  EXPECT_EQ(uint16_t(f.FieldNumber), 0x0102);

  TIndexDescriptor x;
  std::memset(&x, 0, sizeof(x));
  x.KeySize = 522;
  x.FieldNumbers[15] = 0xBEEF;
  x.RootPage = 0x11223344u;
  x.DataRootPage = 7;
  const auto* xb = reinterpret_cast<const uint8_t*>(&x);
  // 522 is 0x020A, so the low byte 0x0A comes first and 0x02 second.
  EXPECT_EQ(xb[31], 522 & 0xFF);
  EXPECT_EQ(xb[32], 522 >> 8);
  // Field numbers take two bytes each from offset 54, so entry 15 starts at 54 + 30 = 84 and ends
  // just before RootPage at 86.
  EXPECT_EQ(xb[54 + 30], 0xEF);
  EXPECT_EQ(xb[54 + 31], 0xBE);
  EXPECT_EQ(xb[86], 0x44);
  EXPECT_EQ(xb[89], 0x11);
  EXPECT_EQ(xb[96], 7);
  EXPECT_EQ(uint32_t(x.RootPage), 0x11223344u);
}

// The little-endian bytes of v, built one byte at a time from its unsigned
// form, independently of how the stored integer reads and writes them.
template <class T>
Bytes LittleEndianBytesOf(T v) {
  using U = std::make_unsigned_t<T>;
  // Conversion to the unsigned type wraps modulo its range, which gives the two's complement
  // pattern: int16_t -2 becomes 0xFFFE and yields FE FF. It also makes the right shift below bring
  // in zeros rather than copies of the sign.
  U u = static_cast<U>(v);
  Bytes b;
  for (size_t i = 0; i < sizeof(T); ++i) {
    b.push_back(static_cast<uint8_t>(u & 0xFF));
    u = static_cast<U>(u >> 8);
  }
  return b;
}

// Writes v into a stored integer placed at an odd offset of a buffer (stored
// integers have no alignment), checks its bytes and the bytes around it, and
// reads it back; the constant-evaluated form must give the same value.
template <class T>
void CheckStoredIntegerRoundTrips(std::initializer_list<T> values) {
  for (const T v : values) {
    SCOPED_TRACE(std::to_string(sizeof(T)) + " bytes, value " + std::to_string(v));
    // One guard byte on each side of the value: a write outside its sizeof(T) bytes changes a
    // 0xA5, and the value itself begins at offset 1.
    Bytes buffer(sizeof(T) + 2, 0xA5);
    auto* stored = reinterpret_cast<TLittleEndian<T>*>(buffer.data() + 1);
    stored->Set(v);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end() - 1), LittleEndianBytesOf(v));
    EXPECT_EQ(buffer.front(), 0xA5);
    EXPECT_EQ(buffer.back(), 0xA5);
    EXPECT_EQ(stored->Get(), v);
    // Reads through the implicit conversion, a separate way in from Get().
    EXPECT_EQ(static_cast<T>(*stored), v);
    // Bytes written elsewhere read back as the same value.
    TLittleEndian<T> copy;
    const Bytes expected = LittleEndianBytesOf(v);
    std::memcpy(copy.Bytes, expected.data(), sizeof(T));
    EXPECT_EQ(copy.Get(), v);
  }
}

// Being used in static_assert, this forces assignment and Get() to work in constant evaluation,
// where copying through memcpy or a cast pointer is not allowed. A change that breaks this fails
// at compile time rather than when the tests run.
template <class T>
constexpr T ConstantRoundTrip(T v) {
  TLittleEndian<T> stored{};
  stored = v;
  return stored.Get();
}
static_assert(ConstantRoundTrip<int32_t>(-2) == -2);
static_assert(ConstantRoundTrip<int64_t>(INT64_MIN) == INT64_MIN);
static_assert(ConstantRoundTrip<uint16_t>(0xFFFE) == 0xFFFE);

// Besides the limits of each width, the lists hold values whose low bytes are all zero, such as
// -256 and -4294967296, and values whose bytes all differ, such as 0x01020304, which expose a lost
// or misplaced byte.
TEST(FieldTypes, StoredIntegersRoundTripAtEveryWidthAndSign) {
  CheckStoredIntegerRoundTrips<uint8_t>({0, 1, 0x7F, 0x80, 0xFF});
  CheckStoredIntegerRoundTrips<int8_t>({0, 1, -1, INT8_MIN, INT8_MAX});
  CheckStoredIntegerRoundTrips<uint16_t>({0, 1, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xFFFF, 0x1234});
  CheckStoredIntegerRoundTrips<int16_t>({0, 1, -1, -256, 255, INT16_MIN, INT16_MAX, 0x1234});
  CheckStoredIntegerRoundTrips<uint32_t>({0u, 1u, 0xFFu, 0x100u, 0x7FFFFFFFu, 0x80000000u,
                                          0xFFFFFFFFu, 0x01020304u});
  CheckStoredIntegerRoundTrips<int32_t>({0, 1, -1, -65536, 65535, INT32_MIN, INT32_MAX,
                                         INT32_MIN + 1, 0x01020304, -0x01020304});
  CheckStoredIntegerRoundTrips<uint64_t>({0ull, 1ull, 0xFFFFFFFFull, 0x100000000ull,
                                          0x0102030405060708ull, UINT64_MAX});
  CheckStoredIntegerRoundTrips<int64_t>({0ll, 1ll, -1ll, INT64_MIN, INT64_MAX, INT64_MIN + 1,
                                         -0x0102030405060708ll, 0x0102030405060708ll,
                                         -4294967296ll});
}

TEST(FieldTypes, ShortStringsClampLengthAndTruncate) {
  TShortString<5> s;
  // Eight characters go into a capacity of five: the rest is dropped without an error and Length
  // records 5, not 8.
  s.Assign("abcdefgh");
  EXPECT_EQ(s.Length, 5);
  EXPECT_EQ(s.View(), "abcde");
  s.Length = 200;  // a corrupt length byte never reads past the capacity
  EXPECT_EQ(s.View().size(), 5u);
  s.Assign("");
  EXPECT_EQ(s.View(), "");
}

TEST(FieldTypes, StoredAndKeySizesPerType) {
  struct Case {
    uint8_t type;
    uint8_t declared;
    uint16_t stored;
    uint16_t key;
  };
  // Each row is type, declared size, stored size and key size. Strings store one byte more than
  // declared, while byte fields store just the declared count. BCD is the one row where stored and
  // key sizes differ, 34 against 8, because its key is made in currency form.
  const Case cases[] = {
      {eftString, 10, 11, 11},   {eftString, 250, 251, 251}, {eftDate, 0, 4, 4},
      {eftBlob, 0, 8, 8},        {eftBoolean, 0, 2, 2},      {eftSmallInt, 0, 2, 2},
      {eftInteger, 0, 4, 4},     {eftFloat, 0, 8, 8},        {eftBCD, 0, 34, 8},
      {eftBytes, 17, 17, 17},    {eftTime, 0, 4, 4},         {eftTimeStamp, 0, 8, 8},
      {eftWord, 0, 2, 2},        {eftLongWord, 0, 4, 4},     {eftExtended, 0, 10, 10},
      {eftVarBytes, 33, 33, 33}, {eftLargeInt, 0, 8, 8},     {eftUInt64, 8, 8, 8},
      {eftArray, 12, 12, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    const auto d = MakeField(c.type, c.declared, 2);
    EXPECT_EQ(d.PhysicalSize, c.stored);
    EXPECT_EQ(FieldKeySize(d), c.key);
    EXPECT_EQ(d.PhysicalDecimals, 2);
  }
}

TEST(FieldTypes, StringTooLongForTheSizeByteIsRefused) {
  TFieldDescriptor d;
  std::memset(&d, 0, sizeof(d));
  d.Name.Assign("Texto");
  d.FieldType = eftString;
  // 255 characters and the extra byte make 256, one more than a byte can hold.
  d.DeclaredSize = 255;
  try {
    FieldPhysicalSize(d);
    // Reached only if no exception was thrown; without it the test would pass when the size is
    // wrongly accepted.
    FAIL() << "expected an engine error";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_INVALIDFLDTYPE);
    // The error must carry the field's name, which is why the descriptor was given one above.
    EXPECT_EQ(e.ContextStrings[ceField], "Texto");
  }
}

TEST(FieldTypes, EncodersGiveExactBigEndianBytes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(void*)> fn;
    Bytes expected;
  };
  // Signed integers have their top bit flipped, so -1 (FFFFFFFF) becomes 7FFFFFFF, just below 0 at
  // 80000000. Doubles that are zero or above get the top bit set, 1.0 going from 3FF0... to
  // BFF0..., while negative ones have every bit inverted, -1.0 going from BFF0... to 400F.... NaN
  // is inverted in full as well, which puts its key among those of tiny positive numbers. Note the
  // argument order: the integer, small integer, word and long word encoders take the value first,
  // the others the destination first.
  const Case cases[] = {
      {"int32 -1", [](void* d) { EncodeIntegerKey(-1, d); }, {0x7F, 0xFF, 0xFF, 0xFF}},
      {"int32 0", [](void* d) { EncodeIntegerKey(0, d); }, {0x80, 0x00, 0x00, 0x00}},
      {"int32 1", [](void* d) { EncodeIntegerKey(1, d); }, {0x80, 0x00, 0x00, 0x01}},
      {"int32 min", [](void* d) { EncodeIntegerKey(INT32_MIN, d); }, {0x00, 0x00, 0x00, 0x00}},
      {"int16 -2", [](void* d) { EncodeSmallIntKey(-2, d); }, {0x7F, 0xFE}},
      {"int16 258", [](void* d) { EncodeSmallIntKey(258, d); }, {0x81, 0x02}},
      {"word 0xABCD", [](void* d) { EncodeWordKey(0xABCD, d); }, {0xAB, 0xCD}},
      {"longword", [](void* d) { EncodeLongWordKey(0x80000001u, d); }, {0x80, 0x00, 0x00, 0x01}},
      {"int64 -1",
       [](void* d) { EncodeLargeIntKey(d, -1); },
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"int64 0x0102",
       [](void* d) { EncodeLargeIntKey(d, 0x0102); },
       {0x80, 0, 0, 0, 0, 0, 0x01, 0x02}},
      {"currency 1.0000",
       [](void* d) { EncodeCurrencyKey(d, 10000); },
       {0x80, 0, 0, 0, 0, 0, 0x27, 0x10}},
      {"double 0.0", [](void* d) { EncodeFloatKey(d, 0.0); }, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"double -0.0", [](void* d) { EncodeFloatKey(d, -0.0); }, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"double 1.0", [](void* d) { EncodeFloatKey(d, 1.0); }, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"double -1.0",
       [](void* d) { EncodeFloatKey(d, -1.0); },
       {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"double NaN",
       [nan](void* d) { EncodeFloatKey(d, nan); },
       {0x80, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encoded(c.fn, c.expected.size()), c.expected);
  }
  Bytes inv = {0x00, 0x7F, 0xFF};
  InvertKeyBytes(inv.data(), inv.size());
  EXPECT_EQ(inv, (Bytes{0xFF, 0x80, 0x00}));
}

// Random values of one type, sorted by value and by key bytes: both orders
// must agree, with NULL first ascending and last descending (language 0).
template <class T>
void CheckKeyOrder(const TFieldDescriptor& d, std::vector<T> values,
                   const std::function<Bytes(const T&)>& toStored,
                   const std::function<bool(const T&, const T&)>& less) {
  // The value is kept beside both keys so that any two entries can be compared in each way. For
  // the NULL entry it is only a placeholder that byValue never passes to less.
  struct Entry {
    bool isNull;
    T value;
    Bytes key;
    Bytes keyDesc;
  };
  std::vector<Entry> entries;
  for (const auto& v : values) {
    const Bytes s = toStored(v);
    entries.push_back(
        {false, v, KeyPartOf(d, s.data(), false), KeyPartOf(d, s.data(), false, true)});
  }
  // A null stored pointer is fine here, since KeyPartOf doesn't read it when isNull is true.
  entries.push_back({true, T{}, KeyPartOf(d, nullptr, true), KeyPartOf(d, nullptr, true, true)});

  // Two NULLs count as equal, and a NULL comes before every value, whatever its placeholder holds.
  auto byValue = [&](const Entry& a, const Entry& b) {
    if (a.isNull != b.isNull) return a.isNull;
    if (a.isNull) return false;
    return less(a.value, b.value);
  };
  // Goes through every ordered pair, an entry with itself included, so equal values must give
  // equal keys and swapping a pair must reverse the sign.
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t j = 0; j < entries.size(); ++j) {
      const auto& a = entries[i];
      const auto& b = entries[j];
      // Values of which neither is less than the other are equal, giving 0; the result has the
      // same -1, 0, 1 form that CompareBuffers returns.
      const int byVal = byValue(a, b) ? -1 : (byValue(b, a) ? 1 : 0);
      const int byKey =
          CompareBuffers(a.key.data(), b.key.data(), static_cast<uint16_t>(a.key.size()), false);
      const int byKeyDesc = CompareBuffers(a.keyDesc.data(), b.keyDesc.data(),
                                           static_cast<uint16_t>(a.keyDesc.size()), false);
      // A failed ASSERT leaves only this helper, so the calling test goes on to its next type.
      ASSERT_EQ(byKey, byVal) << "entries " << i << " and " << j;
      ASSERT_EQ(byKeyDesc, -byVal) << "descending, entries " << i << " and " << j;
    }
  }
}

TEST(FieldTypes, KeyBytesSortInValueOrderForEveryIndexableType) {
  std::mt19937_64 rng(20261212);
  // Adds 40 random values to the given edge cases. The bounds must fit the field's own type,
  // because the callers narrow the int64_t values when storing them, and a value cut short would
  // no longer match its key's order.
  auto pick = [&](std::vector<int64_t> edges, int64_t lo, int64_t hi) {
    std::uniform_int_distribution<int64_t> dist(lo, hi);
    for (int i = 0; i < 40; ++i) edges.push_back(dist(rng));
    return edges;
  };
  auto lessI = [](const int64_t& a, const int64_t& b) { return a < b; };

  for (uint8_t type : {eftDate, eftInteger, eftTime}) {
    SCOPED_TRACE(int(type));
    CheckKeyOrder<int64_t>(
        MakeField(type), pick({INT32_MIN, -2, -1, 0, 1, INT32_MAX}, INT32_MIN, INT32_MAX),
        [](const int64_t& v) { return StoredLE(static_cast<int32_t>(v)); }, lessI);
  }
  CheckKeyOrder<int64_t>(
      MakeField(eftSmallInt), pick({INT16_MIN, -1, 0, 1, INT16_MAX}, INT16_MIN, INT16_MAX),
      [](const int64_t& v) { return StoredLE(static_cast<int16_t>(v)); }, lessI);
  // Booleans are two bytes wide here and are ordered over the full unsigned range, just like
  // words.
  for (uint8_t type : {eftWord, eftBoolean}) {
    CheckKeyOrder<int64_t>(
        MakeField(type), pick({0, 1, 255, 256, 65535}, 0, 65535),
        [](const int64_t& v) { return StoredLE(static_cast<uint16_t>(v)); }, lessI);
  }
  // The values are held as int64_t, so those from 0x80000000 up stay positive and are compared as
  // unsigned numbers.
  CheckKeyOrder<int64_t>(
      MakeField(eftLongWord), pick({0, 1, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL}, 0, 0xFFFFFFFFLL),
      [](const int64_t& v) { return StoredLE(static_cast<uint32_t>(v)); }, lessI);
  CheckKeyOrder<int64_t>(
      MakeField(eftLargeInt), pick({INT64_MIN, -1, 0, 1, INT64_MAX}, INT64_MIN, INT64_MAX),
      [](const int64_t& v) { return StoredLE(v); }, lessI);

  // Floats and timestamps: -0.0 and 0.0 are one value.
  std::vector<double> doubles = {-10.5,
                                 -0.25,
                                 0.0,
                                 0.25,
                                 10.5,
                                 -1e300,
                                 1e300,
                                 4.9e-324,
                                 -4.9e-324,
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity()};
  std::uniform_real_distribution<double> ud(-1e6, 1e6);
  for (int i = 0; i < 40; ++i) doubles.push_back(ud(rng));
  // Timestamps are given the same 8-byte doubles as floats and must sort in the same way.
  for (uint8_t type : {eftFloat, eftTimeStamp}) {
    CheckKeyOrder<double>(
        MakeField(type), doubles, [](const double& v) { return StoredLE(v); },
        [](const double& a, const double& b) { return a < b; });
  }
  const auto f = MakeField(eftFloat);
  const double negZero = -0.0;
  const double posZero = 0.0;
  // Checked apart from the ordering run, whose list holds only the positive zero.
  EXPECT_EQ(KeyPartOf(f, &negZero, false), KeyPartOf(f, &posZero, false));

  // 10-byte floats, stored as the processor holds them.
  std::vector<long double> extended = {-1e4000L, -2.5L, -1e-4000L, 0.0L, 1e-4000L, 3.0L, 1e4000L};
  for (int i = 0; i < 40; ++i) extended.push_back(static_cast<long double>(ud(rng)));
  CheckKeyOrder<long double>(
      MakeField(eftExtended), extended,
      [](const long double& v) {
        Bytes b(10);
        // Assumes the x87 format of long double, whose value lies in the first 10 bytes; anything
        // after them is padding and must stay out of the stored form.
        std::memcpy(b.data(), &v, 10);
        return b;
      },
      [](const long double& a, const long double& b) { return a < b; });

  // BCD through currency.
  std::vector<int64_t> currencies =
      pick({INT64_MIN, -10000, -1, 0, 1, 10000, INT64_MAX}, -1000000000000LL, 1000000000000LL);
  // Currency counts ten-thousandths, so four decimals keep each value whole. With fewer,
  // neighbours such as 0 and 1 could fall together and their keys would no longer tell them apart.
  CheckKeyOrder<int64_t>(
      MakeField(eftBCD, 0, 4), currencies,
      [](const int64_t& v) {
        TBCD bcd;
        CurrencyToBCD(4, bcd, v);
        Bytes b(sizeof(bcd));
        std::memcpy(b.data(), &bcd, sizeof(bcd));
        return b;
      },
      lessI);

  // Strings under language 0 order by bytes.
  std::vector<std::string> texts = {"", "A", "AB", "ABC", "B", "a", "\xE1", "Z\xFF"};
  // Characters start at 1 because a zero would end the text early, and lengths stop at 12, the
  // declared size.
  std::uniform_int_distribution<int> len(0, 12), ch(1, 255);
  for (int i = 0; i < 40; ++i) {
    std::string s;
    for (int n = len(rng); n > 0; --n) s.push_back(static_cast<char>(ch(rng)));
    texts.push_back(s);
  }
  CheckKeyOrder<std::string>(
      MakeField(eftString, 12), texts,
      [](const std::string& s) {
        // Twelve characters and a final zero. The zero padding is what sorts a prefix first: "A"
        // is 41 00 and "AB" is 41 42.
        Bytes b(13, 0);
        std::memcpy(b.data(), s.data(), s.size());
        return b;
      },
      [](const std::string& a, const std::string& b) {
        // Plain char may be signed, which would put 0xE1 below 'A'; the casts make the expected
        // order that of unsigned bytes.
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
      });
}

TEST(FieldTypes, StringKeysKeepTheirFinalZeroAndNeverChangeTheValue) {
  const auto d = MakeField(eftString, 5);
  char full[6] = {'a', 'b', 'c', 'd', 'e', '\0'};
  const Bytes key = KeyPartOf(d, full, false);
  // Flag, five characters and the final zero: seven bytes for a declared size of 5.
  EXPECT_EQ(key, (Bytes{1, 'a', 'b', 'c', 'd', 'e', 0}));

  // An unterminated stored value still leaves the last key byte zero.
  char unterminated[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(KeyPartOf(d, unterminated, false).back(), 0);

  char lower[6] = "abc";
  char upper[6] = "ABC";
  // Only the case-insensitive flag makes these keys equal; the same two values without it must
  // differ, as checked below.
  EXPECT_EQ(KeyPartOf(d, lower, false, false, true), KeyPartOf(d, upper, false, false, true));
  EXPECT_STREQ(lower, "abc");  // the caller's value is left as it was
  EXPECT_NE(KeyPartOf(d, lower, false), KeyPartOf(d, upper, false));

  // Descending under language 0: null flag and characters inverted, final zero kept.
  const Bytes desc = KeyPartOf(d, upper, false, true);
  // Flag 01 becomes FE and 'A' (41) becomes BE, while the two unused positions turn from 00 to FF.
  // That places "ABC" after "ABCD", as descending order needs.
  EXPECT_EQ(desc, (Bytes{0xFE, 0xBE, 0xBD, 0xBC, 0xFF, 0xFF, 0x00}));
}

TEST(FieldTypes, CaseInsensitiveKeysUpperCaseByTheTableLocale) {
  const auto d = MakeField(eftString, 10);
  const uint16_t spanish = MakeLanguageId(0x0A, 0x03);
  auto key = [&](const char* text, uint16_t language) {
    // One byte longer than the ten that strncpy may copy and zeroed first, so the text is
    // terminated even when it fills all ten.
    char value[11] = {};
    std::strncpy(value, text, 10);
    Bytes part(12, 0);
    part[0] = 1;
    FieldValueToKey(d, value, part.data(), true, false, language, 0);
    EXPECT_STREQ(value, text);  // never changed in place
    return part;
  };
  EXPECT_EQ(key("\xE1rbol", spanish), key("\xC1RBOL", spanish));
  // The literal is split because a hex escape takes in every hex digit after it: written as one
  // piece, the 'a' of "and" would become part of \xF1.
  EXPECT_EQ(key("\xF1"
                "and\xFA",
                spanish),
            (Bytes{1, 0xD1, 'A', 'N', 'D', 0xDA, 0, 0, 0, 0, 0, 0}));
  // Plain letters are folded under language 0 as well.
  EXPECT_EQ(key("abc", 0), key("ABC", 0));

  // As bytes 'a' (0x61) is above 'B' (0x42), but the Spanish order puts the letter a before b
  // regardless of case.
  EXPECT_EQ(CompareCharsByLocale(0, 0, 'a', 'B'), 1);  // bytes for language 0
  EXPECT_EQ(CompareCharsByLocale(spanish, 0, 'a', 'B'), -1);
  EXPECT_EQ(CompareCharsByLocale(spanish, 0, 'x', 'x'), 0);
}

TEST(FieldTypes, DescendingBytesAreInvertedOnlyForLanguageZero) {
  const auto d = MakeField(eftInteger);
  const Bytes stored = StoredLE<int32_t>(1);
  Bytes part(5, 0);
  part[0] = 1;
  FieldValueToKey(d, stored.data(), part.data(), false, true, 0, 0);
  // The ascending part for 1 is 01 80 00 00 01, and each of its bytes is inverted, flag included.
  EXPECT_EQ(part, (Bytes{0xFE, 0x7F, 0xFF, 0xFF, 0xFE}));

  Bytes other(5, 0);
  other[0] = 1;
  FieldValueToKey(d, stored.data(), other.data(), false, true, 0x0C0A, 0);
  // With another language the descending request leaves the bytes in ascending form, so comparing
  // them as they stand gives ascending order.
  EXPECT_EQ(other, (Bytes{0x01, 0x80, 0x00, 0x00, 0x01}));

  // NULL descending: FF followed by the inverted value bytes.
  EXPECT_EQ(KeyPartOf(d, nullptr, true, true), (Bytes{0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(FieldTypes, BcdKeyPartIsNineBytesInCurrencyForm) {
  const auto d = MakeField(eftBCD, 0, 2);
  TBCD bcd;
  // The amount is in ten-thousandths: -1234.56 * 10000 = -12345600.
  CurrencyToBCD(2, bcd, -12345600);  // -1234.56
  const Bytes part = KeyPartOf(d, &bcd, false);
  ASSERT_EQ(part.size(), 9u);
  Bytes expected(9);
  expected[0] = 1;
  // The key has to match the currency encoder's own output, placed after the flag byte.
  EncodeCurrencyKey(expected.data() + 1, -12345600);
  EXPECT_EQ(part, expected);
}

TEST(FieldTypes, OtherTypesAreKeyedByTheirStoredBytes) {
  const auto d = MakeField(eftBytes, 4);
  const uint8_t stored[4] = {9, 8, 7, 6};
  EXPECT_EQ(KeyPartOf(d, stored, false), (Bytes{1, 9, 8, 7, 6}));
  // A descriptor whose stored size disagrees with its type is keyed by its bytes
  // and never read beyond them.
  auto odd = MakeField(eftInteger);
  // Set after MakeField, which would otherwise have made it 4. The key then has two bytes after
  // the flag, in stored order and without the flipped top bit an integer would get.
  odd.PhysicalSize = 2;
  const uint8_t two[2] = {0x34, 0x12};
  EXPECT_EQ(KeyPartOf(odd, two, false), (Bytes{1, 0x34, 0x12}));
}

TEST(FieldTypes, ScaledCompToCurrencyReadsTheStoredNumberExactly) {
  // The last decimal digit gives the number of places and the digits before it the number; the
  // result is in ten-thousandths. 123452 is 12345 with 2 places, or 123.45, which gives 1234500.
  EXPECT_EQ(ScaledCompToCurrency(123452), 1234500);
  EXPECT_EQ(ScaledCompToCurrency(52), 500);
  EXPECT_EQ(ScaledCompToCurrency(-123452), -1234500);
  EXPECT_EQ(ScaledCompToCurrency(4), 0);
  EXPECT_EQ(ScaledCompToCurrency(0), 0);
  EXPECT_EQ(ScaledCompToCurrency(10), 10000);
  EXPECT_EQ(ScaledCompToCurrency(1234567895), 12345679);  // 1234.56789 -> 1234.5679
  EXPECT_EQ(ScaledCompToCurrency(-1234567895), -12345679);
  EXPECT_EQ(ScaledCompToCurrency(1234500005), 12345000);  // 1234.50000 exact
  // In ten-thousandths this is 1234.5, a tie that must go up to 1235, not to the even 1234.
  EXPECT_EQ(ScaledCompToCurrency(123455), 1235);          // 12345 with 5 places: 0.12345 -> 0.1235
  // 17 digits: 1234567890123456 with 7 places = 123456789.0123456
  EXPECT_EQ(ScaledCompToCurrency(12345678901234567), 1234567890123);
  // 9223372036854775807: 922337203685477580 with 7 places = 92233720368.5477580
  EXPECT_EQ(ScaledCompToCurrency(INT64_MAX), 922337203685478);
  // Too large for currency with no places: saturates.
  EXPECT_EQ(ScaledCompToCurrency(9223372036854775800), INT64_MAX);
  // The negative side stops at INT64_MIN: 922337203685477580 with no places would need multiplying
  // by 10000, far outside 64 bits.
  EXPECT_EQ(ScaledCompToCurrency(-9223372036854775800), INT64_MIN);
}

TEST(FieldTypes, ByteRoutines) {
  const uint8_t a[3] = {1, 2, 3};
  const uint8_t b[3] = {1, 2, 4};
  // A length of zero compares equal without regard to the contents.
  EXPECT_EQ(CompareBuffers(a, b, 0, false), 0);
  EXPECT_EQ(CompareBuffers(nullptr, b, 3, false), 1);
  EXPECT_EQ(CompareBuffers(a, b, 2, false), 0);
  EXPECT_EQ(CompareBuffers(a, b, 3, false), -1);
  EXPECT_EQ(CompareBuffers(b, a, 3, false), 1);
  // The last argument reverses the result, -1 becoming 1, and leaves the buffers as they are.
  EXPECT_EQ(CompareBuffers(a, b, 3, true), 1);
  const uint8_t hi[1] = {0xFF}, lo[1] = {0x01};
  EXPECT_EQ(CompareBuffers(hi, lo, 1, false), 1);  // unsigned bytes

  std::vector<uint8_t> x(300, 7), y(300, 7);
  // The count stops at 254 even though all 300 bytes match.
  EXPECT_EQ(CommonPrefixLength(x.data(), y.data(), 300), 254);
  EXPECT_EQ(CommonPrefixLength(x.data(), y.data(), 10), 10);
  y[5] = 8;
  EXPECT_EQ(CommonPrefixLength(x.data(), y.data(), 300), 5);

  std::vector<uint8_t> z(300, 0);
  z[0] = 1;
  // The pointer names the last byte and the scan runs backwards from it. There are 299 zeros
  // before z[0], but the count stops at 254 here too.
  EXPECT_EQ(TrailingZeroCount(&z[299], 300), 254);
  // Bytes 10 down to 1 are zero, and the nonzero z[0] ends the count at 10, well before the limit
  // of 300.
  EXPECT_EQ(TrailingZeroCount(&z[10], 300), 10);
  EXPECT_EQ(TrailingZeroCount(&z[10], 4), 4);
  EXPECT_EQ(TrailingZeroCount(&z[0], 4), 0);

  std::vector<uint8_t> c(300, 5);
  ClearBuffer(c.data(), 200);
  EXPECT_EQ(c[199], 0);
  EXPECT_EQ(c[200], 5);

  EXPECT_EQ(NegateInteger(-5), 5);
  // The true result, 2147483648, doesn't fit in 32 bits, so the largest value is returned instead.
  EXPECT_EQ(NegateInteger(INT32_MIN), INT32_MAX);
  EXPECT_EQ(MinCurrency(-1, 1), -1);
  EXPECT_EQ(MaxWord(1, 65535), 65535);

  std::vector<void*> src;
  // The capacity is far above the two entries so that the last check can tell whether CopyList
  // carries it over along with the contents.
  src.reserve(40);
  int n1 = 0, n2 = 0;
  src.push_back(&n1);
  src.push_back(&n2);
  // Starts longer than the source, so the copy must also shrink it from three entries to two.
  std::vector<void*> dst = {&n2, &n2, &n2};
  CopyList(src, dst);
  EXPECT_EQ(dst, src);
  EXPECT_GE(dst.capacity(), 40u);
}

}  // namespace
}  // namespace ordo
