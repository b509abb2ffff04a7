/*
 * Keeps error numbers per thread, so threads cannot overwrite each other's; storing an OS error
 * replaces its errno and Windows numbers together, keeping the pair from one failure.
 */
#include "platform/last_error.h"

#include "platform/os_error.h"

namespace platform {
namespace {
thread_local int32_t os_last_error = 0;
thread_local int32_t windows_last_error = 0;
thread_local int32_t socket_last_error = 0;
}  // namespace

int32_t GetOSLastError() noexcept {
  return os_last_error;
}
void SetOSLastError(int32_t error) noexcept {
  os_last_error = error;
  windows_last_error = WindowsErrorFromErrno(error);
}
void SetOSLastError(int32_t error, int32_t windowsError) noexcept {
  os_last_error = error;
  windows_last_error = windowsError;
}
int32_t GetWindowsLastError() noexcept {
  return windows_last_error;
}
int32_t GetSocketLastError() noexcept {
  return socket_last_error;
}
// Leaves windows_last_error alone, so an error raised by RaiseLastInOutError does not carry this
// number.
void SetSocketLastError(int32_t error) noexcept {
  socket_last_error = error;
}

}  // namespace platform
