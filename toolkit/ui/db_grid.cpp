/*
 * Shows a window of dataset records in a table view and turns keys, wheel turns and clicks into
 * moves of the dataset. Input goes one way, from the view through the grid to the dataset; the
 * dataset's notices come back through the link, which has the model refreshed and the highlight
 * set to the current record. Column changes run down a chain: BuildColumns picks the columns,
 * ApplyColumns sizes them, UpdateRowCount fits the link's buffer window to the viewport. The model
 * keeps the counts it last announced but no cell text, so a cell is read from the link's buffers
 * when asked for.
 */
#include "toolkit/ui/db_grid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include "toolkit/data/data_set.h"
#include "toolkit/ui/data_scroll_bar.h"
#include "toolkit/ui/event_guard.h"

namespace tk {
namespace {

Qt::Alignment CellAlignment(TAlignment alignment) {
  switch (alignment) {
    case taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// The row indicator: an arrow while browsing, a bar while editing, a star
// while inserting.
QPixmap IndicatorGlyph(TDataSetState state) {
  // Ten pixels wide, to fit the row header that the grid fixes at 12. The transparent fill lets
  // the header's own face show around the glyph.
  QPixmap pixmap(10, 14);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1.5));
  painter.setBrush(Qt::black);
  if (state == dsEdit) {
    painter.drawLine(QPointF(5, 2), QPointF(5, 12));
    painter.drawLine(QPointF(3, 2), QPointF(7, 2));
    painter.drawLine(QPointF(3, 12), QPointF(7, 12));
  } else if (state == dsInsert) {
    painter.drawLine(QPointF(5, 3), QPointF(5, 11));
    painter.drawLine(QPointF(1.5, 5), QPointF(8.5, 9));
    painter.drawLine(QPointF(1.5, 9), QPointF(8.5, 5));
  } else {
    // The triangle also stands for states other than edit and insert.
    painter.drawPolygon(QPolygonF{{2, 2}, {2, 12}, {8, 7}});
  }
  return pixmap;
}

}  // namespace

// ---- The link -----------------------------------------------------------------------

class TDBGrid::TGridLink : public TDataLink {
 public:
  explicit TGridLink(TDBGrid* grid) : grid_(grid) { SetVisualControl(true); }

 protected:
  void ActiveChanged() override { grid_->LinkActiveChanged(); }
  void DataSetChanged() override { grid_->LinkDataChanged(); }
  // The distance scrolled is ignored: the model has the whole window painted again from the
  // buffers, so there is nothing to shift.
  void DataSetScrolled(int32_t) override { grid_->LinkDataChanged(); }
  // The indicator glyph depends on the dataset's state, so a change of state must repaint the row
  // header even when no cell changed.
  void EditingChanged() override { grid_->LinkDataChanged(); }
  void LayoutChanged() override { grid_->LinkLayoutChanged(); }
  void RecordChanged(TField*) override { grid_->LinkDataChanged(); }

 private:
  TDBGrid* grid_;
};

// ---- The view -----------------------------------------------------------------------

class TDBGrid::TGridView : public QTableView {
 public:
  explicit TGridView(TDBGrid* grid) : QTableView(grid), grid_(grid) {}

  // These two open the protected handlers of the table view to the grid's event filter. The
  // qualified call goes straight to the base handling and so does not pass through the filter a
  // second time.
  bool BaseEvent(QEvent* event) { return QTableView::event(event); }
  bool BaseViewportEvent(QEvent* event) { return QTableView::viewportEvent(event); }

 protected:
  // The table view's own key navigation is left out on purpose: it would move the current cell
  // without moving the dataset. Unhandled keys are accepted too, so they do not travel on to the
  // parent.
  void keyPressEvent(QKeyEvent* event) override {
    grid_->KeyDown(event->key(), event->modifiers());
    event->accept();
  }
  void wheelEvent(QWheelEvent* event) override {
    grid_->Wheel(event->angleDelta().y());
    event->accept();
  }
  void mousePressEvent(QMouseEvent* event) override {
    // The base handler is not called, so the view takes the focus itself and Qt does not select a
    // cell on its own. Other buttons than left and right only give focus.
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
      grid_->ClickAt(event->position().toPoint());
    event->accept();
  }
  // Moves and releases are swallowed because the base handlers would let a drag select cells away
  // from the current record.
  void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  // The second press of a double click lands where the first did; the
  // grid's OnDblClick follows.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

 private:
  TDBGrid* grid_;
};

// ---- The model: the cells of the link's window ----------------------------------

class TGridModel : public QAbstractTableModel {
 public:
  explicit TGridModel(TDBGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

  // The counts are the ones last announced by a reset, not the link's present ones, so the view
  // does not see them change without notice. A valid parent has no rows, since the table is flat.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : columns_;
  }
  Qt::ItemFlags flags(const QModelIndex&) const override {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // BuildColumns rewrites shown_ before Reset announces the new count, so an index made for the
    // old columns may lie beyond the end here.
    if (!index.isValid() || index.column() >= static_cast<int>(grid_->shown_.size())) return {};
    const TColumn* column = grid_->shown_[static_cast<size_t>(index.column())];
    if (role == Qt::TextAlignmentRole)
      return QVariant::fromValue(CellAlignment(column->Alignment()));
    if (role != Qt::DisplayRole) return {};
    return CellText(index.row(), column->Field());
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal) {
      if (section < 0 || section >= static_cast<int>(grid_->shown_.size())) return {};
      const TColumn* column = grid_->shown_[static_cast<size_t>(section)];
      if (role == Qt::DisplayRole) return column->TitleCaption();
      if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(CellAlignment(column->TitleAlignment()));
      return {};
    }
    if (role == Qt::DisplayRole) return QString();
    // Row() is -1 without an active dataset and then matches no section. Otherwise the glyph sits
    // on the section of the current record alone.
    if (role == Qt::DecorationRole && section == grid_->Row() && grid_->dataLink_->Active())
      return IndicatorGlyph(grid_->DataSet()->State());
    return {};
  }

  // The text of a field in row `row` of the window, read from its buffer.
  QString CellText(int32_t row, TField* field) const {
    // Points the link at the wanted row, reads the field and points it back. With record 3 active
    // and row 5 painted, the link goes to 5 and returns to 3. Without the return, Row() would
    // report the painted row and the highlight would follow it.
    TDataLink& link = *grid_->dataLink_;
    if (field == nullptr || row < 0 || row >= link.RecordCount()) return {};
    const int32_t active = link.ActiveRecord();
    link.SetActiveRecord(row);
    std::string text;
    try {
      text = field->DisplayText();
    } catch (...) {
      // An exception must not unwind through Qt's painting, so it is passed on for later and the
      // cell stays blank. Catching it here also lets the active record be restored below.
      PassExceptionLater(std::current_exception(), grid_);
    }
    link.SetActiveRecord(active);
    return QString::fromStdString(text);
  }

  // Shows the window the link holds now.
  void Refresh() {
    const int32_t rows = grid_->dataLink_->Active() ? grid_->dataLink_->RecordCount() : 0;
    const int32_t columns = static_cast<int32_t>(grid_->shown_.size());
    // A change of either count needs a reset, which drops the view's selection. Callers therefore
    // run SyncSelection afterwards.
    if (rows != rows_ || columns != columns_) {
      beginResetModel();
      rows_ = rows;
      columns_ = columns;
      endResetModel();
      return;
    }
    // With no rows or no columns there is no last index to build the range from.
    if (rows_ > 0 && columns_ > 0)
      emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1), {Qt::DisplayRole});
    if (rows_ > 0) emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
  }

  // The columns changed: everything is laid out again.
  void Reset() {
    // Resets even when both counts stay the same, because another field, title or alignment may
    // now stand behind a column.
    beginResetModel();
    rows_ = grid_->dataLink_->Active() ? grid_->dataLink_->RecordCount() : 0;
    columns_ = static_cast<int32_t>(grid_->shown_.size());
    endResetModel();
  }

 private:
  TDBGrid* grid_;
  int32_t rows_ = 0;
  int32_t columns_ = 0;
};

// ---- TColumn --------------------------------------------------------------------------

void TColumn::SetFieldName(const std::string& name) {
  fieldName_ = name;
  // The field is looked up by name in BuildColumns, so ApplyColumns alone would leave the column
  // on its former field.
  grid_->BuildColumns();
}

QString TColumn::TitleCaption() const {
  // The flag decides, not the text, so a caption cleared on purpose is not replaced by the field's
  // label.
  if (titleCaptionSet_ || field_ == nullptr) return titleCaption_;
  return QString::fromStdString(field_->DisplayLabel());
}

void TColumn::SetTitleCaption(const QString& caption) {
  titleCaption_ = caption;
  titleCaptionSet_ = true;
  grid_->ApplyColumns();
}

void TColumn::SetTitleAlignment(TAlignment alignment) {
  titleAlignment_ = alignment;
  grid_->ApplyColumns();
}

TAlignment TColumn::Alignment() const {
  if (alignmentSet_ || field_ == nullptr) return alignment_;
  return field_->Alignment();
}

void TColumn::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  alignmentSet_ = true;
  grid_->ApplyColumns();
}

int32_t TColumn::Width() const {
  // Zero is a width that was set; a negative one means unset. An unset width is worked out on each
  // call: 12 digits of 7 pixels make 84, a title of 90 pixels raises that to 90, and the 6 pixels
  // of margin give 96. Without a field, 10 digits are assumed.
  if (width_ >= 0) return width_;
  const QFontMetrics metrics(grid_->view_->font());
  const int32_t digits = field_ != nullptr ? field_->DisplayWidth() : 10;
  int32_t width = digits * metrics.horizontalAdvance(u'0');
  if (grid_->options_.Contains(dgTitles))
    width = std::max(width, QFontMetrics(grid_->TitleFont()).horizontalAdvance(TitleCaption()));
  return width + 6;
}

void TColumn::SetWidth(int32_t width) {
  // A negative width is raised to 0, since it would otherwise read as unset.
  width_ = std::max(width, 0);
  grid_->ApplyColumns();
}

void TColumn::SetVisible(bool visible) {
  visible_ = visible;
  grid_->BuildColumns();
}

// ---- TDBGrid --------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* parent)
    : TWidget<QFrame>(parent), dataLink_(std::make_unique<TGridLink>(this)) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  model_ = new TGridModel(this);
  view_ = new TGridView(this);
  view_->setObjectName(QStringLiteral("view"));
  view_->setFrameStyle(QFrame::NoFrame);
  view_->setModel(model_);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab leaves the grid for the next control instead of walking through the cells.
  view_->setTabKeyNavigation(false);
  // The view's own vertical bar would cover just the rows in the window. The separate scroll bar
  // speaks for the whole dataset.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setWordWrap(false);
  // UpdateRowCount divides the viewport's height by this number, so the row header's sections are
  // fixed at the same height.
  rowHeight_ = view_->fontMetrics().height() + 4;
  QHeaderView* rows = view_->verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(1);
  rows->setDefaultSectionSize(rowHeight_);
  rows->setFixedWidth(12);
  rows->setSectionsClickable(false);
  view_->horizontalHeader()->setHighlightSections(false);
  view_->horizontalHeader()->setSectionsClickable(false);
  view_->horizontalHeader()->setMinimumSectionSize(1);
  // Focus given to the grid lands on the view, whose key and focus events come back through the
  // event filter.
  setFocusProxy(view_);
  scrollBar_ = new TDataScrollBar(dataLink_.get(), this, this);
  corner_ = new QWidget(this);
  corner_->setObjectName(QStringLiteral("Corner"));
  corner_->setAutoFillBackground(true);
  corner_->hide();
  // The horizontal bar comes and goes with the columns' widths; the view
  // shows or hides it as its range changes (before this runs).
  connect(view_->horizontalScrollBar(), &QAbstractSlider::rangeChanged, this,
          [this] { PlaceScrollBars(); });
  // Two filters are needed: keys and focus reach the view itself, while mouse events and the
  // resizing that counts reach its viewport.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  // Must follow the creation of the model, view and scroll bar, because it runs through
  // ApplyColumns and uses all three.
  SetOptions(TDBGridOptions{dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs,
                            dgConfirmDelete, dgCancelOnExit});
  resize(320, 120);
}

TDBGrid::~TDBGrid() {
  // The view is a child widget and outlives the grid's own members, as the base class destroys it.
  // Its last events must not come back to the grid.
  view_->removeEventFilter(this);
  view_->viewport()->removeEventFilter(this);
  // The link is detached while the model and view still exist, since its notices call into both.
  dataLink_->SetDataSource(nullptr);
}

TDataSource* TDBGrid::DataSource() const {
  return dataLink_->DataSource();
}

TDataSet* TDBGrid::DataSet() const {
  return dataLink_->DataSet();
}

QTableView* TDBGrid::View() const {
  return view_;
}

void TDBGrid::SetDataSource(TDataSource* source) {
  dataLink_->SetDataSource(source);
  // Builds the columns for the new source directly, without relying on the link to report a
  // change. A second build does no harm, as it starts afresh.
  LinkActiveChanged();
}

void TDBGrid::SetOptions(TDBGridOptions options) {
  options_ = options;
  view_->horizontalHeader()->setVisible(options.Contains(dgTitles));
  view_->verticalHeader()->setVisible(options.Contains(dgIndicator));
  // The table view draws lines in both directions or in neither, so either option brings both.
  view_->setShowGrid(options.Contains(dgColLines) || options.Contains(dgRowLines));
  view_->setSelectionBehavior(options.Contains(dgRowSelect) ? QAbstractItemView::SelectRows
                                                            : QAbstractItemView::SelectItems);
  view_->horizontalHeader()->setSectionResizeMode(
      options.Contains(dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
  // Comes last: the title option enters into the widths and row select into how the highlight is
  // set.
  ApplyColumns();
}

TColumn* TDBGrid::AddColumn() {
  columns_.push_back(std::make_unique<TColumn>(this));
  BuildColumns();
  // The pointer stays good when more columns are added, because the vector moves the owners and
  // not the columns.
  return columns_.back().get();
}

TColumn* TDBGrid::Columns(int32_t index) const {
  // Counts persistent columns, hidden ones included. The columns made from the dataset's fields
  // are reached through VisibleColumns instead.
  if (index < 0 || index >= ColumnCount()) return nullptr;
  return columns_[static_cast<size_t>(index)].get();
}

void TDBGrid::SetSelectedIndex(int32_t index) {
  // With three columns, 5 becomes 2 and -1 becomes 0, so the arrow keys may step past either end.
  // The inner max keeps the upper bound at 0 when no column is shown, as std::clamp needs bounds
  // in order.
  selectedIndex_ = std::clamp(index, 0, std::max(static_cast<int32_t>(shown_.size()) - 1, 0));
  SyncSelection();
}

TField* TDBGrid::SelectedField() const {
  if (shown_.empty()) return nullptr;
  return shown_[static_cast<size_t>(
                    std::min<int32_t>(selectedIndex_, static_cast<int32_t>(shown_.size()) - 1))]
      ->Field();
}

void TDBGrid::SetColor(TColor color) {
  TControl::SetColor(color);
  // The titles, the indicator and the scroll bar keep the button face.
  for (QWidget* fixed : {static_cast<QWidget*>(scrollBar_), corner_,
                         static_cast<QWidget*>(view_->horizontalHeader()),
                         static_cast<QWidget*>(view_->verticalHeader())})
    fixed->setPalette(QApplication::palette(fixed));
}

QFont TDBGrid::TitleFont() const {
  return view_->horizontalHeader()->font();
}

void TDBGrid::SetTitleFont(const QFont& font) {
  view_->horizontalHeader()->setFont(font);
  // Unset widths measure the title in this font, so they are worked out again.
  ApplyColumns();
}

int32_t TDBGrid::VisibleRowCount() const {
  // This is the room, not the number of records: a short dataset fills fewer rows than this.
  return dataLink_->BufferCount();
}

int32_t TDBGrid::Row() const {
  return dataLink_->Active() ? dataLink_->ActiveRecord() : -1;
}

void TDBGrid::LinkActiveChanged() {
  BuildColumns();
}

void TDBGrid::LinkLayoutChanged() {
  BuildColumns();
}

void TDBGrid::LinkDataChanged() {
  // The model comes first, as SyncSelection needs its row count to match the window and a reset
  // would wipe a selection made earlier.
  model_->Refresh();
  SyncSelection();
}

void TDBGrid::BuildColumns() {
  TDataSet* dataSet = dataLink_->Active() ? DataSet() : nullptr;
  // shown_ points into columns_ or defaultColumns_, so it is emptied before the default columns
  // are destroyed below.
  shown_.clear();
  if (!columns_.empty()) {
    for (const auto& column : columns_) {
      // Fields are looked up afresh and dropped when the dataset is not active, so a column does
      // not hold on to a field of a closed dataset. Hidden columns get theirs as well.
      column->field_ = dataSet != nullptr ? dataSet->FindField(column->fieldName_) : nullptr;
      if (column->visible_) shown_.push_back(column.get());
    }
  } else {
    defaultColumns_.clear();
    if (dataSet != nullptr) {
      for (TField* field : dataSet->Fields()) {
        if (!field->Visible()) continue;
        auto column = std::make_unique<TColumn>(this);
        column->fieldName_ = field->FieldName();
        column->field_ = field;
        // The raw pointer is taken before the owner is moved away; the move leaves the column at
        // its address.
        shown_.push_back(column.get());
        defaultColumns_.push_back(std::move(column));
      }
    }
  }
  ApplyColumns();
}

void TDBGrid::ApplyColumns() {
  // The view must know the new columns before they can be given widths.
  model_->Reset();
  for (size_t i = 0; i < shown_.size(); ++i)
    view_->setColumnWidth(static_cast<int>(i), shown_[i]->Width());
  // The columns may have become fewer: index 4 with three columns left becomes 2.
  selectedIndex_ =
      std::clamp(selectedIndex_, 0, std::max(static_cast<int32_t>(shown_.size()) - 1, 0));
  UpdateRowCount();
}

void TDBGrid::UpdateRowCount() {
  // Counts whole rows: a height of 215 with rows of 20 gives 10, and 15 pixels stay empty. A
  // viewport still without height gets 1.
  const int32_t rows = std::max(1, view_->viewport()->height() / rowHeight_);
  scrollBar_->SetPageRows(rows);
  // An unchanged count is not passed on, so laying out the columns again leaves the link's window
  // alone.
  if (rows != dataLink_->BufferCount()) dataLink_->SetBufferCount(rows);
  model_->Refresh();
  SyncSelection();
}

void TDBGrid::SyncSelection() {
  // The flag turns back a nested call, should setting the selection or the scroll bar lead here
  // again.
  if (syncing_) return;
  syncing_ = true;
  QItemSelectionModel* selection = view_->selectionModel();
  const int32_t row = Row();
  if (row >= 0 && row < model_->rowCount({}) && !shown_.empty()) {
    const bool rowSelect = options_.Contains(dgRowSelect);
    const QModelIndex index = model_->index(row, rowSelect ? 0 : selectedIndex_);
    // Rows widens the selection from the one index to its whole row; NoUpdate is zero and adds
    // nothing to the flags.
    selection->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect |
                   (rowSelect ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate));
    view_->scrollTo(index);
  } else {
    selection->clear();
  }
  scrollBar_->UpdatePosition();
  syncing_ = false;
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  PlaceScrollBars();
}

void TDBGrid::PlaceScrollBars() {
  const QRect area = contentsRect();
  const int32_t barWidth = scrollBar_->sizeHint().width();
  // The view gets the width left of the bar. With the area at 1, 398 wide, and a bar of 16, the
  // view covers 1 to 382 and the bar 383 to 398; right() is the last pixel inside, hence the + 1.
  view_->setGeometry(area.left(), area.top(), std::max(area.width() - barWidth, 0), area.height());
  // The table's horizontal scroll bar runs along the bottom of the view: the
  // vertical bar stops above it and a square of the bars' colour fills the
  // corner between them.
  QScrollBar* across = view_->horizontalScrollBar();
  // isVisibleTo gives the right answer even before the grid is on screen, when isVisible would
  // still be false.
  const int32_t acrossHeight = across->isVisibleTo(view_) ? across->height() : 0;
  scrollBar_->setGeometry(area.right() + 1 - barWidth, area.top(), barWidth,
                          std::max(area.height() - acrossHeight, 0));
  corner_->setGeometry(area.right() + 1 - barWidth, area.bottom() + 1 - acrossHeight, barWidth,
                       acrossHeight);
  corner_->setVisible(acrossHeight > 0);
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        // The grid's own events: its handlers first, then the view.
        return HandleEvent(event, [this](QEvent* e) { return view_->BaseEvent(e); });
      default:
        return false;
    }
  }
  if (watched == view_->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::ContextMenu:
        return HandleEvent(event, [this](QEvent* e) { return view_->BaseViewportEvent(e); });
      case QEvent::Resize:
        // The viewport is watched and not the grid, because titles and the horizontal bar change
        // its height too. Returning false lets the view handle the resize as well.
        UpdateRowCount();
        return false;
      default:
        return false;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void TDBGrid::KeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (!dataLink_->Active()) return;
  TDataSet* dataSet = DataSet();
  const bool control = modifiers & Qt::ControlModifier;
  const bool rowSelect = options_.Contains(dgRowSelect);
  const int32_t columns = static_cast<int32_t>(shown_.size());
  // The moves do not touch the view here. The dataset's notice reaches the link, which refreshes
  // the grid.
  Fire(this, [&] {
    switch (key) {
      case Qt::Key_Up:
        dataSet->Prior();
        break;
      case Qt::Key_Down:
        dataSet->Next();
        break;
      case Qt::Key_PageUp:
        // A page is the full window: with room for 10 rows the current record moves by 10.
        dataSet->MoveBy(-VisibleRowCount());
        break;
      case Qt::Key_PageDown:
        dataSet->MoveBy(VisibleRowCount());
        break;
      case Qt::Key_Home:
        // Home and End run along the columns, unless Ctrl is held or whole rows are selected, when
        // they go to the ends of the dataset.
        if (control || rowSelect)
          dataSet->First();
        else
          SetSelectedIndex(0);
        break;
      case Qt::Key_End:
        if (control || rowSelect)
          dataSet->Last();
        else
          SetSelectedIndex(columns - 1);
        break;
      case Qt::Key_Left:
        if (!rowSelect) SetSelectedIndex(selectedIndex_ - 1);
        break;
      case Qt::Key_Right:
        if (!rowSelect) SetSelectedIndex(selectedIndex_ + 1);
        break;
      default:
        break;
    }
  });
}

void TDBGrid::Wheel(int32_t delta) {
  if (!dataLink_->Active()) return;
  // One record per notch (120 units), turned towards the end when the wheel
  // turns towards the user.
  wheelRest_ += delta;
  // Fine turns add up: three of 50 make 150, which is one notch with 30 kept. Division rounds
  // towards zero, so -150 gives -1 with -30 kept, and the dataset moves one record on.
  const int32_t notches = wheelRest_ / 120;
  wheelRest_ -= notches * 120;
  if (notches != 0) Fire(this, [&] { DataSet()->MoveBy(-notches); });
}

void TDBGrid::ClickAt(QPoint position) {
  if (!dataLink_->Active()) return;
  const int32_t column = view_->columnAt(position.x());
  // Set before the move, so that the refresh it brings already marks the new column. A click
  // beyond the last column keeps the old one.
  if (column >= 0) selectedIndex_ = column;
  const int32_t row = view_->rowAt(position.y());
  Fire(this, [&] {
    // Rows are positions in the window, so their difference is the distance to move: a click on
    // row 6 with the current record on row 2 moves 4 on. A click below the last record moves
    // nothing.
    if (row >= 0 && row < dataLink_->RecordCount()) DataSet()->MoveBy(row - Row());
  });
  // Needed when the click stays on the current record and just the column changes, as no notice
  // may come then.
  SyncSelection();
}

}  // namespace tk
