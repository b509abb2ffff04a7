#pragma once
// The glyphs of a preview window's buttons, by the names a window asks for
// them with: "QRFIRSTPAGEBITMAP", "QRPREVPAGEBITMAP", "QRNEXTPAGEBITMAP",
// "QRLASTPAGEBITMAP", "QRZOOMTOFITBITMAP", "QRZOOMTO100BITMAP",
// "QRZOOMTOWIDTHBITMAP", "QRPRINTSETUPBITMAP", "QRPRINTBITMAP",
// "QRSAVEBITMAP", "QROPENBITMAP". They are drawn here, kGlyphSize pixels a
// side on a transparent ground; an unknown name gives a null pixmap.

#include <QPixmap>
#include <QString>
#include <QStringList>

namespace tk {

inline constexpr int kGlyphSize = 24;

QPixmap ReportGlyph(const QString& name);
// The names ReportGlyph knows, in the order above.
QStringList ReportGlyphNames();

}  // namespace tk
