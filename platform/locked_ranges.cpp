#include "platform/locked_ranges.h"

#include <algorithm>
#include <climits>

namespace platform {

bool LockedRanges::Overlaps(int64_t offset, int64_t length) const noexcept {
  if (length < 1) return false;
  int64_t last = offset + (length - 1);
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
    return (r.First <= offset && r.Last >= offset) || (r.First >= offset && r.First <= last);
  });
}

bool LockedRanges::TryAdd(int64_t offset, int64_t length) {
  if (offset < 0 || length < 1 || length - 1 > INT64_MAX - offset) return false;
  if (Overlaps(offset, length)) return false;
  ranges_.push_back(Range{offset, offset + (length - 1), length});
  return true;
}

bool LockedRanges::Remove(int64_t offset, int64_t length) {
  auto it = std::find_if(ranges_.begin(), ranges_.end(),
                         [&](const Range& r) { return r.First == offset && r.Length == length; });
  if (it == ranges_.end()) return false;
  ranges_.erase(it);
  return true;
}

}  // namespace platform
