#pragma once
// The exceptions of the toolkit's data layer and the routines that raise them.
//
// EDatabaseError is the base of every error a dataset, a field or a data
// component raises; it carries only a message text (descendants add what they
// know: the engine's exception adds its code and context strings). EListError
// is the index error of the toolkit's lists. EAbort is the silent exception:
// it unwinds like any other but the application exception handler shows
// nothing for it (a before-event raises it through Abort() to refuse an
// operation). Conversions and variants raise platform::EConvertError.
//
// Messages are plain texts; the fixed ones live in messages.h. No component
// name is prefixed to them.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "toolkit/data/text_utils.h"

namespace tk {

class EDatabaseError : public std::exception {
 public:
  explicit EDatabaseError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// An index outside a list, or another misuse of a toolkit list.
class EListError : public std::exception {
 public:
  explicit EListError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The silent exception (see above).
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// Raises EDatabaseError with the message; never returns.
[[noreturn]] void DatabaseError(const std::string& message);
// Raises EDatabaseError with the message formatted by Format (text_utils.h).
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<TFormatArg> args);
// Raises EListError "List index out of bounds (%d)" for the index.
[[noreturn]] void ListIndexError(int64_t index);
// Raises EAbort.
[[noreturn]] void Abort();

}  // namespace tk
