#pragma once
// TDBCtrlGrid: a grid of RowCount panels, one per record of the link's
// window. The controls placed on Panel() are live on the current record's
// panel; the other panels are pictures of the same controls showing their
// own rows of the buffer window, taken when the data changes (never while a
// control holds an unsaved change). The current panel takes SelectedColor,
// the others Color. A click on another panel, the wheel, the scroll bar and
// the arrow and page keys move the dataset. Records are neither inserted nor
// deleted here.

#include <QFrame>
#include <QPixmap>

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/ui/control.h"

namespace tk {

class TDataScrollBar;

class TDBCtrlGrid : public TWidget<QFrame> {
 public:
  explicit TDBCtrlGrid(QWidget* parent);
  ~TDBCtrlGrid() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  // The parent of the controls of a panel.
  QWidget* Panel() const;
  int32_t RowCount() const { return rowCount_; }
  void SetRowCount(int32_t rows);
  int32_t PanelHeight() const;
  int32_t PanelWidth() const;
  TColor SelectedColor() const { return selectedColor_; }
  void SetSelectedColor(TColor color);
  void SetColor(TColor color) override;
  // Row of the current record's panel.
  int32_t PanelIndex() const;
  // Times the pictures of the other panels were taken.
  int64_t PaintedRows() const { return paintedRows_; }
  TDataScrollBar* ScrollBar() const { return scrollBar_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class TCtrlGridLink;
  class TPanelArea;

  void DataChanged();
  void TakePictures();
  void PlacePanel();
  void ShowRecordOnPanel();

  std::unique_ptr<TCtrlGridLink> dataLink_;
  TPanelArea* panel_ = nullptr;
  TDataScrollBar* scrollBar_ = nullptr;
  std::vector<QPixmap> pictures_;
  int32_t rowCount_ = 3;
  TColor selectedColor_ = clWindow;
  TColor panelColor_ = clBtnFace;
  int32_t wheelRest_ = 0;
  int64_t paintedRows_ = 0;
  bool takingPictures_ = false;
};

}  // namespace tk
