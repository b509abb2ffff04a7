/*
 * Keeps a set of enumeration values in one 64-bit word, one bit for each value, so that
 * membership, union, intersection and difference are single bitwise operations.
 */
#pragma once
// TSet: a small set of the values of an enumeration (at most 64 values,
// numbered from 0), as the toolkit's option and state sets are
// (TIndexOptions, TLocateOptions, TFilterOptions, ...).

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace tk {

template <typename E>
class TSet {
  static_assert(std::is_enum_v<E>, "TSet holds enumeration values");

 public:
  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> items) noexcept {
    for (E item : items) bits_ |= Bit(item);
  }

  constexpr bool Contains(E item) const noexcept { return (bits_ & Bit(item)) != 0; }
  constexpr bool Empty() const noexcept { return bits_ == 0; }
  // Returns the set itself so that calls can be chained; including a value already present changes
  // nothing.
  constexpr TSet& Include(E item) noexcept {
    bits_ |= Bit(item);
    return *this;
  }
  constexpr TSet& Exclude(E item) noexcept {
    bits_ &= ~Bit(item);
    return *this;
  }
  constexpr TSet& Set(E item, bool on) noexcept { return on ? Include(item) : Exclude(item); }

  constexpr TSet operator|(TSet other) const noexcept { return FromBits(bits_ | other.bits_); }
  constexpr TSet operator&(TSet other) const noexcept { return FromBits(bits_ & other.bits_); }
  // Values 0, 1 and 3 are bits 11; taking away value 1 (bits 2) leaves 9, values 0 and 3.
  constexpr TSet operator-(TSet other) const noexcept { return FromBits(bits_ & ~other.bits_); }
  constexpr bool operator==(const TSet&) const noexcept = default;

  constexpr uint64_t Bits() const noexcept { return bits_; }
  // Takes the word as it is, without checking that each bit has an enumerator.
  static constexpr TSet FromBits(uint64_t bits) noexcept {
    TSet s;
    s.bits_ = bits;
    return s;
  }

 private:
  // The value must lie in 0 to 63. The one being shifted is 64 bits wide, since a plain int could
  // not reach the upper values; value 5 gives 32.
  static constexpr uint64_t Bit(E item) noexcept {
    return uint64_t{1} << static_cast<unsigned>(item);
  }
  uint64_t bits_ = 0;
};

}  // namespace tk
