/*
 * Keeps a single-selection list in which a change of the current row counts as a click, unless
 * settingByCode_ is set while SetItems or SetItemIndex changes it.
 */
#include "toolkit/ui/list_box.h"

namespace tk {

TListBox::TListBox(QWidget* parent) : TWidget<QListWidget>(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::currentRowChanged, this, [this](int) {
    if (!settingByCode_) Click();
  });
}

QStringList TListBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << item(i)->text();
  return items;
}

void TListBox::SetItems(const QStringList& items) {
  settingByCode_ = true;
  clear();
  addItems(items);
  settingByCode_ = false;
}

void TListBox::SetItemIndex(int32_t index) {
  settingByCode_ = true;
  // An index outside the list, such as 5 of 3 items, clears the selection.
  setCurrentRow(index >= 0 && index < count() ? index : -1);
  settingByCode_ = false;
}

}  // namespace tk
