#include "platform/os_error.h"

#include <cerrno>

#include "platform/last_error.h"

namespace platform {

uint16_t MapOSError(int32_t error) noexcept {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kEngineOSENOENT;
    case EMFILE:
    case ENFILE:
      return kEngineOSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
    case kSharingViolationErrno:
      return kEngineOSEACCES;
    case EBADF:
      return kEngineOSEBADF;
    case ENOMEM:
      return kEngineOSENOMEM;
    case ENODEV:
    case ENXIO:
      return kEngineOSENODEV;
    case EXDEV:
      return kEngineOSENOTSAM;
    default:
      return kEngineOSUNKNOWN;
  }
}

uint16_t MapOSError() noexcept {
  return MapOSError(GetOSLastError());
}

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
    default:
      return kWinErrorGenFailure;
  }
}

}  // namespace platform
