#pragma once
// The 34-byte BCD record of stored decimal values and its conversions to and
// from currency (a signed 64-bit count of ten-thousandths). The engine stores
// BCD fields in this form and the toolkit's BCD fields read and write it.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform {

// The 34-byte decimal record: precision (1..64 digits, 0 = the value 0),
// sign and places (bit 7 negative, bits 0..5 decimal places), then up to 64
// digits as packed nibbles, high nibble first; the last 'places' of the first
// 'precision' digits stand after the decimal point.
struct TBCD {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];

  bool IsNegative() const noexcept { return (SignSpecialPlaces & 0x80) != 0; }
  uint8_t Places() const noexcept { return SignSpecialPlaces & 0x3F; }
  // Digit i (0-based) of the packed digits.
  uint8_t Digit(size_t i) const noexcept {
    const uint8_t b = Fraction[i / 2];
    return (i % 2 == 0) ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
  }
};
static_assert(sizeof(TBCD) == 34 && alignof(TBCD) == 1);
static_assert(std::is_trivially_copyable_v<TBCD>);

inline constexpr size_t kBCDSize = sizeof(TBCD);
inline constexpr uint8_t kBCDMaxDigits = 64;

// The BCD record of a currency value: precision 32 and `decimals` places (at
// most 63). With fewer than 4 places the value is rounded to them, halves to
// even; with more, the extra digits are zeros. A value whose digits do not fit
// the 32 positions saturates to 32 nines with the value's sign.
void CurrencyToBCD(uint8_t decimals, TBCD& bcd, int64_t value) noexcept;

// The currency value of a BCD record; 0 when its precision is 0. Digits after
// the fourth place are rounded, halves to even. Values beyond the currency
// range saturate at its limits, which keeps their order. A precision above 64
// counts as 64 and a digit nibble above 9 counts as 9.
int64_t BCDToCurrency(const TBCD& bcd) noexcept;

}  // namespace platform
