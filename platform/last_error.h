#pragma once
// The calling thread's last operating-system and socket error numbers, as the
// engine reads them at the moment it raises an error. The platform wrappers
// store errno here at the failing call, so later calls (logging, cleanup)
// cannot overwrite the value the error reports.
//
// Beside the errno value the layer keeps the Windows error number of the same
// failure (os_error.h). It normally follows from errno; a wrapper stores it
// explicitly where one errno stands for two Windows errors (a refused share
// mode is 32, a refused byte-range lock is 33, both EWOULDBLOCK).

#include <cstdint>

namespace platform {

int32_t GetOSLastError() noexcept;
// Stores errno and the Windows number WindowsErrorFromErrno gives for it.
void SetOSLastError(int32_t error) noexcept;
// Stores errno with an explicit Windows error number.
void SetOSLastError(int32_t error, int32_t windowsError) noexcept;
// The Windows error number of the last stored OS error.
int32_t GetWindowsLastError() noexcept;
int32_t GetSocketLastError() noexcept;
void SetSocketLastError(int32_t error) noexcept;

}  // namespace platform
