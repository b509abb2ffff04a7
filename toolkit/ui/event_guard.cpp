/*
 * Decides when an exception caught by Fire reaches HandleException: at once, or from the event
 * loop while a DeferExceptions object lives. The scopes share one counter, which
 * PassEscapedException reads at the moment of the catch.
 */
#include "toolkit/ui/event_guard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "toolkit/data/exception_handler.h"

namespace tk {
namespace {

// A count, not a flag, so that an inner scope's end leaves the outer one active.
int32_t deferDepth = 0;

}  // namespace

DeferExceptions::DeferExceptions() {
  ++deferDepth;
}
DeferExceptions::~DeferExceptions() {
  --deferDepth;
}
bool DeferExceptions::Active() {
  return deferDepth > 0;
}

void PassException(std::exception_ptr error, TObject* sender) noexcept {
  // The hook may run a modal loop: what happens in it is not deferred.
  const int32_t saved = deferDepth;
  deferDepth = 0;
  HandleException(error, sender);
  deferDepth = saved;
}

void PassExceptionLater(std::exception_ptr error, TObject* sender) noexcept {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    PassException(error, sender);
    return;
  }
  // The cast runs now, while the sender still exists; later, a set qtSender with a cleared alive
  // means it was destroyed.
  QObject* qtSender = dynamic_cast<QObject*>(sender);
  QPointer<QObject> alive(qtSender);
  QTimer::singleShot(0, app, [error, sender, qtSender, alive] {
    PassException(error, qtSender && !alive ? nullptr : sender);
  });
}

void PassEscapedException(std::exception_ptr error, TObject* sender) noexcept {
  if (DeferExceptions::Active())
    PassExceptionLater(error, sender);
  else
    PassException(error, sender);
}

}  // namespace tk
