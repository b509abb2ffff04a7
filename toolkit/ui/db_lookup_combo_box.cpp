/*
 * Shows a closed box with the text of one list record, and a popup that paints the list dataset's
 * current window of records. Both read the list through listLink_, so the dataset's own position
 * serves as the selection in the popup. Arrow keys, clicks and typed letters first move that
 * dataset; SelectCurrent then takes the key of the record it stands on and stores it in the bound
 * field or in keyValue_. KeyValueChanged goes the other way: it locates the record for keyValue_
 * and refreshes text_. DataChange feeds it whenever the bound field changes.
 */
#include "toolkit/ui/db_lookup_combo_box.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>

#include <algorithm>

#include "toolkit/ui/application.h"
#include "toolkit/ui/data_scroll_bar.h"
#include "toolkit/ui/event_guard.h"

namespace tk {

// The link to the list dataset: as many buffers as the drop-down shows.
class TDBLookupComboBox::TListLink : public TDataLink {
 public:
  explicit TListLink(TDBLookupComboBox* owner) : owner_(owner) { SetVisualControl(true); }

 protected:
  void ActiveChanged() override { owner_->ListActiveChanged(); }
  // Defined after TLookupDropDown, because it calls into that class, which is still incomplete
  // here.
  void DataSetChanged() override;
  // A new layout can add or drop the key or list field, so the text is looked up again by field
  // name.
  void LayoutChanged() override { owner_->ListActiveChanged(); }

 private:
  TDBLookupComboBox* owner_;
};

// The drop-down list: the list link's window, painted row by row.
class TLookupDropDown : public QFrame {
 public:
  TLookupDropDown(TDBLookupComboBox* owner, TDataLink* link)
      : QFrame(owner, Qt::Popup), owner_(owner), link_(link) {
    setObjectName(QStringLiteral("DropDown"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setFocusPolicy(Qt::StrongFocus);
    scrollBar_ = new TDataScrollBar(link, owner, this);
  }

  // Open, paintEvent and mousePressEvent share this height; a click lands on the painted row only
  // while they agree.
  int32_t RowHeight() const { return fontMetrics().height() + 2; }

  void Open() {
    // As many rows as DropDownRows, or as the list has records when they are
    // fewer; the scroll bar only when records lie beyond the rows. The link's
    // window holds DropDownRows records whenever the list has that many.
    const int32_t rows = std::max(1, std::min(owner_->dropDownRows_, link_->RecordCount()));
    TDataSet* list = link_->Active() ? link_->DataSet() : nullptr;
    // With 7 rows showing, a sequenced list of 7 records gets no bar and one of 8 does. An
    // unsequenced list gets one as soon as the rows are full, since its count is not relied on.
    const bool more = list != nullptr && rows == owner_->dropDownRows_ &&
                      (!list->IsSequenced() || list->RecordCount() > rows);
    const int32_t barWidth = scrollBar_->sizeHint().width();
    // An empty list still opens one row tall. With 7 rows of 18 pixels and a frame of 1 the height
    // is 7 * 18 + 2 = 128.
    resize(std::max(owner_->width(), 60), rows * RowHeight() + 2 * frameWidth());
    scrollBar_->setGeometry(width() - frameWidth() - barWidth, frameWidth(), barWidth,
                            height() - 2 * frameWidth());
    scrollBar_->setVisible(more);
    scrollBar_->SetPageRows(rows);
    move(owner_->mapToGlobal(QPoint(0, owner_->height())));
    show();
    setFocus(Qt::PopupFocusReason);
  }

  void DataChanged() {
    scrollBar_->UpdatePosition();
    update();
  }

 protected:
  // Each row's text comes from the same field object: SetActiveRecord(row) points the link at one
  // buffered record, and DisplayText then reads that record. The dataset itself does not move.
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    QPainter painter(this);
    TField* field = owner_->ListFieldOf();
    if (field == nullptr || !link_->Active()) return;
    const int32_t active = link_->ActiveRecord();
    const int32_t count = link_->RecordCount();
    const int32_t textWidth =
        width() - 2 * frameWidth() - (scrollBar_->isHidden() ? 0 : scrollBar_->width());
    for (int32_t row = 0; row < count; ++row) {
      const QRect cell(frameWidth(), frameWidth() + row * RowHeight(), textWidth, RowHeight());
      link_->SetActiveRecord(row);
      const QString text = QString::fromStdString(field->DisplayText());
      const bool current = row == active;
      if (current) painter.fillRect(cell, palette().color(QPalette::Highlight));
      painter.setPen(palette().color(current ? QPalette::HighlightedText : QPalette::Text));
      painter.drawText(cell.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    // Without this the link would stay on the last painted row, and later reads of the fields
    // would take the wrong record.
    link_->SetActiveRecord(active);
  }

  // Movement keys only move the dataset; the repaint comes back through the link's DataSetChanged.
  // Keys without a case are swallowed.
  void keyPressEvent(QKeyEvent* event) override {
    TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
    const bool alt = event->modifiers() & Qt::AltModifier;
    Fire(owner_, [&] {
      switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F4:
          owner_->CloseUp(true);
          break;
        case Qt::Key_Escape:
          owner_->CloseUp(false);
          break;
        case Qt::Key_Up:
          // Alt+Up closes the list and accepts the current record, as Enter does; plain Up moves.
          if (alt)
            owner_->CloseUp(true);
          else if (dataSet != nullptr)
            dataSet->Prior();
          break;
        case Qt::Key_Down:
          if (dataSet != nullptr) dataSet->Next();
          break;
        case Qt::Key_PageUp:
          if (dataSet != nullptr) dataSet->MoveBy(-owner_->dropDownRows_);
          break;
        case Qt::Key_PageDown:
          if (dataSet != nullptr) dataSet->MoveBy(owner_->dropDownRows_);
          break;
        case Qt::Key_Home:
          if (dataSet != nullptr) dataSet->First();
          break;
        case Qt::Key_End:
          if (dataSet != nullptr) dataSet->Last();
          break;
        default:
          break;
      }
    });
    event->accept();
  }

  void mousePressEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    if (!rect().contains(at)) {
      // A click outside closes the list without choosing.
      Fire(owner_, [&] { owner_->CloseUp(false); });
      return;
    }
    // With a frame of 1 and rows of 18 pixels, y = 40 gives 39 / 18 = row 2. A row past the last
    // record is rejected below, and the list stays open.
    const int32_t row = (at.y() - frameWidth()) / RowHeight();
    Fire(owner_, [&] {
      if (link_->Active() && row >= 0 && row < link_->RecordCount()) {
        // The move is relative to the active row: a click on row 5 while row 2 is active moves by
        // 3. CloseUp(true) then chooses the record the dataset has reached.
        link_->DataSet()->MoveBy(row - link_->ActiveRecord());
        owner_->CloseUp(true);
      }
    });
  }

  void wheelEvent(QWheelEvent* event) override {
    event->accept();
    // One wheel notch is 120 units; smaller deltas truncate to 0 and do nothing. Turning the wheel
    // up gives a positive delta, so it is negated below to move towards the first record.
    const int32_t notches = event->angleDelta().y() / 120;
    if (notches != 0 && link_->Active()) Fire(owner_, [&] { link_->DataSet()->MoveBy(-notches); });
  }

 private:
  TDBLookupComboBox* owner_;
  // Borrowed from the owner's listLink_, so the popup must go before that link does.
  TDataLink* link_;
  TDataScrollBar* scrollBar_ = nullptr;
};

void TDBLookupComboBox::TListLink::DataSetChanged() {
  // dropDown_ is null while the constructor has not yet built the popup and after the destructor
  // has reset it; the link exists at both times. A hidden popup is skipped, as DropDown refreshes
  // it on opening.
  if (owner_->dropDown_ && owner_->dropDown_->isVisible()) owner_->dropDown_->DataChanged();
}

// ---- TDBLookupComboBox -----------------------------------------------------------

TDBLookupComboBox::TDBLookupComboBox(QWidget* parent)
    : TWidget<QFrame>(parent), listLink_(std::make_unique<TListLink>(this)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  listLink_->SetBufferCount(dropDownRows_);
  dataLink_.SetControl(this);
  dataLink_.OnDataChange = [this](TObject*) { DataChange(); };
  dataLink_.OnActiveChange = [this](TObject*) { DataChange(); };
  dataLink_.OnUpdateData = [this](TObject*) { UpdateData(); };
  dropDown_ = std::make_unique<TLookupDropDown>(this, listLink_.get());
  resize(145, 21);
}

TDBLookupComboBox::~TDBLookupComboBox() {
  // The order matters: the callbacks that capture this go first, then the popup that uses
  // listLink_, and lookupSource_ only after the link has let go of it.
  dataLink_.ClearEvents();
  dropDown_.reset();
  listLink_->SetDataSource(nullptr);
  lookupSource_.reset();
}

TDataSource* TDBLookupComboBox::ListSource() const {
  return listLink_->DataSource();
}

void TDBLookupComboBox::SetListSource(TDataSource* source) {
  listLink_->SetDataSource(source);
  // Called directly, so the text is refreshed whether or not attaching the source reported a
  // change of the active state.
  ListActiveChanged();
}

void TDBLookupComboBox::SetKeyField(const std::string& name) {
  // While the box is bound to a lookup field, the next DataChange replaces this name and the list
  // field's with those of the field.
  keyField_ = name;
  KeyValueChanged();
}

void TDBLookupComboBox::SetListField(const std::string& name) {
  listField_ = name;
  KeyValueChanged();
}

void TDBLookupComboBox::SetDropDownRows(int32_t rows) {
  // Zero and negative values become 1. The link's buffer count must follow this number, because
  // the popup can paint only the records the link holds.
  dropDownRows_ = std::max(rows, 1);
  listLink_->SetBufferCount(dropDownRows_);
}

void TDBLookupComboBox::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  dataLink_.SetReadOnly(readOnly);
}

TDataSet* TDBLookupComboBox::ListDataSet() const {
  return listLink_->Active() ? listLink_->DataSet() : nullptr;
}

TField* TDBLookupComboBox::ListFieldOf() const {
  TDataSet* list = ListDataSet();
  // Looked up by name on every call, so no field pointer is kept that a reopened dataset could
  // leave dangling.
  return list != nullptr ? list->FindField(listField_) : nullptr;
}

void TDBLookupComboBox::ListActiveChanged() {
  KeyValueChanged();
}

void TDBLookupComboBox::SetKeyValue(const Variant& value) {
  // The bound field is not written here; its next DataChange overwrites this value. A user's
  // choice reaches the field through SelectCurrent.
  keyValue_ = value;
  KeyValueChanged();
}

void TDBLookupComboBox::KeyValueChanged() {
  // Cleared first, so a null key, a closed list, an unknown key field or a key without a record
  // leaves the box blank.
  text_.clear();
  TDataSet* list = ListDataSet();
  if (list != nullptr && !keyValue_.IsClear() && !locating_ && list->FindField(keyField_)) {
    // The list dataset stands on the chosen record (its after-scroll runs).
    locating_ = true;
    try {
      if (list->Locate(keyField_, keyValue_, {}))
        if (TField* field = ListFieldOf()) text_ = QString::fromStdString(field->DisplayText());
    } catch (...) {
      // If the flag stayed set after an exception, no later key would be located.
      locating_ = false;
      update();
      throw;
    }
    locating_ = false;
  }
  update();
}

void TDBLookupComboBox::DataChange() {
  TField* field = Field();
  if (field != nullptr && field->Lookup()) {
    // A lookup field names its list itself.
    keyField_ = field->LookupKeyFields();
    listField_ = field->LookupResultField();
    // The source is switched only when the lookup dataset differs, so an ordinary change of record
    // does not reattach the list.
    if (field->LookupDataSet() != nullptr && listLink_->DataSet() != field->LookupDataSet()) {
      if (!lookupSource_) lookupSource_ = std::make_unique<TDataSource>(nullptr);
      lookupSource_->SetDataSet(field->LookupDataSet());
      listLink_->SetDataSource(lookupSource_.get());
    }
    TDataSet* dataSet = field->DataSet();
    // A lookup field's own value is the displayed result. The key is held by another field of the
    // same record, named by KeyFields.
    TField* keyField = dataSet != nullptr ? dataSet->FindField(field->KeyFields()) : nullptr;
    keyValue_ = keyField != nullptr ? keyField->Value() : Variant::Null();
  } else if (field != nullptr) {
    keyValue_ = field->Value();
  } else if (DataSource() != nullptr) {
    // A data source without a usable field shows no choice. Without a data source keyValue_ is
    // left alone, since it is then the only place that holds the choice.
    keyValue_ = Variant::Null();
  }
  KeyValueChanged();
}

// Nothing is left to flush: SelectCurrent writes the field at the moment of choice.
void TDBLookupComboBox::UpdateData() {}

void TDBLookupComboBox::SelectCurrent() {
  TDataSet* list = ListDataSet();
  if (list == nullptr || list->IsEmpty()) return;
  TField* key = list->FindField(keyField_);
  if (key == nullptr) return;
  // Copied before Edit(), which may raise DataChange and so locate the list back on the old key;
  // reading the key field after that would lose the choice.
  const Variant value = key->Value();
  if (TField* field = Field()) {
    // Bound: the choice goes into the edited record, or nowhere.
    if (!dataLink_.Edit()) {
      if (TApplication* app = TApplication::Instance()) app->Beep();
      // The list has already moved to the refused record, so it is put back on the stored key.
      KeyValueChanged();
      return;
    }
    TField* target = field;
    // For a lookup field the choice is written to its key field, not to the field that shows the
    // result.
    if (field->Lookup()) target = field->DataSet()->FindField(field->KeyFields());
    if (target != nullptr) target->SetValue(value);
    // Reads the field back, so keyValue_ and the text show what the field now holds.
    DataChange();
  } else {
    SetKeyValue(value);
  }
  if (OnClick) OnClick(this);
}

bool TDBLookupComboBox::DroppedDown() const {
  return dropDown_->isVisible();
}

QWidget* TDBLookupComboBox::DropDownWindow() const {
  return dropDown_.get();
}

void TDBLookupComboBox::DropDown() {
  if (DroppedDown() || ListDataSet() == nullptr) return;
  // Runs before Open measures the list, so a handler can still fill it or change the row count.
  if (OnDropDown) OnDropDown(this);
  dropDown_->Open();
  dropDown_->DataChanged();
}

void TDBLookupComboBox::CloseUp(bool accept) {
  if (!DroppedDown()) return;
  // Hidden before any handler runs: DroppedDown() is then false, and a nested CloseUp returns at
  // once. OnCloseUp comes after SelectCurrent, so on acceptance it sees the new choice.
  dropDown_->hide();
  setFocus(Qt::PopupFocusReason);
  if (accept) SelectCurrent();
  if (OnCloseUp) OnCloseUp(this);
  // Without a choice the list goes back to the chosen record.
  if (!accept) KeyValueChanged();
}

void TDBLookupComboBox::Search(QChar key) {
  TDataSet* list = ListDataSet();
  if (list == nullptr || listField_.empty()) return;
  // The prefix grows only on a match. After "ma", an "x" that finds nothing beeps and is dropped,
  // and a following "r" searches for "mar".
  const QString wanted = search_ + key;
  if (list->Locate(listField_, Variant(wanted.toStdString()), {loCaseInsensitive, loPartialKey})) {
    search_ = wanted;
    SelectCurrent();
  } else if (TApplication* app = TApplication::Instance()) {
    app->Beep();
  }
}

void TDBLookupComboBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionComboBox option;
  option.initFrom(this);
  option.editable = false;
  option.frame = true;
  option.currentText = text_;
  if (hasFocus()) option.state |= QStyle::State_Selected | QStyle::State_HasFocus;
  style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, this);
  style()->drawControl(QStyle::CE_ComboBoxLabel, &option, &painter, this);
}

void TDBLookupComboBox::keyPressEvent(QKeyEvent* event) {
  const bool alt = event->modifiers() & Qt::AltModifier;
  TDataSet* list = ListDataSet();
  bool handled = true;
  Fire(this, [&] {
    switch (event->key()) {
      case Qt::Key_F4:
        DropDown();
        break;
      case Qt::Key_Down:
      case Qt::Key_Up:
        if (alt) {
          DropDown();
        } else if (list != nullptr && !readOnly_) {
          search_.clear();
          // With nothing chosen there is no place to move from, so either arrow starts at the
          // first record.
          if (keyValue_.IsClear())
            list->First();
          else if (event->key() == Qt::Key_Down)
            list->Next();
          else
            list->Prior();
          SelectCurrent();
        }
        break;
      case Qt::Key_Delete:
        // Unbound, Delete clears the choice.
        search_.clear();
        if (DataSource() == nullptr) SetKeyValue(Variant::Null());
        break;
      default: {
        // Keys without printable text, such as Enter and Esc, and letters in a read-only box go on
        // to QFrame, so a parent can still handle them.
        const QString typed = event->text();
        if (!typed.isEmpty() && typed[0].isPrint() && !readOnly_)
          Search(typed[0]);
        else
          handled = false;
        break;
      }
    }
  });
  if (handled)
    event->accept();
  else
    QFrame::keyPressEvent(event);
}

void TDBLookupComboBox::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton) Fire(this, [&] { DropDown(); });
}

void TDBLookupComboBox::focusOutEvent(QFocusEvent* event) {
  // A typed prefix lasts only while the box keeps the focus; the next letter starts a new search.
  search_.clear();
  QFrame::focusOutEvent(event);
  update();
}

}  // namespace tk
