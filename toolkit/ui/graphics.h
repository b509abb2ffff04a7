#pragma once
// Plain values the windows are written in: colours as 0xBBGGRR numbers with the
// system colours beside them, screen cursors, virtual key codes, shift states,
// mouse buttons, modal results, and the integer scaling rule of the layout.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <cstdint>

#include "toolkit/data/field.h"

class QKeyEvent;
class QPainter;
class QWidget;

namespace tk {

// A colour: 0x00BBGGRR for a fixed colour (blue in the high byte), or
// 0x80000000 | index for a system colour of the fixed palette.
using TColor = uint32_t;

constexpr TColor BGR(uint32_t bbggrr) {
  return bbggrr & 0x00FFFFFFu;
}

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr TColor kSystemColor = 0x80000000u;
inline constexpr TColor clWindow = kSystemColor | 5;
inline constexpr TColor clWindowText = kSystemColor | 8;
inline constexpr TColor clBtnFace = kSystemColor | 15;
inline constexpr TColor clBtnShadow = kSystemColor | 16;
inline constexpr TColor clGrayText = kSystemColor | 17;
inline constexpr TColor clBtnText = kSystemColor | 18;
inline constexpr TColor clBtnHighlight = kSystemColor | 20;
inline constexpr TColor clHighlight = kSystemColor | 13;
inline constexpr TColor clHighlightText = kSystemColor | 14;
inline constexpr TColor clInfoText = kSystemColor | 23;
inline constexpr TColor clInfoBk = kSystemColor | 24;

// The QColor of a colour value; system colours come from the toolkit's fixed palette.
QColor ColorToQColor(TColor color);

// Screen cursors (the values the program stores); crDefault lets each control
// show its own cursor.
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeAll = -22;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSQLWait = -17;

Qt::CursorShape CursorToShape(TCursor cursor);

// Virtual key codes handed to key events.
inline constexpr uint16_t VK_BACK = 8;
inline constexpr uint16_t VK_TAB = 9;
inline constexpr uint16_t VK_RETURN = 13;
inline constexpr uint16_t VK_SHIFT = 16;
inline constexpr uint16_t VK_CONTROL = 17;
inline constexpr uint16_t VK_MENU = 18;
inline constexpr uint16_t VK_ESCAPE = 27;
inline constexpr uint16_t VK_SPACE = 32;
inline constexpr uint16_t VK_PRIOR = 33;
inline constexpr uint16_t VK_NEXT = 34;
inline constexpr uint16_t VK_END = 35;
inline constexpr uint16_t VK_HOME = 36;
inline constexpr uint16_t VK_LEFT = 37;
inline constexpr uint16_t VK_UP = 38;
inline constexpr uint16_t VK_RIGHT = 39;
inline constexpr uint16_t VK_DOWN = 40;
inline constexpr uint16_t VK_INSERT = 45;
inline constexpr uint16_t VK_DELETE = 46;
inline constexpr uint16_t VK_F1 = 112;

// The virtual key of a Qt key event (letters and digits are their upper-case
// character codes); 0 for keys without one.
uint16_t VirtualKeyOf(const QKeyEvent& event);

enum TShiftFlag : uint8_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64
};
using TShiftState = uint8_t;

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// Modal results.
using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;

// TAlignment (taLeftJustify, taRightJustify, taCenter) is the fields' own,
// from toolkit/data/field.h: controls and fields share one alignment type.

// number * numerator / denominator rounded to the nearest integer, halves away
// from zero, computed in 64 bits; -1 when the denominator is 0.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// A caption with "&" marks as plain text: "&&" stays one "&", a single "&" goes.
QString StripAccelChars(const QString& caption);

// The font every control starts with, and a font by family name, point size and
// bold flag; "Arial" and the old sans-serif names resolve to Liberation Sans.
QFont DefaultFont();
QFont MakeFont(const QString& family, int32_t pointSize, bool bold = false);

// Draws a 3-D frame `width` pixels wide, top and left in one colour, bottom
// and right in the other, and returns the rectangle inside it.
QRect Frame3D(QPainter& painter, QRect rect, const QColor& topLeft, const QColor& bottomRight,
              int32_t width);

}  // namespace tk
