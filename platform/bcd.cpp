/*
 * Converts between currency values, held as 64-bit counts of ten-thousandths, and packed decimals
 * with two digits to a byte. Going out, the value is rounded to the requested places and its
 * digits are right-aligned in 32 positions; coming back, digits are gathered into a 128-bit total
 * of ten-thousandths. Both directions round an exact half to the even digit. Neither reports an
 * error: a value too large becomes all nines one way and the nearest int64_t limit the other.
 */
#include "platform/bcd.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

using u128 = unsigned __int128;

// Largest magnitudes of currency values, in ten-thousandths.
constexpr u128 kMaxPositiveMagnitude = static_cast<u128>(INT64_MAX);
constexpr u128 kMaxNegativeMagnitude = static_cast<u128>(INT64_MAX) + 1;

constexpr uint64_t kPow10[] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL};

uint64_t Magnitude(int64_t v) noexcept {
  // Negating after the cast to unsigned gives 2^63 for INT64_MIN, where negating the signed value
  // would overflow.
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The signed currency of a magnitude, saturated at the currency limits.
int64_t SignedSaturated(u128 magnitude, bool negative) noexcept {
  if (negative) {
    // The limit itself must return here, because 2^63 does not fit the int64_t cast below.
    if (magnitude >= kMaxNegativeMagnitude) return INT64_MIN;
    return -static_cast<int64_t>(magnitude);
  }
  if (magnitude >= kMaxPositiveMagnitude) return INT64_MAX;
  return static_cast<int64_t>(magnitude);
}

}  // namespace

void CurrencyToBCD(uint8_t decimals, TBCD& bcd, int64_t value) noexcept {
  const uint8_t places = std::min<uint8_t>(decimals, 63);
  uint64_t mag = Magnitude(value);
  if (places < 4) {
    const uint64_t div = kPow10[4 - places];
    uint64_t q = mag / div;
    const uint64_t r = mag % div;
    const uint64_t half = div / 2;
    // With 2 places, 12250 (1.2250) leaves q = 122 and r = 50, a tie that stays 122; 12350 goes
    // from 123 to 124.
    if (r > half || (r == half && (q & 1) != 0)) ++q;
    mag = q;
  }
  std::memset(&bcd, 0, sizeof(bcd));
  bcd.Precision = 32;
  // The sign is set only if something is left after rounding, so -40 at 2 places gives plain zero.
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places | ((value < 0 && mag != 0) ? 0x80 : 0));

  // Digits of the magnitude, followed by the zeros of places beyond 4.
  uint8_t digits[32];
  size_t count = 0;
  bool overflow = false;
  if (mag != 0) {
    char text[24];
    size_t n = 0;
    for (uint64_t m = mag; m != 0; m /= 10) text[n++] = static_cast<char>('0' + m % 10);
    const size_t zeros = places > 4 ? places - 4u : 0u;
    // 10000 (1.0000) has 5 digits, so 31 places add 27 zeros and just fit; 32 places overflow.
    if (n + zeros > 32) {
      overflow = true;
    } else {
      for (size_t i = 0; i < n; ++i) digits[count++] = static_cast<uint8_t>(text[n - 1 - i] - '0');
      for (size_t i = 0; i < zeros; ++i) digits[count++] = 0;
    }
  }
  if (overflow) {
    for (size_t i = 0; i < 16; ++i) bcd.Fraction[i] = 0x99;
    return;
  }
  // Fill the 32 positions from the right.
  for (size_t i = 0; i < count; ++i) {
    const size_t pos = 32 - count + i;
    if (pos % 2 == 0)
      bcd.Fraction[pos / 2] = static_cast<uint8_t>(bcd.Fraction[pos / 2] | (digits[i] << 4));
    else
      bcd.Fraction[pos / 2] = static_cast<uint8_t>(bcd.Fraction[pos / 2] | digits[i]);
  }
}

int64_t BCDToCurrency(const TBCD& bcd) noexcept {
  const size_t precision = std::min<size_t>(bcd.Precision, kBCDMaxDigits);
  if (precision == 0) return 0;
  const size_t places = bcd.Places();
  auto digit = [&](size_t i) -> unsigned { return std::min<unsigned>(bcd.Digit(i), 9); };
  // Fraction digit j (0-based after the point); leading zeros when the
  // places exceed the precision.
  auto fractionDigit = [&](size_t j) -> unsigned {
    if (j >= places) return 0;
    // Digits 12 with 4 places mean 0.0012, so the first two fraction digits are implied zeros.
    if (places > precision) {
      const size_t lead = places - precision;
      return j < lead ? 0 : digit(j - lead);
    }
    return digit(precision - places + j);
  };

  const size_t intDigits = precision > places ? precision - places : 0;
  u128 acc = 0;
  bool saturated = false;
  for (size_t i = 0; i < intDigits; ++i) {
    acc = acc * 10 + digit(i);
    // Stopping here keeps acc small enough for the four further digits to fit in 128 bits.
    if (acc > kMaxNegativeMagnitude) {
      saturated = true;
      break;
    }
  }
  if (!saturated) {
    for (size_t j = 0; j < 4; ++j) acc = acc * 10 + fractionDigit(j);
    if (places > 4) {
      const unsigned first = fractionDigit(4);
      bool restNonZero = false;
      for (size_t j = 5; j < places && !restNonZero; ++j) restNonZero = fractionDigit(j) != 0;
      // 0.00015 gives acc = 1 and first = 5, a tie that rounds up to 2; 0.00005 stays 0.
      if (first > 5 || (first == 5 && (restNonZero || (acc & 1) != 0))) ++acc;
    }
  } else {
    acc = kMaxNegativeMagnitude + 1;
  }
  if (acc == 0) return 0;
  return SignedSaturated(acc, bcd.IsNegative());
}

}  // namespace platform
