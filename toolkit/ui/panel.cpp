/*
 * Paints a panel's border, bevels and caption, and keeps the contents margins equal to what the
 * painting takes up. The setters that change the frame go through UpdateMargins, which repaints
 * and realigns the children; caption and alignment changes just repaint. UpdateMargins and
 * paintEvent must count the same parts, or aligned children would cover the bevels or leave a gap.
 */
#include "toolkit/ui/panel.h"

#include <QPainter>

#include <algorithm>

namespace tk {

TPanel::TPanel(QWidget* parent) : TWidget<QFrame>(parent) {
  SetColor(clBtnFace);
  UpdateMargins();
}

void TPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TPanel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  update();
}

void TPanel::SetBevelOuter(TBevelCut cut) {
  bevelOuter_ = cut;
  UpdateMargins();
}

void TPanel::SetBevelInner(TBevelCut cut) {
  bevelInner_ = cut;
  UpdateMargins();
}

void TPanel::SetBevelWidth(int32_t width) {
  // At least 1: a bevel is hidden with bvNone, not with a width of zero.
  bevelWidth_ = std::max(width, 1);
  UpdateMargins();
}

void TPanel::SetBorderWidth(int32_t width) {
  borderWidth_ = std::max(width, 0);
  UpdateMargins();
}

void TPanel::SetBorderStyle(TBorderStyle style) {
  // TBorderStyle also has styles for windows, such as bsDialog; on a panel these count as bsNone.
  borderStyle_ = style == bsSingle ? bsSingle : bsNone;
  UpdateMargins();
}

// Sums the parts that paintEvent draws. With both bevels of width 1, a border width of 4 and
// bsSingle, the margin is 4 + 1 + 1 + 1 = 7 on each side.
void TPanel::UpdateMargins() {
  int32_t margin = borderWidth_;
  if (bevelOuter_ != bvNone) margin += bevelWidth_;
  if (bevelInner_ != bvNone) margin += bevelWidth_;
  if (borderStyle_ == bsSingle) margin += 1;
  setContentsMargins(margin, margin, margin, margin);
  update();
  Realign();
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect rect = this->rect().adjusted(0, 0, -1, -1);
  const QColor light = palette().color(QPalette::Light);
  const QColor shadow = ColorToQColor(clBtnShadow);
  if (borderStyle_ == bsSingle) rect = Frame3D(painter, rect, Qt::black, Qt::black, 1);
  // Each step leaves rect as the area inside what it drew, so the calls must run from the outside
  // in. Raised and lowered differ by swapping the two colours; bvSpace takes the width without
  // drawing.
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvRaised) rect = Frame3D(painter, rect, light, shadow, bevelWidth_);
    if (cut == bvLowered) rect = Frame3D(painter, rect, shadow, light, bevelWidth_);
    if (cut == bvSpace) rect.adjust(bevelWidth_, bevelWidth_, -bevelWidth_, -bevelWidth_);
  };
  bevel(bevelOuter_);
  rect.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
  bevel(bevelInner_);
  if (caption_.isEmpty()) return;
  int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
  flags |= alignment_ == taLeftJustify    ? Qt::AlignLeft
           : alignment_ == taRightJustify ? Qt::AlignRight
                                          : Qt::AlignHCenter;
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(rect, flags, caption_);
}

}  // namespace tk
