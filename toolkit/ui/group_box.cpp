/*
 * Builds a framed QGroupBox control under the given parent widget.
 */
#include "toolkit/ui/group_box.h"

namespace tk {

TGroupBox::TGroupBox(QWidget* parent) : TWidget<QGroupBox>(parent) {}

}  // namespace tk
