/*
 * Turns each failure into its exception type by throwing unconditionally, which is what lets
 * callers omit any code after the call.
 */
#include "toolkit/data/database_error.h"

#include "toolkit/data/messages.h"

namespace tk {

void DatabaseError(const std::string& message) {
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<TFormatArg> args) {
  throw EDatabaseError(Format(format, args));
}

void ListIndexError(int64_t index) {
  throw EListError(Format(kListIndexError, {index}));
}

void Abort() {
  throw EAbort();
}

}  // namespace tk
