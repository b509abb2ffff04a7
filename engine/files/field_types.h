#pragma once
// Field types of the engine, their stored sizes, the stored field and index
// descriptors, the order-preserving key forms of field values (the 34-byte
// BCD record comes from the platform), and the small numeric and byte
// routines the index pages and key comparison share.
//
// Stored values are little-endian (as they are held in records); key bytes
// are big-endian with sign handling so that keys of one field compare as
// plain unsigned byte strings in value order.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/bcd.h"

namespace ordo {

// ---------------------------------------------------------------------------
// Type codes and subtypes
// ---------------------------------------------------------------------------

// The engine's field type codes, one byte in the field descriptor.
enum TEngineFieldType : uint8_t {
  eftUnknown = 0,
  eftString = 1,      // single-byte characters, zero-terminated
  eftDate = 2,        // signed 32-bit day number
  eftBlob = 3,        // 8-byte reference into the blob file
  eftBoolean = 4,     // 16-bit, 0 or 1
  eftSmallInt = 5,    // signed 16-bit
  eftInteger = 6,     // signed 32-bit
  eftFloat = 7,       // IEEE double
  eftBCD = 8,         // 34-byte decimal record
  eftBytes = 9,       // fixed-length bytes
  eftTime = 10,       // signed 32-bit milliseconds
  eftTimeStamp = 11,  // IEEE double of milliseconds
  eftWord = 12,       // unsigned 16-bit
  eftLongWord = 13,   // unsigned 32-bit
  eftExtended = 14,   // 10-byte floating point
  eftVarBytes = 15,   // variable bytes
  eftLockInfo = 16,
  eftCursor = 17,
  eftLargeInt = 18,  // signed 64-bit
  eftUInt64 = 19,
  eftADT = 20,
  eftArray = 21,
  eftReference = 22,
  eftTable = 23,
};

// Field subtypes, one byte in the field descriptor.
enum TEngineFieldSubType : uint8_t {
  efsNone = 0,
  efsMoney = 21,        // with eftFloat
  efsMemo = 22,         // with eftBlob
  efsBinary = 23,       // with eftBlob
  efsFmtMemo = 24,      // with eftBlob
  efsOLE = 25,          // with eftBlob
  efsGraphic = 26,      // with eftBlob
  efsDbaseOLE = 27,     // with eftBlob
  efsTypedBinary = 28,  // with eftBlob
  efsAutoInc = 29,      // with eftInteger: the record id
  efsFixed = 31,        // with eftString
  efsWideString = 32,   // with eftString
};

// Largest declared size of strings, bytes and variable bytes.
inline constexpr uint8_t kMaxDeclaredSize = 250;

// ---------------------------------------------------------------------------
// Stored little-endian integers and short strings
// ---------------------------------------------------------------------------

// An integer held as little-endian bytes with no alignment, for stored
// structures. Reads and writes convert explicitly, so the layout is the same
// on every host: one unaligned load or store, byte-swapped on a big-endian
// host (byte by byte only in constant evaluation).
template <class T>
struct TLittleEndian {
  static_assert(std::is_integral_v<T>);
  uint8_t Bytes[sizeof(T)];

  constexpr T Get() const noexcept {
    using U = std::make_unsigned_t<T>;
    if (std::is_constant_evaluated()) {
      U v = 0;
      for (size_t i = sizeof(T); i-- > 0;) v = static_cast<U>((v << 8) | Bytes[i]);
      return static_cast<T>(v);
    }
    U v;
    std::memcpy(&v, Bytes, sizeof(U));
    return static_cast<T>(FromHostOrder(v));
  }
  constexpr void Set(T value) noexcept {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    if (std::is_constant_evaluated()) {
      for (size_t i = 0; i < sizeof(T); ++i) {
        Bytes[i] = static_cast<uint8_t>(v & 0xFF);
        v = static_cast<U>(v >> 8);
      }
      return;
    }
    v = FromHostOrder(v);
    std::memcpy(Bytes, &v, sizeof(U));
  }
  constexpr operator T() const noexcept { return Get(); }
  constexpr TLittleEndian& operator=(T value) noexcept {
    Set(value);
    return *this;
  }

 private:
  // Little-endian bytes read as a host integer give the value on a
  // little-endian host and its byte-reversed form on a big-endian one; the
  // same swap turns a value into its little-endian bytes.
  template <class U>
  static U FromHostOrder(U v) noexcept {
    static_assert(std::endian::native == std::endian::little ||
                  std::endian::native == std::endian::big);
    if constexpr (std::endian::native == std::endian::little || sizeof(U) == 1) {
      return v;
    } else if constexpr (sizeof(U) == 2) {
      return static_cast<U>(__builtin_bswap16(v));
    } else if constexpr (sizeof(U) == 4) {
      return static_cast<U>(__builtin_bswap32(v));
    } else {
      static_assert(sizeof(U) == 8);
      return static_cast<U>(__builtin_bswap64(v));
    }
  }
};
using TLeU16 = TLittleEndian<uint16_t>;
using TLeU32 = TLittleEndian<uint32_t>;
using TLeI32 = TLittleEndian<int32_t>;
using TLeI64 = TLittleEndian<int64_t>;
static_assert(sizeof(TLeU16) == 2 && alignof(TLeU16) == 1);
static_assert(sizeof(TLeU32) == 4 && alignof(TLeU32) == 1);
static_assert(sizeof(TLeI64) == 8 && alignof(TLeI64) == 1);

// A stored short string of capacity N: a length byte followed by N character
// bytes. A length byte above N is read as N; bytes after the length are not
// interpreted.
template <size_t N>
struct TShortString {
  static_assert(N >= 1 && N <= 255);
  uint8_t Length;
  char Chars[N];

  static constexpr size_t Capacity = N;
  std::string_view View() const noexcept {
    return std::string_view(Chars, std::min<size_t>(Length, N));
  }
  std::string Str() const { return std::string(View()); }
  // Takes at most N characters of the text; the unused bytes are zeroed.
  void Assign(std::string_view text) noexcept {
    const size_t n = std::min(text.size(), N);
    Length = static_cast<uint8_t>(n);
    if (n > 0) std::memcpy(Chars, text.data(), n);
    std::memset(Chars + n, 0, N - n);
  }
};
static_assert(sizeof(TShortString<30>) == 31 && alignof(TShortString<30>) == 1);

// ---------------------------------------------------------------------------
// Stored descriptors
// ---------------------------------------------------------------------------

// The stored 768-byte description of one field, kept in the data file after
// its header (one per field, field 1 first) and copied by cursors, the
// dataset components and the SQL engine. A new descriptor starts as 768 zero
// bytes; all 768 bytes are written and read as they are held. Bytes 254 and
// on are filled only in a cursor's own copies and are never taken from the
// file.
struct TFieldDescriptor {
  TLeU16 FieldNumber;              // +0   1-based; the field's position in the file
  TShortString<30> Name;           // +2
  TShortString<50> Description;    // +33
  uint8_t FieldType;               // +84  TEngineFieldType; 0 is invalid
  uint8_t SubType;                 // +85  TEngineFieldSubType
  uint8_t DeclaredSize;            // +86  strings, bytes, variable bytes: 1..250
  uint8_t DeclaredDecimals;        // +87  BCD only
  uint8_t PhysicalSize;            // +88  stored size (FieldPhysicalSize)
  uint8_t PhysicalDecimals;        // +89  = DeclaredDecimals
  TLeU16 Offset;                   // +90  position of the null byte in a record
  uint8_t Required;                // +92
  uint8_t CharCase;                // +93  0 as entered, 1 lower, 2 upper
  TShortString<50> MinValue;       // +94
  TShortString<50> MaxValue;       // +145
  TShortString<50> DefaultValue;   // +196
  uint8_t Computed;                // +247 expression column of an SQL result
  uint8_t ComputedRef[4];          // +248 the computed column's expression (cursor copies only)
  uint8_t Hidden;                  // +252 internal SQL result column
  uint8_t Descending;              // +253 descending key field of a record sort
  TShortString<100> FullName;      // +254 "table.field" (cursor copies only)
  TLeU16 Position;                 // +355 the field's number in its table (cursor copies only)
  TLeU16 LookupPosition;           // +357 position in the table's list (copies by number only)
  TShortString<100> DatabaseName;  // +359 (cursor copies only)
  uint8_t Reserved[308];           // +460
};
static_assert(sizeof(TFieldDescriptor) == 768);
static_assert(alignof(TFieldDescriptor) == 1);
static_assert(std::is_trivially_copyable_v<TFieldDescriptor>);
static_assert(offsetof(TFieldDescriptor, Name) == 2);
static_assert(offsetof(TFieldDescriptor, Description) == 33);
static_assert(offsetof(TFieldDescriptor, FieldType) == 84);
static_assert(offsetof(TFieldDescriptor, PhysicalSize) == 88);
static_assert(offsetof(TFieldDescriptor, Offset) == 90);
static_assert(offsetof(TFieldDescriptor, Required) == 92);
static_assert(offsetof(TFieldDescriptor, MinValue) == 94);
static_assert(offsetof(TFieldDescriptor, MaxValue) == 145);
static_assert(offsetof(TFieldDescriptor, DefaultValue) == 196);
static_assert(offsetof(TFieldDescriptor, Computed) == 247);
static_assert(offsetof(TFieldDescriptor, Hidden) == 252);
static_assert(offsetof(TFieldDescriptor, Descending) == 253);
static_assert(offsetof(TFieldDescriptor, FullName) == 254);
static_assert(offsetof(TFieldDescriptor, Position) == 355);
static_assert(offsetof(TFieldDescriptor, LookupPosition) == 357);
static_assert(offsetof(TFieldDescriptor, DatabaseName) == 359);
static_assert(offsetof(TFieldDescriptor, Reserved) == 460);

// Key compression modes of an index's leaf pages.
enum TKeyCompression : uint8_t {
  kcNone = 0,
  kcLeadingDuplicates = 1,
  kcTrailingZeros = 2,
  kcBoth = 3,
};

inline constexpr size_t kMaxIndexFields = 16;

// The stored 120-byte description of one index, the same in the index file
// header, in cursor copies and in the definitions the dataset components and
// the SQL engine build (which start as 120 zero bytes). The free-page chain
// head and the data root survive when a slot is cleared or reused.
struct TIndexDescriptor {
  TShortString<30> Name;                     // +0   empty for the primary index
  TLeU16 KeySize;                            // +31  key parts (+4 record id when not unique)
  uint8_t Descending;                        // +33
  uint8_t CaseInsensitive;                   // +34
  uint8_t Unique;                            // +35  always 1 for the primary index
  uint8_t KeyCompression;                    // +36  TKeyCompression
  uint8_t FieldCount;                        // +37  0..16
  uint8_t FieldDescending[kMaxIndexFields];  // +38
  TLeU16 FieldNumbers[kMaxIndexFields];      // +54  0 past the field count
  TLeU32 RootPage;                           // +86  0 when the index is empty
  TLeU32 FreePageHead;                       // +90  head of the free-page chain
  uint8_t Reserved94;                        // +94
  uint8_t RemovalMark;                       // +95  used only while repairing
  TLeU32 DataRootPage;                       // +96  first page of attached data
  uint8_t NoKeyCounts;                       // +100 inner pages carry no key counts
  uint8_t Temporary;                         // +101 lives in the temporary index file
  uint8_t Reserved[18];                      // +102
};
static_assert(sizeof(TIndexDescriptor) == 120);
static_assert(alignof(TIndexDescriptor) == 1);
static_assert(std::is_trivially_copyable_v<TIndexDescriptor>);
static_assert(offsetof(TIndexDescriptor, KeySize) == 31);
static_assert(offsetof(TIndexDescriptor, Descending) == 33);
static_assert(offsetof(TIndexDescriptor, FieldCount) == 37);
static_assert(offsetof(TIndexDescriptor, FieldDescending) == 38);
static_assert(offsetof(TIndexDescriptor, FieldNumbers) == 54);
static_assert(offsetof(TIndexDescriptor, RootPage) == 86);
static_assert(offsetof(TIndexDescriptor, FreePageHead) == 90);
static_assert(offsetof(TIndexDescriptor, RemovalMark) == 95);
static_assert(offsetof(TIndexDescriptor, DataRootPage) == 96);
static_assert(offsetof(TIndexDescriptor, NoKeyCounts) == 100);
static_assert(offsetof(TIndexDescriptor, Temporary) == 101);
static_assert(offsetof(TIndexDescriptor, Reserved) == 102);

// ---------------------------------------------------------------------------
// Currency and BCD
// ---------------------------------------------------------------------------

// A currency value: a signed 64-bit count of ten-thousandths.
using TCurrency = int64_t;
inline constexpr int64_t kCurrencyScale = 10000;
inline constexpr TCurrency kMinCurrencyValue = INT64_MIN;
inline constexpr TCurrency kMaxCurrencyValue = INT64_MAX;

// The 34-byte decimal record and its currency conversions are the
// platform's (one implementation for the engine and the toolkit).
using platform::BCDToCurrency;
using platform::CurrencyToBCD;
using platform::kBCDMaxDigits;
using platform::kBCDSize;
using platform::TBCD;

// The currency value of a number stored by earlier table versions: a 64-bit
// integer whose last decimal digit is the number of decimal places of the
// digits before it (123452 is 12345 with 2 places: 123.45). The number is
// read exactly; places beyond 4 are rounded, halves away from zero, and
// values beyond the currency range saturate at its limits.
TCurrency ScaledCompToCurrency(int64_t value64) noexcept;

// ---------------------------------------------------------------------------
// Stored sizes
// ---------------------------------------------------------------------------

// The stored size of a field of a type with a declared size: strings
// declared + 1; dates, 32-bit integers, times and 32-bit numbers 4; blobs,
// floats, timestamps and 64-bit integers 8; booleans and 16-bit integers 2;
// BCD 34; 10-byte floats 10; every other type the declared size.
uint16_t StoredSizeOfType(uint8_t fieldType, uint8_t declaredSize) noexcept;

// Sets the descriptor's stored size from its type and declared size. A
// string whose stored size would not fit the size byte raises
// ORDO_INVALIDFLDTYPE with the field's name.
void FieldPhysicalSize(TFieldDescriptor& descriptor);
// The stored decimals become the declared decimals.
void FieldPhysicalDecimals(TFieldDescriptor& descriptor) noexcept;
// Bytes of the field's key part after its null byte: 8 for BCD, otherwise
// the stored size.
uint16_t FieldKeySize(const TFieldDescriptor& descriptor) noexcept;

// ---------------------------------------------------------------------------
// Key forms
// ---------------------------------------------------------------------------

// Each encoder writes big-endian bytes at dest whose unsigned byte order is
// the value order.
void EncodeIntegerKey(int32_t value, void* dest) noexcept;     // 4 bytes
void EncodeSmallIntKey(int16_t value, void* dest) noexcept;    // 2 bytes
void EncodeWordKey(uint16_t value, void* dest) noexcept;       // 2 bytes
void EncodeLongWordKey(uint32_t value, void* dest) noexcept;   // 4 bytes
void EncodeLargeIntKey(void* dest, int64_t value) noexcept;    // 8 bytes
void EncodeCurrencyKey(void* dest, TCurrency value) noexcept;  // 8 bytes
// 0.0 and -0.0 both give 80 00 .. 00; negative values and NaNs are the
// complement of their bits.
void EncodeFloatKey(void* dest, double value) noexcept;  // 8 bytes
// The 10-byte float as stored (little-endian, 64-bit significand then sign
// and exponent), in the same sign-and-complement form as EncodeFloatKey.
void EncodeExtendedKey(void* dest, const void* stored) noexcept;  // 10 bytes
// Replaces each of count bytes by its complement.
void InvertKeyBytes(void* buffer, size_t count) noexcept;

// Writes the key form of a field value at keyPart + 1. The caller has set
// keyPart[0] to the field's null flag and zero-filled the key part (1 +
// FieldKeySize bytes); value points at the field's stored bytes. The value is
// never changed: a case-insensitive string is upper-cased in the key part.
// With descending and language id 0 the part's bytes are inverted from the
// null flag on (a string's final zero byte excepted); other languages leave
// descending order to the key comparison.
//
// Key forms: signed integers, dates and times big-endian with the sign bit
// inverted; booleans, unsigned 16- and 32-bit numbers big-endian; floats,
// timestamps and 10-byte floats by sign and complement; BCD by its currency
// value (so digits beyond the fourth place are rounded and a unique index
// can see two such values as equal); every other type by its stored bytes.
void FieldValueToKey(const TFieldDescriptor& descriptor, const void* value, uint8_t* keyPart,
                     bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId);

// ---------------------------------------------------------------------------
// Byte routines
// ---------------------------------------------------------------------------

// -1, 0 or 1 by the first differing byte of the first length bytes (the
// opposite when descending); 1 when buffer1 is absent.
int CompareBuffers(const void* buffer1, const void* buffer2, uint16_t length,
                   bool descending) noexcept;

// -1, 0 or 1: by byte value for language id 0, otherwise by the locale's
// collation of the two characters.
int CompareCharsByLocale(uint16_t languageId, uint16_t sortId, char c1, char c2);

// Number of equal leading bytes, at most maxLength and at most 254.
int CommonPrefixLength(const void* first, const void* second, int maxLength) noexcept;
// Number of consecutive zero bytes ending at lastByte, counted towards lower
// addresses, at most maxLength and at most 254.
int TrailingZeroCount(const void* lastByte, int maxLength) noexcept;
// Zero-fills length bytes (an 8-bit count).
void ClearBuffer(void* buffer, uint8_t length) noexcept;

// ---------------------------------------------------------------------------
// Small numeric helpers
// ---------------------------------------------------------------------------

constexpr int32_t MinInteger(int32_t a, int32_t b) noexcept {
  return a < b ? a : b;
}
constexpr int32_t MaxInteger(int32_t a, int32_t b) noexcept {
  return a > b ? a : b;
}
constexpr int64_t MinInt64(int64_t a, int64_t b) noexcept {
  return a < b ? a : b;
}
constexpr int64_t MaxInt64(int64_t a, int64_t b) noexcept {
  return a > b ? a : b;
}
constexpr uint16_t MinWord(uint16_t a, uint16_t b) noexcept {
  return a < b ? a : b;
}
constexpr uint16_t MaxWord(uint16_t a, uint16_t b) noexcept {
  return a > b ? a : b;
}
constexpr int16_t MinSmallInt(int16_t a, int16_t b) noexcept {
  return a < b ? a : b;
}
constexpr int16_t MaxSmallInt(int16_t a, int16_t b) noexcept {
  return a > b ? a : b;
}
constexpr TCurrency MinCurrency(TCurrency a, TCurrency b) noexcept {
  return a < b ? a : b;
}
constexpr TCurrency MaxCurrency(TCurrency a, TCurrency b) noexcept {
  return a > b ? a : b;
}
constexpr double MinFloat(double a, double b) noexcept {
  return a < b ? a : b;
}
constexpr double MaxFloat(double a, double b) noexcept {
  return a > b ? a : b;
}
constexpr uint8_t MaxByte(uint8_t a, uint8_t b) noexcept {
  return a > b ? a : b;
}

// -X of a signed 32-bit number; the smallest value gives the largest, so a
// negated count is never negative.
constexpr int32_t NegateInteger(int32_t x) noexcept {
  return x == INT32_MIN ? INT32_MAX : -x;
}

// Makes dest a copy of source: cleared, then source's capacity and entries.
template <class T>
void CopyList(const std::vector<T>& source, std::vector<T>& dest) {
  dest.clear();
  dest.reserve(source.capacity());
  dest.insert(dest.end(), source.begin(), source.end());
}

}  // namespace ordo
