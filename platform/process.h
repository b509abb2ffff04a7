#pragma once
// Process services: thread and process ids, monotonic ticks, sleeping, the
// user's name, the files the process may still open and collision-free names
// for temporary files.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The kernel's id of the calling thread (gettid).
int32_t GetCurrentThreadIdValue() noexcept;
// The id of this process.
int32_t GetCurrentProcessIdValue() noexcept;
// Milliseconds of the monotonic clock (never goes back, counts from an
// arbitrary start).
uint64_t GetTickCount64() noexcept;
// Sleeps the calling thread for at least Milliseconds.
void SleepMs(uint32_t milliseconds);
// The login name of the process's user from the password database ($USER,
// else the numeric user id, when it has no entry).
std::string GetUserNameStr();
// How many more files the process may open now: its open-file limit (1024
// when the limit cannot be read; no limit counts as 2^32 - 1) less the
// descriptors it holds (64 assumed when they cannot be counted); 0 when none
// are left.
uint64_t FreeFileHandleCount();

// A name for a new temporary file in Folder (GetTempDirectory() when empty):
// Folder + Prefix + process id + "_" + thread id + "_" + a process-wide
// counter + Extension. No two calls in the system give the same name while
// the process lives, and a name that already exists on disk (in any case) is
// skipped.
std::string MakeTempFileName(std::string_view folder, std::string_view prefix,
                             std::string_view extension);

}  // namespace platform
