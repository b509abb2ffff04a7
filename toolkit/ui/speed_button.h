#pragma once
// A tool button that may stay down. Speed buttons of one parent with the same
// GroupIndex (above 0) form a group in which one button at most is down; with
// AllowAllUp (shared by the group) the down button comes up when clicked
// again, without it one always stays down.

#include <QPixmap>
#include <QPointer>
#include <QToolButton>

#include <cstdint>
#include <vector>

#include "toolkit/ui/actions.h"
#include "toolkit/ui/button_layout.h"
#include "toolkit/ui/control.h"

namespace tk {

class TSpeedButton : public TWidget<QToolButton> {
 public:
  explicit TSpeedButton(QWidget* parent);
  ~TSpeedButton() override;

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  const QPixmap& Glyph() const { return glyph_; }
  void SetGlyph(const QPixmap& glyph);
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout layout);
  bool Flat() const { return flat_; }
  void SetFlat(bool flat);

  int32_t GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int32_t index);
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool allow);
  bool Down() const { return down_; }
  // Puts the button down (the others of its group come up) or up (refused
  // while it is down and its group may not be all up; always up without a group).
  void SetDown(bool down);

  TAction* Action() const { return action_; }
  void SetAction(TAction* action);

  // Runs OnClick, or the action without one. A mouse click first puts a
  // grouped button down (or up, when allowed).
  void Click() override;

 protected:
  bool ClicksOnMouseRelease() const override { return false; }
  void nextCheckState() override {}

 private:
  std::vector<TSpeedButton*> Group() const;
  void ShowDown();
  void UpdateFromAction();

  QPixmap glyph_;
  TButtonLayout layout_ = blGlyphLeft;
  bool flat_ = false;
  int32_t groupIndex_ = 0;
  bool allowAllUp_ = false;
  bool down_ = false;
  QPointer<TAction> action_;
};

}  // namespace tk
