#pragma once
// TScreen: the screen as the windows see it. One cursor value for the whole
// program, kept on Qt's override-cursor stack as a single entry (setting it
// replaces the entry, crDefault removes it); the screen size; the full
// rectangle of the monitor a window is on. Tests may fake the monitors.

#include <QRect>

#include <cstdint>
#include <vector>

#include "toolkit/ui/graphics.h"

class QWidget;

namespace tk {

class TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

  int32_t Width() const;
  int32_t Height() const;
  // The whole rectangle of the monitor holding the window's centre (the first
  // monitor when none does).
  QRect MonitorRectOf(const QWidget* window) const;

  // Replaces the monitors by the given rectangles (the first is the primary
  // screen); an empty list brings the real ones back.
  void SetFakeMonitors(std::vector<QRect> monitors) { fakeMonitors_ = std::move(monitors); }

 private:
  TCursor cursor_ = crDefault;
  std::vector<QRect> fakeMonitors_;
};

TScreen& Screen();

}  // namespace tk
