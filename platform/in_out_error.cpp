/*
 * Throws with the Windows number this thread stored last, 0 if none.
 */
#include "platform/in_out_error.h"

#include "platform/last_error.h"

namespace platform {

void RaiseLastInOutError(const std::string& message) {
  throw EInOutError(message, GetWindowsLastError());
}

}  // namespace platform
