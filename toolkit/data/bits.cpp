/*
 * Keeps a growable row of bits where positions past the end read as false.
 */
#include "toolkit/data/bits.h"

#include "toolkit/data/database_error.h"

namespace tk {

void TBits::SetSize(int32_t size) {
  if (size < 0) ListIndexError(size);
  bits_.resize(static_cast<size_t>(size), false);
}

bool TBits::Bits(int32_t index) const {
  if (index < 0) ListIndexError(index);
  return index < Size() && bits_[static_cast<size_t>(index)];
}

void TBits::SetBit(int32_t index, bool value) {
  if (index < 0) ListIndexError(index);
  if (index >= Size()) {
    // The bit already reads as false, so the row need not grow.
    if (!value) return;
    bits_.resize(static_cast<size_t>(index) + 1, false);
  }
  bits_[static_cast<size_t>(index)] = value;
}

int32_t TBits::OpenBit() const noexcept {
  for (size_t i = 0; i < bits_.size(); ++i)
    if (!bits_[i]) return static_cast<int32_t>(i);
  // With every bit set, the answer is one past the last index.
  return Size();
}

}  // namespace tk
