/*
 * Keeps a button's pressed state in down_ and makes Qt's checked state follow it. Clicks and
 * program calls both go through SetDown, which applies the group's rules and releases the other
 * buttons with the same parent and group index. A click then runs OnClick or, without one, the
 * linked action, whose caption, hint and state the button copies.
 */
#include "toolkit/ui/speed_button.h"

#include <QIcon>

#include "toolkit/ui/event_guard.h"

namespace tk {

TSpeedButton::TSpeedButton(QWidget* parent) : TWidget<QToolButton>(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Qt has already toggled the check mark when clicked arrives. ShowDown puts back what down_
  // says, so a button in group 0 springs up again.
  connect(this, &QToolButton::clicked, this, [this] {
    if (groupIndex_ != 0) SetDown(!down_);
    ShowDown();
    Click();
  });
}

TSpeedButton::~TSpeedButton() {
  if (action_) action_->UnlinkClient(this);
}

void TSpeedButton::SetGlyph(const QPixmap& glyph) {
  glyph_ = glyph;
  setIcon(QIcon(glyph));
  if (!glyph.isNull()) setIconSize(glyph.size());
  // The style depends on whether there is a glyph, so it is chosen again.
  SetLayout(layout_);
}

void TSpeedButton::SetLayout(TButtonLayout layout) {
  layout_ = layout;
  if (glyph_.isNull())
    setToolButtonStyle(Qt::ToolButtonTextOnly);
  else if (text().isEmpty())
    setToolButtonStyle(Qt::ToolButtonIconOnly);
  else
    setToolButtonStyle(layout == blGlyphTop || layout == blGlyphBottom
                           ? Qt::ToolButtonTextUnderIcon
                           : Qt::ToolButtonTextBesideIcon);
}

void TSpeedButton::SetFlat(bool flat) {
  flat_ = flat;
  setAutoRaise(flat);
}

std::vector<TSpeedButton*> TSpeedButton::Group() const {
  std::vector<TSpeedButton*> group;
  if (groupIndex_ == 0 || !parentWidget()) return group;
  for (QObject* child : parentWidget()->children())
    if (auto* button = dynamic_cast<TSpeedButton*>(child);
        button && button != this && button->groupIndex_ == groupIndex_)
      group.push_back(button);
  return group;
}

void TSpeedButton::ShowDown() {
  setChecked(down_);
}

void TSpeedButton::SetGroupIndex(int32_t index) {
  groupIndex_ = index;
  if (groupIndex_ == 0 && down_) {
    down_ = false;
    ShowDown();
  }
}

void TSpeedButton::SetAllowAllUp(bool allow) {
  allowAllUp_ = allow;
  // Copied to the group's present members; a button that joins later keeps its own setting.
  for (TSpeedButton* other : Group()) other->allowAllUp_ = allow;
}

void TSpeedButton::SetDown(bool down) {
  if (groupIndex_ == 0) down = false;
  if (down == down_) {
    ShowDown();
    return;
  }
  // Reached only when releasing a pressed button: without allowAllUp_ the request is refused, and
  // the group keeps one down.
  if (down_ && !allowAllUp_) {
    ShowDown();
    return;
  }
  down_ = down;
  ShowDown();
  if (down_)
    for (TSpeedButton* other : Group())
      if (other->down_) {
        // Set directly, because SetDown(false) would be refused when allowAllUp_ is off.
        other->down_ = false;
        other->ShowDown();
      }
}

void TSpeedButton::SetAction(TAction* action) {
  // The link's callback captures this button, so the old action has to drop it before another is
  // taken.
  if (action_) action_->UnlinkClient(this);
  action_ = action;
  if (action_) {
    action_->LinkClient(this, [this] { UpdateFromAction(); });
    UpdateFromAction();
  }
}

void TSpeedButton::UpdateFromAction() {
  if (!action_) return;
  if (!action_->Caption().isEmpty() && glyph_.isNull()) setText(action_->Caption());
  SetHint(action_->Hint());
  setEnabled(action_->Enabled());
  setVisible(action_->Visible());
}

void TSpeedButton::Click() {
  // A handler replaces the action; the two do not both run from here.
  if (OnClick)
    TControl::Click();
  else if (action_)
    action_->Execute();
}

}  // namespace tk
