#pragma once
// The byte ranges one file object holds locked, kept in the process.
//
// Open-file-description locks never conflict with themselves, so a file
// object that shares one descriptor among its handles keeps this list to
// refuse a second lock of an overlapping range from the same process (also
// from the same caller), and to release only a range held with exactly the
// same offset and length. Invariant: no two entries overlap. Not thread-safe:
// the owner guards it with its critical section.
//
// A transaction can hold a lock on every record it changed (thousands), so
// the ranges are kept in ascending order and found by binary search. Locks
// are mostly taken in ascending order and released from either end: both
// cost no move of the others (released front entries are dropped in bulk).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class LockedRanges {
 public:
  struct Range {
    int64_t First;  // first byte
    int64_t Last;   // last byte (First + Length - 1)
    int64_t Length;
  };

  // Adds [Offset, Offset + Length - 1] unless it overlaps a held range (or
  // Length < 1, Offset < 0, or the range passes the largest offset): false.
  bool TryAdd(int64_t offset, int64_t length);
  // Removes the entry with exactly this offset and length; false when there
  // is none.
  bool Remove(int64_t offset, int64_t length);
  // True when [Offset, Offset + Length - 1] overlaps a held range.
  bool Overlaps(int64_t offset, int64_t length) const noexcept;
  // The held ranges in ascending offset.
  std::span<const Range> Ranges() const noexcept {
    return {ranges_.data() + head_, ranges_.size() - head_};
  }
  void Clear() noexcept {
    ranges_.clear();
    head_ = 0;
  }

 private:
  // The first held entry whose First is above value (ranges_.size() when none).
  size_t FirstAbove(int64_t value) const noexcept;

  // Entries from head_ on are held, in ascending First; those before head_
  // were released from the front and wait to be dropped together.
  std::vector<Range> ranges_;
  size_t head_ = 0;
};

}  // namespace platform
