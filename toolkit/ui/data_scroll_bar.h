#pragma once
// TDataScrollBar: the vertical scroll bar of the grids. It shows where the
// dataset stands: RecNo of RecordCount while the dataset is sequenced, and
// three positions (at the beginning, in between, at the end) otherwise. Its
// arrows move one record, its page areas one page of rows, and dragging it
// goes to that record number (sequenced) or to the first or last record.

#include <QScrollBar>

#include <cstdint>

#include "toolkit/data/data_link.h"

namespace tk {

class TDataScrollBar : public QScrollBar {
 public:
  // owner is the control named as the sender of an escaping exception.
  TDataScrollBar(TDataLink* link, TObject* owner, QWidget* parent);

  void SetPageRows(int32_t rows);
  // Reads the dataset's position again.
  void UpdatePosition();

 private:
  void Action(int action);

  TDataLink* link_;
  TObject* owner_;
  int32_t pageRows_ = 1;
  bool updating_ = false;
};

}  // namespace tk
