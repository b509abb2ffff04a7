#include "toolkit/ui/event_guard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include "toolkit/ui/exception_sink.h"

namespace tk {
namespace {

int32_t deferDepth = 0;

uisink::ExceptionSink& Sink() {
  static uisink::ExceptionSink sink;
  return sink;
}

}  // namespace

namespace uisink {

void SetExceptionSink(ExceptionSink sink) {
  Sink() = std::move(sink);
}

void Deliver(std::exception_ptr error, QObject* sender) noexcept {
  try {
    if (Sink()) {
      Sink()(error, sender);
      return;
    }
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      qWarning("unhandled exception: %s", e.what());
    } catch (...) {
      qWarning("unhandled exception of an unknown type");
    }
  } catch (...) {
    // The sink itself raised: nothing sensible is left to do with it.
    qWarning("the exception sink raised");
  }
}

}  // namespace uisink

DeferExceptions::DeferExceptions() {
  ++deferDepth;
}
DeferExceptions::~DeferExceptions() {
  --deferDepth;
}
bool DeferExceptions::Active() {
  return deferDepth > 0;
}

void PassException(std::exception_ptr error, QObject* sender) noexcept {
  // The sink may run a modal loop; exceptions it meets are its own business.
  const int32_t saved = deferDepth;
  deferDepth = 0;
  uisink::Deliver(error, sender);
  deferDepth = saved;
}

void PassExceptionLater(std::exception_ptr error, QObject* sender) noexcept {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    PassException(error, sender);
    return;
  }
  QPointer<QObject> guardedSender(sender);
  QTimer::singleShot(0, app,
                     [error, guardedSender]() { PassException(error, guardedSender.data()); });
}

void PassEscapedException(std::exception_ptr error, QObject* sender) noexcept {
  if (DeferExceptions::Active())
    PassExceptionLater(error, sender);
  else
    PassException(error, sender);
}

}  // namespace tk
