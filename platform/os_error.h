#pragma once
// Translation of operating-system errors (errno values) into the Windows
// error numbers the program expects (2 file not found, 3 path not found,
// 5 access denied, 32 sharing violation, 33 lock violation, 80 file exists,
// 112 disk full, ...). The engine maps the same errno values to its own codes
// (engine/files/engine_error.h).
// The platform's wrappers store errno at the failing call (last_error.h), so
// the translation reads the value of that call and not whatever later calls
// left.

#include <cerrno>
#include <cstdint>

namespace platform {

// Windows error numbers the program and the engine compare against.
inline constexpr int32_t kWinErrorFileNotFound = 2;
inline constexpr int32_t kWinErrorPathNotFound = 3;
inline constexpr int32_t kWinErrorTooManyOpenFiles = 4;
inline constexpr int32_t kWinErrorAccessDenied = 5;
inline constexpr int32_t kWinErrorInvalidHandle = 6;
inline constexpr int32_t kWinErrorNotEnoughMemory = 8;
inline constexpr int32_t kWinErrorInvalidDrive = 15;
inline constexpr int32_t kWinErrorNotSameDevice = 17;
inline constexpr int32_t kWinErrorWriteProtect = 19;
inline constexpr int32_t kWinErrorGenFailure = 31;
inline constexpr int32_t kWinErrorSharingViolation = 32;
inline constexpr int32_t kWinErrorLockViolation = 33;
inline constexpr int32_t kWinErrorHandleEof = 38;
inline constexpr int32_t kWinErrorFileExists = 80;
inline constexpr int32_t kWinErrorInvalidParameter = 87;
inline constexpr int32_t kWinErrorDiskFull = 112;
inline constexpr int32_t kWinErrorNegativeSeek = 131;
inline constexpr int32_t kWinErrorDirNotEmpty = 145;
inline constexpr int32_t kWinErrorBusy = 170;
inline constexpr int32_t kWinErrorFilenameTooLong = 206;
inline constexpr int32_t kWinErrorIoDevice = 1117;

// The errno value the layer stores for an emulated sharing violation (a share
// mode refused by flock); it maps to Windows 32.
inline constexpr int32_t kSharingViolationErrno = EWOULDBLOCK;

// errno -> Windows error number (0 for 0; 31 "general failure" for errno
// values without a closer Windows counterpart).
int32_t WindowsErrorFromErrno(int32_t error) noexcept;

}  // namespace platform
