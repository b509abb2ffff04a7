/*
 * Turns an errno value into a Windows error number with a single stateless switch. Several errno
 * values share one number, so the result cannot be mapped back to the errno that caused it.
 */
#include "platform/os_error.h"

#include <cerrno>

#include "platform/last_error.h"

namespace platform {

int32_t WindowsErrorFromErrno(int32_t error) noexcept {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return kWinErrorFileNotFound;
    case ENOTDIR:
      return kWinErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kWinErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EISDIR:
      return kWinErrorAccessDenied;
    case EROFS:
      return kWinErrorWriteProtect;
    case EBADF:
      return kWinErrorInvalidHandle;
    case ENOMEM:
      return kWinErrorNotEnoughMemory;
    case ENODEV:
    case ENXIO:
      return kWinErrorInvalidDrive;
    case EXDEV:
      return kWinErrorNotSameDevice;
    // The constant is EWOULDBLOCK, which on Linux equals EAGAIN, so an EAGAIN from another source
    // also comes out as 32 and needs no case of its own.
    case kSharingViolationErrno:
      return kWinErrorSharingViolation;
    case ENOLCK:
    case EDEADLK:
      return kWinErrorLockViolation;
    case EEXIST:
      return kWinErrorFileExists;
    case EINVAL:
      return kWinErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kWinErrorDiskFull;
    case ENOTEMPTY:
      return kWinErrorDirNotEmpty;
    case EBUSY:
      return kWinErrorBusy;
    case ENAMETOOLONG:
      return kWinErrorFilenameTooLong;
    case EIO:
      return kWinErrorIoDevice;
    // ELOOP, for example, has no case above and becomes 31.
    default:
      return kWinErrorGenFailure;
  }
}

}  // namespace platform
