/*
 * Translates the toolkit's scroll bar and frame options into Qt settings on the box passed in,
 * keeping no state.
 */
#include "toolkit/ui/text_box.h"

#include <QAbstractScrollArea>
#include <QFrame>

namespace tk {

void ApplyScrollBars(QAbstractScrollArea* box, TScrollStyle style) {
  // ssBoth passes both tests and ssNone neither; ssVertical gives vertical AlwaysOn, horizontal
  // AlwaysOff.
  const bool vertical = style == ssVertical || style == ssBoth;
  const bool horizontal = style == ssHorizontal || style == ssBoth;
  box->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  box->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void ApplyCtl3D(QFrame* box, bool ctl3D) {
  box->setFrameStyle(ctl3D ? (QFrame::StyledPanel | QFrame::Sunken)
                           : (QFrame::Box | QFrame::Plain));
}

}  // namespace tk
