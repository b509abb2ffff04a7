#pragma once
// TCalendar: the month grid. Seven columns and seven rows: row 0 holds the
// short day names, rows 1-6 the day numbers of one month, the first column
// being the day StartOfWeek (0 Sunday .. 6 Saturday). The grid always holds a
// valid date (years 1..9999); the selected day is highlighted. Changing the
// date (by code, by a click on a day, by the month and year steps) fires
// OnChange. Each cell is drawn through DrawCell, which descendants override
// to change its colours before the grid draws it or to draw over it.
//
// Today's date comes from FechaDeHoy: the program's clock (which tests and
// scripted runs may fix).

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "toolkit/data/date_time.h"
#include "toolkit/ui/control.h"

class QPainter;

namespace marvolen {

// Today's date (no time of day) on the program's clock.
tk::TDateTime FechaDeHoy();

// How one cell is about to be drawn: its background, text colour and font.
struct TCellCanvas {
  QPainter& Painter;
  QColor BrushColor;
  QColor FontColor;
  QFont Font;
};

class TCalendar : public tk::TWidget<QWidget> {
 public:
  static constexpr int32_t kColumns = 7;
  static constexpr int32_t kRows = 7;

  explicit TCalendar(QWidget* parent);

  tk::TDateTime CalendarDate() const { return date_; }
  // Shows the date (its time of day dropped); dates outside years 1..9999
  // are ignored.
  void SetCalendarDate(tk::TDateTime date);
  int32_t Day() const { return day_; }
  int32_t Month() const { return month_; }
  int32_t Year() const { return year_; }
  // Each keeps the other parts; a day beyond the month's end becomes its last.
  void SetDay(int32_t day);
  void SetMonth(int32_t month);
  void SetYear(int32_t year);
  int32_t StartOfWeek() const { return startOfWeek_; }
  void SetStartOfWeek(int32_t day);

  void PrevMonth();
  void NextMonth();
  void PrevYear();
  void NextYear();

  // The day number shown in a cell (0 for row 0 and empty cells).
  int32_t DayAt(int32_t column, int32_t row) const;
  // The text of a cell: a day name, a day number or nothing.
  QString CellText(int32_t column, int32_t row) const;
  QRect CellRect(int32_t column, int32_t row) const;
  // The cell under a point of the grid; false outside the cells.
  bool MouseToCell(QPoint at, int32_t& column, int32_t& row) const;
  // Where the mouse was last pressed on the grid.
  QPoint LastMousePos() const { return lastMouse_; }

  tk::TNotifyEvent OnChange;

 protected:
  // Fills the cell with the canvas' brush and draws its text centred.
  virtual void DrawCell(TCellCanvas& canvas, int32_t column, int32_t row, const QRect& rect);
  virtual void Change();
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void SetParts(int32_t year, int32_t month, int32_t day);
  // The column of the month's first day.
  int32_t FirstColumn() const;
  void Paint();

  tk::TDateTime date_ = 0;
  int32_t year_ = 1899;
  int32_t month_ = 12;
  int32_t day_ = 30;
  int32_t startOfWeek_ = 0;
  QPoint lastMouse_{-1, -1};
};

}  // namespace marvolen
