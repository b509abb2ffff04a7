#include "platform/locked_ranges.h"

#include <algorithm>
#include <climits>

namespace platform {

namespace {

// The last byte of [offset, offset + length - 1], kept at the largest offset.
int64_t LastByte(int64_t offset, int64_t length) noexcept {
  return length - 1 > INT64_MAX - offset ? INT64_MAX : offset + (length - 1);
}

// Front entries released before the rest are dropped once they are this
// many and at least half the vector.
constexpr size_t kDropReleasedFront = 32;

}  // namespace

size_t LockedRanges::FirstAbove(int64_t value) const noexcept {
  const auto it =
      std::upper_bound(ranges_.begin() + static_cast<std::ptrdiff_t>(head_), ranges_.end(), value,
                       [](int64_t v, const Range& r) { return v < r.First; });
  return static_cast<size_t>(it - ranges_.begin());
}

bool LockedRanges::Overlaps(int64_t offset, int64_t length) const noexcept {
  if (length < 1) return false;
  // The held range starting last at or before the range's last byte is the
  // only candidate: the ranges do not overlap, so it also ends last.
  const size_t above = FirstAbove(LastByte(offset, length));
  return above > head_ && ranges_[above - 1].Last >= offset;
}

bool LockedRanges::TryAdd(int64_t offset, int64_t length) {
  if (offset < 0 || length < 1 || length - 1 > INT64_MAX - offset) return false;
  const int64_t last = offset + (length - 1);
  const size_t above = FirstAbove(last);
  if (above > head_ && ranges_[above - 1].Last >= offset) return false;
  const Range range{offset, last, length};
  if (above == head_ && head_ > 0) {
    // Below every held range: the slot of a released front entry takes it.
    ranges_[--head_] = range;
  } else {
    ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(above), range);
  }
  return true;
}

bool LockedRanges::Remove(int64_t offset, int64_t length) {
  const size_t above = FirstAbove(offset);
  if (above == head_) return false;
  const size_t at = above - 1;
  if (ranges_[at].First != offset || ranges_[at].Length != length) return false;
  if (at + 1 == ranges_.size()) {
    ranges_.pop_back();
    if (ranges_.size() == head_) Clear();
  } else if (at == head_) {
    ++head_;
    if (head_ >= kDropReleasedFront && head_ * 2 >= ranges_.size()) {
      ranges_.erase(ranges_.begin(), ranges_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  } else {
    ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return true;
}

}  // namespace platform
