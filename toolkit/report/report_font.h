#pragma once
// Fonts of report texts and the text measurement the layout relies on.
//
// A report names its fonts as the program was written with them ("Arial" and
// the other Windows families); ResolveFontFamily maps those to the
// metric-compatible Liberation faces, so words break where the page widths
// of the reports expect them to. Measurements are made once, at 254 dots per
// inch (one dot per tenth of a millimetre) without hinting, so the same text
// breaks into the same lines on the screen, the printer and in PDF: the
// prepared pages carry the broken lines, and drawing never re-wraps them.

#include <QFont>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <cstdint>

class QPaintDevice;

namespace tk {

struct TReportFont {
  QString Family = QStringLiteral("Arial");
  double Size = 8.0;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  QRgb Color = 0xFF000000;

  bool operator==(const TReportFont&) const = default;
};

// The installed face that stands for a Windows family name ("Arial",
// "Times New Roman", "Courier New" and their look-alikes); other names are
// returned unchanged.
QString ResolveFontFamily(const QString& family);

// The QFont to draw Font with on Device, once the painter maps tenths of a
// millimetre to the device (the point size is corrected for that scale).
QFont DeviceFont(const TReportFont& font, const QPaintDevice& device);

// Height of one line of text, in tenths of a millimetre.
double LineHeight(const TReportFont& font);
// Advance width of a single line of text, in tenths of a millimetre.
double TextWidth(const TReportFont& font, const QString& line);
// The lines Text occupies in Width tenths of a millimetre: paragraphs split
// at line feeds (a carriage return before one is dropped), each broken at
// word boundaries, or anywhere inside a word longer than the width. An empty
// text gives no line; an empty paragraph gives an empty line.
QStringList WrapText(const TReportFont& font, const QString& text, int32_t width);
// The paragraphs of Text without breaking them (one line each).
QStringList SplitLines(const QString& text);

}  // namespace tk
