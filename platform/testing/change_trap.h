#pragma once
// A trap on the file-changing kernel calls, for kill and fault tests of
// operations that must leave a table whole whatever call they stop at.
//
// While a TScopedChangeTrap lives, the calls that change files pass through
// it: write, pwrite, ftruncate, fsync, fdatasync, renameat2, link, unlink and
// an open that may create or empty a file (O_CREAT or O_TRUNC). It counts them
// and acts on the one numbered At (1-based): with Action kKill the process
// SIGKILLs itself before that call, with an errno value the call fails with
// it (renameat2 and link only when Action is EXDEV). Every other call goes to
// the table that was in force when the trap was made. At 0 only counts, so a
// first run learns how many calls a path makes. Only one trap may live at a
// time; it applies to every thread.

#include <cstdint>

namespace platform::test {

class TScopedChangeTrap {
 public:
  static constexpr int kKill = -1;

  explicit TScopedChangeTrap(int64_t at = 0, int action = kKill);
  ~TScopedChangeTrap();
  TScopedChangeTrap(const TScopedChangeTrap&) = delete;
  TScopedChangeTrap& operator=(const TScopedChangeTrap&) = delete;

  // File-changing calls seen so far (the trapped one included).
  int64_t Calls() const;
  // True once the trap acted (an injected failure).
  bool Fired() const;
};

}  // namespace platform::test
