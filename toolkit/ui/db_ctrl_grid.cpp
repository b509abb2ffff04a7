/*
 * Shows several records with a single set of live controls. Resizing, a change of source, row
 * count or colour, and link events other than a field change meet in DataChanged, which retakes
 * the pictures, places the live panel, updates the bar and asks for a repaint; paintEvent then
 * draws from pictures_ without touching the dataset's rows. Input runs the other way: mouse, wheel
 * and keys just move the dataset, and the link reports the move back. The picture pass borrows the
 * link's active record and has to restore it.
 */
#include "toolkit/ui/db_ctrl_grid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include "toolkit/ui/data_scroll_bar.h"
#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/field_control.h"

namespace tk {

class TDBCtrlGrid::TCtrlGridLink : public TDataLink {
 public:
  explicit TCtrlGridLink(TDBCtrlGrid* grid) : grid_(grid) { SetVisualControl(true); }

 protected:
  void ActiveChanged() override { grid_->DataChanged(); }
  void DataSetChanged() override { grid_->DataChanged(); }
  void DataSetScrolled(int32_t) override { grid_->DataChanged(); }
  void LayoutChanged() override { grid_->DataChanged(); }
  // A field change in the current record shows in the live controls, so the other rows' pictures
  // are kept.
  void RecordChanged(TField*) override { grid_->PlacePanel(); }

 private:
  TDBCtrlGrid* grid_;
};

// The panel of the current record: the parent of the live controls.
class TDBCtrlGrid::TPanelArea : public TWidget<QWidget> {
 public:
  explicit TPanelArea(QWidget* parent) : TWidget<QWidget>(parent) { setAutoFillBackground(true); }
  // Only the background: the controls keep their own colours.
  void Paint(TColor color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorToQColor(color));
    setPalette(palette);
  }
};

TDBCtrlGrid::TDBCtrlGrid(QWidget* parent)
    : TWidget<QFrame>(parent), dataLink_(std::make_unique<TCtrlGridLink>(this)) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  panel_ = new TPanelArea(this);
  panel_->setObjectName(QStringLiteral("Panel"));
  panel_->Paint(selectedColor_);
  scrollBar_ = new TDataScrollBar(dataLink_.get(), this, this);
  dataLink_->SetBufferCount(rowCount_);
  resize(200, 216);
}

TDBCtrlGrid::~TDBCtrlGrid() {
  // Detaches while the panel and the bar still exist, because a notification from the link runs
  // DataChanged, which uses both.
  dataLink_->SetDataSource(nullptr);
}

TDataSource* TDBCtrlGrid::DataSource() const {
  return dataLink_->DataSource();
}

void TDBCtrlGrid::SetDataSource(TDataSource* source) {
  dataLink_->SetDataSource(source);
  DataChanged();
}

QWidget* TDBCtrlGrid::Panel() const {
  return panel_;
}

void TDBCtrlGrid::SetRowCount(int32_t rows) {
  // At least one row, since PanelHeight divides by this number.
  rowCount_ = std::max(rows, 1);
  dataLink_->SetBufferCount(rowCount_);
  scrollBar_->SetPageRows(rowCount_);
  DataChanged();
}

int32_t TDBCtrlGrid::PanelHeight() const {
  // Whole pixels: a height of 212 with 3 rows gives 70 each and leaves 2 unused at the bottom. The
  // minimum of 1 keeps the division in mousePressEvent valid when the grid is flat.
  return std::max(contentsRect().height() / rowCount_, 1);
}

int32_t TDBCtrlGrid::PanelWidth() const {
  return std::max(contentsRect().width() - scrollBar_->sizeHint().width(), 1);
}

void TDBCtrlGrid::SetSelectedColor(TColor color) {
  selectedColor_ = color;
  panel_->Paint(color);
}

void TDBCtrlGrid::SetColor(TColor color) {
  panelColor_ = color;
  TControl::SetColor(color);
  // The bar gets the application's palette explicitly so that it does not take the grid's colour,
  // and the live panel is painted again in its own.
  scrollBar_->setPalette(QApplication::palette(scrollBar_));
  panel_->Paint(selectedColor_);
  DataChanged();
}

int32_t TDBCtrlGrid::PanelIndex() const {
  return dataLink_->Active() ? dataLink_->ActiveRecord() : 0;
}

void TDBCtrlGrid::DataChanged() {
  TakePictures();
  PlacePanel();
  scrollBar_->UpdatePosition();
  update();
}

void TDBCtrlGrid::TakePictures() {
  // Showing fields and resizing the panel can lead back to DataChanged; the flag stops a second
  // pass from starting inside the first.
  if (takingPictures_) return;
  std::vector<TFieldControl*> controls;
  for (QWidget* child : panel_->findChildren<QWidget*>())
    if (auto* control = dynamic_cast<TFieldControl*>(child)) controls.push_back(control);
  // A control holding an unsaved change keeps the pictures as they are.
  for (TFieldControl* control : controls)
    if (control->DataLink().IsModified()) return;
  // Cleared after the check for unsaved changes, so an early return there keeps the old pictures.
  // A null pixmap marks a row that paintEvent fills with the plain colour, such as one past the
  // last record.
  pictures_.assign(static_cast<size_t>(rowCount_), QPixmap());
  if (!dataLink_->Active()) return;
  takingPictures_ = true;
  const int32_t active = dataLink_->ActiveRecord();
  const int32_t count = dataLink_->RecordCount();
  // The panel takes its final size before it is grabbed, so a picture fits its cell, and the
  // colour of the rows that are not current.
  panel_->resize(PanelWidth(), PanelHeight());
  panel_->Paint(panelColor_);
  for (int32_t row = 0; row < count && row < rowCount_; ++row) {
    if (row == active) continue;
    // Makes the fields read another row of the link's window while the dataset stays on its
    // record.
    dataLink_->SetActiveRecord(row);
    for (TFieldControl* control : controls) control->ShowField();
    pictures_[static_cast<size_t>(row)] = panel_->grab();
    ++paintedRows_;
  }
  // Record and controls go back together. Otherwise the live controls would show the last pictured
  // row, and an edit would start from the wrong values.
  dataLink_->SetActiveRecord(active);
  for (TFieldControl* control : controls) control->ShowField();
  panel_->Paint(selectedColor_);
  takingPictures_ = false;
}

void TDBCtrlGrid::PlacePanel() {
  const QRect area = contentsRect();
  panel_->setGeometry(area.left(), area.top() + PanelIndex() * PanelHeight(), PanelWidth(),
                      PanelHeight());
}

void TDBCtrlGrid::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect area = contentsRect();
  const int32_t height = PanelHeight();
  const int32_t width = PanelWidth();
  const int32_t active = PanelIndex();
  for (int32_t row = 0; row < rowCount_; ++row) {
    const QRect cell(area.left(), area.top() + row * height, width, height);
    // The live panel covers this cell.
    if (row == active) continue;
    const size_t at = static_cast<size_t>(row);
    if (at < pictures_.size() && !pictures_[at].isNull())
      painter.drawPixmap(cell.topLeft(), pictures_[at]);
    else
      painter.fillRect(cell, ColorToQColor(panelColor_));
  }
  painter.setPen(palette().color(QPalette::Mid));
  for (int32_t row = 1; row < rowCount_; ++row) {
    // The separator is the last pixel line of the row above: with a height of 70, row 1 starts at
    // 70 and the line is at 69, counted from the top of the area.
    const int32_t y = area.top() + row * height - 1;
    painter.drawLine(area.left(), y, area.left() + width - 1, y);
  }
}

void TDBCtrlGrid::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  const QRect area = contentsRect();
  const int32_t barWidth = scrollBar_->sizeHint().width();
  scrollBar_->setGeometry(area.right() + 1 - barWidth, area.top(), barWidth, area.height());
  DataChanged();
}

void TDBCtrlGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (!dataLink_->Active()) return;
  const int32_t row = (event->position().toPoint().y() - contentsRect().top()) / PanelHeight();
  Fire(this, [&] {
    // Rows past the loaded records are ignored. The move is relative: a click on row 2 while row 0
    // is current moves by 2.
    if (row >= 0 && row < dataLink_->RecordCount())
      dataLink_->DataSet()->MoveBy(row - dataLink_->ActiveRecord());
  });
}

void TDBCtrlGrid::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (!dataLink_->Active()) return;
  // One wheel notch is 120 units, and finer devices send less, so the remainder is kept: three
  // events of 50 make 150, which is one notch with 30 left. Turning the wheel up is positive and
  // moves towards the first record, hence the minus below.
  wheelRest_ += event->angleDelta().y();
  const int32_t notches = wheelRest_ / 120;
  wheelRest_ -= notches * 120;
  if (notches != 0) Fire(this, [&] { dataLink_->DataSet()->MoveBy(-notches); });
}

void TDBCtrlGrid::keyPressEvent(QKeyEvent* event) {
  if (!dataLink_->Active()) return QFrame::keyPressEvent(event);
  TDataSet* dataSet = dataLink_->DataSet();
  const bool control = event->modifiers() & Qt::ControlModifier;
  bool handled = true;
  Fire(this, [&] {
    switch (event->key()) {
      case Qt::Key_Up:
        dataSet->Prior();
        break;
      case Qt::Key_Down:
        dataSet->Next();
        break;
      case Qt::Key_PageUp:
        dataSet->MoveBy(-rowCount_);
        break;
      case Qt::Key_PageDown:
        dataSet->MoveBy(rowCount_);
        break;
      case Qt::Key_Home:
        // Home and End without Ctrl do nothing but still count as handled, so the base class does
        // not see them.
        if (control) dataSet->First();
        break;
      case Qt::Key_End:
        if (control) dataSet->Last();
        break;
      default:
        handled = false;
        break;
    }
  });
  if (!handled) QFrame::keyPressEvent(event);
}

}  // namespace tk
