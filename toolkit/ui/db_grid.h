#pragma once
// TDBGrid: a read-only grid over a data source.
//
// The grid shows as many rows as fit in it, and no more: its link asks the
// dataset for a buffer window of that many records, and the table view's
// model reads the cells straight from those buffers (the link's
// SetActiveRecord), never from a copy of the table. The highlighted row is
// always the dataset's current record. Keys (arrows, page keys, Home, End),
// the wheel, clicks and the scroll bar move the dataset, and the grid shows
// the window the dataset then holds. The scroll bar shows RecNo of
// RecordCount while the dataset is sequenced and three positions otherwise.
// Cells are never edited: a double click fires OnDblClick.
//
// Columns: the persistent columns added with AddColumn, or else one column
// per visible field of the dataset. A column shows its field's DisplayText
// (OnGetText, display formats and lookup fields included), aligned as the
// field says unless the column says otherwise, under a title with its own
// caption and alignment.

#include <QFont>
#include <QFrame>
#include <QTableView>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/set.h"
#include "toolkit/ui/control.h"

namespace tk {

class TDBGrid;
class TDataScrollBar;
class TGridModel;

enum TDBGridOption : uint8_t {
  dgEditing,
  dgTitles,
  dgIndicator,
  dgColumnResize,
  dgColLines,
  dgRowLines,
  dgTabs,
  dgRowSelect,
  dgAlwaysShowSelection,
  dgConfirmDelete,
  dgCancelOnExit
};
using TDBGridOptions = TSet<TDBGridOption>;

class TColumn {
 public:
  explicit TColumn(TDBGrid* grid) : grid_(grid) {}

  const std::string& FieldName() const noexcept { return fieldName_; }
  void SetFieldName(const std::string& name);
  // The column's field while the dataset is open, else nullptr.
  TField* Field() const noexcept { return field_; }

  // The title: the field's display label unless set.
  QString TitleCaption() const;
  void SetTitleCaption(const QString& caption);
  TAlignment TitleAlignment() const noexcept { return titleAlignment_; }
  void SetTitleAlignment(TAlignment alignment);
  // The cells' alignment: the field's unless set.
  TAlignment Alignment() const;
  void SetAlignment(TAlignment alignment);
  // Pixels: from the field's display width unless set.
  int32_t Width() const;
  void SetWidth(int32_t width);
  bool Visible() const noexcept { return visible_; }
  void SetVisible(bool visible);

 private:
  friend class TDBGrid;
  TDBGrid* grid_;
  std::string fieldName_;
  TField* field_ = nullptr;
  QString titleCaption_;
  bool titleCaptionSet_ = false;
  TAlignment titleAlignment_ = taLeftJustify;
  TAlignment alignment_ = taLeftJustify;
  bool alignmentSet_ = false;
  int32_t width_ = -1;
  bool visible_ = true;
};

class TDBGrid : public TWidget<QFrame> {
 public:
  explicit TDBGrid(QWidget* parent);
  ~TDBGrid() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;

  TDBGridOptions Options() const { return options_; }
  void SetOptions(TDBGridOptions options);
  bool ReadOnly() const { return true; }

  // Persistent columns (once one is added the dataset's fields no longer
  // make the columns).
  TColumn* AddColumn();
  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  TColumn* Columns(int32_t index) const;
  // The columns shown, in order.
  const std::vector<TColumn*>& VisibleColumns() const { return shown_; }
  // The column of the highlighted cell (without row select).
  int32_t SelectedIndex() const { return selectedIndex_; }
  void SetSelectedIndex(int32_t index);
  TField* SelectedField() const;

  void SetColor(TColor color) override;
  QFont TitleFont() const;
  void SetTitleFont(const QFont& font);

  // Rows the grid has room for (the link's window).
  int32_t VisibleRowCount() const;
  // Row of the current record among the rows shown.
  int32_t Row() const;
  QTableView* View() const;
  TDataScrollBar* ScrollBar() const { return scrollBar_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TGridLink;
  class TGridView;
  friend class TColumn;
  friend class TGridModel;

  void LinkActiveChanged();
  void LinkDataChanged();
  void LinkLayoutChanged();
  void BuildColumns();
  void ApplyColumns();
  void UpdateRowCount();
  void SyncSelection();
  void PlaceScrollBars();
  void KeyDown(int key, Qt::KeyboardModifiers modifiers);
  void Wheel(int32_t delta);
  void ClickAt(QPoint position);

  std::unique_ptr<TGridLink> dataLink_;
  TGridModel* model_ = nullptr;
  TGridView* view_ = nullptr;
  TDataScrollBar* scrollBar_ = nullptr;
  QWidget* corner_ = nullptr;
  std::vector<std::unique_ptr<TColumn>> columns_;
  std::vector<std::unique_ptr<TColumn>> defaultColumns_;
  std::vector<TColumn*> shown_;
  TDBGridOptions options_;
  int32_t selectedIndex_ = 0;
  int32_t wheelRest_ = 0;
  int32_t rowHeight_ = 18;
  bool syncing_ = false;
};

}  // namespace tk
