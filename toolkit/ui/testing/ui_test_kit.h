#pragma once
// The test kit of the window toolkit: finds controls by name, acts on the next
// modal window from inside its loop, records what reaches the exception hook,
// fakes monitors, runs a virtual clock, counts beeps, and keeps screenshots of
// the whole screen as PNG files under the build folder
// (screenshots/<platform>/<name>.png). Its main() makes the application
// object on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QRect>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "toolkit/data/exception_handler.h"
#include "toolkit/ui/clock.h"

namespace tk::test {

QWidget* FindWidget(QObject* root, const QString& name);

// The control of that name and type below root; fails the test when missing.
template <class T = QWidget>
T* FindControl(QObject* root, const QString& name) {
  T* found = dynamic_cast<T*>(FindWidget(root, name));
  if (!found) ADD_FAILURE() << "no control named " << name.toStdString() << " of the wanted type";
  return found;
}

// Runs action(window) once the next modal window or popup menu is shown, from
// inside its own loop. A window still open 5 s after its action ran is closed
// and the test fails, so a mistake never hangs the run.
void OnNextModal(std::function<void(QWidget* window)> action);
// Actions still waiting for their window.
int32_t PendingModalActions();
// Drops the waiting actions.
void ClearModalActions();

// Shows a window and waits until it is the active one.
void ShowAndActivate(QWidget* window);
// Waits until the window is active again (after a modal window over it closed).
void WaitUntilActive(QWidget* window);
// Lets events through for about the given time (0: what is waiting now).
void ProcessEvents(int32_t milliseconds = 0);

// Keys go to the focused widget, as a user's would.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void TypeText(const QString& text);
void ClickOn(QWidget* widget, QPoint at = QPoint(-1, -1));
void DoubleClickOn(QWidget* widget, QPoint at = QPoint(-1, -1));

// Records every exception handed to the application's hook while it lives.
class RecordingHook {
 public:
  struct Entry {
    std::string message;
    TObject* sender;
  };
  RecordingHook();
  ~RecordingHook();
  RecordingHook(const RecordingHook&) = delete;
  RecordingHook& operator=(const RecordingHook&) = delete;

  const std::vector<Entry>& Entries() const { return entries_; }
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // An action run for each entry as it arrives (it may open a box).
  std::function<void(const Entry&)> OnEntry;

 private:
  std::vector<Entry> entries_;
  TExceptionHandler previous_;
};

// Monitors replaced by the given rectangles while it lives.
class FakeScreens {
 public:
  explicit FakeScreens(std::vector<QRect> monitors);
  ~FakeScreens();
  FakeScreens(const FakeScreens&) = delete;
  FakeScreens& operator=(const FakeScreens&) = delete;
};

// The toolkit's clock while it lives: time moves only through Advance (and
// the toolkit's own delays, which advance it by their length).
class VirtualClock : public TClock {
 public:
  VirtualClock();
  ~VirtualClock() override;

  int64_t NowMs() override { return now_; }
  int32_t StartTimer(int32_t intervalMs, std::function<void()> tick) override;
  void StopTimer(int32_t id) override;
  void Wait(int32_t intervalMs) override;
  // Moves time on, firing each due timer at its own moment, in order.
  void Advance(int64_t milliseconds);
  int32_t RunningTimers() const { return static_cast<int32_t>(timers_.size()); }

 private:
  struct Timer {
    int64_t due;
    int32_t interval;
    std::function<void()> tick;
  };
  int64_t now_ = 0;
  int32_t lastId_ = 0;
  std::map<int32_t, Timer> timers_;
};

// Counts the application's beeps while it lives.
class BeepCounter {
 public:
  BeepCounter();
  ~BeepCounter();
  BeepCounter(const BeepCounter&) = delete;
  BeepCounter& operator=(const BeepCounter&) = delete;
  int32_t Count() const { return count_; }

 private:
  int32_t count_ = 0;
};

// Saves the whole screen (every window, popups included) and returns the path.
QString Screenshot(const QString& name);

}  // namespace tk::test
