#pragma once
// TPointerSnapshot: a copy of a list of pointers taken before an event is
// sent to each of them, since a receiver may attach or detach others while
// the event goes round. The lists are short (the data sources of a
// dataset, the links of a source), so the copy stays on the stack unless
// the list is long: an event sent for every record scrolled allocates
// nothing.

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace tk {

template <class T, size_t InlineCount = 8>
class TPointerSnapshot {
 public:
  explicit TPointerSnapshot(const std::vector<T*>& list) : size_(list.size()) {
    if (size_ <= InlineCount)
      std::copy(list.begin(), list.end(), inline_.begin());
    else
      heap_.assign(list.begin(), list.end());
  }
  TPointerSnapshot(const TPointerSnapshot&) = delete;
  TPointerSnapshot& operator=(const TPointerSnapshot&) = delete;

  T* const* begin() const noexcept { return size_ <= InlineCount ? inline_.data() : heap_.data(); }
  T* const* end() const noexcept { return begin() + size_; }

 private:
  size_t size_;
  std::array<T*, InlineCount> inline_{};
  std::vector<T*> heap_;
};

}  // namespace tk
