/*
 * Paints a bevel from two colours, chosen by style: lowered takes the shadow colour first and the
 * light one second, raised the reverse. In the line shapes the first colour is the upper or left
 * line and the second lies right beside it. The setters only store a value and ask for a repaint.
 */
#include "toolkit/ui/bevel.h"

#include <QPainter>

namespace tk {

TBevel::TBevel(QWidget* parent) : TWidget<QWidget>(parent) {
  // Mouse events go to whatever lies under the bevel.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::SetShape(TBevelShape shape) {
  shape_ = shape;
  update();
}

void TBevel::SetStyle(TBevelStyle style) {
  style_ = style;
  update();
}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor light = palette().color(QPalette::Light);
  const QColor shadow = ColorToQColor(clBtnShadow);
  const QColor first = style_ == TBevelStyle::bsLowered ? shadow : light;
  const QColor second = style_ == TBevelStyle::bsLowered ? light : shadow;
  const QRect r = rect().adjusted(0, 0, -1, -1);
  auto line = [&](QPoint a, QPoint b, const QColor& color) {
    painter.setPen(color);
    painter.drawLine(a, b);
  };
  switch (shape_) {
    case TBevelShape::bsBox:
      Frame3D(painter, r, first, second, 1);
      break;
    case TBevelShape::bsFrame:
      // Two frames of equal size, one pixel apart diagonally, so their edges run side by side as a
      // groove or a ridge.
      Frame3D(painter, r.adjusted(0, 0, -1, -1), first, first, 1);
      Frame3D(painter, r.adjusted(1, 1, 0, 0), second, second, 1);
      break;
    case TBevelShape::bsTopLine:
      line(r.topLeft(), r.topRight(), first);
      line(r.topLeft() + QPoint(0, 1), r.topRight() + QPoint(0, 1), second);
      break;
    case TBevelShape::bsBottomLine:
      line(r.bottomLeft() - QPoint(0, 1), r.bottomRight() - QPoint(0, 1), first);
      line(r.bottomLeft(), r.bottomRight(), second);
      break;
    case TBevelShape::bsLeftLine:
      line(r.topLeft(), r.bottomLeft(), first);
      line(r.topLeft() + QPoint(1, 0), r.bottomLeft() + QPoint(1, 0), second);
      break;
    case TBevelShape::bsRightLine:
      line(r.topRight() - QPoint(1, 0), r.bottomRight() - QPoint(1, 0), first);
      line(r.topRight(), r.bottomRight(), second);
      break;
    // Draws nothing and only takes up room.
    case TBevelShape::bsSpacer:
      break;
  }
}

}  // namespace tk
