#pragma once
// The byte ranges one file object holds locked, kept in the process.
//
// Open-file-description locks never conflict with themselves, so a file
// object that shares one descriptor among its handles keeps this list to
// refuse a second lock of an overlapping range from the same process (also
// from the same caller), and to release only a range held with exactly the
// same offset and length. Invariant: no two entries overlap. Not thread-safe:
// the owner guards it with its critical section.

#include <cstdint>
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
  // Removes the first entry with exactly this offset and length; false when
  // there is none.
  bool Remove(int64_t offset, int64_t length);
  // True when [Offset, Offset + Length - 1] overlaps a held range.
  bool Overlaps(int64_t offset, int64_t length) const noexcept;
  const std::vector<Range>& Ranges() const noexcept { return ranges_; }
  void Clear() noexcept { ranges_.clear(); }

 private:
  std::vector<Range> ranges_;
};

}  // namespace platform
