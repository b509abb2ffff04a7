/*
 * Implements the behaviour shared by the toolkit's controls: client coordinates, docking and
 * anchoring, scaling, and the route from Qt events to callbacks. A size change ends in
 * AfterResize, which calls Realign to lay out the children, and their size changes go down the
 * tree the same way. Scaling holds that work back through a global counter and places the whole
 * tree at the end. Qt events enter at HandleEvent, which runs the callbacks around the widget's
 * own handling, passed in as base. Left and Top are relative to the parent's ChildOrigin, while
 * Qt's geometry is relative to the parent widget.
 */
#include "toolkit/ui/control.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <vector>

#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/menus.h"

namespace tk {
namespace {

// A counter, not a flag, so that holds can nest; it is global, so one hold stops Realign for every
// control.
int32_t layoutHoldDepth = 0;

TMouseButton ButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::RightButton:
      return TMouseButton::mbRight;
    case Qt::MiddleButton:
      return TMouseButton::mbMiddle;
    default:
      return TMouseButton::mbLeft;
  }
}

// Finds the Qt key code for a typed character. For printable Latin characters Qt's code equals the
// upper-case code point: 'a' becomes 0x41, which is Qt::Key_A. Unprintable characters not listed
// here keep the original key.
int KeyForChar(QChar ch, int original) {
  switch (ch.unicode()) {
    case '\r':
      return Qt::Key_Return;
    case 0x1B:
      return Qt::Key_Escape;
    case '\b':
      return Qt::Key_Backspace;
    case '\t':
      return Qt::Key_Tab;
    default:
      break;
  }
  if (ch.isPrint()) return static_cast<int>(ch.toUpper().unicode());
  return original;
}

// Children that take part in the parent's layout.
std::vector<TControl*> LaidOutChildren(QWidget* parent) {
  std::vector<TControl*> result;
  for (QObject* child : parent->children()) {
    if (!child->isWidgetType()) continue;
    auto* widget = static_cast<QWidget*>(child);
    // isHidden looks at the child's own state, so children of a parent not yet shown are still
    // laid out.
    if (widget->isWindow() || widget->isHidden()) continue;
    if (TControl* control = ControlOf(widget)) result.push_back(control);
  }
  return result;
}

}  // namespace

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  TShiftState state = 0;
  if (modifiers & Qt::ShiftModifier) state |= ssShift;
  if (modifiers & Qt::AltModifier) state |= ssAlt;
  if (modifiers & Qt::ControlModifier) state |= ssCtrl;
  if (buttons & Qt::LeftButton) state |= ssLeft;
  if (buttons & Qt::RightButton) state |= ssRight;
  if (buttons & Qt::MiddleButton) state |= ssMiddle;
  return state;
}

TControl* ControlOf(QObject* object) {
  return dynamic_cast<TControl*>(object);
}

LayoutHold::LayoutHold() {
  ++layoutHoldDepth;
}
LayoutHold::~LayoutHold() {
  --layoutHoldDepth;
}
bool LayoutHold::Active() {
  return layoutHoldDepth > 0;
}

TControl::TControl(QWidget* self) : self_(self) {}

TControl::~TControl() = default;

TControl* TControl::ParentControl() const {
  return self_->isWindow() ? nullptr : ControlOf(self_->parentWidget());
}

int32_t TControl::Left() const {
  const TControl* parent = ParentControl();
  return self_->x() - (parent ? parent->ChildOrigin().x() : 0);
}

int32_t TControl::Top() const {
  const TControl* parent = ParentControl();
  // With a parent origin of y 20, a widget at y 50 has Top 30; PlaceWidget adds the 20 back.
  return self_->y() - (parent ? parent->ChildOrigin().y() : 0);
}

void TControl::PlaceWidget(int32_t left, int32_t top, int32_t width, int32_t height) {
  const TControl* parent = ParentControl();
  const QPoint origin = parent ? parent->ChildOrigin() : QPoint(0, 0);
  self_->setGeometry(origin.x() + left, origin.y() + top, std::max(width, 0), std::max(height, 0));
}

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  const QSize before = self_->size();
  PlaceWidget(left, top, width, height);
  RecordAnchors();
  // Qt holds back the Resize event of a widget that is not visible yet, so the children are laid
  // out from here.
  if (self_->size() != before) AfterResize();
  if (align_ != alNone)
    if (TControl* parent = ParentControl()) parent->Realign();
}

void TControl::AfterResize() {
  if (!LayoutHold::Active()) Realign();
}

QRect TControl::AlignRect() const {
  return self_->contentsRect();
}

void TControl::SetAlign(TAlign align) {
  if (align_ == align) return;
  align_ = align;
  if (TControl* parent = ParentControl()) parent->Realign();
}

void TControl::SetAnchors(TAnchors anchors) {
  anchors_ = anchors;
  RecordAnchors();
}

// Stores the distances from the control's right and bottom edges to the parent's. In a parent 400
// wide, a control at 300 with width 80 gets anchorRight_ 20.
void TControl::RecordAnchors() {
  QWidget* parent = self_->isWindow() ? nullptr : self_->parentWidget();
  if (!parent) return;
  const TControl* parentControl = ControlOf(parent);
  const int32_t parentWidth = parentControl ? parentControl->ClientWidth() : parent->width();
  const int32_t parentHeight = parentControl ? parentControl->ClientHeight() : parent->height();
  anchorRight_ = parentWidth - (Left() + Width());
  anchorBottom_ = parentHeight - (Top() + Height());
}

// Works from the recorded distances without renewing them, so a squeeze is undone when the parent
// grows back. With anchorRight_ 20, left 300 and width 80, a parent grown from 400 to 500 moves
// the control to 400, or with akLeft also set widens it to 180. In the second case a parent of 200
// gives width -120, which PlaceWidget turns into 0.
void TControl::ApplyAnchors(int32_t parentWidth, int32_t parentHeight) {
  int32_t left = Left(), top = Top(), width = Width(), height = Height();
  if (anchors_ & akRight) {
    if (anchors_ & akLeft)
      width = parentWidth - anchorRight_ - left;
    else
      left = parentWidth - anchorRight_ - width;
  }
  if (anchors_ & akBottom) {
    if (anchors_ & akTop)
      height = parentHeight - anchorBottom_ - top;
    else
      top = parentHeight - anchorBottom_ - height;
  }
  if (left == Left() && top == Top() && width == Width() && height == Height()) return;
  const QSize before = self_->size();
  PlaceWidget(left, top, width, height);
  if (self_->size() != before) AfterResize();
}

void TControl::Realign() {
  // Resizing a child can lead back here through its own handlers; such a nested call is dropped,
  // as the running pass already has its list of children and the area left.
  if (realigning_ || LayoutHold::Active()) return;
  realigning_ = true;
  // area is in widget coordinates; place subtracts origin to get the client coordinates
  // PlaceWidget expects.
  QRect area = AlignRect();
  const QPoint origin = ChildOrigin();
  std::vector<TControl*> children = LaidOutChildren(self_);
  // Sorting by present position decides the stacking order: of two controls docked to the top, the
  // one that lies higher stays outermost. The stable sort leaves ties in the order of Qt's child
  // list.
  auto take = [&](TAlign align, auto less) {
    std::vector<TControl*> picked;
    for (TControl* c : children)
      if (c->align_ == align) picked.push_back(c);
    std::stable_sort(picked.begin(), picked.end(), less);
    return picked;
  };
  auto place = [&](TControl* c, int32_t x, int32_t y, int32_t w, int32_t h) {
    const QSize before = c->self_->size();
    c->PlaceWidget(x - origin.x(), y - origin.y(), w, h);
    if (c->self_->size() != before) c->AfterResize();
  };
  // Top and bottom come before left and right and so span the full width; each placed control cuts
  // its strip from area.
  for (TControl* c : take(alTop, [](TControl*a, TControl*b) { return a->Top() < b->Top(); })) {
    const int32_t h = c->Height();
    place(c, area.left(), area.top(), area.width(), h);
    area.setTop(area.top() + h);
  }
  for (TControl* c : take(alBottom, [](TControl*a, TControl*b) {
         return a->Top() + a->Height() > b->Top() + b->Height();
       })) {
    const int32_t h = c->Height();
    // QRect::bottom is the last row inside, one less than top plus height: with rows 0 to 99 and h
    // 20, y is 80 and the new bottom is 79.
    place(c, area.left(), area.bottom() + 1 - h, area.width(), h);
    area.setBottom(area.bottom() - h);
  }
  for (TControl* c : take(alLeft, [](TControl*a, TControl*b) { return a->Left() < b->Left(); })) {
    const int32_t w = c->Width();
    place(c, area.left(), area.top(), w, area.height());
    area.setLeft(area.left() + w);
  }
  for (TControl* c : take(alRight, [](TControl*a, TControl*b) {
         return a->Left() + a->Width() > b->Left() + b->Width();
       })) {
    const int32_t w = c->Width();
    place(c, area.right() + 1 - w, area.top(), w, area.height());
    area.setRight(area.right() - w);
  }
  for (TControl* c : take(alClient, [](TControl*, TControl*) { return false; }))
    place(c, area.left(), area.top(), area.width(), area.height());
  // Anchored controls are measured against the whole client size, not the rest left over by the
  // docked ones.
  for (TControl* c : children)
    if (c->align_ == alNone) c->ApplyAnchors(ClientWidth(), ClientHeight());
  realigning_ = false;
}

void TControl::ScaleOwnFont(int32_t multiplier, int32_t divisor) {
  // A control without a font of its own follows its parent's, so scaling it as well would count
  // twice: at a factor of 3/2 it would go from 8 points to the parent's 12 and then to 18.
  if (!self_->testAttribute(Qt::WA_SetFont)) return;
  QFont font = self_->font();
  if (font.pointSize() > 0)
    font.setPointSize(std::max(1, MulDiv(font.pointSize(), multiplier, divisor)));
  else if (font.pixelSize() > 0)
    font.setPixelSize(std::max(1, MulDiv(font.pixelSize(), multiplier, divisor)));
  self_->setFont(font);
}

void TControl::ScaleSelf(int32_t multiplier, int32_t divisor) {
  const int32_t left = Left(), top = Top();
  const int32_t newLeft = MulDiv(left, multiplier, divisor);
  const int32_t newTop = MulDiv(top, multiplier, divisor);
  // Scales the edges and derives the size from them, so two controls that share an edge still
  // meet, however MulDiv rounds.
  PlaceWidget(newLeft, newTop, MulDiv(left + Width(), multiplier, divisor) - newLeft,
              MulDiv(top + Height(), multiplier, divisor) - newTop);
  RecordAnchors();
  ScaleOwnFont(multiplier, divisor);
}

void TControl::ScaleTree(int32_t multiplier, int32_t divisor) {
  // The parent must be scaled before its children, because their RecordAnchors reads its new
  // client size.
  ScaleSelf(multiplier, divisor);
  for (QObject* child : self_->children())
    if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
      if (TControl* control = ControlOf(child)) control->ScaleTree(multiplier, divisor);
}

void TControl::RealignTree() {
  Realign();
  for (QObject* child : self_->children())
    if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
      if (TControl* control = ControlOf(child)) control->RealignTree();
}

void TControl::ChangeScale(int32_t multiplier, int32_t divisor) {
  if (multiplier == divisor || divisor == 0) return;
  {
    // The hold must end before RealignTree, whose Realign would return at once under it. Inside an
    // outer hold no layout is done here at all.
    LayoutHold hold;
    ScaleTree(multiplier, divisor);
  }
  if (!LayoutHold::Active()) RealignTree();
}

void TControl::SetHint(const QString& hint) {
  hint_ = hint;
  self_->setToolTip(showHint_ ? hint_ : QString());
}

void TControl::SetShowHint(bool show) {
  showHint_ = show;
  self_->setToolTip(showHint_ ? hint_ : QString());
}

void TControl::SetColor(TColor color) {
  color_ = color;
  QPalette palette = self_->palette();
  const QColor qcolor = ColorToQColor(color);
  palette.setColor(QPalette::Window, qcolor);
  palette.setColor(QPalette::Base, qcolor);
  palette.setColor(QPalette::Button, qcolor);
  self_->setPalette(palette);
  // Without this a plain child widget lets its parent show through, whatever its Window colour.
  self_->setAutoFillBackground(true);
}

void TControl::SetFontColor(TColor color) {
  QPalette palette = self_->palette();
  const QColor qcolor = ColorToQColor(color);
  palette.setColor(QPalette::WindowText, qcolor);
  palette.setColor(QPalette::Text, qcolor);
  palette.setColor(QPalette::ButtonText, qcolor);
  self_->setPalette(palette);
}

void TControl::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (cursor == crDefault)
    self_->unsetCursor();
  else
    self_->setCursor(CursorToShape(cursor));
}

void TControl::SetVisible(bool visible) {
  if (Visible() == visible) return;
  self_->setVisible(visible);
  if (align_ != alNone)
    if (TControl* parent = ParentControl()) parent->Realign();
}

void TControl::SetParent(QWidget* parent) {
  const bool wasHidden = self_->isHidden();
  self_->setParent(parent);
  // Qt's setParent hides the widget, so a control that was not hidden before is shown again.
  if (!wasHidden) self_->show();
  RecordAnchors();
  if (TControl* p = ParentControl()) p->Realign();
}

TForm* TControl::ParentForm() const {
  for (QWidget* w = self_; w; w = w->parentWidget())
    if (auto* form = dynamic_cast<TForm*>(w)) return form;
  return nullptr;
}

TForm* TControl::TopForm() const {
  TForm* result = nullptr;
  for (QWidget* w = self_; w; w = w->parentWidget())
    if (auto* form = dynamic_cast<TForm*>(w)) result = form;
  return result;
}

bool TControl::CanFocus() const {
  return self_->isVisible() && self_->isEnabled() && self_->focusPolicy() != Qt::NoFocus;
}

void TControl::SetFocus() {
  // Qt gives keyboard focus only to a widget in the active window, so the window is activated
  // first.
  if (QWidget* window = self_->window(); window && window->isVisible()) window->activateWindow();
  self_->setFocus(Qt::OtherFocusReason);
}

void TControl::Click() {
  if (OnClick) Fire(this, [&] { OnClick(this); });
}

bool TControl::WantsDialogKey(uint16_t key) const {
  (void)key;
  return false;
}

// Runs a key press in two stages. OnKeyDown sees the virtual key and can swallow the press by
// setting it to 0; another value has no effect. OnKeyPress and then FilterKeyChar see the first
// character of the text and may change it or drop it.
bool TControl::HandleKeyPress(QEvent* event, const std::function<bool(QEvent*)>& base) {
  auto* keyEvent = static_cast<QKeyEvent*>(event);
  const uint16_t vk = VirtualKeyOf(*keyEvent);
  if (OnKeyDown && vk != 0) {
    uint16_t key = vk;
    Fire(this, [&] { OnKeyDown(this, key, ShiftStateOf(keyEvent->modifiers())); });
    if (key == 0) {
      event->accept();
      return true;
    }
  }
  const QString text = keyEvent->text();
  if (text.isEmpty()) return base(event);
  QChar key = text[0];
  const QChar original = key;
  if (OnKeyPress) Fire(this, [&] { OnKeyPress(this, key); });
  if (!key.isNull()) FilterKeyChar(key);
  if (key.isNull()) {
    event->accept();
    return true;
  }
  // The original event goes on when nothing changed; TComboBox compares the pointer to tell this
  // case from a replaced key.
  if (key == original) return base(event);
  QKeyEvent replaced(QEvent::KeyPress, KeyForChar(key, keyEvent->key()), keyEvent->modifiers(),
                     QString(key), keyEvent->isAutoRepeat());
  return base(&replaced);
}

// Keys go to the handlers first so that these can stop them; mouse, focus and resize events go to
// the widget first, so the handlers meet its updated state.
bool TControl::HandleEvent(QEvent* event, const std::function<bool(QEvent*)>& base) {
  switch (event->type()) {
    case QEvent::KeyPress:
      return HandleKeyPress(event, base);
    case QEvent::KeyRelease: {
      auto* keyEvent = static_cast<QKeyEvent*>(event);
      const uint16_t vk = VirtualKeyOf(*keyEvent);
      if (OnKeyUp && vk != 0) {
        uint16_t key = vk;
        Fire(this, [&] { OnKeyUp(this, key, ShiftStateOf(keyEvent->modifiers())); });
        if (key == 0) {
          event->accept();
          return true;
        }
      }
      return base(event);
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      pressed_ = mouse->button() == Qt::LeftButton;
      const bool result = base(event);
      if (OnMouseDown) {
        const QPoint pos = mouse->position().toPoint();
        Fire(this, [&] {
          OnMouseDown(this, ButtonOf(mouse->button()),
                      ShiftStateOf(mouse->modifiers(), mouse->buttons()), pos.x(), pos.y());
        });
      }
      return result;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint pos = mouse->position().toPoint();
      const bool click =
          pressed_ && mouse->button() == Qt::LeftButton && self_->rect().contains(pos);
      pressed_ = false;
      const bool result = base(event);
      if (OnMouseUp)
        Fire(this, [&] {
          OnMouseUp(this, ButtonOf(mouse->button()),
                    ShiftStateOf(mouse->modifiers(), mouse->buttons()), pos.x(), pos.y());
        });
      if (click && ClicksOnMouseRelease()) Click();
      return result;
    }
    case QEvent::MouseButtonDblClick: {
      // Qt sends a second release after the double click; with pressed_ cleared it does not count
      // as another click.
      pressed_ = false;
      const bool result = base(event);
      if (OnDblClick) Fire(this, [&] { OnDblClick(this); });
      return result;
    }
    case QEvent::MouseMove: {
      const bool result = base(event);
      if (OnMouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        Fire(this, [&] {
          OnMouseMove(this, ShiftStateOf(mouse->modifiers(), mouse->buttons()), pos.x(), pos.y());
        });
      }
      return result;
    }
    case QEvent::FocusIn: {
      const bool result = base(event);
      DeferExceptions defer;
      if (OnEnter) Fire(this, [&] { OnEnter(this); });
      AfterEnter();
      return result;
    }
    case QEvent::FocusOut: {
      const bool result = base(event);
      DeferExceptions defer;
      if (!BeforeExit()) return result;
      if (OnExit) Fire(this, [&] { OnExit(this); });
      return result;
    }
    case QEvent::Resize: {
      const bool result = base(event);
      // Children are placed before OnResize, so its handler sees the new layout unless a hold is
      // active.
      AfterResize();
      if (OnResize) Fire(this, [&] { OnResize(this); });
      return result;
    }
    case QEvent::ShowToParent:
    case QEvent::HideToParent: {
      // A docked control shown or hidden changes its siblings' room.
      const bool result = base(event);
      if (align_ != alNone)
        if (TControl* parent = ParentControl()) parent->Realign();
      return result;
    }
    case QEvent::ContextMenu:
      if (popupMenu_ && popupMenu_->AutoPopup()) {
        const QPoint global = static_cast<QContextMenuEvent*>(event)->globalPos();
        popupMenu_->SetPopupComponent(self_);
        popupMenu_->Popup(global.x(), global.y());
        // Returning without base keeps the widget's own context menu, such as that of a line edit,
        // from opening as well.
        return true;
      }
      return base(event);
    default:
      return base(event);
  }
}

}  // namespace tk
