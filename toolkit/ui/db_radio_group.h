#pragma once
// Radio buttons for the field's values.

#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "toolkit/ui/control.h"
#include "toolkit/ui/field_control.h"

namespace tk {

// Radio buttons for the field's values: item i stands for Values()[i] (the
// item's own caption when Values has no entry for it). Choosing an item
// writes its value to the field at once; a field value of no item checks
// none.
class TDBRadioGroup : public TWidget<QGroupBox>, public TFieldControl {
 public:
  explicit TDBRadioGroup(QWidget* parent);
  ~TDBRadioGroup() override;

  QString Caption() const { return title(); }
  void SetCaption(const QString& caption) { setTitle(caption); }
  const QStringList& Items() const { return items_; }
  void SetItems(const QStringList& items);
  const QStringList& Values() const { return values_; }
  void SetValues(const QStringList& values);
  int32_t Columns() const { return columns_; }
  void SetColumns(int32_t columns);
  // The checked item, -1 for none.
  int32_t ItemIndex() const { return itemIndex_; }
  QString Value() const;
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);

  TNotifyEvent OnChange;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString ValueOf(int32_t index) const;
  void Rebuild();
  void PlaceButtons();
  void ShowIndex(int32_t index);
  void ButtonClicked(int32_t index);
  void DataChange();
  void UpdateData();

  QStringList items_;
  QStringList values_;
  std::vector<QRadioButton*> buttons_;
  int32_t columns_ = 1;
  int32_t itemIndex_ = -1;
  bool readOnly_ = false;
};

}  // namespace tk
