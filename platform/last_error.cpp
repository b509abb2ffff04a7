#include "platform/last_error.h"

namespace platform {
namespace {
thread_local int32_t os_last_error = 0;
thread_local int32_t socket_last_error = 0;
}  // namespace

int32_t GetOSLastError() noexcept { return os_last_error; }
void SetOSLastError(int32_t error) noexcept { os_last_error = error; }
int32_t GetSocketLastError() noexcept { return socket_last_error; }
void SetSocketLastError(int32_t error) noexcept { socket_last_error = error; }

}  // namespace platform
