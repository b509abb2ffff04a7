/*
 * Keeps the program's one cursor value in step with Qt's override cursor, and answers size and
 * monitor questions from the fake monitors when there are any, otherwise from Qt. Without a
 * screen, sizes are 0 and the rectangle is empty.
 */
#include "toolkit/ui/screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tk {

TScreen& Screen() {
  static TScreen screen;
  return screen;
}

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  // The value is recorded even before an application object exists; only the Qt side is skipped.
  if (!QGuiApplication::instance()) return;
  if (cursor == crDefault) {
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  } else if (QGuiApplication::overrideCursor()) {
    // Replaces the entry instead of pushing a second one, which keeps the stack one deep.
    QGuiApplication::changeOverrideCursor(QCursor(CursorToShape(cursor)));
  } else {
    QGuiApplication::setOverrideCursor(QCursor(CursorToShape(cursor)));
  }
}

int32_t TScreen::Width() const {
  if (!fakeMonitors_.empty()) return fakeMonitors_.front().width();
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().width() : 0;
}

int32_t TScreen::Height() const {
  if (!fakeMonitors_.empty()) return fakeMonitors_.front().height();
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

QRect TScreen::MonitorRectOf(const QWidget* window) const {
  // Without a window the point is (0, 0), which still selects among fake monitors.
  const QPoint centre = window ? window->frameGeometry().center() : QPoint();
  if (!fakeMonitors_.empty()) {
    for (const QRect& monitor : fakeMonitors_)
      if (monitor.contains(centre)) return monitor;
    return fakeMonitors_.front();
  }
  QScreen* screen = window ? QGuiApplication::screenAt(centre) : nullptr;
  if (!screen && window) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect();
}

}  // namespace tk
