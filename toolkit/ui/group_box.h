#pragma once
// A framed group of controls with a caption.

#include <QGroupBox>

#include "toolkit/ui/control.h"

namespace tk {

class TGroupBox : public TWidget<QGroupBox> {
 public:
  explicit TGroupBox(QWidget* parent);

  QString Caption() const { return title(); }
  void SetCaption(const QString& caption) { setTitle(caption); }
};

}  // namespace tk
