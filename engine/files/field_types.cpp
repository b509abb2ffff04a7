/*
 * Turns stored field values into byte strings that index code can compare without knowing the
 * field's type. FieldValueToKey drives this: it takes the part's length from FieldKeySize, reads
 * the little-endian value, hands it to the encoder for its type and finally inverts the bytes for
 * a descending field. The descriptor's stored size must therefore be set, by FieldPhysicalSize,
 * before a key is built. The remaining routines convert old scaled numbers to currency and compare
 * or measure runs of raw bytes. Nothing here keeps state between calls.
 */
#include "engine/files/field_types.h"

#include <cmath>

#include "engine/files/engine_error.h"
#include "engine/files/locale.h"

namespace ordo {

namespace {

using u128 = unsigned __int128;

// Largest magnitudes of currency values, in ten-thousandths.
constexpr u128 kMaxPositiveMagnitude = static_cast<u128>(INT64_MAX);
// One more than the positive limit, because two's complement reaches one step further below zero.
constexpr u128 kMaxNegativeMagnitude = static_cast<u128>(INT64_MAX) + 1;

// Negates in unsigned arithmetic, where INT64_MIN gives 2^63; negating it as a signed number would
// overflow.
uint64_t Magnitude(int64_t v) noexcept {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The signed currency of a magnitude, saturated at the currency limits.
TCurrency SignedSaturated(u128 magnitude, bool negative) noexcept {
  // Limits are tested before the cast, so the magnitude is below 2^63 when it is narrowed and the
  // negation cannot overflow.
  if (negative) {
    if (magnitude >= kMaxNegativeMagnitude) return INT64_MIN;
    return -static_cast<int64_t>(magnitude);
  }
  if (magnitude >= kMaxPositiveMagnitude) return INT64_MAX;
  return static_cast<int64_t>(magnitude);
}

constexpr uint64_t kPow10[] = {1ULL,      10ULL,      100ULL,      1000ULL,      10000ULL,
                               100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL};

// Copies the bytes first, since a value inside a record may lie at any address and a direct typed
// load would need alignment.
template <class T>
T ReadLE(const void* p) noexcept {
  TLittleEndian<T> v;
  std::memcpy(v.Bytes, p, sizeof(T));
  return v.Get();
}

// Fills from the last byte back to the first, so the result does not depend on the host's byte
// order: 0x01020304 is written as 01 02 03 04. U should be unsigned, so that the shift brings in
// zeros.
template <class U>
void WriteBigEndian(void* dest, U v) noexcept {
  auto* d = static_cast<uint8_t*>(dest);
  for (size_t i = sizeof(U); i-- > 0;) {
    d[i] = static_cast<uint8_t>(v & 0xFF);
    v = static_cast<U>(v >> 8);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// BCD and currency
// ---------------------------------------------------------------------------

TCurrency ScaledCompToCurrency(int64_t value64) noexcept {
  const bool negative = value64 < 0;
  const uint64_t mag = Magnitude(value64);
  const unsigned places = static_cast<unsigned>(mag % 10);
  const uint64_t digits = mag / 10;
  u128 scaled;
  if (places <= 4) {
    // Scales up to four places: 123452 has places 2 and digits 12345, and 12345 * 100 gives
    // 1234500 ten-thousandths. The product can pass 64 bits, hence the 128-bit type.
    scaled = static_cast<u128>(digits) * kPow10[4 - places];
  } else {
    // Too many places, so the surplus is divided away: 1234565 has places 5 and digits 123456;
    // divided by 10 this is 12345 with remainder 6, rounded to 12346, or 1.2346. Rounding the
    // magnitude before the sign returns is what sends halves away from zero.
    const uint64_t div = kPow10[places - 4];
    scaled = digits / div;
    if (digits % div >= div / 2) ++scaled;  // halves away from zero
  }
  if (scaled == 0) return 0;
  return SignedSaturated(scaled, negative);
}

// ---------------------------------------------------------------------------
// Stored sizes
// ---------------------------------------------------------------------------

uint16_t StoredSizeOfType(uint8_t fieldType, uint8_t declaredSize) noexcept {
  switch (fieldType) {
    case eftString:
      // One byte more for the terminating zero. The result is 16 bits wide because a declared size
      // of 255 gives 256.
      return static_cast<uint16_t>(declaredSize + 1);
    case eftDate:
    case eftInteger:
    case eftTime:
    case eftLongWord:
      return 4;
    case eftBlob:
    case eftFloat:
    case eftTimeStamp:
    case eftLargeInt:
      return 8;
    case eftBoolean:
    case eftSmallInt:
    case eftWord:
      return 2;
    case eftBCD:
      return 34;
    case eftExtended:
      return 10;
    default:
      return declaredSize;
  }
}

void FieldPhysicalSize(TFieldDescriptor& descriptor) {
  const uint16_t size = StoredSizeOfType(descriptor.FieldType, descriptor.DeclaredSize);
  // Checked before narrowing: 256 would be stored as 0 in the size byte.
  if (size > 255) RaiseEngineError(ORDO_INVALIDFLDTYPE, {.Field = descriptor.Name.View()});
  descriptor.PhysicalSize = static_cast<uint8_t>(size);
}

void FieldPhysicalDecimals(TFieldDescriptor& descriptor) noexcept {
  descriptor.PhysicalDecimals = descriptor.DeclaredDecimals;
}

uint16_t FieldKeySize(const TFieldDescriptor& descriptor) noexcept {
  // A BCD field is keyed by its 64-bit currency value, not by its 34 stored bytes.
  return descriptor.FieldType == eftBCD ? 8 : descriptor.PhysicalSize;
}

// ---------------------------------------------------------------------------
// Key forms
// ---------------------------------------------------------------------------

void EncodeIntegerKey(int32_t value, void* dest) noexcept {
  // Flipping the sign bit moves negative numbers below positive ones in unsigned order: -1 becomes
  // 7F FF FF FF and 0 becomes 80 00 00 00.
  WriteBigEndian(dest, static_cast<uint32_t>(value) ^ 0x80000000u);
}

void EncodeSmallIntKey(int16_t value, void* dest) noexcept {
  WriteBigEndian(dest, static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u));
}

void EncodeWordKey(uint16_t value, void* dest) noexcept {
  WriteBigEndian(dest, value);
}

void EncodeLongWordKey(uint32_t value, void* dest) noexcept {
  WriteBigEndian(dest, value);
}

void EncodeLargeIntKey(void* dest, int64_t value) noexcept {
  WriteBigEndian(dest, static_cast<uint64_t>(value) ^ 0x8000000000000000ull);
}

void EncodeCurrencyKey(void* dest, TCurrency value) noexcept {
  EncodeLargeIntKey(dest, value);
}

// Positive doubles already order by their bits, so setting the top bit is enough: 1.0 gives BF F0
// and zeros. Negative ones order backwards, so complementing both reverses them and clears the top
// bit: -1.0 gives 40 0F FF and on, above -2.0 with 3F FF FF. A NaN fails the >= test and takes the
// second branch.
void EncodeFloatKey(void* dest, double value) noexcept {
  if (value >= 0.0) {
    // 0.0 and -0.0 share one key.
    const uint64_t bits = value == 0.0 ? 0 : std::bit_cast<uint64_t>(value);
    WriteBigEndian(dest, bits | 0x8000000000000000ull);
  } else {
    // Negative values and NaNs: every bit complemented.
    WriteBigEndian(dest, ~std::bit_cast<uint64_t>(value));
  }
}

void EncodeExtendedKey(void* dest, const void* stored) noexcept {
  const auto* s = static_cast<const uint8_t*>(stored);
  uint8_t key[10];
  // Reverses the stored bytes: sign and exponent come first, then the significand from its highest
  // byte, so that earlier key bytes weigh more.
  key[0] = s[9];
  key[1] = s[8];
  for (size_t i = 0; i < 8; ++i) key[2 + i] = s[7 - i];
  // The sign bit is masked out, so plus and minus zero both count as zero and get the same key.
  bool zero = (key[0] & 0x7F) == 0;
  for (size_t i = 1; i < 10 && zero; ++i) zero = key[i] == 0;
  if (zero) {
    std::memset(key, 0, sizeof(key));
    key[0] = 0x80;
  } else if ((key[0] & 0x80) == 0) {
    key[0] |= 0x80;
  } else {
    InvertKeyBytes(key, sizeof(key));
  }
  std::memcpy(dest, key, sizeof(key));
}

void InvertKeyBytes(void* buffer, size_t count) noexcept {
  auto* b = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(~b[i]);
}

void FieldValueToKey(const TFieldDescriptor& descriptor, const void* value, uint8_t* keyPart,
                     bool caseInsensitive, bool descending, uint16_t languageId, uint16_t sortId) {
  // The key length can differ from the stored length; for a BCD field they are 8 and 34.
  const uint16_t keySize = FieldKeySize(descriptor);
  const uint8_t type = descriptor.FieldType;
  const uint16_t stored = descriptor.PhysicalSize;
  uint8_t* out = keyPart + 1;
  // A numeric encoding is used only when the descriptor's stored size is the
  // type's own; anything else is keyed by its stored bytes.
  const bool sized = stored == StoredSizeOfType(type, descriptor.DeclaredSize);
  const bool isString = type == eftString;

  if (isString) {
    if (keySize > 0) {
      const auto* src = static_cast<const char*>(value);
      const size_t limit = keySize - 1u;  // the last byte stays the terminating zero
      // Copying stops at the first zero and the rest is cleared, so leftover bytes behind the
      // terminator in the record cannot make equal strings differ in the key.
      size_t n = 0;
      while (n < limit && src[n] != '\0') ++n;
      std::memcpy(out, src, n);
      std::memset(out + n, 0, keySize - n);
      // Runs after the zero fill, because the routine is given no length and the text must already
      // be terminated.
      if (caseInsensitive) LocaleUpperCase(languageId, sortId, reinterpret_cast<char*>(out));
    }
  } else if (!sized) {
    // The smaller size bounds the copy: a BCD field with an odd stored size of 20 still has only 8
    // key bytes.
    std::memcpy(out, value, std::min<uint16_t>(stored, keySize));
  } else {
    switch (type) {
      case eftDate:
      case eftInteger:
      case eftTime:
        EncodeIntegerKey(ReadLE<int32_t>(value), out);
        break;
      case eftSmallInt:
        EncodeSmallIntKey(ReadLE<int16_t>(value), out);
        break;
      case eftBoolean:
      case eftWord:
        EncodeWordKey(ReadLE<uint16_t>(value), out);
        break;
      case eftLongWord:
        EncodeLongWordKey(ReadLE<uint32_t>(value), out);
        break;
      case eftLargeInt:
        EncodeLargeIntKey(out, ReadLE<int64_t>(value));
        break;
      case eftFloat:
      case eftTimeStamp:
        EncodeFloatKey(out, std::bit_cast<double>(ReadLE<uint64_t>(value)));
        break;
      case eftExtended:
        EncodeExtendedKey(out, value);
        break;
      case eftBCD: {
        // The record is copied to a local first, as the stored value may be unaligned.
        TBCD bcd;
        std::memcpy(&bcd, value, sizeof(bcd));
        EncodeCurrencyKey(out, BCDToCurrency(bcd));
        break;
      }
      default:
        std::memcpy(out, value, keySize);
        break;
    }
  }

  // Must come last, since it inverts the finished part together with the null flag, which also
  // reverses the place of nulls.
  if (descending && languageId == 0) {
    // The count starts at the null flag, so keySize bytes cover the flag and all but the last
    // string byte. With a stored size of 6, bytes 0 to 5 are inverted and byte 6 stays zero.
    if (isString)
      InvertKeyBytes(keyPart, keySize);
    else
      InvertKeyBytes(keyPart, 1u + keySize);
  }
}

// ---------------------------------------------------------------------------
// Byte routines
// ---------------------------------------------------------------------------

int CompareBuffers(const void* buffer1, const void* buffer2, uint16_t length,
                   bool descending) noexcept {
  // Decided before any byte is read and not reversed by descending. buffer2 has no such check, so
  // it must be readable for length bytes.
  if (buffer1 == nullptr) return 1;
  const auto* a = static_cast<const uint8_t*>(buffer1);
  const auto* b = static_cast<const uint8_t*>(buffer2);
  for (uint16_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) {
      const int r = a[i] > b[i] ? 1 : -1;
      return descending ? -r : r;
    }
  }
  return 0;
}

int CompareCharsByLocale(uint16_t languageId, uint16_t sortId, char c1, char c2) {
  if (languageId != 0) return CompareCharsLocale(MakeLocaleId(languageId, sortId), c1, c2);
  // Plain char may be signed; the casts make bytes from 0x80 up sort above ASCII.
  const auto a = static_cast<unsigned char>(c1);
  const auto b = static_cast<unsigned char>(c2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CommonPrefixLength(const void* first, const void* second, int maxLength) noexcept {
  const auto* a = static_cast<const uint8_t*>(first);
  const auto* b = static_cast<const uint8_t*>(second);
  // Both counters stop at 254, so a result fits in one byte. A maxLength of zero or less gives 0
  // without reading anything.
  const int limit = std::min(maxLength, 254);
  int n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Walks down from lastByte, so up to maxLength bytes ending there must belong to the buffer: for
// 05 00 00 with lastByte at the final zero the count is 2.
int TrailingZeroCount(const void* lastByte, int maxLength) noexcept {
  const auto* p = static_cast<const uint8_t*>(lastByte);
  const int limit = std::min(maxLength, 254);
  int n = 0;
  while (n < limit && *(p - n) == 0) ++n;
  return n;
}

void ClearBuffer(void* buffer, uint8_t length) noexcept {
  if (length > 0) std::memset(buffer, 0, length);
}

}  // namespace ordo
