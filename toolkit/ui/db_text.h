#pragma once
// A label that shows the field's display text.

#include <QWidget>

#include "toolkit/ui/field_control.h"
#include "toolkit/ui/label.h"

namespace tk {

class TDBText : public TLabel, public TFieldControl {
 public:
  explicit TDBText(QWidget* parent);
  ~TDBText() override;

 private:
  void DataChange();
};

}  // namespace tk
