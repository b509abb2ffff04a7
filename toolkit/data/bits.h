#pragma once
// TBits: a growable set of bits with the lowest clear bit at hand (the
// session list's auto-session numbers), and TThreadList: a list guarded by a
// mutex, used through LockList.

#include <cstdint>
#include <mutex>
#include <vector>

namespace tk {

class TBits {
 public:
  int32_t Size() const noexcept { return static_cast<int32_t>(bits_.size()); }
  // Grows with clear bits or cuts.
  void SetSize(int32_t size);
  // A bit beyond the size reads as clear; setting one grows the set. A
  // negative index raises EListError.
  bool Bits(int32_t index) const;
  void SetBit(int32_t index, bool value);
  // The lowest clear bit (Size() when all are set).
  int32_t OpenBit() const noexcept;

 private:
  std::vector<bool> bits_;
};

template <typename T>
class TThreadList {
 public:
  // Holds the lock while it lives; the list is reached through it.
  class TLocked {
   public:
    explicit TLocked(TThreadList& owner) : guard_(owner.mutex_), list_(owner.list_) {}
    std::vector<T>& List() noexcept { return list_; }

   private:
    std::lock_guard<std::mutex> guard_;
    std::vector<T>& list_;
  };

  TLocked LockList() { return TLocked(*this); }
  void Add(const T& item) {
    std::lock_guard<std::mutex> guard(mutex_);
    list_.push_back(item);
  }
  void Remove(const T& item) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = list_.begin(); it != list_.end(); ++it)
      if (*it == item) {
        list_.erase(it);
        return;
      }
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    list_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<T> list_;
};

}  // namespace tk
