/*
 * Turns the toolkit's plain values into Qt ones and back: colour numbers and cursor codes go to
 * Qt, and key events come back as virtual key codes. Beside these stand the layout's rounding
 * rule, caption stripping, font construction and a bevel painter. The functions keep no state
 * between calls, so they can be called in any order; only the bevel painter changes an object
 * passed to it, the painter.
 */
#include "toolkit/ui/graphics.h"

#include <QKeyEvent>
#include <QPainter>

#include <cstdlib>

namespace tk {

QColor ColorToQColor(TColor color) {
  if (color & kSystemColor) {
    switch (color) {
      case clWindow:
        return QColor(255, 255, 255);
      case clWindowText:
        return QColor(0, 0, 0);
      case clBtnFace:
        return QColor(212, 208, 200);
      case clBtnShadow:
        return QColor(128, 128, 128);
      case clGrayText:
        return QColor(128, 128, 128);
      case clBtnText:
        return QColor(0, 0, 0);
      case clBtnHighlight:
        return QColor(255, 255, 255);
      case clHighlight:
        return QColor(10, 36, 106);
      case clHighlightText:
        return QColor(255, 255, 255);
      case clInfoText:
        return QColor(0, 0, 0);
      case clInfoBk:
        return QColor(255, 255, 225);
      // An unlisted system index gets the same grey as clBtnFace, so its low bits are never read
      // as red.
      default:
        return QColor(212, 208, 200);
    }
  }
  // Red sits in the low byte: clMaroon, 0x000080, gives (128, 0, 0).
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

Qt::CursorShape CursorToShape(TCursor cursor) {
  switch (cursor) {
    case crCross:
      return Qt::CrossCursor;
    case crIBeam:
      return Qt::IBeamCursor;
    case crSizeAll:
      return Qt::SizeAllCursor;
    case crHourGlass:
      return Qt::WaitCursor;
    case crHandPoint:
      return Qt::PointingHandCursor;
    case crSQLWait:
      return Qt::BusyCursor;
    // crDefault and crArrow both end here.
    default:
      return Qt::ArrowCursor;
  }
}

uint16_t VirtualKeyOf(const QKeyEvent& event) {
  const int key = event.key();
  // Qt numbers these keys by their ASCII codes, so the value passes through unchanged.
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
    return static_cast<uint16_t>(key);
  // Both ranges are consecutive, so an offset is enough: F5 gives 112 + 4 = 116.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
    return static_cast<uint16_t>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab; handlers tell the two apart by the shift state.
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
      return VK_MENU;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Insert:
      return VK_INSERT;
    case Qt::Key_Delete:
      return VK_DELETE;
    default:
      return 0;
  }
}

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t quotient = product / denominator;
  const int64_t remainder = product % denominator;
  // Division truncates toward zero, so half a denominator or more left over moves the quotient one
  // step outward: 25 * 90 / 100 is 22 remainder 50, giving 23, and -25 gives -23. The sign comes
  // from the operands because the quotient may be 0, as in -1 * 1 / 2, which gives -1.
  if (std::llabs(remainder) * 2 >= std::llabs(static_cast<int64_t>(denominator)))
    quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
  return static_cast<int32_t>(quotient);
}

QString StripAccelChars(const QString& caption) {
  QString result;
  result.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&') {
      // Skipping the second mark keeps it from starting another pair: "&&&x" becomes "&x". A lone
      // "&" at the end is dropped.
      if (i + 1 < caption.size() && caption[i + 1] == u'&') {
        result += u'&';
        ++i;
      }
      continue;
    }
    result += caption[i];
  }
  return result;
}

QFont DefaultFont() {
  return MakeFont(QStringLiteral("Liberation Sans"), 8);
}

QFont MakeFont(const QString& family, int32_t pointSize, bool bold) {
  QFont font(family);
  font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

QRect Frame3D(QPainter& painter, QRect rect, const QColor& topLeft, const QColor& bottomRight,
              int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    // Drawn second, this colour takes the top-right and bottom-left corners, which both line pairs
    // cover.
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    // Each pass moves one pixel inward, so width 2 turns a 10 x 10 rectangle into 6 x 6.
    rect.adjust(1, 1, -1, -1);
  }
  return rect;
}

}  // namespace tk
