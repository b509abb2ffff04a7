#pragma once
// A list of texts, one of which may be chosen.

#include <QListWidget>

#include <cstdint>

#include "toolkit/ui/control.h"

namespace tk {

class TListBox : public TWidget<QListWidget> {
 public:
  explicit TListBox(QWidget* parent);

  QStringList Items() const;
  void SetItems(const QStringList& items);
  void AddItem(const QString& item) { addItem(item); }
  int32_t Count() const { return count(); }
  void Clear() { clear(); }
  // -1: no item selected. Setting it by code fires no OnClick.
  int32_t ItemIndex() const { return currentRow(); }
  void SetItemIndex(int32_t index);

 protected:
  bool ClicksOnMouseRelease() const override { return false; }

 private:
  bool settingByCode_ = false;
};

}  // namespace tk
