#pragma once
// Where the toolkit delivers the exceptions it catches. Stands in for the
// application exception hook of the data toolkit until that hook is linked in;
// the test kit installs its recorder here.

#include <QObject>

#include <exception>
#include <functional>

namespace tk::uisink {

using ExceptionSink = std::function<void(std::exception_ptr, QObject* sender)>;

// Installs the sink (an empty function: the default, which logs the message).
void SetExceptionSink(ExceptionSink sink);
void Deliver(std::exception_ptr error, QObject* sender) noexcept;

}  // namespace tk::uisink
