/*
 * Keeps one selected date, both as year, month and day and as an encoded value, and draws its
 * month as a grid. Date setters, month and year steps and clicks all end in SetParts, which checks
 * the parts, stores them together, asks for a repaint and calls Change. Painting and clicks both
 * ask DayAt which day a cell holds, worked out afresh from the stored year and month.
 */
#include "app/widgets/calendar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>

#include "platform/program_clock.h"
#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/graphics.h"

namespace marvolen {

tk::TDateTime FechaDeHoy() {
  return platform::ProgramDate();
}

TCalendar::TCalendar(QWidget* parent) : tk::TWidget<QWidget>(parent) {
  SetColor(tk::clWindow);
  setFocusPolicy(Qt::StrongFocus);
  SetCalendarDate(FechaDeHoy());
}

void TCalendar::SetCalendarDate(tk::TDateTime date) {
  int32_t year = 0, month = 0, day = 0;
  if (!platform::TryDecodeDate(date, year, month, day)) return;
  SetParts(year, month, day);
}

// The day is clamped, not refused: NextMonth from 31 January passes day 31 for February and lands
// on 28 or 29. A year or month out of range changes nothing, which is what stops PrevMonth in
// January of year 1.
void TCalendar::SetParts(int32_t year, int32_t month, int32_t day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return;
  day = std::clamp(day, 1, platform::DaysInMonth(year, month));
  if (year == year_ && month == month_ && day == day_) return;
  // Encoding goes into a local first, so a failure leaves the four stored fields agreeing with
  // each other.
  tk::TDateTime date = 0;
  if (!tk::TryEncodeDate(year, month, day, date)) return;
  year_ = year;
  month_ = month;
  day_ = day;
  date_ = date;
  update();
  Change();
}

void TCalendar::SetDay(int32_t day) {
  SetParts(year_, month_, day);
}
void TCalendar::SetMonth(int32_t month) {
  SetParts(year_, month, day_);
}
void TCalendar::SetYear(int32_t year) {
  SetParts(year, month_, day_);
}

void TCalendar::SetStartOfWeek(int32_t day) {
  startOfWeek_ = std::clamp(day, 0, 6);
  update();
}

void TCalendar::PrevMonth() {
  if (month_ == 1)
    SetParts(year_ - 1, 12, day_);
  else
    SetParts(year_, month_ - 1, day_);
}

void TCalendar::NextMonth() {
  if (month_ == 12)
    SetParts(year_ + 1, 1, day_);
  else
    SetParts(year_, month_ + 1, day_);
}

void TCalendar::PrevYear() {
  SetParts(year_ - 1, month_, day_);
}
void TCalendar::NextYear() {
  SetParts(year_ + 1, month_, day_);
}

int32_t TCalendar::FirstColumn() const {
  const tk::TDateTime first = tk::EncodeDate(year_, month_, 1);
  const int32_t weekDay = platform::DayOfWeek(first) - 1;  // 0 Sunday
  // Adding 7 keeps the sum positive before the remainder. A month starting on Sunday (0) in a week
  // starting on Monday (1) gives (0 - 1 + 7) % 7 = 6, the last column.
  return (weekDay - startOfWeek_ + 7) % 7;
}

int32_t TCalendar::DayAt(int32_t column, int32_t row) const {
  if (row < 1 || row >= kRows || column < 0 || column >= kColumns) return 0;
  // With the first day in column 6, row 2 column 0 gives 7 + 0 - 6 + 1 = 2, the day after it.
  const int32_t day = (row - 1) * kColumns + column - FirstColumn() + 1;
  return day >= 1 && day <= platform::DaysInMonth(year_, month_) ? day : 0;
}

QString TCalendar::CellText(int32_t column, int32_t row) const {
  if (column < 0 || column >= kColumns) return {};
  if (row == 0) {
    // 2 January 2000 was a Sunday.
    const tk::TDateTime sunday = tk::EncodeDate(2000, 1, 2);
    const int32_t weekDay = (column + startOfWeek_) % 7;
    return QString::fromStdString(tk::FormatDateTimeText("ddd", sunday + weekDay));
  }
  const int32_t day = DayAt(column, row);
  return day == 0 ? QString() : QString::number(day);
}

QRect TCalendar::CellRect(int32_t column, int32_t row) const {
  // Edges are scaled instead of adding up a fixed cell width, so neighbours meet and the remainder
  // is spread: at width 100 they are 0, 14, 28, 42, 57, 71, 85 and 100.
  const int32_t left = column * width() / kColumns;
  const int32_t right = (column + 1) * width() / kColumns;
  const int32_t top = row * height() / kRows;
  const int32_t bottom = (row + 1) * height() / kRows;
  return QRect(left, top, right - left, bottom - top);
}

bool TCalendar::MouseToCell(QPoint at, int32_t& column, int32_t& row) const {
  if (!rect().contains(at)) return false;
  column = std::min(at.x() * kColumns / std::max(width(), 1), kColumns - 1);
  row = std::min(at.y() * kRows / std::max(height(), 1), kRows - 1);
  return true;
}

void TCalendar::DrawCell(TCellCanvas& canvas, int32_t column, int32_t row, const QRect& rect) {
  QPainter& painter = canvas.Painter;
  painter.fillRect(rect, canvas.BrushColor);
  painter.setFont(canvas.Font);
  painter.setPen(canvas.FontColor);
  painter.drawText(rect, Qt::AlignCenter, CellText(column, row));
}

void TCalendar::Change() {
  if (OnChange) tk::Fire(this, [&] { OnChange(this); });
}

void TCalendar::Paint() {
  QPainter painter(this);
  const QColor background = tk::ColorToQColor(Color());
  const QColor text = palette().color(QPalette::Text);
  for (int32_t row = 0; row < kRows; ++row) {
    for (int32_t column = 0; column < kColumns; ++column) {
      const bool selected = row > 0 && DayAt(column, row) == day_;
      QFont font = Font();
      font.setBold(row == 0);
      // A fresh canvas for each cell keeps colour or font changes made by a DrawCell override from
      // reaching the next one.
      TCellCanvas canvas{painter, selected ? tk::ColorToQColor(tk::clHighlight) : background,
                         selected ? tk::ColorToQColor(tk::clHighlightText) : text, font};
      painter.save();
      DrawCell(canvas, column, row, CellRect(column, row));
      painter.restore();
    }
  }
}

void TCalendar::paintEvent(QPaintEvent* /*event*/) {
  Paint();
}

void TCalendar::mousePressEvent(QMouseEvent* event) {
  lastMouse_ = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    int32_t column = 0, row = 0;
    if (MouseToCell(lastMouse_, column, row)) {
      const int32_t day = DayAt(column, row);
      if (day != 0) SetDay(day);
    }
  }
  QWidget::mousePressEvent(event);
}

void TCalendar::mouseDoubleClickEvent(QMouseEvent* event) {
  lastMouse_ = event->position().toPoint();
  // Qt's default handler passes a double-click on to mousePressEvent, so a left double-click goes
  // through the day selection there too.
  QWidget::mouseDoubleClickEvent(event);
}

}  // namespace marvolen
