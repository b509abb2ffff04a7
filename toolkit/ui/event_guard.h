#pragma once
// No exception crosses a Qt frame: every handler the toolkit fires runs through
// Fire, which hands an escaping exception to the application's exception hook
// (tk::HandleException). While a paint or a focus change is being dispatched
// the hand-over waits for the event loop, so the hook may show a box or move
// the focus safely.

#include <exception>
#include <utility>

#include "toolkit/data/component.h"

namespace tk {

// Hands an exception to the application's exception hook now.
void PassException(std::exception_ptr error, TObject* sender) noexcept;
// Hands it over from the event loop, once the current event is done (with a
// null sender when the sender, a Qt object, is gone by then).
void PassExceptionLater(std::exception_ptr error, TObject* sender) noexcept;
// Hands it over now, or from the loop inside a DeferExceptions scope.
void PassEscapedException(std::exception_ptr error, TObject* sender) noexcept;

// While one lives, escaping exceptions wait for the event loop.
class DeferExceptions {
 public:
  DeferExceptions();
  ~DeferExceptions();
  DeferExceptions(const DeferExceptions&) = delete;
  DeferExceptions& operator=(const DeferExceptions&) = delete;
  static bool Active();
};

// Runs handler(); returns false when it raised (the exception went to the hook).
template <class F>
bool Fire(TObject* sender, F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
    return true;
  } catch (...) {
    PassEscapedException(std::current_exception(), sender);
    return false;
  }
}

}  // namespace tk
