#pragma once
// EInOutError: the runtime's in/out error, a failed file operation that
// carries the Windows error number of the failing call (2 file not found,
// 5 access denied, 32 sharing violation, 112 disk full, ...; os_error.h).
// The program's error handler shows its own text for the numbers it knows
// and logs the number; ErrorCode 0 means the failure had no operating-system
// cause (a short read at the end of a file, say).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(const std::string& message, int32_t errorCode = 0)
      : std::runtime_error(message), ErrorCode(errorCode) {}

  int32_t ErrorCode;
};

// Raises EInOutError with the message and the Windows error number of the
// calling thread's last failed platform call (GetWindowsLastError).
[[noreturn]] void RaiseLastInOutError(const std::string& message);

}  // namespace platform
