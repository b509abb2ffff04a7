/*
 * Adjusts each cell's colours and font before the base grid draws it, then frames today's day on
 * top. The setters only store an option and ask for a repaint.
 */
#include "app/widgets/calendario2000.h"

#include <QPainter>
#include <QPalette>
#include <QPen>

namespace marvolen {

tCalendario2000::tCalendario2000(QWidget* parent) : TCalendar(parent) {
  SetStartOfWeek(1);
}

void tCalendario2000::SetColorFontFiesta(tk::TColor color) {
  colorFontFiesta_ = color;
  update();
}

void tCalendario2000::SetfMarcarDiaSelec(bool marcar) {
  marcarDiaSelec_ = marcar;
  update();
}

void tCalendario2000::Click() {
  // SetParts is silent when the day stays the same, so this call is what reports a click on the
  // day already selected.
  Change();
  TCalendar::Click();
}

void tCalendario2000::DrawCell(TCellCanvas& canvas, int32_t column, int32_t row,
                               const QRect& rect) {
  if (row == 0) {
    canvas.BrushColor = tk::ColorToQColor(kColorCabeceraCalendario);
    canvas.Font.setBold(false);
  }
  // Columns 5 and 6 are Saturday and Sunday only while the week starts on Monday.
  const bool fiesta = row > 0 && (column == 5 || column == 6);
  if (fiesta) canvas.FontColor = tk::ColorToQColor(colorFontFiesta_);
  const int32_t day = DayAt(column, row);
  if (!marcarDiaSelec_ && row > 0 && day == Day()) {
    canvas.BrushColor = tk::ColorToQColor(Color());
    if (!fiesta) canvas.FontColor = palette().color(QPalette::Text);
  }
  TCalendar::DrawCell(canvas, column, row, rect);
  if (row > 0 && day != 0) {
    int32_t year = 0, month = 0, today = 0;
    tk::DecodeDate(FechaDeHoy(), year, month, today);
    if (year == Year() && month == Month() && day == today) {
      QPainter& painter = canvas.Painter;
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(QColor(Qt::red), 2));
      // Drawn after the base call, whose fill would cover it, and inset so the two-pixel pen stays
      // inside the cell.
      painter.drawRect(rect.adjusted(1, 1, -1, -1));
    }
  }
}

}  // namespace marvolen
