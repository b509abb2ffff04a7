#pragma once
// Translation of operating-system errors (errno values) into the two
// vocabularies above the platform layer:
//  - the engine's error codes (11010 file not found ... 11047 unknown), which
//    the file registry hands back negated and the file handler raises;
//  - the Windows error numbers the program expects (2 file not found,
//    3 path not found, 5 access denied, 32 sharing violation, 33 lock
//    violation, 80 file exists, 112 disk full, ...).
// The platform's wrappers store errno at the failing call (last_error.h), so
// MapOSError() reads the value of that call and not whatever later calls left.

#include <cerrno>
#include <cstdint>

namespace platform {

// Engine error codes produced by MapOSError (same numbers as the engine's
// ORDO_OSENOENT ... ORDO_OSUNKNOWN constants; the platform sits below the
// engine and cannot include them).
inline constexpr uint16_t kEngineOSENOENT = 11010;
inline constexpr uint16_t kEngineOSEMFILE = 11012;
inline constexpr uint16_t kEngineOSEACCES = 11013;
inline constexpr uint16_t kEngineOSEBADF = 11014;
inline constexpr uint16_t kEngineOSENOMEM = 11016;
inline constexpr uint16_t kEngineOSENODEV = 11023;
inline constexpr uint16_t kEngineOSENOTSAM = 11025;
inline constexpr uint16_t kEngineOSUNKNOWN = 11047;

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
// mode refused by flock); it maps to Windows 32 and engine 11013.
inline constexpr int32_t kSharingViolationErrno = EWOULDBLOCK;

// errno -> engine code:
//   ENOENT, ENOTDIR -> 11010; EMFILE, ENFILE -> 11012;
//   EACCES, EPERM, EROFS, ETXTBSY, EISDIR, sharing violation -> 11013;
//   EBADF -> 11014; ENOMEM -> 11016; ENODEV, ENXIO -> 11023; EXDEV -> 11025;
//   anything else (EEXIST, EIO, ENOSPC, ...) -> 11047.
uint16_t MapOSError(int32_t error) noexcept;
// The same for the calling thread's last OS error (GetOSLastError()).
uint16_t MapOSError() noexcept;

// errno -> Windows error number (0 for 0; 31 "general failure" for errno
// values without a closer Windows counterpart).
int32_t WindowsErrorFromErrno(int32_t error) noexcept;

}  // namespace platform
