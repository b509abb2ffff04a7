/*
 * Keeps a set of radio buttons and a dataset field in step through dataLink_. When the link
 * reports new data or a change of active state, DataChange looks for the item whose value matches
 * the field's text and hands its index to ShowIndex. In the other direction ButtonClicked asks the
 * link for edit mode, moves the index and tells the link to update the record; UpdateData writes
 * Value() to the field. Both directions share itemIndex_, which ShowIndex alone assigns.
 */
#include "toolkit/ui/db_radio_group.h"

#include <algorithm>

#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/field_input.h"

namespace tk {

TDBRadioGroup::TDBRadioGroup(QWidget* parent) : TWidget<QGroupBox>(parent) {
  dataLink_.SetControl(this);
  dataLink_.OnDataChange = [this](TObject*) { DataChange(); };
  dataLink_.OnActiveChange = [this](TObject*) { DataChange(); };
  dataLink_.OnUpdateData = [this](TObject*) { UpdateData(); };
}

TDBRadioGroup::~TDBRadioGroup() {
  // The link's events capture this, so they are dropped before the lists and buttons they use are
  // destroyed.
  dataLink_.ClearEvents();
}

void TDBRadioGroup::SetItems(const QStringList& items) {
  items_ = items;
  Rebuild();
}

void TDBRadioGroup::SetValues(const QStringList& values) {
  values_ = values;
  DataChange();
}

void TDBRadioGroup::SetColumns(int32_t columns) {
  columns_ = std::max(columns, 1);
  PlaceButtons();
}

void TDBRadioGroup::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  dataLink_.SetReadOnly(readOnly);
}

QString TDBRadioGroup::ValueOf(int32_t index) const {
  if (index < 0 || index >= items_.size()) return {};
  return index < values_.size() ? values_[index] : StripAccelChars(items_[index]);
}

QString TDBRadioGroup::Value() const {
  return ValueOf(itemIndex_);
}

void TDBRadioGroup::Rebuild() {
  for (QRadioButton* button : buttons_) delete button;
  buttons_.clear();
  for (int32_t i = 0; i < items_.size(); ++i) {
    auto* button = new QRadioButton(items_[i], this);
    // With Qt's own exclusivity the checked button could not be unchecked by code, and
    // ShowIndex(-1) must be able to leave none checked.
    button->setAutoExclusive(false);
    button->show();
    connect(button, &QRadioButton::clicked, this,
            [this, i] { Fire(this, [&] { ButtonClicked(i); }); });
    buttons_.push_back(button);
  }
  PlaceButtons();
  DataChange();
}

void TDBRadioGroup::PlaceButtons() {
  if (buttons_.empty()) return;
  const QRect area = contentsRect().adjusted(8, fontMetrics().height(), -4, -4);
  const int32_t count = static_cast<int32_t>(buttons_.size());
  // Rounds up, and the items fill column by column: 5 items in 2 columns give (5 + 2 - 1) / 2 = 3
  // rows, so item 3 lands at column 1, row 0.
  const int32_t rows = (count + columns_ - 1) / columns_;
  const int32_t columnWidth = area.width() / columns_;
  const int32_t rowHeight = std::max(area.height() / std::max(rows, 1), 1);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t column = i / rows;
    const int32_t row = i % rows;
    buttons_[static_cast<size_t>(i)]->setGeometry(area.left() + column * columnWidth,
                                                  area.top() + row * rowHeight, columnWidth,
                                                  std::min(rowHeight, 24));
  }
}

void TDBRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  PlaceButtons();
}

void TDBRadioGroup::ShowIndex(int32_t index) {
  itemIndex_ = index;
  for (size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i]->setChecked(static_cast<int32_t>(i) == index);
}

void TDBRadioGroup::ButtonClicked(int32_t index) {
  // The click has just toggled the checked button off, so it is checked again and the field stays
  // untouched.
  if (index == itemIndex_) {
    ShowIndex(index);
    return;
  }
  if (!dataLink_.Edit()) {
    // Nothing changes while the record cannot be edited.
    ShowIndex(itemIndex_);
    return;
  }
  // The index moves before the record is updated, because UpdateData reads its value from
  // itemIndex_.
  ShowIndex(index);
  dataLink_.Modified();
  dataLink_.UpdateRecord();
  if (OnChange) OnChange(this);
}

void TDBRadioGroup::DataChange() {
  TField* field = Field();
  int32_t index = -1;
  if (field != nullptr && !field->IsNull()) {
    const QString text = QString::fromStdString(field->Text());
    for (int32_t i = 0; i < items_.size() && index < 0; ++i)
      if (ValueOf(i).compare(text, Qt::CaseInsensitive) == 0) index = i;
  }
  ShowIndex(index);
}

void TDBRadioGroup::UpdateData() {
  TField* field = Field();
  if (field == nullptr) return;
  if (itemIndex_ < 0)
    field->Clear();
  else
    SetFieldTextFromInput(field, Value().toStdString());
}

}  // namespace tk
