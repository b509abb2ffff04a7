#include "toolkit/report/report_glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <functional>

namespace tk {

namespace {

const QColor kInk(32, 48, 96);
const QColor kPaper(250, 250, 250);
const QColor kAccent(40, 120, 200);

// A triangle pointing left (Direction -1) or right (+1) with its tip at X.
void Arrow(QPainter& p, double x, int direction) {
  QPolygonF triangle;
  triangle << QPointF(x, 12) << QPointF(x - direction * 8, 5) << QPointF(x - direction * 8, 19);
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawPolygon(triangle);
}

void Bar(QPainter& p, double x) {
  p.fillRect(QRectF(x, 5, 2.5, 14), kInk);
}

void Sheet(QPainter& p, const QRectF& rect) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(kPaper);
  p.drawRect(rect);
  p.setPen(QPen(QColor(150, 150, 150), 1));
  for (double y = rect.top() + 4; y < rect.bottom() - 2; y += 3) {
    p.drawLine(QPointF(rect.left() + 2.5, y), QPointF(rect.right() - 2.5, y));
  }
}

void Magnifier(QPainter& p) {
  p.setPen(QPen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(15, 15), QPointF(21, 21));
  p.setPen(QPen(kInk, 1.6));
  p.setBrush(QColor(220, 235, 250));
  p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
}

void Printer(QPainter& p) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(kPaper);
  p.drawRect(QRectF(7, 3, 10, 8));
  p.setBrush(QColor(170, 175, 185));
  p.drawRoundedRect(QRectF(3, 10, 18, 8), 1.5, 1.5);
  p.setBrush(kPaper);
  p.drawRect(QRectF(7, 15, 10, 6));
  p.fillRect(QRectF(17, 12, 2, 1.5), kAccent);
}

QPixmap Draw(const std::function<void(QPainter&)>& paint) {
  QImage image(kGlyphSize, kGlyphSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  paint(painter);
  painter.end();
  return QPixmap::fromImage(image);
}

struct TGlyph {
  const char* Name;
  void (*Paint)(QPainter&);
};

const TGlyph kGlyphs[] = {
    {"QRFIRSTPAGEBITMAP",
     [](QPainter& p) {
       Bar(p, 5);
       Arrow(p, 9, -1);
       Arrow(p, 15, -1);
     }},
    {"QRPREVPAGEBITMAP", [](QPainter& p) { Arrow(p, 8, -1); }},
    {"QRNEXTPAGEBITMAP", [](QPainter& p) { Arrow(p, 16, 1); }},
    {"QRLASTPAGEBITMAP",
     [](QPainter& p) {
       Arrow(p, 9, 1);
       Arrow(p, 15, 1);
       Bar(p, 16.5);
     }},
    {"QRZOOMTOFITBITMAP", [](QPainter& p) { Sheet(p, QRectF(6, 2.5, 12, 19)); }},
    {"QRZOOMTO100BITMAP",
     [](QPainter& p) {
       Magnifier(p);
       QFont font;
       font.setPixelSize(8);
       font.setBold(true);
       p.setFont(font);
       p.setPen(kInk);
       p.drawText(QRectF(3.5, 3.5, 13, 13), Qt::AlignCenter, QStringLiteral("1:1"));
     }},
    {"QRZOOMTOWIDTHBITMAP",
     [](QPainter& p) {
       Sheet(p, QRectF(2.5, 6, 19, 15));
       // A double-headed arrow across the sheet's width.
       p.setPen(QPen(kAccent, 1.6));
       p.drawLine(QPointF(4, 3), QPointF(20, 3));
       p.setPen(Qt::NoPen);
       p.setBrush(kAccent);
       p.drawPolygon(QPolygonF() << QPointF(1, 3) << QPointF(5, 0.5) << QPointF(5, 5.5));
       p.drawPolygon(QPolygonF() << QPointF(23, 3) << QPointF(19, 0.5) << QPointF(19, 5.5));
     }},
    {"QRPRINTSETUPBITMAP",
     [](QPainter& p) {
       Printer(p);
       p.setPen(QPen(kAccent, 1.4));
       p.setBrush(kPaper);
       p.drawEllipse(QPointF(18, 18), 4, 4);
       p.drawPoint(QPointF(18, 18));
     }},
    {"QRPRINTBITMAP", [](QPainter& p) { Printer(p); }},
    {"QRSAVEBITMAP",
     [](QPainter& p) {
       p.setPen(QPen(kInk, 1.2));
       p.setBrush(kAccent);
       p.drawRoundedRect(QRectF(3, 3, 18, 18), 1.5, 1.5);
       p.setBrush(kPaper);
       p.drawRect(QRectF(7, 3, 10, 7));
       p.setBrush(QColor(200, 200, 200));
       p.drawRect(QRectF(6, 13, 12, 8));
     }},
    {"QROPENBITMAP",
     [](QPainter& p) {
       p.setPen(QPen(kInk, 1.2));
       p.setBrush(QColor(230, 190, 90));
       QPainterPath back;
       back.moveTo(2, 6);
       back.lineTo(9, 6);
       back.lineTo(11, 8);
       back.lineTo(20, 8);
       back.lineTo(20, 20);
       back.lineTo(2, 20);
       back.closeSubpath();
       p.drawPath(back);
       p.setBrush(QColor(250, 215, 120));
       QPolygonF front;
       front << QPointF(2, 20) << QPointF(6, 11) << QPointF(23, 11) << QPointF(20, 20);
       p.drawPolygon(front);
     }},
};

}  // namespace

QPixmap ReportGlyph(const QString& name) {
  for (const TGlyph& glyph : kGlyphs) {
    if (name == QLatin1String(glyph.Name)) return Draw(glyph.Paint);
  }
  return QPixmap();
}

QStringList ReportGlyphNames() {
  QStringList names;
  for (const TGlyph& glyph : kGlyphs) names << QString::fromLatin1(glyph.Name);
  return names;
}

}  // namespace tk
