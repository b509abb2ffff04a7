/*
 * Implements a form that is either a window or embedded in another widget. As a window its Width
 * and Height add a nominal frame to Qt's inner size, and PlaceWidget takes it off again; embedded,
 * they are the plain widget size. The menu takes a strip at the top of the inner area, which
 * client sizes, child origin and alignment leave out. Closing goes through DoCloseAction, directly
 * from Close or, for a modal form, from the ShowModal loop once SetModalResult has ended its event
 * loop. Window events become On... handlers in event, with OnPaint delayed by a zero timer.
 */
#include "toolkit/ui/form.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "toolkit/ui/application.h"
#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/screen.h"

namespace tk {

TForm::TForm(QWidget* owner) : TWidget<QWidget>(owner) {
  ApplyWindowFlags();
  resize(320, 240);
}

TForm::~TForm() {
  if (TApplication* app = TApplication::Instance()) app->ForgetForm(this);
}

// These are fixed figures per border style, not measurements of the real decoration, so sizes
// computed from them do not depend on the window manager. An embedded form has no frame.
TForm::FrameSize TForm::Frame() const {
  if (!isWindow()) return {0, 0};
  switch (borderStyle_) {
    case bsNone:
      return {0, 0};
    case bsSingle:
    case bsDialog:
      return {3, 19};
    case bsSizeable:
      return {4, 19};
    case bsToolWindow:
      return {3, 15};
    case bsSizeToolWin:
      return {4, 15};
  }
  return {0, 0};
}

int32_t TForm::MenuHeight() const {
  // isHidden tells whether the menu itself was hidden, so a shown menu counts even while the form
  // is not yet on screen.
  if (!menu_ || menu_->isHidden()) return 0;
  return menu_->sizeHint().height();
}

int32_t TForm::Left() const {
  return isWindow() ? x() : TControl::Left();
}
int32_t TForm::Top() const {
  return isWindow() ? y() : TControl::Top();
}

int32_t TForm::Width() const {
  if (!isWindow()) return width();
  // The border counts on both sides: with bsSizeable an inner width of 320 gives 328.
  return width() + 2 * Frame().border;
}

int32_t TForm::Height() const {
  if (!isWindow()) return height();
  const FrameSize frame = Frame();
  // With bsSizeable an inner height of 240 gives 240 + 19 + 8 = 267.
  return height() + frame.caption + 2 * frame.border;
}

int32_t TForm::ClientWidth() const {
  return width();
}
int32_t TForm::ClientHeight() const {
  return height() - MenuHeight();
}

void TForm::ResizeWidget(int32_t width, int32_t height) {
  // A form with a fixed border has its minimum and maximum locked to its size, which would block
  // the resize. The limits are lifted here, and ApplyFixedSize locks them again at the new size.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  resize(std::max(width, 0), std::max(height, 0));
  ApplyFixedSize();
  PlaceMenu();
}

void TForm::SetClientSize(int32_t width, int32_t height) {
  const QSize before = size();
  ResizeWidget(width, height + MenuHeight());
  // AfterResize runs only when the size really changed, not when the request matched the old one.
  if (size() != before) AfterResize();
}

void TForm::SetClientWidth(int32_t width) {
  SetClientSize(width, ClientHeight());
}
void TForm::SetClientHeight(int32_t height) {
  SetClientSize(ClientWidth(), height);
}

void TForm::PlaceWidget(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (!isWindow()) {
    TControl::PlaceWidget(left, top, width, height);
    PlaceMenu();
    return;
  }
  const FrameSize frame = Frame();
  move(left, top);
  // Undoes Width and Height: an outer 328 by 267 with bsSizeable gives an inner 320 by 240.
  // Results below zero are clamped in ResizeWidget.
  ResizeWidget(width - 2 * frame.border, height - frame.caption - 2 * frame.border);
}

QPoint TForm::ChildOrigin() const {
  return {0, MenuHeight()};
}

QRect TForm::AlignRect() const {
  return contentsRect().adjusted(0, MenuHeight(), 0, 0);
}

void TForm::ScaleSelf(int32_t multiplier, int32_t divisor) {
  QFont scaled = font();
  // A font holds either a point size or a pixel size, and the unused one reads -1, so the one in
  // use is scaled and never falls below 1.
  if (scaled.pointSize() > 0)
    scaled.setPointSize(std::max(1, MulDiv(scaled.pointSize(), multiplier, divisor)));
  else if (scaled.pixelSize() > 0)
    scaled.setPixelSize(std::max(1, MulDiv(scaled.pixelSize(), multiplier, divisor)));
  setFont(scaled);
  if (isWindow()) {
    // Only the client area is scaled; the frame stays as it is and the menu's height is added
    // afterwards, unscaled.
    ResizeWidget(MulDiv(ClientWidth(), multiplier, divisor),
                 MulDiv(ClientHeight(), multiplier, divisor) + MenuHeight());
  } else {
    const int32_t left = Left(), top = Top();
    const int32_t newLeft = MulDiv(left, multiplier, divisor);
    const int32_t newTop = MulDiv(top, multiplier, divisor);
    // The far edge is scaled and the new left subtracted, rather than scaling the width itself. By
    // 3/2, left 10 and width 30 become 15 and 60 - 15 = 45, and a neighbour starting at 40 moves
    // to 60 as well, leaving no rounding gap.
    TControl::PlaceWidget(newLeft, newTop, MulDiv(left + Width(), multiplier, divisor) - newLeft,
                          MulDiv(top + Height(), multiplier, divisor) - newTop);
  }
}

void TForm::SetBorderStyle(TBorderStyle style) {
  borderStyle_ = style;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
  borderIcons_ = icons;
  ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
  if (embedded_) return;  // an embedded form has no frame of its own
  Qt::WindowFlags flags;
  switch (borderStyle_) {
    case bsNone:
      flags = Qt::Window | Qt::FramelessWindowHint;
      break;
    case bsDialog:
      flags = Qt::Dialog;
      break;
    case bsToolWindow:
    case bsSizeToolWin:
      flags = Qt::Tool;
      break;
    default:
      flags = Qt::Window;
      break;
  }
  // With this hint Qt drops its default decorations, so each title, menu or button must be asked
  // for by its own flag.
  flags |= Qt::CustomizeWindowHint;
  if (borderStyle_ != bsNone) flags |= Qt::WindowTitleHint;
  if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  // Only these two styles get minimize and maximize buttons, whatever the border icons say.
  if (borderStyle_ == bsSingle || borderStyle_ == bsSizeable) {
    if (borderIcons_ & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
    if (borderIcons_ & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
  }
  // setWindowFlags hides the widget, so a form that was on screen has to be shown again.
  const bool visible = isVisible();
  setWindowFlags(flags);
  ApplyFixedSize();
  if (visible) show();
}

void TForm::ApplyFixedSize() {
  if (!isWindow()) return;
  if (borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    setFixedSize(size());
  }
}

void TForm::SetMenu(TMainMenu* menu) {
  // Read before the menu changes, since ClientHeight depends on it. The form then grows to keep
  // its client area: 240 with a menu 20 high makes 260 inside.
  const int32_t clientHeight = ClientHeight();
  menu_ = menu;
  if (menu_) {
    // setParent hides the menu and MenuHeight counts a hidden one as 0, so it must be shown before
    // the resize.
    menu_->setParent(this);
    menu_->show();
  }
  ResizeWidget(width(), clientHeight + MenuHeight());
  Realign();
}

void TForm::SetParent(QWidget* parent) {
  // Set first, because ApplyWindowFlags does nothing while the form is embedded.
  embedded_ = parent != nullptr;
  if (embedded_) {
    // Placed by its parent now: no size of its own to keep.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    TControl::SetParent(parent);
  } else {
    setParent(nullptr);
    ApplyWindowFlags();
  }
}

void TForm::PlaceMenu() {
  if (menu_) menu_->setGeometry(0, 0, width(), MenuHeight());
}

TWindowState TForm::WindowState() const {
  // Tested first: a window that is both minimized and maximized reports wsMinimized.
  if (isMinimized()) return wsMinimized;
  if (isMaximized()) return wsMaximized;
  return wsNormal;
}

void TForm::SetWindowState(TWindowState state) {
  // Clears just these two states, so that others, such as full screen, survive.
  Qt::WindowStates states = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
  if (state == wsMinimized) states |= Qt::WindowMinimized;
  if (state == wsMaximized) states |= Qt::WindowMaximized;
  setWindowState(states);
}

void TForm::PlaceForShow() {
  // A form already on screen keeps its place.
  if (!isWindow() || isVisible()) return;
  QRect area;
  TForm* reference = nullptr;
  if (position_ == poMainFormCenter) {
    if (TApplication* app = TApplication::Instance()) reference = app->MainForm();
  } else if (position_ == poOwnerFormCenter && parentWidget()) {
    reference = dynamic_cast<TForm*>(parentWidget()->window());
  }
  // A form cannot be centred on itself; without another reference it goes to the middle of the
  // screen.
  if (reference == this) reference = nullptr;
  if (position_ == poScreenCenter ||
      ((position_ == poMainFormCenter || position_ == poOwnerFormCenter) && !reference)) {
    area = QRect(0, 0, Screen().Width(), Screen().Height());
  } else if (reference) {
    area = QRect(reference->Left(), reference->Top(), reference->Width(), reference->Height());
  } else {
    return;
  }
  // On a 1920 by 1080 screen, a form of 328 by 267 lands at (796, 406). An area smaller than the
  // form gives an offset to the left or above it.
  move(area.left() + (area.width() - Width()) / 2, area.top() + (area.height() - Height()) / 2);
}

void TForm::Show() {
  PlaceForShow();
  QWidget::setVisible(true);
  if (isWindow()) {
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) raise();
    activateWindow();
  }
}

void TForm::Hide() {
  QWidget::setVisible(false);
}

void TForm::SetVisible(bool visible) {
  if (visible)
    Show();
  else
    Hide();
}

void TForm::SetModalResult(TModalResult result) {
  modalResult_ = result;
  // The loop's exit code means nothing; ShowModal reads modalResult_. Setting mrNone leaves the
  // loop running.
  if (modal_ && result != mrNone && loop_) loop_->exit(0);
}

bool TForm::CloseQuery() {
  bool canClose = true;
  // When Fire returns false the form stays open, whatever the handler left in canClose.
  if (OnCloseQuery && !Fire(this, [&] { OnCloseQuery(this, canClose); })) canClose = false;
  return canClose;
}

bool TForm::DoCloseAction(bool modalClose) {
  if (!CloseQuery()) return false;
  TCloseAction action = caHide;
  if (OnClose && !Fire(this, [&] { OnClose(this, action); })) action = caNone;
  if (action == caNone) return false;
  if (modalClose) {
    // The modal path does not hide the form here; ShowModal does that after its loop. Any action
    // but caNone lets it end.
    if (action == caFree) Release();
    return true;
  }
  TApplication* app = TApplication::Instance();
  // Closing the main form ends the application, whether the action was to hide, minimize or free.
  if (app && app->MainForm() == this) {
    app->Terminate();
    return true;
  }
  switch (action) {
    case caHide:
      Hide();
      break;
    case caMinimize:
      SetWindowState(wsMinimized);
      break;
    case caFree:
      Hide();
      Release();
      break;
    case caNone:
      break;
  }
  return true;
}

void TForm::Close() {
  // A modal form only records mrCancel here; the close handlers run later, from the ShowModal
  // loop.
  if (modal_)
    SetModalResult(mrCancel);
  else
    DoCloseAction(false);
}

void TForm::Release() {
  // Deletion waits for the event loop, so handlers and ShowModal can still use the form until they
  // return.
  deleteLater();
}

TModalResult TForm::ShowModal() {
  TApplication* app = TApplication::Instance();
  modalResult_ = mrNone;
  modal_ = true;
  // Qt ignores a change of modality on a visible window, so the form is hidden first and Show
  // brings it back.
  if (isVisible()) QWidget::setVisible(false);
  setWindowModality(Qt::ApplicationModal);
  // A guarded pointer, since that window may be deleted while the modal loop runs.
  QPointer<QWidget> previousActive = QApplication::activeWindow();
  Show();
  QEventLoop loop;
  loop_ = &loop;
  for (;;) {
    // A handler fired by Show may already have set a result; entering the loop then would wait for
    // an exit that has already been asked for.
    if (modalResult_ == mrNone && !(app && app->Terminated())) loop.exec(QEventLoop::DialogExec);
    if (app && app->Terminated()) {
      // When the application terminates, the loop ends with mrCancel without asking OnCloseQuery
      // or OnClose.
      modalResult_ = mrCancel;
      break;
    }
    if (modalResult_ == mrNone) continue;
    if (DoCloseAction(true)) break;
    // The close was refused: the result is dropped and the form goes on waiting.
    modalResult_ = mrNone;
  }
  // The loop is a local, so SetModalResult must not reach it any more.
  loop_ = nullptr;
  const TModalResult result = modalResult_;
  Hide();
  setWindowModality(Qt::NonModal);
  modal_ = false;
  if (previousActive && previousActive->isVisible()) previousActive->activateWindow();
  return result;
}

QWidget* TForm::ActiveControl() const {
  return focusWidget();
}

void TForm::SetActiveControl(QWidget* control) {
  if (control) control->setFocus(Qt::OtherFocusReason);
}

QObject* TForm::FindComponent(const QString& name) const {
  if (name.isEmpty()) return nullptr;
  return findChild<QObject*>(name, Qt::FindChildrenRecursively);
}

void TForm::DoCreate() {
  if (created_) return;
  // Set before the handler runs, so a nested call cannot fire OnCreate twice.
  created_ = true;
  if (OnCreate) Fire(this, [&] { OnCreate(this); });
}

void TForm::SchedulePaintEvent() {
  if (!OnPaint || paintPending_) return;
  // Several paint triggers before the timer fires give one OnPaint, and it runs outside Qt's own
  // painting.
  paintPending_ = true;
  QTimer::singleShot(0, this, [this] {
    paintPending_ = false;
    if (OnPaint && isVisible()) Fire(this, [&] { OnPaint(this); });
  });
}

bool TForm::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::Close:
      // Ignoring the event keeps Qt from hiding the window by itself; Close decides what happens.
      e->ignore();
      Close();
      return true;
    case QEvent::Show: {
      const bool result = TWidget<QWidget>::event(e);
      // The window repaints as a whole even when its controls cover every
      // pixel of it (then the form itself gets no paint event): watch it.
      if (isWindow() && windowHandle() && watchedWindow_ != windowHandle()) {
        // Remembered so that the filter goes in once per native window, and again if Qt has
        // created a new one.
        watchedWindow_ = windowHandle();
        watchedWindow_->installEventFilter(this);
      }
      // A spontaneous event comes from the window system, such as a restore from minimized, and
      // does not count as showing the form.
      if (!e->spontaneous() && OnShow) Fire(this, [&] { OnShow(this); });
      return result;
    }
    case QEvent::Hide: {
      const bool result = TWidget<QWidget>::event(e);
      if (!e->spontaneous() && OnHide) Fire(this, [&] { OnHide(this); });
      return result;
    }
    case QEvent::WindowActivate: {
      const bool result = TWidget<QWidget>::event(e);
      if (OnActivate) Fire(this, [&] { OnActivate(this); });
      return result;
    }
    case QEvent::WindowDeactivate: {
      const bool result = TWidget<QWidget>::event(e);
      if (OnDeactivate) Fire(this, [&] { OnDeactivate(this); });
      return result;
    }
    case QEvent::Paint: {
      bool result;
      {
        DeferExceptions defer;
        result = TWidget<QWidget>::event(e);
      }
      SchedulePaintEvent();
      return result;
    }
    case QEvent::Resize: {
      PlaceMenu();
      return TWidget<QWidget>::event(e);
    }
    default:
      return TWidget<QWidget>::event(e);
  }
}

bool TForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == watchedWindow_ &&
      (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Expose))
    SchedulePaintEvent();
  // The event is only observed and still goes on to the window.
  return TWidget<QWidget>::eventFilter(watched, e);
}

void AdoptApplicationForm(TForm* form) {
  if (TApplication* app = TApplication::Instance()) app->AdoptForm(form);
}

}  // namespace tk
