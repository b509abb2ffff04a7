#pragma once
// Fault injection through the OS-call seam (platform/os_calls.h).
//
// While a ScopedOsFaults object lives, the platform's kernel calls pass
// through it: each OsFault rule counts the calls of its kind, lets the first
// Skip of them pass, then makes the next Times ones fail with its errno (or,
// for transfers, move fewer bytes). When several rules could act on a call,
// the one added first does. Calls no rule matches go to the real kernel. Only one
// ScopedOsFaults may live at a time; rules apply to every thread.
//
// Example: the second pwrite fails with ENOSPC:
//   ScopedOsFaults faults;
//   faults.Add({OsCall::Pwrite, ENOSPC, /*skip=*/1});

#include <cstdint>

namespace platform::testkit {

enum class OsCall {
  Open,
  Close,
  Read,
  Write,
  Pread,
  Pwrite,
  Lseek,
  Ftruncate,
  Fdatasync,
  Fsync,
  Fstat,
  Stat,
  Lstat,
  Flock,
  FcntlLock,
  Renameat2,
  Link,
  Unlink,
  kCount
};

struct OsFault {
  OsCall Call;
  int Error = 0;            // errno of the failure (ignored when ShortCount >= 0)
  int Skip = 0;             // calls of that kind the rule lets pass (counting all of them)
  int Times = 1;            // calls the rule acts on (-1: every later call)
  int64_t ShortCount = -1;  // read/write/pread/pwrite: move at most this many bytes
};

class ScopedOsFaults {
 public:
  ScopedOsFaults();
  ~ScopedOsFaults();
  ScopedOsFaults(const ScopedOsFaults&) = delete;
  ScopedOsFaults& operator=(const ScopedOsFaults&) = delete;

  void Add(const OsFault& fault);
  void Clear();
  // Calls of that kind seen while this object lived (also those let through).
  int Calls(OsCall call) const;
  // Calls on which a rule acted.
  int Injected(OsCall call) const;
};

}  // namespace platform::testkit
