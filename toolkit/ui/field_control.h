#pragma once
// What every control bound to one field offers, and the key handling the
// controls that edit a field's text share. A key that would change the text
// first asks the link to edit (Edit: the data source's AutoEdit may start an
// edit); while the dataset only browses and AutoEdit is off, or the control
// or the field is read-only, the key changes nothing. A character the field
// cannot hold (a letter in a number, a character outside the table's code
// page) is dropped with the beep. A text the field refuses raises
// EInvalidInput with a Spanish text, leaves the field and the record as they
// were and keeps the focus in the control with its text selected. Esc gives
// back the field's text.
//
// Controls hold UTF-8 (QString); the fields keep their code page.

#include <QChar>

#include <string>

#include "toolkit/data/data_source.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/field_data_link.h"

class QKeyEvent;
class QWidget;

namespace tk {

// What every control bound to one field offers.
class TFieldControl {
 public:
  virtual ~TFieldControl() = default;
  TDataSource* DataSource() const { return dataLink_.DataSource(); }
  void SetDataSource(TDataSource* source) { dataLink_.SetDataSource(source); }
  const std::string& DataField() const { return dataLink_.FieldName(); }
  void SetDataField(const std::string& name) { dataLink_.SetFieldName(name); }
  TField* Field() const { return dataLink_.Field(); }
  TFieldDataLink& DataLink() { return dataLink_; }
  // Shows the field of the dataset's active record again (a control grid
  // painting another row).
  void ShowField() { dataLink_.Reset(); }

 protected:
  TFieldDataLink dataLink_;
};

// Keys that change a line or a memo without typing a character.
bool IsEditingKey(const QKeyEvent& key);

// Takes a typed character for a field: false drops it (with the beep when the
// field cannot hold it).
bool AcceptFieldChar(TFieldDataLink& link, QChar key);

// Puts the focus back on a control that refused to be left, once the focus
// change under way is over.
void KeepFocus(QWidget* widget);

}  // namespace tk
