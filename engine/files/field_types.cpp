#include "engine/files/field_types.h"

#include <cmath>

#include "engine/files/engine_error.h"
#include "engine/files/locale.h"

namespace ordo {

namespace {

using u128 = unsigned __int128;

// Largest magnitudes of currency values, in ten-thousandths.
constexpr u128 kMaxPositiveMagnitude = static_cast<u128>(INT64_MAX);
constexpr u128 kMaxNegativeMagnitude = static_cast<u128>(INT64_MAX) + 1;

uint64_t Magnitude(int64_t v) noexcept {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The signed currency of a magnitude, saturated at the currency limits.
TCurrency SignedSaturated(u128 magnitude, bool negative) noexcept {
  if (negative) {
    if (magnitude >= kMaxNegativeMagnitude) return INT64_MIN;
    return -static_cast<int64_t>(magnitude);
  }
  if (magnitude >= kMaxPositiveMagnitude) return INT64_MAX;
  return static_cast<int64_t>(magnitude);
}

constexpr uint64_t kPow10[] = {1ULL,      10ULL,      100ULL,      1000ULL,      10000ULL,
                               100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL};

template <class T>
T ReadLE(const void* p) noexcept {
  TLittleEndian<T> v;
  std::memcpy(v.Bytes, p, sizeof(T));
  return v.Get();
}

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

TCurrency ScaledCompToCurrency(int64_t Value64) noexcept {
  const bool negative = Value64 < 0;
  const uint64_t mag = Magnitude(Value64);
  const unsigned places = static_cast<unsigned>(mag % 10);
  const uint64_t digits = mag / 10;
  u128 scaled;
  if (places <= 4) {
    scaled = static_cast<u128>(digits) * kPow10[4 - places];
  } else {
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

uint16_t StoredSizeOfType(uint8_t FieldType, uint8_t DeclaredSize) noexcept {
  switch (FieldType) {
    case eftString:
      return static_cast<uint16_t>(DeclaredSize + 1);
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
      return DeclaredSize;
  }
}

void FieldPhysicalSize(TFieldDescriptor& Descriptor) {
  const uint16_t size = StoredSizeOfType(Descriptor.FieldType, Descriptor.DeclaredSize);
  if (size > 255) RaiseEngineError(ORDO_INVALIDFLDTYPE, {.Field = Descriptor.Name.View()});
  Descriptor.PhysicalSize = static_cast<uint8_t>(size);
}

void FieldPhysicalDecimals(TFieldDescriptor& Descriptor) noexcept {
  Descriptor.PhysicalDecimals = Descriptor.DeclaredDecimals;
}

uint16_t FieldKeySize(const TFieldDescriptor& Descriptor) noexcept {
  return Descriptor.FieldType == eftBCD ? 8 : Descriptor.PhysicalSize;
}

// ---------------------------------------------------------------------------
// Key forms
// ---------------------------------------------------------------------------

void EncodeIntegerKey(int32_t Value, void* Dest) noexcept {
  WriteBigEndian(Dest, static_cast<uint32_t>(Value) ^ 0x80000000u);
}

void EncodeSmallIntKey(int16_t Value, void* Dest) noexcept {
  WriteBigEndian(Dest, static_cast<uint16_t>(static_cast<uint16_t>(Value) ^ 0x8000u));
}

void EncodeWordKey(uint16_t Value, void* Dest) noexcept {
  WriteBigEndian(Dest, Value);
}

void EncodeLongWordKey(uint32_t Value, void* Dest) noexcept {
  WriteBigEndian(Dest, Value);
}

void EncodeLargeIntKey(void* Dest, int64_t Value) noexcept {
  WriteBigEndian(Dest, static_cast<uint64_t>(Value) ^ 0x8000000000000000ull);
}

void EncodeCurrencyKey(void* Dest, TCurrency Value) noexcept {
  EncodeLargeIntKey(Dest, Value);
}

void EncodeFloatKey(void* Dest, double Value) noexcept {
  if (Value >= 0.0) {
    // 0.0 and -0.0 share one key.
    const uint64_t bits = Value == 0.0 ? 0 : std::bit_cast<uint64_t>(Value);
    WriteBigEndian(Dest, bits | 0x8000000000000000ull);
  } else {
    // Negative values and NaNs: every bit complemented.
    WriteBigEndian(Dest, ~std::bit_cast<uint64_t>(Value));
  }
}

void EncodeExtendedKey(void* Dest, const void* Stored) noexcept {
  const auto* s = static_cast<const uint8_t*>(Stored);
  uint8_t key[10];
  key[0] = s[9];
  key[1] = s[8];
  for (size_t i = 0; i < 8; ++i) key[2 + i] = s[7 - i];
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
  std::memcpy(Dest, key, sizeof(key));
}

void InvertKeyBytes(void* Buffer, size_t Count) noexcept {
  auto* b = static_cast<uint8_t*>(Buffer);
  for (size_t i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(~b[i]);
}

void FieldValueToKey(const TFieldDescriptor& Descriptor, const void* Value, uint8_t* KeyPart,
                     bool CaseInsensitive, bool Descending, uint16_t LanguageId, uint16_t SortId) {
  const uint16_t keySize = FieldKeySize(Descriptor);
  const uint8_t type = Descriptor.FieldType;
  const uint16_t stored = Descriptor.PhysicalSize;
  uint8_t* out = KeyPart + 1;
  // A numeric encoding is used only when the descriptor's stored size is the
  // type's own; anything else is keyed by its stored bytes.
  const bool sized = stored == StoredSizeOfType(type, Descriptor.DeclaredSize);
  const bool isString = type == eftString;

  if (isString) {
    if (keySize > 0) {
      const auto* src = static_cast<const char*>(Value);
      const size_t limit = keySize - 1u;  // the last byte stays the terminating zero
      size_t n = 0;
      while (n < limit && src[n] != '\0') ++n;
      std::memcpy(out, src, n);
      std::memset(out + n, 0, keySize - n);
      if (CaseInsensitive) LocaleUpperCase(LanguageId, SortId, reinterpret_cast<char*>(out));
    }
  } else if (!sized) {
    std::memcpy(out, Value, std::min<uint16_t>(stored, keySize));
  } else {
    switch (type) {
      case eftDate:
      case eftInteger:
      case eftTime:
        EncodeIntegerKey(ReadLE<int32_t>(Value), out);
        break;
      case eftSmallInt:
        EncodeSmallIntKey(ReadLE<int16_t>(Value), out);
        break;
      case eftBoolean:
      case eftWord:
        EncodeWordKey(ReadLE<uint16_t>(Value), out);
        break;
      case eftLongWord:
        EncodeLongWordKey(ReadLE<uint32_t>(Value), out);
        break;
      case eftLargeInt:
        EncodeLargeIntKey(out, ReadLE<int64_t>(Value));
        break;
      case eftFloat:
      case eftTimeStamp:
        EncodeFloatKey(out, std::bit_cast<double>(ReadLE<uint64_t>(Value)));
        break;
      case eftExtended:
        EncodeExtendedKey(out, Value);
        break;
      case eftBCD: {
        TBCD bcd;
        std::memcpy(&bcd, Value, sizeof(bcd));
        EncodeCurrencyKey(out, BCDToCurrency(bcd));
        break;
      }
      default:
        std::memcpy(out, Value, keySize);
        break;
    }
  }

  if (Descending && LanguageId == 0) {
    if (isString)
      InvertKeyBytes(KeyPart, keySize);
    else
      InvertKeyBytes(KeyPart, 1u + keySize);
  }
}

// ---------------------------------------------------------------------------
// Byte routines
// ---------------------------------------------------------------------------

int CompareBuffers(const void* Buffer1, const void* Buffer2, uint16_t Length,
                   bool Descending) noexcept {
  if (Buffer1 == nullptr) return 1;
  const auto* a = static_cast<const uint8_t*>(Buffer1);
  const auto* b = static_cast<const uint8_t*>(Buffer2);
  for (uint16_t i = 0; i < Length; ++i) {
    if (a[i] != b[i]) {
      const int r = a[i] > b[i] ? 1 : -1;
      return Descending ? -r : r;
    }
  }
  return 0;
}

int CompareCharsByLocale(uint16_t LanguageId, uint16_t SortId, char C1, char C2) {
  if (LanguageId != 0) return CompareCharsLocale(MakeLocaleId(LanguageId, SortId), C1, C2);
  const auto a = static_cast<unsigned char>(C1);
  const auto b = static_cast<unsigned char>(C2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CommonPrefixLength(const void* A, const void* B, int MaxLength) noexcept {
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  const int limit = std::min(MaxLength, 254);
  int n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

int TrailingZeroCount(const void* LastByte, int MaxLength) noexcept {
  const auto* p = static_cast<const uint8_t*>(LastByte);
  const int limit = std::min(MaxLength, 254);
  int n = 0;
  while (n < limit && *(p - n) == 0) ++n;
  return n;
}

void ClearBuffer(void* Buffer, uint8_t Length) noexcept {
  if (Length > 0) std::memset(Buffer, 0, Length);
}

}  // namespace ordo
