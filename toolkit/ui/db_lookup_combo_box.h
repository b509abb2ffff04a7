#pragma once
// TDBLookupComboBox: chooses a record of a list dataset by the text of its
// ListField.
//
// The list is read through the control's own link on ListSource: the
// drop-down shows DropDownRows records and reads only those (its window of
// the list dataset's buffers); a shorter list gets a drop-down just as tall
// as its records, without a scroll bar. The box shows the ListField of the list
// record whose KeyField equals KeyValue. Setting KeyValue, and choosing an
// item, locates the list dataset on that record, so its after-scroll events
// fire. Bound to a field (DataSource, DataField), KeyValue follows the
// field and a choice sets the field of the edited record (when it can be
// edited); unbound, KeyValue holds the choice and Delete clears it.
//
// Keys: Down and Up choose the next and prior item; letters choose the
// first item whose text starts with what was typed; Alt+Down and F4 open
// the drop-down, where Enter chooses and Esc closes without choosing.

#include <QFrame>

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/ui/control.h"
#include "toolkit/ui/field_control.h"

namespace tk {

class TLookupDropDown;

class TDBLookupComboBox : public TWidget<QFrame>, public TFieldControl {
 public:
  explicit TDBLookupComboBox(QWidget* parent);
  ~TDBLookupComboBox() override;

  TDataSource* ListSource() const;
  void SetListSource(TDataSource* source);
  const std::string& KeyField() const { return keyField_; }
  void SetKeyField(const std::string& name);
  const std::string& ListField() const { return listField_; }
  void SetListField(const std::string& name);
  int32_t DropDownRows() const { return dropDownRows_; }
  void SetDropDownRows(int32_t rows);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);

  const Variant& KeyValue() const { return keyValue_; }
  void SetKeyValue(const Variant& value);
  // The ListField of the chosen record ("" for none).
  QString Text() const { return text_; }

  bool DroppedDown() const;
  void DropDown();
  // Closes the drop-down, choosing its current record when accept.
  void CloseUp(bool accept);
  // The drop-down while it is open.
  QWidget* DropDownWindow() const;

  // A choice was made by the user.
  TNotifyEvent OnClick;
  TNotifyEvent OnCloseUp;
  TNotifyEvent OnDropDown;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  friend class TLookupDropDown;
  class TListLink;

  TDataSet* ListDataSet() const;
  TField* ListFieldOf() const;
  void ListActiveChanged();
  void KeyValueChanged();
  // Chooses the list dataset's current record (as the user).
  void SelectCurrent();
  void DataChange();
  void UpdateData();
  void Search(QChar key);

  std::unique_ptr<TListLink> listLink_;
  // The list of a lookup field: its lookup dataset.
  std::unique_ptr<TDataSource> lookupSource_;
  std::unique_ptr<TLookupDropDown> dropDown_;
  std::string keyField_;
  std::string listField_;
  Variant keyValue_ = Variant::Null();
  QString text_;
  QString search_;
  int32_t dropDownRows_ = 7;
  bool readOnly_ = false;
  bool locating_ = false;
};

}  // namespace tk
