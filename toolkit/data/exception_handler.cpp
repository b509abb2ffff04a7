/*
 * Holds one process-wide exception handler and routes caught exceptions to it. HandleException
 * calls the installed handler and turns to DefaultHandler when none is installed or when that
 * handler itself throws. DefaultHandler prints the text that DescribeException extracts, prefixed
 * with the component's name if the sender has one.
 */
#include "toolkit/data/exception_handler.h"

#include <cstdio>
#include <string>

#include "toolkit/data/component.h"
#include "toolkit/data/database_error.h"

namespace tk {

namespace {

// A function-local static is built on first use, so code running during static initialization can
// already install a handler.
TExceptionHandler& InstalledHandler() {
  static TExceptionHandler handler;
  return handler;
}

void DefaultHandler(std::exception_ptr error, TObject* sender) noexcept {
  try {
    const std::string text = DescribeException(error);
    if (text.empty()) return;
    const auto* component = dynamic_cast<const TComponent*>(sender);
    if (component != nullptr && !component->Name().empty())
      std::fprintf(stderr, "%s: %s\n", component->Name().c_str(), text.c_str());
    else
      std::fprintf(stderr, "%s\n", text.c_str());
  } catch (...) {
    std::fputs("Unprintable exception\n", stderr);
  }
}

}  // namespace

TExceptionHandler SetExceptionHandler(TExceptionHandler handler) {
  TExceptionHandler previous = std::move(InstalledHandler());
  // This assignment must follow the move: a moved-from std::function is left in an unspecified
  // state.
  InstalledHandler() = std::move(handler);
  return previous;
}

const TExceptionHandler& GetExceptionHandler() noexcept {
  return InstalledHandler();
}

std::string DescribeException(std::exception_ptr error) {
  if (!error) return {};
  try {
    // Rethrowing gives access to the stored exception's type; the first matching clause wins, so
    // EAbort is tested first.
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return {};
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

void HandleException(std::exception_ptr error, TObject* sender) noexcept {
  if (!error) return;
  const TExceptionHandler& handler = InstalledHandler();
  if (!handler) {
    DefaultHandler(error, sender);
    return;
  }
  try {
    handler(error, sender);
  } catch (...) {
    // Reports the handler's own exception; the one it was given is not printed.
    DefaultHandler(std::current_exception(), sender);
  }
}

void HandleCurrentException(TObject* sender) noexcept {
  HandleException(std::current_exception(), sender);
}

}  // namespace tk
