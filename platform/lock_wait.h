#pragma once
// Waiting for a byte-range lock (file_io.h LockDiskRange) in the kernel.
//
// LockDiskRangeWaiting takes the range as LockDiskRange does, waiting while
// another open file description holds a conflicting lock: the wait sleeps in
// the kernel (F_OFD_SETLKW, through the OsCalls() seam) and ends the moment
// the holder lets go, or after WaitMs milliseconds, when it fails as a
// refused lock does (EWOULDBLOCK, Windows 33, stored with SetOSLastError).
// WaitMs 0 is one try without waiting. A lock held through the same
// description never conflicts, so a caller that shares a descriptor among
// several owners checks its own list of held ranges first.
//
// The kernel call has no time limit of its own: a per-thread timer (made at
// the thread's first wait, and made again in a forked child) sends the
// waiting thread a real-time signal whose handler does nothing and is
// installed without SA_RESTART, so the call returns EINTR once the time is
// up. The signal is let through for the wait when the thread blocks it.
// Where that signal already has another handler, or no timer can be made,
// the wait tries again every millisecond instead.

#include <fcntl.h>

#include <cstdint>

#include "platform/file_io.h"

namespace platform {

bool LockDiskRangeWaiting(DiskHandle handle, int64_t offset, int64_t length, uint32_t waitMs);

// The signal that ends a lock wait (SIGRTMIN + 4).
int LockWaitSignal();

// What the lock calls here and in LockDiskRange share: the request for the
// range (an open-file-description lock of the type given), and the error a
// failed call stores (a conflicting lock is the lock violation, Windows 33).
struct flock RangeLockRequest(int64_t offset, int64_t length, short type);
void StoreRangeLockError(int error);

}  // namespace platform
