#pragma once
// How the process heap treats large blocks given back to it.
//
// The engine makes and frees transfer buffers of tens of kilobytes to
// megabytes for every statement, table open and commit (record scans,
// result fills, index page runs, commit write runs). With the C library's
// defaults a freed block of 128 KB or more goes back to the system (unmapped,
// or cut off the heap's top), and the next statement's buffer comes back as
// fresh zero pages: a page fault for every 4 KB touched and a TLB flush for
// every release. KeepFreedMemoryForReuse keeps such blocks in the process for
// the next use instead: blocks under kHeapMapThreshold come from the heap,
// and up to kHeapTrimThreshold of free space at the heap's top stays there.
// It runs once per process; later calls do nothing.

#include <cstddef>

namespace platform {

inline constexpr size_t kHeapMapThreshold = size_t(32) << 20;
inline constexpr size_t kHeapTrimThreshold = size_t(64) << 20;

void KeepFreedMemoryForReuse() noexcept;

}  // namespace platform
