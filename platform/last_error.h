#pragma once
// The calling thread's last operating-system and socket error numbers, as the
// engine reads them at the moment it raises an error. The platform wrappers
// store errno here at the failing call, so later calls (logging, cleanup)
// cannot overwrite the value the error reports.

#include <cstdint>

namespace platform {

int32_t GetOSLastError() noexcept;
void SetOSLastError(int32_t error) noexcept;
int32_t GetSocketLastError() noexcept;
void SetSocketLastError(int32_t error) noexcept;

}  // namespace platform
