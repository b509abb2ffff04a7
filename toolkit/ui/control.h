#pragma once
// TControl: what every control of the toolkit adds to the Qt widget that draws
// it. Positions and sizes are pixels in the parent's client coordinates (the
// parent form's menu bar lies outside them); Align docks a control to a side of
// its parent's client area and Anchors keep its distance to the parent's
// right or bottom edge when the parent is resized. Events are std::function
// members, empty when not set; each runs through Fire, so an exception goes to
// the application's exception hook and never into Qt.
//
// TWidget<W> joins TControl to a Qt widget class W: it routes W's events
// through the control before W handles them.

#include <QEvent>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <utility>

#include "toolkit/data/component.h"
#include "toolkit/ui/graphics.h"

namespace tk {

class TForm;
class TPopupMenu;

enum class TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };
using enum TAlign;

enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;

using TKeyEvent = std::function<void(TObject* sender, uint16_t& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TObject* sender, QChar& key)>;
using TMouseEvent = std::function<void(TObject* sender, TMouseButton button, TShiftState shift,
                                       int32_t x, int32_t y)>;
using TMouseMoveEvent =
    std::function<void(TObject* sender, TShiftState shift, int32_t x, int32_t y)>;

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = {});

class TControl : public TObject {
 public:
  explicit TControl(QWidget* self);
  virtual ~TControl();

  QWidget* Widget() const { return self_; }

  QString Name() const { return self_->objectName(); }
  void SetName(const QString& name) { self_->setObjectName(name); }

  virtual int32_t Left() const;
  virtual int32_t Top() const;
  virtual int32_t Width() const { return self_->width(); }
  virtual int32_t Height() const { return self_->height(); }
  void SetLeft(int32_t left) { SetBounds(left, Top(), Width(), Height()); }
  void SetTop(int32_t top) { SetBounds(Left(), top, Width(), Height()); }
  void SetWidth(int32_t width) { SetBounds(Left(), Top(), width, Height()); }
  void SetHeight(int32_t height) { SetBounds(Left(), Top(), Width(), height); }
  virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  // The area children are placed in: the whole control unless it says otherwise.
  virtual int32_t ClientWidth() const { return self_->width(); }
  virtual int32_t ClientHeight() const { return self_->height(); }

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors anchors);

  QString Hint() const { return hint_; }
  void SetHint(const QString& hint);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool show);
  int32_t HelpContext() const { return helpContext_; }
  void SetHelpContext(int32_t context) { helpContext_ = context; }
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }

  TColor Color() const { return color_; }
  virtual void SetColor(TColor color);
  // The colour of the control's text.
  void SetFontColor(TColor color);
  QFont Font() const { return self_->font(); }
  void SetFont(const QFont& font) { self_->setFont(font); }
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

  bool Enabled() const { return self_->isEnabled(); }
  void SetEnabled(bool enabled) { self_->setEnabled(enabled); }
  bool Visible() const { return !self_->isHidden(); }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* menu) { popupMenu_ = menu; }

  virtual void SetParent(QWidget* parent);
  // The nearest form the control lies on (itself for a form); nullptr when none.
  TForm* ParentForm() const;
  // The outermost form the control lies on (the window's form).
  TForm* TopForm() const;

  bool CanFocus() const;
  bool Focused() const { return self_->hasFocus(); }
  virtual void SetFocus();
  void Repaint() { self_->repaint(); }
  void Invalidate() { self_->update(); }
  void BringToFront() { self_->raise(); }
  void SendToBack() { self_->lower(); }

  // Scales position, size and (own) font by multiplier / divisor, children
  // included, then places everything again.
  void ChangeScale(int32_t multiplier, int32_t divisor);
  // Places the aligned and anchored children again.
  void Realign();

  // Fires OnClick.
  virtual void Click();
  // Whether the control takes Enter or Esc itself, so the form's default and
  // cancel buttons stay out of it (a memo taking returns, an open list).
  virtual bool WantsDialogKey(uint16_t key) const;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TNotifyEvent OnResize;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;
  TKeyEvent OnKeyUp;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;

 protected:
  // Routes a Qt event through the control; base runs the widget's own handling.
  bool HandleEvent(QEvent* event, const std::function<bool(QEvent*)>& base);
  // Controls that click through a Qt signal (buttons) say false.
  virtual bool ClicksOnMouseRelease() const { return true; }
  // A character about to be typed, after OnKeyPress (CharCase); 0 drops it.
  virtual void FilterKeyChar(QChar& key) { (void)key; }
  // Called after the control received the focus or lost it (after OnEnter /
  // before OnExit); a false from BeforeExit keeps the focus.
  virtual void AfterEnter() {}
  virtual bool BeforeExit() { return true; }
  // Origin of the client area inside the widget (a form's menu bar moves it down).
  virtual QPoint ChildOrigin() const { return {0, 0}; }
  // The client area children are aligned in, in widget coordinates.
  virtual QRect AlignRect() const;
  // Sets the widget geometry for a client-coordinate rectangle, nothing else.
  virtual void PlaceWidget(int32_t left, int32_t top, int32_t width, int32_t height);
  void AfterResize();
  // Scales this control alone (a form scales its client size instead).
  virtual void ScaleSelf(int32_t multiplier, int32_t divisor);
  void ScaleOwnFont(int32_t multiplier, int32_t divisor);

 private:
  void ScaleTree(int32_t multiplier, int32_t divisor);
  void RealignTree();
  friend class TForm;
  bool HandleKeyPress(QEvent* event, const std::function<bool(QEvent*)>& base);
  void RecordAnchors();
  void ApplyAnchors(int32_t parentWidth, int32_t parentHeight);
  TControl* ParentControl() const;

  QWidget* self_;
  TAlign align_ = alNone;
  TAnchors anchors_ = akLeft | akTop;
  int32_t anchorRight_ = 0;
  int32_t anchorBottom_ = 0;
  QString hint_;
  bool showHint_ = true;
  int32_t helpContext_ = 0;
  intptr_t tag_ = 0;
  TColor color_ = clBtnFace;
  TCursor cursor_ = crDefault;
  TPopupMenu* popupMenu_ = nullptr;
  bool pressed_ = false;
  bool realigning_ = false;
};

// Layout work is held while one lives (a scaling pass places everything once
// at the end).
class LayoutHold {
 public:
  LayoutHold();
  ~LayoutHold();
  LayoutHold(const LayoutHold&) = delete;
  LayoutHold& operator=(const LayoutHold&) = delete;
  static bool Active();
};

template <class W>
class TWidget : public W, public TControl {
 public:
  explicit TWidget(QWidget* parent = nullptr) : W(parent), TControl(this) {}

 protected:
  bool event(QEvent* e) override {
    return HandleEvent(e, [this](QEvent* ev) { return W::event(ev); });
  }
};

// The control behind a widget, or nullptr.
TControl* ControlOf(QObject* object);

}  // namespace tk
