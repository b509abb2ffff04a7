#pragma once
// Fault injection through the OS-call seam (platform/os_calls.h).
//
// While a TScopedOsFaults object lives, the platform's kernel calls pass
// through it: each TOsFault rule counts the calls of its kind, lets the first
// Skip of them pass, then makes the next Times ones fail with its errno (or,
// for transfers, move fewer bytes). When several rules could act on a call,
// the one added first does. Calls no rule matches go to the real kernel. Only one
// TScopedOsFaults may live at a time; rules apply to every thread.
//
// Example: the second pwrite fails with ENOSPC:
//   TScopedOsFaults faults;
//   faults.Add({TOsCall::Pwrite, ENOSPC, /*skip=*/1});

#include <cstdint>

namespace platform::test {

enum class TOsCall {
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
  Stat,  // a status call by name: stat, and fstatat in a folder
  Lstat,
  Flock,
  FcntlLock,
  Renameat2,
  Link,
  Unlink,
  Socket,
  Connect,
  Poll,
  Send,
  Recv,
  kCount
};

struct TOsFault {
  TOsCall Call;
  int Error = 0;            // errno of the failure (ignored when ShortCount >= 0)
  int Skip = 0;             // calls of that kind the rule lets pass (counting all of them)
  int Times = 1;            // calls the rule acts on (-1: every later call)
  int64_t ShortCount = -1;  // read/write/pread/pwrite/send/recv: move at most this many bytes
  // A kill point: instead of failing, the process kills itself with SIGKILL
  // before the call reaches the kernel (a crash at exactly that call).
  bool Kill = false;
};

class TScopedOsFaults {
 public:
  TScopedOsFaults();
  ~TScopedOsFaults();
  TScopedOsFaults(const TScopedOsFaults&) = delete;
  TScopedOsFaults& operator=(const TScopedOsFaults&) = delete;

  void Add(const TOsFault& fault);
  void Clear();
  // Calls of that kind seen while this object lived (also those let through).
  int Calls(TOsCall call) const;
  // Calls on which a rule acted.
  int Injected(TOsCall call) const;
};

}  // namespace platform::test
