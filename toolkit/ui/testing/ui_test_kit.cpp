/*
 * Drives real windows from tests: it finds widgets, sends keys and clicks, and replaces the clock,
 * monitors, beep and exception handler for the lifetime of small guard objects. Modal windows
 * block the code that opens them, so a test queues an action with OnNextModal first, and an
 * application-wide event filter runs it once such a window shows. Waiting helpers report a window
 * that never becomes active as a test failure instead of hanging.
 */
#include "toolkit/ui/testing/ui_test_kit.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <deque>
#include <memory>

#include "toolkit/ui/application.h"
#include "toolkit/ui/driver.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/screen.h"

namespace tk::test {
namespace {

constexpr int32_t kModalWatchdogMs = 5000;

// Ends a modal window that its action left open, since its nested event loop would otherwise hold
// up the whole test run. A window already closed or destroyed is left alone.
void CloseStuckWindow(QPointer<QWidget> window) {
  if (!window || !window->isVisible()) return;
  ADD_FAILURE() << "a modal window was still open after its test action";
  if (auto* form = dynamic_cast<TForm*>(window.data())) {
    // The form's own handlers are removed first so that they cannot interfere with the forced
    // close.
    form->OnCloseQuery = nullptr;
    form->OnClose = nullptr;
    form->SetModalResult(mrAbort);
  } else if (auto* dialog = qobject_cast<QDialog*>(window.data())) {
    dialog->reject();
  } else {
    window->close();
  }
}

// Watches windows being shown and hands the next modal one to its action.
class ModalWatcher : public QObject {
 public:
  std::deque<std::function<void(QWidget*)>> actions;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || actions.empty() || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    // Popups such as menus count as modal here, though Qt does not flag them so.
    if (!widget->isModal() && widget->windowType() != Qt::Popup) return false;
    auto action = std::move(actions.front());
    actions.pop_front();
    QPointer<QWidget> window(widget);
    // The Show event arrives before the window's own event loop runs. The zero timer puts the
    // action off until that loop is turning, and using the widget as context cancels it if the
    // widget is destroyed first.
    QTimer::singleShot(0, widget, [window, action = std::move(action)] {
      if (!window) return;
      // Popups are not waited for, as they need not become the active window.
      if (window->windowType() != Qt::Popup && !QTest::qWaitForWindowActive(window.data(), 5000))
        ADD_FAILURE() << "the modal window never became active";
      // The wait above processes events, so the window may have gone in the meantime.
      if (!window) return;
      action(window.data());
      // The five seconds start when the action returns, so a slow action does not use them up.
      QTimer::singleShot(kModalWatchdogMs, window.data(), [window] { CloseStuckWindow(window); });
    });
    return false;
  }
};

ModalWatcher& Watcher() {
  // Created on first use, which needs an existing QApplication, and never deleted, so no static
  // destructor runs after the application has gone.
  static ModalWatcher* watcher = [] {
    auto* w = new ModalWatcher;
    QCoreApplication::instance()->installEventFilter(w);
    return w;
  }();
  return *watcher;
}

QPoint CentreOr(QWidget* widget, QPoint at) {
  // The point (-1, -1) stands for the centre of the widget.
  return at == QPoint(-1, -1) ? widget->rect().center() : at;
}

}  // namespace

QWidget* FindWidget(QObject* root, const QString& name) {
  return FindNamedWidget(root, name);
}

void OnNextModal(std::function<void(QWidget*)> action) {
  // Actions are used up in order, one per window: the first queued goes to the next modal window,
  // the second to the one after it.
  Watcher().actions.push_back(std::move(action));
}

int32_t PendingModalActions() {
  return static_cast<int32_t>(Watcher().actions.size());
}

void ClearModalActions() {
  // Keeps actions left over from one test from running on a window of the next.
  Watcher().actions.clear();
}

void ShowAndActivate(QWidget* window) {
  if (auto* form = dynamic_cast<TForm*>(window))
    form->Show();
  else
    window->show();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window, 5000))
    ADD_FAILURE() << "window " << window->objectName().toStdString() << " never became active";
}

void WaitUntilActive(QWidget* window) {
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window, 5000))
    ADD_FAILURE() << "window " << window->objectName().toStdString() << " never became active";
}

void ProcessEvents(int32_t milliseconds) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (milliseconds > 0) QTest::qWait(milliseconds);
}

// Where a user's key goes: the open popup, the focused widget, the active window.
QWidget* KeyTarget() {
  if (QWidget* popup = QApplication::activePopupWidget())
    return popup->focusWidget() ? popup->focusWidget() : popup;
  if (QWidget* focused = QApplication::focusWidget()) return focused;
  return QApplication::activeWindow();
}

void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWidget* target = KeyTarget();
  if (!target) {
    ADD_FAILURE() << "no window takes keys";
    return;
  }
  QTest::keyClick(target, key, modifiers);
}

void TypeText(const QString& text) {
  for (QChar ch : text) {
    // Looked up for each character, because typing one may move the focus or open a popup.
    QWidget* target = KeyTarget();
    if (!target) {
      ADD_FAILURE() << "no window takes keys";
      return;
    }
    if (ch.unicode() < 128) {
      QTest::keyClicks(target, QString(ch));
      continue;
    }
    // Qt's test keyboard knows ASCII only: other characters come as the key
    // events a keyboard layout would send.
    SendKeyText(target, ch);
  }
}

void ClickOn(QWidget* widget, QPoint at) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, CentreOr(widget, at));
}

void DoubleClickOn(QWidget* widget, QPoint at) {
  const QPoint point = CentreOr(widget, at);
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point);
  QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, point);
}

RecordingHook::RecordingHook() {
  // The handler captures this, so the destructor has to put the previous one back. Nested hooks
  // must therefore end in reverse order.
  previous_ = SetExceptionHandler([this](std::exception_ptr error, TObject* sender) {
    Entry entry{"", sender};
    try {
      // Rethrowing is the way to get at the message inside an exception_ptr.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      entry.message = e.what();
    } catch (...) {
      entry.message = "(unknown exception)";
    }
    // Recorded before OnEntry runs, so the callback already finds the entry in the list.
    entries_.push_back(entry);
    if (OnEntry) OnEntry(entries_.back());
  });
}

RecordingHook::~RecordingHook() {
  SetExceptionHandler(previous_);
}

FakeScreens::FakeScreens(std::vector<QRect> monitors) {
  Screen().SetFakeMonitors(std::move(monitors));
}

FakeScreens::~FakeScreens() {
  Screen().SetFakeMonitors({});
}

VirtualClock::VirtualClock() {
  SetClock(this);
}

VirtualClock::~VirtualClock() {
  SetClock(nullptr);
}

int32_t VirtualClock::StartTimer(int32_t intervalMs, std::function<void()> tick) {
  // At least 1: with an interval of 0 the due time would never move on and Advance would loop
  // forever.
  const int32_t interval = intervalMs < 1 ? 1 : intervalMs;
  // Ids are not reused, so stopping a timer twice cannot hit a newer one.
  const int32_t id = ++lastId_;
  timers_.emplace(id, Timer{now_ + interval, interval, std::move(tick)});
  return id;
}

void VirtualClock::StopTimer(int32_t id) {
  timers_.erase(id);
}

void VirtualClock::Wait(int32_t intervalMs) {
  Advance(intervalMs < 0 ? 0 : intervalMs);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs due ticks in time order, with now_ set to each tick's due time. From 0, timers of 30 and 50
// advanced by 100 tick at 30, 50, 60, 90 and 100. The search starts over after each tick, because
// a tick may start or stop timers.
void VirtualClock::Advance(int64_t milliseconds) {
  const int64_t target = now_ + milliseconds;
  for (;;) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due))
        next = it;
    if (next == timers_.end()) break;
    now_ = next->second.due;
    // Moved on from the due time before the tick runs: the entry may no longer exist afterwards.
    next->second.due += next->second.interval;
    // The tick may stop its own timer: run a copy.
    const std::function<void()> tick = next->second.tick;
    tick();
    // Events posted by this tick are handled before the next tick, as they would be in real time.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  now_ = target;
}

BeepCounter::BeepCounter() {
  Application()->SetBeepSink([this] { ++count_; });
}

BeepCounter::~BeepCounter() {
  Application()->SetBeepSink({});
}

QString Screenshot(const QString& name) {
  // Lets pending paints finish, so that the picture shows the current state.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QPixmap shot = screen->grabWindow(0);
  const QString folder =
      QStringLiteral(MARVOLEN_SCREENSHOT_DIR) + u'/' + QGuiApplication::platformName();
  QDir().mkpath(folder);
  const QString path = folder + u'/' + name + QStringLiteral(".png");
  // A failed save fails the test, but the path is still returned; an empty result means there was
  // no screen.
  if (!shot.save(path, "PNG")) ADD_FAILURE() << "cannot save " << path.toStdString();
  return path;
}

}  // namespace tk::test
