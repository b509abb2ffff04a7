#pragma once
// A panel: it draws its bevels and centred caption itself; its children are
// placed from its top-left corner, and aligned children inside the border
// and bevels.

#include <QFrame>

#include <cstdint>

#include "toolkit/ui/control.h"
#include "toolkit/ui/form.h"

namespace tk {

enum class TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
using enum TBevelCut;

class TPanel : public TWidget<QFrame> {
 public:
  explicit TPanel(QWidget* parent);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut cut);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut cut);
  int32_t BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int32_t width);
  int32_t BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int32_t width);
  // bsNone or bsSingle (a black line around everything).
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void UpdateMargins();
  QString caption_;
  TAlignment alignment_ = taCenter;
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int32_t bevelWidth_ = 1;
  int32_t borderWidth_ = 0;
  TBorderStyle borderStyle_ = bsNone;
};

}  // namespace tk
