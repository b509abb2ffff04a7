#pragma once
// The application-wide exception hook.
//
// Exceptions that unwind out of an event, a filter callback or a destructor
// that must not throw end here: HandleException hands them to the handler
// the program installed (its error handler shows and logs them), together
// with the object whose event was running. The window toolkit's event loop
// funnels into the same hook.
//
// Without an installed handler the default one writes the message to the
// standard error stream (nothing for EAbort, the silent exception).
// HandleException never raises: a handler that throws is reported through
// the default handler instead.

#include <exception>
#include <functional>
#include <string>

namespace tk {

class TObject;

using TExceptionHandler = std::function<void(std::exception_ptr error, TObject* sender)>;

// Installs the handler (an empty one restores the default) and returns the
// one it replaces. Call from the program's thread before the loop runs.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);
// The installed handler, empty when the default is in force.
const TExceptionHandler& GetExceptionHandler() noexcept;

void HandleException(std::exception_ptr error, TObject* sender) noexcept;
// HandleException(std::current_exception(), sender), for catch (...) blocks.
void HandleCurrentException(TObject* sender) noexcept;

// The default handler's text for an exception: its message, or a fixed text
// for an exception of no known kind; empty for EAbort.
std::string DescribeException(std::exception_ptr error);

}  // namespace tk
